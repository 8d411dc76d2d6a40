// "Open Kiss File": empties the record table, asks for log files, keeps their
// paths sorted without regard to case and loads them one after another, the
// view refreshed after each.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include <string>
#include <vector>

#include "decoding/decoding_state.h"
#include "decoding/open_loop.h"

namespace qb2 {

// What the command works on; the main window provides it.
class OpenTarget {
 public:
  virtual ~OpenTarget() = default;
  virtual DecodingState& Decoding() = 0;
  virtual LoadView& LoadDisplay() = 0;
  virtual void SetLastFile(const QString& path) = 0;
  virtual void SetStatus(const QString& text) = 0;
  virtual void ViewRefresh() = 0;
  virtual void RestoreNormalPointer() = 0;
  // Around the loads of one Open. KeepLoading runs after every chunk read;
  // false cancels the Open.
  virtual void BeginLoading() = 0;
  virtual bool KeepLoading(const OpenProgress& progress) = 0;
  virtual void EndLoading() = 0;
};

// Asks the user for log files; nullopt when the dialog was cancelled.
using OpenDialog = std::function<std::optional<QStringList>()>;

inline constexpr char kOpenDialogFilters[] = "Log Files (*.kss);;Text Files (*.txt);;All Files (*)";

class OpenCommand {
 public:
  OpenCommand(OpenTarget& target, OpenDialog dialog) : target_(target), dialog_(std::move(dialog)) {}
  void SetDialog(OpenDialog dialog) { dialog_ = std::move(dialog); }

  // One run of the command. A cancelled dialog loads the last confirmed choice
  // again. A failing load stops the loop at that file and the status line says
  // why; blocks beyond the 2000 records, and the lines of a network export not
  // understood or left out as copies, are counted on the status line. The
  // view is refreshed after every file and after a failure.
  void Run();
  // The same run with `chosen` as the dialog's answer (dropped files, the
  // command line).
  void RunWith(const QStringList& chosen);

  // Only asks, as Run() would: the dialog's answer, nullopt when cancelled.
  std::optional<QStringList> Ask() const { return dialog_ ? dialog_() : std::nullopt; }

  // The last confirmed choice, sorted.
  QStringList PathList() const;

  // Whether the loads keep the other stations' copies of a frame in a
  // network export (by default they are left out).
  void SetKeepCopies(bool keep) { keepCopies_ = keep; }

 private:
  void LoadChoice(const std::optional<QStringList>& chosen);

  OpenTarget& target_;
  OpenDialog dialog_;
  std::vector<std::string> pathList_;  // file names as the system spells them
  bool keepCopies_ = false;
};

}  // namespace qb2
