/*
 * A main window that charts decoded telemetry: a GraphsView in the middle, a dock of channel check
 * boxes, a toolbar and menus, and a status bar with a progress bar. Logs load on a worker thread
 * into a fresh History, while records passed to TakeRecords meanwhile collect in
 * arrivedWhileLoading_. A 50 ms timer polls the load, and FinishLoad joins the thread, merges the
 * side history, swaps it in and redraws. While Follow Latest is on, each arrival recomputes the
 * span from the newest record; a user pan or zoom turns it off. Geometry, dock state, channels and
 * follow width persist in the "Graphs" settings group.
 */
#include "window/graphs_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

#include "decoding/display_text.h"
#include "export/file_writer.h"
#include "station/station_settings.h"
#include "window/local_text.h"
#include "window/remembered_answers.h"

namespace qb2 {
namespace {

// The settings group under which Restore reads and Remember writes geometry, state, channels and
// follow width.
constexpr char kGroup[] = "Graphs";
// Panes shown when the settings name no valid channel.
const QVector<int> kDefaultChannels{1, 2, 6};

// One entry of the follow-width combo; the combo index is cast to and from FollowWidth, so kWidths
// must stay in FollowWidth's order.
struct WidthChoice {
  const char* name;
  FollowWidth width;
  // Used in Follow: for "1 hour" the span runs from latest - 3600 to latest + 72.
  double seconds;  // 0: not a fixed width
};
constexpr WidthChoice kWidths[] = {{"Last pass", FollowWidth::LastPass, 0},
                                   {"15 minutes", FollowWidth::Minutes15, 15 * 60},
                                   {"1 hour", FollowWidth::Hour, 3600},
                                   {"1 day", FollowWidth::Day, 86400},
                                   {"All", FollowWidth::All, 0}};

// Each byte becomes one character; the length is passed, so the text needs no terminating NUL.
QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Some room either side of a span, so that its first and last records are
// not drawn on the pane's edge.
TimeSpan Padded(double from, double to) {
  // At least 30 s, or 5% of the width: a 600 s pass gets 30 s each side, one day (86400 s) gets
  // 4320 s.
  const double pad = std::max(30.0, (to - from) * 0.05);
  return {from - pad, to + pad};
}

}  // namespace

// Names at most three files: five paths give "logs a, b, c and 2 more", one path "log a", none an
// empty string.
QString GraphsSourceText(const QStringList& paths) {
  if (paths.isEmpty()) return {};
  QStringList names;
  for (const QString& p : paths.mid(0, 3)) names << QFileInfo(p).fileName();
  QString text = (paths.size() == 1 ? QStringLiteral("log ") : QStringLiteral("logs ")) + names.join(QStringLiteral(", "));
  if (paths.size() > 3) text += QStringLiteral(" and %1 more").arg(paths.size() - 3);
  return text;
}

// State shared with the loader thread: cancel, done and permille are atomics read across threads;
// history and outcome are written by the thread and read only after it is joined.
struct GraphsWindow::Load {
  std::thread thread;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  std::atomic<int> permille{0};
  std::unique_ptr<History> history;
  OpenOutcome outcome;
};

GraphsWindow::GraphsWindow(GraphsOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), view_(new GraphsView(this)),
      history_(std::make_unique<History>()) {
  setObjectName(QStringLiteral("GraphsWindow"));
  setWindowTitle(QString::fromLatin1(kGraphsWindowTitle));
  // Closing only hides the window, so it can be shown again with its records; closeEvent still
  // saves settings.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(1100, 800);
  setCentralWidget(view_);
  // The view holds a raw pointer to history_, so every later replacement hands the view the new
  // History before the old one is destroyed.
  view_->SetHistory(history_.get());

  channelList_ = new QListWidget;
  channelList_->setObjectName(QStringLiteral("GraphsChannels"));
  const CatalogueTexts texts;
  // Spare channels get no row, so a row index is not a channel number; each item carries its
  // channel in Qt::UserRole.
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (ChannelCatalogue()[static_cast<std::size_t>(ch)].rule.kind == RuleKind::Spare) continue;
    auto* item = new QListWidgetItem(QStringLiteral("%1 %2").arg(ch).arg(Latin1(texts.captions[static_cast<std::size_t>(ch)])));
    item->setData(Qt::UserRole, ch);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    channelList_->addItem(item);
  }
  auto* dock = new QDockWidget(QStringLiteral("Channels"), this);
  dock->setObjectName(QStringLiteral("GraphsChannelsDock"));
  dock->setWidget(channelList_);
  addDockWidget(Qt::LeftDockWidgetArea, dock);
  // itemChanged also fires when SetChannels ticks items itself; ChannelListChanged ignores those
  // through settingChannels_.
  connect(channelList_, &QListWidget::itemChanged, this, [this] { ChannelListChanged(); });

  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("GraphsStatus"));
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("GraphsProgress"));
  // Matches the per-mille value the loader thread reports.
  progress_->setRange(0, 1000);
  progress_->setMaximumWidth(240);
  progress_->setVisible(false);
  statusBar()->addWidget(status_, 1);
  statusBar()->addPermanentWidget(progress_);
  BuildActions();

  loadTimer_.setInterval(50);
  connect(&loadTimer_, &QTimer::timeout, this, &GraphsWindow::PollLoad);
  connect(view_, &GraphsView::SpanChangedByUser, this, [this] {
    // The blocker keeps toggled from reaching SetFollowing; the span the user chose stays as it
    // is.
    const QSignalBlocker quiet(follow_);
    follow_->setChecked(false);
    UpdateTitle();
  });
  // The cursor text has one line per pane and satellite; the status bar shows them joined on one
  // line.
  connect(view_, &GraphsView::CursorMoved, this,
          [this](const QString& text) { statusBar()->showMessage(QString(text).replace('\n', QStringLiteral("  |  "))); });

  // The station's callsign, where station.ini beside the settings names one.
  const std::unique_ptr<QSettings> settings = RememberedAnswers(options_.settingsFile);
  // station.ini is looked for in the directory of the settings file; if it is missing or
  // unreadable the title carries no callsign.
  const QString stationFile = QFileInfo(settings->fileName()).dir().filePath(QStringLiteral("station.ini"));
  if (const Result<StationSettings> station = LoadStationSettings(LocalPath(stationFile))) {
    callsign_ = QString::fromStdString(station.value.callsign);
  }
  // Runs last, because it needs width_ from BuildActions and the filled channel list.
  Restore();
}

