// "Follow Station Folder..." (and qb2view --follow FOLDER): the window as a
// live reception of what a station records elsewhere (qb2decode --tnc, the
// systemd unit): its daily files are read as they grow, woken by the file
// system's notices where it gives them and by a poll once a second where it
// gives none (NFS, SMB). The folder's files are only read.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "station/folder_follower.h"
#include "window/receive_command.h"

namespace qb2 {

// Asks for the station's folder; nullopt when cancelled.
using FollowDialog = std::function<std::optional<QString>()>;

class FollowCommand : public QObject, private LoadView {
 public:
  FollowCommand(ReceiveTarget& target, FollowDialog dialog);
  ~FollowCommand() override;

  // Asks for the folder, then follows it.
  void Run();
  // Follows `folder` from yesterday's and today's files on.
  void Start(const QString& folder);
  // Ends the following; the records stay.
  void Stop();
  bool Following() const { return follower_ != nullptr; }

 private:
  void PollNow();
  void Watch();
  void ShowStatus();

  // LoadView: as a live reception shows a load.
  void ClearValueBoxes() override { target_.LoadDisplay().ClearValueBoxes(); }
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view) override {}
  void ShowCandidateLineCount(std::int64_t count) override { target_.LoadDisplay().ShowCandidateLineCount(count); }

  ReceiveTarget& target_;
  FollowDialog dialog_;
  std::unique_ptr<FolderFollower> follower_;
  QString folder_;
  QFileSystemWatcher watcher_;
  QTimer poll_;     // once a second, whatever the file system tells
  QTimer soon_;     // a notice of the watcher, handled once its burst is over
  std::int64_t leftTold_ = 0;
};

}  // namespace qb2
