/*
 * Follows a station's folder as a live reception, driving a FolderFollower and reporting to a
 * ReceiveTarget. Start tears down any earlier follow, then makes the follower, announces
 * reception, and polls once at once. After that it watches the folder and the current file, and
 * starts a poll that runs once a second. Watcher notices only arm a 20 ms single-shot timer, so a
 * burst of changes leads to one PollNow. PollNow passes only the records added since its last
 * report and moves the watch when the follower changes file. Stop ends every timer and watch, and
 * leaves a closing status with the totals.
 */
#include "window/follow_command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "window/local_text.h"

namespace qb2 {

FollowCommand::FollowCommand(ReceiveTarget& target, FollowDialog dialog)
    : target_(target), dialog_(std::move(dialog)) {
  poll_.setInterval(1000);
  connect(&poll_, &QTimer::timeout, this, &FollowCommand::PollNow);
  soon_.setSingleShot(true);
  soon_.setInterval(20);
  connect(&soon_, &QTimer::timeout, this, &FollowCommand::PollNow);
  // A notice that comes while soon_ is running does not restart it. The first notice of a burst
  // fixes when the single poll runs.
  auto noticed = [this] {
    if (!soon_.isActive()) soon_.start();
  };
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, noticed);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, noticed);
}

FollowCommand::~FollowCommand() = default;

void FollowCommand::Run() {
  // No dialog, a cancel, or an empty path does nothing, so a running follow continues.
  const std::optional<QString> folder = dialog_ ? dialog_() : std::nullopt;
  if (folder && !folder->isEmpty()) Start(*folder);
}

void FollowCommand::Start(const QString& folder) {
  // An earlier follow is ended first, so its watches, timers and closing status do not mix with
  // the new folder's.
  Stop();
  folder_ = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  // The follower reports progress to this object as its LoadView, and the overrides pass that
  // progress on to the target's load display.
  follower_ = std::make_unique<FolderFollower>(target_.Decoding(), LocalPath(folder_), static_cast<LoadView&>(*this));
  // leftTold_ counts against this follower's RecordsLeft, so it has to start again at zero.
  leftTold_ = 0;
  follower_->Start();
  target_.ReceptionStarted();  // the empty table: the view then follows the newest record
  target_.ReceivingChanged(true);
  // The files already there are read at once, before the timer's first tick a second later.
  PollNow();
  target_.SetLastFile(FromLocal(follower_->CurrentFile()));
  Watch();
  poll_.start();
  ShowStatus();
}

void FollowCommand::Stop() {
  if (!follower_) return;
  poll_.stop();
  soon_.stop();
  if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  // The text is built before follower_ is reset because it reads the follower's frame count.
  const QString text = QStringLiteral("Stopped following %1: %2 frames, %3 records")
                           .arg(folder_)
                           .arg(follower_->Frames())
                           .arg(target_.Decoding().recordCount);
  follower_.reset();
  target_.SetReceptionStatus(text, {folder_});
  target_.ReceivingChanged(false);
}

void FollowCommand::PollNow() {
  if (!follower_) return;
  const std::string before = follower_->CurrentFile();
  const std::int64_t added = follower_->Poll();
  if (follower_->CurrentFile() != before) {
    target_.SetLastFile(FromLocal(follower_->CurrentFile()));
    Watch();
  }
  if (added > 0) {
    // Only the increase since the last report is passed, capped at the table's size. For example,
    // RecordsLeft 120 after 100 already told gives 20.
    const std::int64_t left = follower_->RecordsLeft() - leftTold_;
    leftTold_ = follower_->RecordsLeft();
    target_.RecordsArrived(static_cast<int>(std::min<std::int64_t>(left, kRecordTableSize)));
  }
  // A problem reported by the follower refreshes the status even when no records came.
  if (added > 0 || !follower_->Problem().empty()) ShowStatus();
  // A file made after the watch began is watched from now on.
  if (!watcher_.files().contains(FromLocal(follower_->CurrentFile()))) Watch();
}

// The folder (a new day's file) and the file being read (what is appended).
void FollowCommand::Watch() {
  // Only one file is watched at a time: the old current file is dropped, and the folder is added
  // just once.
  if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
  if (!watcher_.directories().contains(folder_)) watcher_.addPath(folder_);
  const QString file = FromLocal(follower_->CurrentFile());
  // A file that does not exist yet cannot be watched. The check at the end of PollNow adds it once
  // it appears.
  if (QFileInfo::exists(file)) watcher_.addPath(file);
}

void FollowCommand::ShowStatus() {
  if (!follower_) return;
  target_.SetReceptionStatus(FromLocal(FollowStatusText(*follower_, target_.Decoding().recordCount)), {folder_});
}

}  // namespace qb2
