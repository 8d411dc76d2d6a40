// The Telemetry Graphs window: every record of the last Open's logs (loaded
// on a worker thread) and of the reception or followed folder since, in up to
// eight panes over UTC time. The view stays where the operator puts it; with
// "Follow latest" on it keeps the newest records in view at a chosen width.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "analysis/history.h"
#include "window/graphs_view.h"

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;

namespace qb2 {

inline constexpr char kGraphsWindowTitle[] = "Telemetry Graphs";

// How much "Follow latest" keeps in view.
enum class FollowWidth { LastPass, Minutes15, Hour, Day, All };

// What the title line calls the logs of an Open: "logs a.kss, b.kss" (file
// names; past three, how many more), empty for none.
QString GraphsSourceText(const QStringList& paths);

struct GraphsOptions {
  QString settingsFile;  // what the window remembers (qb2view.ini); empty: the user's
  // Asks for a path to save the view (".png", ".svg", ".pdf") or the shown
  // data (".csv"); empty when cancelled. Empty function: the platform's dialog.
  std::function<QString(const QString& proposed)> saveDialog;
  std::function<QString(const QString& proposed)> exportDialog;
  // The run's other files that a save must never replace (the form's logs,
  // its recording, the limits file); the logs shown here are refused anyway.
  std::function<QStringList()> inputs;
};

class GraphsWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit GraphsWindow(GraphsOptions options = {}, QWidget* parent = nullptr);
  ~GraphsWindow() override;

  // Loads every record of `paths` anew (the logs of an Open), on a worker
  // thread; `source` names them in the title line. `tableCount` is the
  // record table's count now: records arriving later are counted from it.
  void LoadLogs(const QStringList& paths, const QString& source, int tableCount);
  // Records that arrived in the record table (a reception, a followed
  // folder): the table now holds `count`, and `left` of its oldest left it.
  void TakeRecords(const RecordTable& table, int count, int left);
  bool Loading() const { return load_ != nullptr; }
  // Ends a running load: `cancel` drops what it has not read yet.
  void FinishLoad(bool cancel);

  void SetLimits(std::shared_ptr<const LimitsTable> limits) { view_->SetLimits(std::move(limits)); }
  void SetChannels(const QVector<int>& channels);
  QVector<int> Channels() const { return view_->Channels(); }
  void SetBars(bool bars);
  bool Bars() const { return view_->Bars(); }
  void SetFollowing(bool on);
  bool Following() const;
  void SetFollowWidth(FollowWidth width);
  // The next or previous pass after the one in view's middle.
  void GoToPass(int direction);

  // Saves the view as shown; returns the status text. Neither this nor
  // ExportShownData writes over a log shown or one of the options' inputs.
  QString SaveView(const QString& path);
  // Writes the shown records as CSV; returns the status text.
  QString ExportShownData(const QString& path);

  GraphsView& View() const { return *view_; }
  const History& Records() const { return *history_; }
  // Every pass of the records held (the program's one rule of a pass).
  std::vector<Pass> PassList() const;
  QString StatusText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Load;
  void BuildActions();
  void PollLoad();
  void Arrived();
  void Follow();
  void UpdateTitle();
  // The refusal to write `path`, where it would replace one of the run's inputs.
  std::optional<Outcome> RefusalOf(const QString& path) const;
  void ChannelListChanged();
  void Remember() const;
  void Restore();
  void SaveViewAs();
  void ExportShownDataAs();
  void SetStatus(const QString& text);

  GraphsOptions options_;
  GraphsView* view_;
  std::unique_ptr<History> history_;
  History arrivedWhileLoading_;
  std::unique_ptr<Load> load_;
  QTimer loadTimer_;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QListWidget* channelList_ = nullptr;
  QAction* follow_ = nullptr;
  QAction* bars_ = nullptr;
  QComboBox* width_ = nullptr;
  QString source_;
  QStringList logs_;  // of the last LoadLogs
  QString callsign_;
  int tableCount_ = 0;
  mutable std::vector<Pass> passes_;
  mutable bool passesDirty_ = true;
  int navigated_ = -1;  // the pass Page Down or Up went to, while the view stays on it
  TimeSpan navigatedSpan_;
  bool settingChannels_ = false;
};

}  // namespace qb2
