/*
 * Loads libcurl at run time with dlopen, resolves the functions CurlLibrary holds plus
 * curl_global_init, and initialises the library. LoadCurl caches the result, so every later call
 * gets the same pointer or the same reason.
 */
#include "station/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace qb2 {
namespace {

// The ABI of libcurl 7 and 8 alike; CURLOPT_PROTOCOLS_STR needs 7.85.
constexpr const char* kLibrary = "libcurl.so.4";

// why is empty exactly when library can be used.
struct Loaded {
  CurlLibrary library;
  std::string why;  // empty when loaded
};

// Stores the looked-up symbol in the pointer, null if it is missing. why keeps only the first
// missing name.
template <typename Function>
bool Resolve(void* handle, const char* name, Function& function, std::string& why) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (function == nullptr && why.empty()) why = std::string(kLibrary) + " has no " + name;
  return function != nullptr;
}

Loaded Load() {
  Loaded loaded;
  // Never closed: the senders' threads may use it until the process ends.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    loaded.why = "libcurl could not be loaded (" + std::string(error != nullptr ? error : kLibrary) + ")";
    return loaded;
  }
  CurlLibrary& c = loaded.library;
  CURLcode (*globalInit)(long) = nullptr;
  std::string& why = loaded.why;
  // & instead of && makes every Resolve run, though why names only the first missing function.
  const bool all = Resolve(handle, "curl_global_init", globalInit, why) &
                   Resolve(handle, "curl_easy_init", c.easyInit, why) &
                   Resolve(handle, "curl_easy_setopt", c.easySetopt, why) &
                   Resolve(handle, "curl_easy_perform", c.easyPerform, why) &
                   Resolve(handle, "curl_easy_getinfo", c.easyGetinfo, why) &
                   Resolve(handle, "curl_easy_strerror", c.easyStrerror, why) &
                   Resolve(handle, "curl_easy_cleanup", c.easyCleanup, why) &
                   Resolve(handle, "curl_slist_append", c.slistAppend, why) &
                   Resolve(handle, "curl_slist_free_all", c.slistFreeAll, why) &
                   Resolve(handle, "curl_getdate", c.getdate, why);
  if (!all) {
    why = "libcurl could not be loaded (" + why + ")";
    return loaded;
  }
  // Global init runs only after every symbol resolved. Its failure is reported in curl's own
  // words.
  if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    why = "libcurl could not be initialised (" + std::string(c.easyStrerror(code)) + ")";
  }
  return loaded;
}

}  // namespace

const CurlLibrary* LoadCurl(std::string& why) {
  static std::once_flag once;
  static Loaded loaded;
  // call_once makes concurrent first calls wait for a single Load. A failed load is not tried
  // again.
  std::call_once(once, [] { loaded = Load(); });
  why = loaded.why;
  // The pointer is to a function-local static, so it stays valid until the process ends.
  return loaded.why.empty() ? &loaded.library : nullptr;
}

}  // namespace qb2
