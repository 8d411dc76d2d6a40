// Printing that never makes its caller wait: lines are handed to a thread of
// their own, which writes them to a stream or a descriptor. At most `room`
// bytes wait; when the reader stalls (a pager left open, Ctrl-S, a hung log
// collector), further lines are dropped until it reads again. A reception's
// loop prints through it, so that the recording goes on whatever the reader does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qb2 {

class BoundedPrinter {
 public:
  // Writes all of a piece; returns 0 or the errno value of the failed write,
  // after which the output is gone and nothing more is written.
  using Writer = std::function<int(std::string_view)>;

  BoundedPrinter(Writer write, std::size_t room);
  // Writes to a descriptor, retrying where a signal interrupts it.
  static Writer DescriptorWriter(int fd);
  // Ends the thread once what waits is written; a thread still held by a
  // reader that stalled is let go, and the process may end under it.
  ~BoundedPrinter();
  BoundedPrinter(const BoundedPrinter&) = delete;
  BoundedPrinter& operator=(const BoundedPrinter&) = delete;

  enum class Delivery {
    Queued,
    Dropped,       // some lines did not fit
    FirstDropped,  // the same, the first of a stall: the one time to tell it
    Gone,          // the output failed earlier; nothing is written any more
  };
  // Queues the whole lines of `lines` (text ending in "\n") that fit.
  Delivery Put(std::string_view lines);
  // The same, taking the buffer of `lines` where it can instead of copying
  // it; `lines` is left empty, maybe with room of its own.
  Delivery Take(std::string& lines);

  // Waits until everything queued is written, the output is gone, or nothing
  // could be written for `quiet`. True when everything was written.
  bool Drain(std::chrono::milliseconds quiet);

  // 0 while the output works; else the errno value that ended it.
  int Error() const;
  std::int64_t LinesDropped() const;

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared);
  Delivery Queue(std::string_view lines, std::string* buffer);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace qb2
