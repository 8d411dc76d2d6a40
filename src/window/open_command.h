// "Open Kiss File": empties the record table, asks for log files, keeps their
// paths sorted without regard to case and loads them one after another, the
// view refreshed after each. The files are read and decoded on a thread of
// their own; the window gets the records of each file when it has loaded and
// stays free to answer meanwhile.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decoding/decoding_state.h"
#include "decoding/open_loop.h"

class QObject;

namespace qb2 {

// What the command works on; the main window provides it. Every call comes on
// the window's thread.
class OpenTarget {
 public:
  virtual ~OpenTarget() = default;
  virtual DecodingState& Decoding() = 0;
  virtual LoadView& LoadDisplay() = 0;
  virtual void SetLastFile(const QString& path) = 0;
  virtual void SetStatus(const QString& text) = 0;
  virtual void ViewRefresh() = 0;
  virtual void RestoreNormalPointer() = 0;
  // Around the loads of one Open; ShowProgress comes a few times a second
  // while a file is read.
  virtual void BeginLoading() = 0;
  virtual void ShowProgress(const OpenProgress& progress) = 0;
  virtual void EndLoading() = 0;
  // The Open has ended and the status line says how.
  virtual void OpenEnded() = 0;
};

// Asks the user for log files; nullopt when the dialog was cancelled.
using OpenDialog = std::function<std::optional<QStringList>()>;

inline constexpr char kOpenDialogFilters[] = "Log Files (*.kss);;Text Files (*.txt);;All Files (*)";

class OpenCommand {
 public:
  OpenCommand(OpenTarget& target, OpenDialog dialog);
  // A load still running is cancelled and waited for.
  ~OpenCommand();
  OpenCommand(const OpenCommand&) = delete;
  OpenCommand& operator=(const OpenCommand&) = delete;
  void SetDialog(OpenDialog dialog) { dialog_ = std::move(dialog); }

  // One run of the command; it returns while the files load. A cancelled
  // dialog loads the last confirmed choice again. A failing load stops the
  // loop at that file and the status line says why; blocks beyond the 2000
  // records, and the lines of a network export not understood or left out as
  // copies, are counted on the status line. The view is refreshed after every
  // file and after a failure.
  void Run();
  // The same run with `chosen` as the dialog's answer (dropped files, the
  // command line).
  void RunWith(const QStringList& chosen);
  // Whether a run is loading.
  bool Loading() const { return worker_.joinable(); }
  // The running load stops at its next piece and ends as cancelled.
  void Cancel() { cancel_ = true; }

  // Only asks, as Run() would: the dialog's answer, nullopt when cancelled.
  std::optional<QStringList> Ask() const { return dialog_ ? dialog_() : std::nullopt; }

  // The last confirmed choice, sorted.
  QStringList PathList() const;

  // Whether the loads keep the other stations' copies of a frame in a
  // network export (by default they are left out).
  void SetKeepCopies(bool keep) { keepCopies_ = keep; }

 private:
  class Loader;
  void LoadChoice(const std::optional<QStringList>& chosen);
  // On the window's thread, after the loader's last word.
  void Finish(const OpenOutcome& outcome, const std::vector<std::string>& sortedPaths,
              std::unique_ptr<DecodingState> loaded);

  OpenTarget& target_;
  OpenDialog dialog_;
  std::vector<std::string> pathList_;  // file names as the system spells them
  bool keepCopies_ = false;
  std::unique_ptr<QObject> inbox_;  // the loader's messages arrive here, on the window's thread
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

}  // namespace qb2
