// What the window shows while a load runs: the satellite of the frame just
// read and the candidate-line count, a few times a second; for an Open of
// more than about a second also its progress and the Cancel button, the
// menus disabled meanwhile. The client area takes no clicks while an Open
// loads.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoding/open_loop.h"

class QLabel;
class QPushButton;
class QWidget;

namespace qb2 {

class LoadInputGuard;

class LoadIndicator {
 public:
  struct Controls {
    QLabel* satellite;     // names the satellite of the frame just read while an Open loads
    QLabel* lineCount;     // the candidate-line count
    QPushButton* cancel;   // shown with the progress
    QWidget* menuBar;      // disabled with the progress shown
    LoadInputGuard* guard; // covers the client area while an Open loads
  };
  explicit LoadIndicator(Controls controls) : c_(controls) {}

  // Around an Open.
  bool Loading() const { return loading_; }
  void Begin();
  // The status line's text for `progress` of the file `lastFile` when it is
  // time to show it: past the first second, ten times a second.
  std::optional<QString> Progress(const OpenProgress& progress, const QString& lastFile);
  // True where the progress was shown (the status line is the Open's again).
  bool End();

  // What a load reports, shown by ShowState(): when a file is loaded, a few
  // times a second from the progress, and as live records arrive.
  void SetSatellite(std::string_view caption);
  void SetLineCount(std::int64_t count) { lineCount_ = count; }
  // While an Open loads the satellite label names the latest satellite;
  // otherwise it names that of the record shown, which the window sets.
  void ShowState();

 private:
  Controls c_;
  std::string satellite_;
  std::int64_t lineCount_ = -1;  // -1: none reported yet
  QElapsedTimer sinceStateShown_;
  bool loading_ = false;
  bool progressShown_ = false;
  QElapsedTimer clock_;
  qint64 progressShownAt_ = 0;
};

}  // namespace qb2