// A running load is cancelled and joined, since its thread writes into a Load owned by this
// window.
GraphsWindow::~GraphsWindow() { FinishLoad(true); }

void GraphsWindow::BuildActions() {
  QToolBar* bar = addToolBar(QStringLiteral("View"));
  bar->setObjectName(QStringLiteral("GraphsToolBar"));
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));

  auto* save = file->addAction(QStringLiteral("&Save View As..."));
  save->setObjectName(QStringLiteral("GraphsSaveView"));
  save->setShortcut(QKeySequence::Save);
  connect(save, &QAction::triggered, this, &GraphsWindow::SaveViewAs);
  auto* exportData = file->addAction(QStringLiteral("&Export Shown Data..."));
  exportData->setObjectName(QStringLiteral("GraphsExportShownData"));
  connect(exportData, &QAction::triggered, this, &GraphsWindow::ExportShownDataAs);
  file->addSeparator();
  auto* close = file->addAction(QStringLiteral("&Close"));
  close->setShortcut(QKeySequence::Close);
  connect(close, &QAction::triggered, this, &QWidget::close);

  follow_ = view->addAction(QStringLiteral("&Follow Latest"));
  follow_->setObjectName(QStringLiteral("GraphsFollow"));
  follow_->setCheckable(true);
  follow_->setChecked(true);
  follow_->setToolTip(QStringLiteral("Keep the newest records in view (End)"));
  connect(follow_, &QAction::toggled, this, &GraphsWindow::SetFollowing);
  bar->addAction(follow_);
  width_ = new QComboBox;
  width_->setObjectName(QStringLiteral("GraphsFollowWidth"));
  for (const WidthChoice& w : kWidths) width_->addItem(QString::fromLatin1(w.name));
  // The combo index equals the FollowWidth value.
  width_->setCurrentIndex(static_cast<int>(FollowWidth::LastPass));
  // Choosing a width saves it and turns following on, so the new width applies at once.
  connect(width_, &QComboBox::currentIndexChanged, this, [this](int) {
    Remember();
    SetFollowing(true);
  });
  bar->addWidget(width_);
  bar->addSeparator();

  bars_ = view->addAction(QStringLiteral("&Bars"));
  bars_->setObjectName(QStringLiteral("GraphsBars"));
  bars_->setCheckable(true);
  bars_->setShortcut(QKeySequence(Qt::Key_B));
  connect(bars_, &QAction::toggled, this, &GraphsWindow::SetBars);
  bar->addAction(bars_);
  auto* previous = view->addAction(QStringLiteral("&Previous Pass"));
  previous->setShortcut(QKeySequence(Qt::Key_PageUp));
  connect(previous, &QAction::triggered, this, [this] { GoToPass(-1); });
  bar->addAction(previous);
  auto* next = view->addAction(QStringLiteral("&Next Pass"));
  next->setShortcut(QKeySequence(Qt::Key_PageDown));
  connect(next, &QAction::triggered, this, [this] { GoToPass(1); });
  bar->addAction(next);
  bar->addSeparator();
  bar->addAction(save);
  bar->addAction(exportData);

  // End turns following on (the button toggles it); Esc ends a load.
  connect(new QShortcut(QKeySequence(Qt::Key_End), this), &QShortcut::activated, this, [this] { SetFollowing(true); });
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
    // Esc does nothing unless a load is running.
    if (Loading()) FinishLoad(true);
  });
}

