// libcurl, loaded when sharing begins rather than when the program starts:
// linked in, it brings some thirty libraries that every run would map and
// relocate (about 15 ms a process), though most runs never share a frame.
#pragma once

#include <curl/curl.h>

#include <ctime>
#include <string>

namespace qb2 {

// The few functions the senders use.
struct CurlLibrary {
  CURL* (*easyInit)() = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  std::time_t (*getdate)(const char*, const std::time_t*) = nullptr;
};

// Loads and initialises libcurl once for the whole process. Null, with `why`
// set, when it cannot be loaded; the program then runs on without sharing.
const CurlLibrary* LoadCurl(std::string& why);

}  // namespace qb2
