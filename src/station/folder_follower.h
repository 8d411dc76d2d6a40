// Following a station's folder: the daily recordings qb2-YYYYMMDD.kss that a
// station (qb2decode --tnc, the systemd unit) appends to, read as they grow,
// from yesterday's and today's files on, taking the next day's file once the
// UTC date has changed. Only whole frames are read: a frame the station is
// still writing waits until its closing FEND is there. The files are opened
// read-only and never written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decoding/decoding_state.h"
#include "decoding/kiss_framing.h"
#include "decoding/kiss_reader.h"

namespace qb2 {

class FolderFollower {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `state` is the record table shown; Start() begins it anew. `view` is told
  // what a load tells it; each record is decoded at once, the full table
  // letting its oldest record go, as in a live reception.
  FolderFollower(DecodingState& state, std::string folder, LoadView& view,
                 WallClock clock = std::chrono::system_clock::now);
  ~FolderFollower();
  FolderFollower(const FolderFollower&) = delete;
  FolderFollower& operator=(const FolderFollower&) = delete;

  // A new table, empty until the first Poll() reads yesterday's file (if
  // there is one) and today's as far as they go.
  void Start();
  // Reads what was appended since the last call, and moves on to the next
  // day's file once it exists and the date (UTC) has changed. Returns the
  // records added by this call.
  std::int64_t Poll();

  const std::string& Folder() const { return folder_; }
  // The file being read now (it may not exist yet).
  std::string CurrentFile() const;
  std::int64_t Frames() const { return frames_; }
  std::int64_t RecordsAdded() const { return recordsDone_ + (reader_ ? reader_->Result().recordsAdded : 0); }
  std::int64_t RecordsLeft() const { return leftDone_ + (reader_ ? reader_->Result().recordsLeft : 0); }
  // Why the current file cannot be read; empty while it can (or does not exist yet).
  const std::string& Problem() const { return problem_; }

 private:
  void Open(const std::string& name);
  void ReadNew();
  std::string NameOfDay(std::chrono::system_clock::time_point time) const;

  DecodingState& state_;
  std::string folder_;
  LoadView& view_;
  WallClock clock_;
  std::string name_;  // the current file's name in the folder
  int fd_ = -1;
  std::unique_ptr<KissReader> reader_;
  std::string partial_;  // bytes of a frame not yet whole
  FramePlace place_ = FramePlace::BetweenFrames;
  std::int64_t frames_ = 0;
  std::int64_t recordsDone_ = 0;  // of the files read before the current one
  std::int64_t leftDone_ = 0;
  std::string problem_;
};

// "Following FOLDER: N frames, M records", M being the records in the table.
std::string FollowStatusText(const FolderFollower& follower, int records);

}  // namespace qb2