void GraphsWindow::Restore() {
  const std::unique_ptr<QSettings> settings = RememberedAnswers(options_.settingsFile);
  settings->beginGroup(QString::fromLatin1(kGroup));
  restoreGeometry(settings->value(QStringLiteral("geometry")).toByteArray());
  restoreState(settings->value(QStringLiteral("state")).toByteArray());
  QVector<int> channels;
  // Entries that are not numbers, out of range or repeated are dropped: ["6", "x", "6"] gives [6].
  for (const QString& c : settings->value(QStringLiteral("channels")).toStringList()) {
    bool ok = false;
    const int ch = c.toInt(&ok);
    if (ok && ch >= 0 && ch < kChannelCount && !channels.contains(ch)) channels.push_back(ch);
  }
  const int width = settings->value(QStringLiteral("followWidth"), 0).toInt();
  {
    // Keeps the combo's handler from saving settings and following while values are still being
    // restored.
    const QSignalBlocker quiet(width_);
    // A saved index outside kWidths is clamped to the nearest entry.
    width_->setCurrentIndex(std::clamp(width, 0, static_cast<int>(std::size(kWidths)) - 1));
  }
  SetChannels(channels.isEmpty() ? kDefaultChannels : channels);
}

void GraphsWindow::Remember() const {
  const std::unique_ptr<QSettings> settings = RememberedAnswers(options_.settingsFile);
  settings->beginGroup(QString::fromLatin1(kGroup));
  settings->setValue(QStringLiteral("geometry"), saveGeometry());
  settings->setValue(QStringLiteral("state"), saveState());
  QStringList channels;
  for (int ch : view_->Channels()) channels << QString::number(ch);
  settings->setValue(QStringLiteral("channels"), channels);
  settings->setValue(QStringLiteral("followWidth"), width_->currentIndex());
}

void GraphsWindow::closeEvent(QCloseEvent* event) {
  Remember();
  QMainWindow::closeEvent(event);
}

// --- records ---------------------------------------------------------------

