#include "app/bounded_printer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qb2 {

// Held by the printer and its thread alike: a thread let go at the end keeps
// it alive, and touches nothing else.
struct BoundedPrinter::Shared {
  Writer write;
  std::size_t room = 0;
  std::mutex mutex;
  std::condition_variable wake;   // the thread: lines came, or the end
  std::condition_variable moved;  // Drain: the thread wrote or went idle
  std::string waiting;
  std::size_t inFlight = 0;  // bytes the thread is writing now
  bool ending = false;
  bool stalled = false;  // lines were dropped since the queue was last empty
  int error = 0;
  std::int64_t dropped = 0;
  std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
};

BoundedPrinter::BoundedPrinter(Writer write, std::size_t room) : shared_(std::make_shared<Shared>()) {
  shared_->write = std::move(write);
  shared_->room = room;
  // The thread takes no signal: the program's handlers, which tell a signal
  // that comes twice at once from one that comes later, run in its main
  // thread alone. The thread inherits the mask it is started with.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread(&BoundedPrinter::Run, shared_);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

BoundedPrinter::Writer BoundedPrinter::DescriptorWriter(int fd) {
  return [fd](std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  };
}

BoundedPrinter::~BoundedPrinter() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->ending = true;
  }
  shared_->wake.notify_one();
  // A thread caught in a write to a reader that stalled may never return.
  if (Drain(std::chrono::milliseconds(200))) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void BoundedPrinter::Run(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  // The two buffers take turns, each keeping its room: a busy reception
  // queues hundreds of kilobytes a step.
  std::string piece;
  for (;;) {
    shared->wake.wait(lock, [&] { return !shared->waiting.empty() || shared->ending; });
    if (shared->waiting.empty()) return;  // ending, and all is written
    piece.clear();
    piece.swap(shared->waiting);
    shared->inFlight = piece.size();
    lock.unlock();
    const int error = shared->error == 0 ? shared->write(piece) : shared->error;
    lock.lock();
    shared->inFlight = 0;
    shared->lastProgress = std::chrono::steady_clock::now();
    if (error != 0 && shared->error == 0) shared->error = error;
    if (shared->error != 0) shared->waiting.clear();
    if (shared->waiting.empty()) shared->stalled = false;  // the reader caught up
    shared->moved.notify_all();
  }
}

BoundedPrinter::Delivery BoundedPrinter::Put(std::string_view lines) { return Queue(lines, nullptr); }

BoundedPrinter::Delivery BoundedPrinter::Take(std::string& lines) {
  const Delivery delivery = Queue(lines, &lines);
  lines.clear();
  return delivery;
}

// `buffer`, when given, holds `lines`: all of it queued on nothing else
// waiting, it is swapped in rather than copied.
BoundedPrinter::Delivery BoundedPrinter::Queue(std::string_view lines, std::string* buffer) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->error != 0) return Delivery::Gone;
  const std::size_t used = shared_->waiting.size() + shared_->inFlight;
  const std::size_t free = used < shared_->room ? shared_->room - used : 0;
  std::size_t take = lines.size();
  if (take > free) {
    // Whole lines only.
    const std::size_t end = lines.substr(0, free).rfind('\n');
    take = end == std::string_view::npos ? 0 : end + 1;
  }
  const bool wasIdle = shared_->waiting.empty();
  // Drain's quiet time counts from here when nothing was being written.
  if (wasIdle && shared_->inFlight == 0) shared_->lastProgress = std::chrono::steady_clock::now();
  if (buffer != nullptr && wasIdle && take == lines.size()) {
    shared_->waiting.swap(*buffer);
  } else {
    shared_->waiting.append(lines.substr(0, take));
  }
  Delivery delivery = Delivery::Queued;
  if (take < lines.size()) {
    shared_->dropped += static_cast<std::int64_t>(std::count(lines.begin() + static_cast<long>(take), lines.end(), '\n'));
    delivery = shared_->stalled ? Delivery::Dropped : Delivery::FirstDropped;
    shared_->stalled = true;
  }
  lock.unlock();
  if (wasIdle && take > 0) shared_->wake.notify_one();
  return delivery;
}

bool BoundedPrinter::Drain(std::chrono::milliseconds quiet) {
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    if (shared_->error != 0) return false;
    if (shared_->waiting.empty() && shared_->inFlight == 0) return true;
    const auto deadline = shared_->lastProgress + quiet;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    shared_->moved.wait_until(lock, deadline);
  }
}

int BoundedPrinter::Error() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->error;
}

std::int64_t BoundedPrinter::LinesDropped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

}  // namespace qb2
