#include "decoding/log_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "decoding/network_export.h"

namespace qb2 {
namespace {

// Reads with read(2) itself: large chunks need no stdio buffer.
class FileSource : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Read(std::uint8_t* out, std::size_t size, std::string& error) override {
    for (;;) {
      const ssize_t n = ::read(fd_, out, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      error = std::string("cannot be read: ") + std::strerror(errno);
      return 0;
    }
  }

 private:
  int fd_;
};

LoadResult Failed(std::string reason) {
  LoadResult r;
  r.ok = false;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

LoadResult LoadKissFile(DecodingState& state, const std::string& path, LoadView& view,
                        const ReadProgress& progress, const LoadOptions& options) {
  KissReader reader(state, view);  // the window is told a load started, whether or not the file opens
  reader.StreamBlocksTo(options.blocks);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Failed("cannot be read: it is a folder");
  struct stat given {};
  const bool known = ::stat(path.c_str(), &given) == 0;
  // A device never ends (/dev/zero) or is a TNC, which opening would disturb.
  if (known && S_ISCHR(given.st_mode)) return Failed(std::string(kDeviceReason));
  // A FIFO is opened at once, not when a writer comes, so that the wait can be told.
  const bool fifo = known && S_ISFIFO(given.st_mode);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
  if (fd < 0) return Failed(std::string("cannot be opened: ") + std::strerror(errno));
  FileSource file(fd);
  if (fifo) {
    // Until a writer has come, Linux reports neither data nor a hang-up.
    pollfd wait{fd, POLLIN, 0};
    bool told = false;
    for (;;) {
      const int ready = ::poll(&wait, 1, told ? -1 : kQuietFifoMs);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return Failed(std::string("cannot be read: ") + std::strerror(errno));
      if (ready == 0 && !told) {
        view.WaitingForWriter(path);
        told = true;
      }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // The network's frame exports are told by their first line and go through
  // an adapter that makes KISS frames of them.
  HeadSource source(file);
  if (LooksLikeNetworkExport(source.Head())) {
    struct stat st {};
    const std::int64_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    return LoadNetworkExport(reader, source, progress, options.keepCopies, size);
  }
  return ReadAll(reader, source, progress);
}

}  // namespace qb2