void GraphsWindow::LoadLogs(const QStringList& paths, const QString& source, int tableCount) {
  // An earlier load is cancelled and its partial records merged before the new one starts.
  FinishLoad(true);
  source_ = source;
  logs_ = paths;
  tableCount_ = tableCount;
  // Records from TakeRecords during the load go here and are appended after the loaded ones in
  // FinishLoad.
  arrivedWhileLoading_ = History();
  load_ = std::make_unique<Load>();
  load_->history = std::make_unique<History>();
  // The loading History is told the current panes' channels; panes chosen during the load are
  // added in FinishLoad.
  for (int ch : view_->Channels()) load_->history->Chart(ch);
  std::vector<std::string> files;
  for (const QString& p : paths) files.push_back(LocalPath(p));
  // The thread keeps this raw pointer; it stays valid because FinishLoad joins the thread before
  // load_ is reset.
  Load* load = load_.get();
  load->thread = std::thread([load, files] {
    load->outcome = LoadHistory(files, *load->history, [load](const OpenProgress& p) {
      double part = p.fileSize > 0 ? static_cast<double>(p.bytesRead) / static_cast<double>(p.fileSize) : 0;
      part = std::clamp(part, 0.0, 1.0);
      // Progress across files: file 2 of 4 half read gives 1000 * (1 + 0.5) / 4 = 375.
      load->permille = static_cast<int>(1000 * ((p.fileNumber - 1) + part) / std::max(1, p.fileCount));
      // Returning false asks LoadHistory to stop once cancel is set.
      return !load->cancel.load();
    });
    // Set after outcome is written, as the thread's last step, so PollLoad finishing on it finds
    // the result complete.
    load->done = true;
  });
  progress_->setValue(0);
  progress_->setVisible(true);
  SetStatus(QStringLiteral("Loading %1 ... (Esc stops)").arg(source_));
  loadTimer_.start();
  UpdateTitle();
}

void GraphsWindow::PollLoad() {
  if (!load_) return;
  progress_->setValue(load_->permille);
  if (load_->done) FinishLoad(false);
}

// Ends a finished or cancelled load alike; on cancel, whatever was read so far is kept and shown.
void GraphsWindow::FinishLoad(bool cancel) {
  if (!load_) return;
  if (cancel) load_->cancel = true;
  // The join must come before history and outcome are read.
  load_->thread.join();
  std::unique_ptr<History> loaded = std::move(load_->history);
  const OpenOutcome outcome = load_->outcome;
  load_.reset();
  loadTimer_.stop();
  progress_->setVisible(false);
  // Records that arrived during the load go after the loaded ones.
  loaded->Append(arrivedWhileLoading_);
  arrivedWhileLoading_ = History();
  for (int ch : view_->Channels()) loaded->Chart(ch);  // panes chosen while it loaded
  // The view gets the new History before the assignment below destroys the old one.
  view_->SetHistory(loaded.get());
  history_ = std::move(loaded);
  // Cached passes belong to the old History; PassList recomputes them on next use.
  passes_.clear();
  passesDirty_ = true;
  Arrived();
  // A cancelled load that ended early reports the records kept; a cancel after success shows the
  // plain count.
  if (cancel && !outcome.ok) {
    SetStatus(QStringLiteral("Loading stopped: ") + StatusText());
  } else if (!outcome.ok) {
    SetStatus(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(outcome.subject.c_str()),
                                           QString::fromLocal8Bit(outcome.reason.c_str())));
  } else {
    SetStatus(StatusText());
  }
}

