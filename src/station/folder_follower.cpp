#include "station/folder_follower.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "station/recording.h"

namespace qb2 {
namespace {

constexpr std::size_t kMaxWaiting = 1 << 20;

}  // namespace

FolderFollower::FolderFollower(DecodingState& state, std::string folder, LoadView& view, WallClock clock)
    : state_(state), folder_(std::move(folder)), view_(view), clock_(std::move(clock)) {}

FolderFollower::~FolderFollower() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FolderFollower::NameOfDay(std::chrono::system_clock::time_point time) const {
  return DefaultRecordingName(time);
}

std::string FolderFollower::CurrentFile() const {
  return folder_.empty() || folder_.back() == '/' ? folder_ + name_ : folder_ + "/" + name_;
}

void FolderFollower::Start() {
  StartOpen(state_);
  frames_ = 0;
  recordsDone_ = 0;
  leftDone_ = 0;
  Open(NameOfDay(clock_() - std::chrono::hours(24)));
}

// Moves on to the file `name`: what the last one left unfinished is dropped,
// as the end of a file ends a load.
void FolderFollower::Open(const std::string& name) {
  if (reader_) {
    reader_->Finish();
    recordsDone_ += reader_->Result().recordsAdded;
    leftDone_ += reader_->Result().recordsLeft;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  name_ = name;
  partial_.clear();
  place_ = FramePlace::BetweenFrames;
  problem_.clear();
  reader_ = std::make_unique<KissReader>(state_, view_, DecodeTiming::AtOnce);
}

std::int64_t FolderFollower::Poll() {
  const std::int64_t before = RecordsAdded();
  ReadNew();
  const std::string today = NameOfDay(clock_());
  if (name_ != today) {
    // A file of a later day than the current one: once it is there, the
    // current one is read to its end and left.
    const std::string next = (folder_.empty() || folder_.back() == '/' ? folder_ : folder_ + "/") + today;
    if (::access(next.c_str(), F_OK) == 0 || fd_ < 0) {
      ReadNew();
      Open(today);
      ReadNew();
    }
  }
  return RecordsAdded() - before;
}

void FolderFollower::ReadNew() {
  if (fd_ < 0) {
    fd_ = ::open(CurrentFile().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
      problem_ = errno == ENOENT ? std::string() : CurrentFile() + ": cannot be read: " + std::strerror(errno);
      return;
    }
    problem_.clear();
  }
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem_ = CurrentFile() + ": cannot be read: " + std::strerror(errno);
      return;
    }
    if (n == 0) return;
    // Up to the end of the last whole frame goes to the reader; the rest waits.
    std::size_t whole = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      const FramePlace next = PlaceAfter(place_, chunk[i]);
      if (next == FramePlace::BetweenFrames && place_ != FramePlace::BetweenFrames) {
        if (place_ == FramePlace::InFrame) ++frames_;
        whole = i + 1;
      }
      place_ = next;
    }
    if (whole > 0) {
      if (!partial_.empty()) {
        reader_->Feed(std::span(reinterpret_cast<const std::uint8_t*>(partial_.data()), partial_.size()));
        partial_.clear();
      }
      reader_->Feed(std::span(chunk.data(), whole));
    }
    partial_.append(reinterpret_cast<const char*>(chunk.data()) + whole, static_cast<std::size_t>(n) - whole);
    if (partial_.size() > kMaxWaiting) {
      // No frame is that long: bytes that are not frames are read as they are.
      reader_->Feed(std::span(reinterpret_cast<const std::uint8_t*>(partial_.data()), partial_.size()));
      partial_.clear();
    }
  }
}

std::string FollowStatusText(const FolderFollower& follower, int records) {
  std::string text = "Following " + follower.Folder() + ": " + std::to_string(follower.Frames()) + " frames, " +
                     std::to_string(records) + " records";
  if (!follower.Problem().empty()) text += "; " + follower.Problem();
  return text;
}

}  // namespace qb2
