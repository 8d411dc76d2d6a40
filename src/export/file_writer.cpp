#include "export/file_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace qb2 {
namespace {

WriteStatus Failure(const std::string& why) { return {false, "cannot be written: " + why}; }

std::string TempNameBeside(const std::filesystem::path& target) {
  static std::mt19937_64 rng{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFULL));
  return (target.parent_path() / ("." + target.filename().string() + suffix)).string();
}

}  // namespace

WriteStatus WriteFileWhole(const std::string& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code ec;
  if (target.filename().empty() || fs::is_directory(target, ec)) return Failure("it is a folder");

  std::string temp;
  std::FILE* f = nullptr;
  for (int attempt = 0; attempt < 8 && f == nullptr; ++attempt) {
    temp = TempNameBeside(target);
    f = std::fopen(temp.c_str(), "wbx");  // never reuse an existing name
    if (f == nullptr && errno != EEXIST) return Failure(std::strerror(errno));
  }
  if (f == nullptr) return Failure(std::strerror(EEXIST));

  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int err = ok ? 0 : errno;
  if (std::fflush(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    fs::rename(temp, target, ec);
    if (ec) {
      ok = false;
      err = ec.value();
    }
  }
  if (!ok) {
    fs::remove(temp, ec);
    return Failure(std::strerror(err));
  }
  return {};
}

std::string WriteStatusText(std::string_view path, const WriteStatus& status) {
  if (status.ok) return std::string(path) + " has been written";
  return std::string(path) + ": " + status.reason;
}

}  // namespace qb2