// Takes only the slots new since the last call: previous 98, count 100, left 0 gives 2 (slots 99
// and 100); previous 100, count 100, left 3 gives 3 (slots 98 to 100).
void GraphsWindow::TakeRecords(const RecordTable& table, int count, int left) {
  int added = count - tableCount_ + left;
  // A count plus left below the previous count means a new table, so all its slots are new:
  // previous 100, count 4 gives 4.
  if (count + left < tableCount_) added = count;  // a new table began
  added = std::clamp(added, 0, count);
  tableCount_ = count;
  // During a load, records go to the side history and are merged when it ends.
  History& into = load_ ? arrivedWhileLoading_ : *history_;
  std::array<std::uint8_t, kPayloadBytes> bytes{};
  // Slots are 1-based; the last `added` of them are taken.
  for (int slot = count - added + 1; slot <= count; ++slot) {
    std::string_view stamp;
    const std::uint8_t* payload = nullptr;
    if (table.PendingBlock(slot, stamp, payload)) {
      into.Block(stamp, payload, false);
      continue;
    }
    const TelemetryRecord& record = table[slot];
    PayloadWords raw;
    // Lines whose payload words cannot be read are skipped; payload byte k comes from word k + 1.
    if (!ReadPayloadWords(record.RawLine, raw)) continue;
    for (std::size_t k = 0; k < kPayloadBytes; ++k) bytes[k] = static_cast<std::uint8_t>(raw[k + 1]);
    into.Block(record.Stamp, bytes.data(), false);
  }
  // During a load nothing is redrawn; FinishLoad does that once.
  if (added > 0 && !load_) {
    passesDirty_ = true;
    Arrived();
    SetStatus(StatusText());
  }
}

void GraphsWindow::Arrived() {
  // Following recomputes the span; otherwise the span stays and only the drawing is refreshed.
  if (Following()) {
    Follow();
  } else {
    view_->Redraw();
  }
}

QString GraphsWindow::StatusText() const {
  QString text = QStringLiteral("%L1 records").arg(static_cast<qlonglong>(history_->Size()));
  if (history_->RecordsWithoutTime() > 0) {
    text += QStringLiteral(", %L1 without a time not shown").arg(static_cast<qlonglong>(history_->RecordsWithoutTime()));
  }
  return text;
}

void GraphsWindow::SetStatus(const QString& text) { status_->setText(text); }

// --- the view ----------------------------------------------------------------

void GraphsWindow::SetChannels(const QVector<int>& channels) {
  // Channels past kMaxGraphPanes are dropped here without a message; ChannelListChanged gives one.
  const QVector<int> kept = channels.mid(0, kMaxGraphPanes);
  // Channels leaving the view are uncharted before the kept ones are charted.
  for (int ch : view_->Channels()) {
    if (!kept.contains(ch)) history_->Unchart(ch);
  }
  for (int ch : kept) history_->Chart(ch);
  view_->SetChannels(kept);
  // Ticking items raises itemChanged; this flag keeps ChannelListChanged from reacting.
  settingChannels_ = true;
  for (int i = 0; i < channelList_->count(); ++i) {
    QListWidgetItem* item = channelList_->item(i);
    item->setCheckState(kept.contains(item->data(Qt::UserRole).toInt()) ? Qt::Checked : Qt::Unchecked);
  }
  settingChannels_ = false;
}

void GraphsWindow::ChannelListChanged() {
  if (settingChannels_) return;
  // Panes keep their order; a newly ticked channel goes below them.
  QVector<int> channels;
  for (int ch : view_->Channels()) {
    for (int i = 0; i < channelList_->count(); ++i) {
      const QListWidgetItem* item = channelList_->item(i);
      if (item->data(Qt::UserRole).toInt() == ch && item->checkState() == Qt::Checked) channels.push_back(ch);
    }
  }
  for (int i = 0; i < channelList_->count(); ++i) {
    const QListWidgetItem* item = channelList_->item(i);
    const int ch = item->data(Qt::UserRole).toInt();
    if (item->checkState() == Qt::Checked && !channels.contains(ch)) channels.push_back(ch);
  }
  // An extra tick gives this message, and SetChannels re-syncs the list so that channel ends
  // unticked.
  if (channels.size() > kMaxGraphPanes) SetStatus(QStringLiteral("At most %1 panes").arg(kMaxGraphPanes));
  SetChannels(channels);
  Remember();
}

void GraphsWindow::SetBars(bool bars) {
  {
    // The blocker keeps a call made from the program from firing toggled and coming back here.
    const QSignalBlocker quiet(bars_);
    bars_->setChecked(bars);
  }
  view_->SetBars(bars);
}

bool GraphsWindow::Following() const { return follow_->isChecked(); }

void GraphsWindow::SetFollowing(bool on) {
  {
    const QSignalBlocker quiet(follow_);
    follow_->setChecked(on);
  }
  // Turning it off only unchecks the action; the span stays.
  if (on) Follow();
}

void GraphsWindow::SetFollowWidth(FollowWidth width) { width_->setCurrentIndex(static_cast<int>(width)); }

void GraphsWindow::Follow() {
  const auto span = history_->Span();
  // With no timed records there is no span to follow, so only the drawing and title are refreshed.
  if (!span) {
    view_->Redraw();
    UpdateTitle();
    return;
  }
  const auto latest = static_cast<double>(span->second);
  // The index is clamped so kWidths is never read out of range.
  const WidthChoice& choice = kWidths[std::clamp(width_->currentIndex(), 0, static_cast<int>(std::size(kWidths)) - 1)];
  TimeSpan shown;
  if (choice.width == FollowWidth::All) {
    shown = Padded(static_cast<double>(span->first), latest);
  } else if (choice.width == FollowWidth::LastPass) {
    // The pass that holds the newest record: walked back from it by the one
    // rule of a pass, so that it costs the pass's length, not the history's.
    double from = latest;
    // Only satellite groups whose newest record is the overall newest count; each is walked back
    // while consecutive records lie within one pass, and the earliest start is kept.
    for (int g = 0; g < kSatelliteGroups; ++g) {
      const auto& order = history_->Ordered(g);
      if (order.empty() || static_cast<double>(history_->Time(order.back())) != latest) continue;
      std::size_t e = order.size() - 1;
      while (e > 0 && WithinOnePass(static_cast<double>(history_->Time(order[e - 1])),
                                    static_cast<double>(history_->Time(order[e])))) {
        --e;
      }
      from = std::min(from, static_cast<double>(history_->Time(order[e])));
    }
    shown = Padded(from, latest);
  } else {
    // A fixed width ends 2% past the newest record: 15 minutes gives latest - 900 to latest + 18.
    shown = {latest - choice.seconds, latest + choice.seconds * 0.02};
  }
  view_->SetSpan(shown);
  UpdateTitle();
}

// Steps to the next or previous pass: from the pass last gone to while the span is still the one
// set then, otherwise from the middle of the span.
void GraphsWindow::GoToPass(int direction) {
  const std::vector<Pass> passes = PassList();
  if (passes.empty()) return;
  const TimeSpan span = view_->Span();
  const double middle = (span.from + span.to) / 2;
  const auto count = static_cast<int>(passes.size());
  int target = -1;
  // Exact comparison, so any pan or zoom since then falls back to the middle of the span.
  if (navigated_ >= 0 && navigated_ < count && span.from == navigatedSpan_.from && span.to == navigatedSpan_.to) {
    target = navigated_ + direction;  // still on the pass gone to last
  } else if (direction > 0) {
    // Starts past the end, so with no pass beginning after the middle nothing happens.
    target = count;
    for (int i = count - 1; i >= 0; --i) {
      // Walking down from the end keeps the lowest index whose start lies after the middle.
      if (static_cast<double>(passes[static_cast<std::size_t>(i)].aos) > middle) target = i;
    }
  } else {
    for (int i = 0; i < count; ++i) {
      if (static_cast<double>(passes[static_cast<std::size_t>(i)].aos) < middle) target = i;
    }
  }
  // Stepping past either end does nothing and leaves navigated_ as it was.
  if (target < 0 || target >= static_cast<int>(passes.size())) return;
  const Pass& pass = passes[static_cast<std::size_t>(target)];
  // Following is turned off before the span is set, so the next arrival keeps the pass in view.
  SetFollowing(false);
  view_->SetSpan(Padded(static_cast<double>(pass.aos), static_cast<double>(pass.los)));
  navigated_ = target;
  // Read back from the view, since SetSpan may widen an empty span.
  navigatedSpan_ = view_->Span();
  UpdateTitle();
  // The first word of the satellite's caption; an unknown satellite shows as "Other".
  const QString name = pass.satellite < kSatelliteCount ? Latin1(kSatelliteCaptions[pass.satellite]).section(' ', 0, 0)
                                                        : QStringLiteral("Other");
  SetStatus(QStringLiteral("Pass %1 of %2: %3 %4 to %5 UTC, %6 records")
                .arg(target + 1)
                .arg(passes.size())
                .arg(name,
                     QDateTime::fromSecsSinceEpoch(pass.aos, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                     QDateTime::fromSecsSinceEpoch(pass.los, Qt::UTC).toString(QStringLiteral("hh:mm:ss")))
                .arg(pass.records));
}

std::vector<Pass> GraphsWindow::PassList() const {
  // Passes are recomputed only after records or a new History arrived; callers get a copy.
  if (passesDirty_) {
    passes_ = history_->Passes();
    passesDirty_ = false;
  }
  return passes_;
}

void GraphsWindow::UpdateTitle() {
  QStringList parts;
  if (!source_.isEmpty()) parts << source_;
  const TimeSpan span = view_->Span();
  // Floor and ceil, so the whole-second times shown cover the span; the end's date is left out
  // when it is the same day.
  const QDateTime from = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(span.from)), Qt::UTC);
  const QDateTime to = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::ceil(span.to)), Qt::UTC);
  parts << from.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" to ") +
               to.toString(from.date() == to.date() ? QStringLiteral("hh:mm:ss") : QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
               QStringLiteral(" UTC");
  if (!callsign_.isEmpty()) parts << callsign_;
  view_->SetTitle(parts.join(QStringLiteral("  \u2014  ")));
}

// --- saving ------------------------------------------------------------------

std::optional<Outcome> GraphsWindow::RefusalOf(const QString& path) const {
  // The output path is checked against the loaded logs and any inputs the options report; the
  // first refusal is returned, and the file is not written.
  const QStringList inputs = options_.inputs ? logs_ + options_.inputs() : logs_;
  const std::vector<Outcome> refused = OutputsOverInputs(std::vector<std::string>{LocalPath(path)}, LocalPaths(inputs));
  if (refused.empty()) return std::nullopt;
  return refused.front();
}

QString GraphsWindow::SaveView(const QString& path) {
  if (const std::optional<Outcome> refused = RefusalOf(path)) return OutcomeWords(*refused);
  // The title is brought up to date first, since the saved drawing carries it.
  UpdateTitle();
  // PNG files are written at twice the size on screen.
  return OutcomeWords(view_->WriteTo(path, 2.0));
}

QString GraphsWindow::ExportShownData(const QString& path) {
  if (const std::optional<Outcome> refused = RefusalOf(path)) return OutcomeWords(*refused);
  const std::string csv = view_->ShownDataCsv(WindowDecimalSeparator().toStdString());
  Outcome written = WriteFileWhole(LocalPath(path), csv);
  // The subject is set to the path, so the message names the file written.
  written.subject = LocalPath(path);
  return OutcomeWords(written);
}

void GraphsWindow::SaveViewAs() {
  // Only a suggestion: WriteTo picks the format from the extension chosen.
  const QString proposed = QStringLiteral("graphs.png");
  // Dialog callbacks in the options, where set, are used instead of the file dialog.
  const QString path = options_.saveDialog
                           ? options_.saveDialog(proposed)
                           : QFileDialog::getSaveFileName(this, QStringLiteral("Save View As"), proposed,
                                                          QStringLiteral("PNG Image (*.png);;SVG Image (*.svg);;PDF Document (*.pdf)"));
  // A cancelled dialog gives an empty path, and nothing is written.
  if (!path.isEmpty()) SetStatus(SaveView(path));
}

void GraphsWindow::ExportShownDataAs() {
  const QString proposed = QStringLiteral("shown_data.csv");
  const QString path = options_.exportDialog
                           ? options_.exportDialog(proposed)
                           : QFileDialog::getSaveFileName(this, QStringLiteral("Export Shown Data"), proposed,
                                                          QStringLiteral("CSV Files (*.csv)"));
  if (!path.isEmpty()) SetStatus(ExportShownData(path));
}

}  // namespace qb2
