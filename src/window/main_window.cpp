/*
 * The main window: it builds the controls and menus, reads the start-up settings and limits, and
 * connects the Open, Receive and Follow commands to the record view, the load indicator and the
 * graphs window. A load goes through BeginLoading, ShowProgress, ViewRefresh as each file ends,
 * EndLoading and then OpenEnded. Open, reception and following exclude each other: starting one
 * stops the others. Most commands that open or write return at once while Loading() is true.
 * Records that arrive from a reception go to both the view and an open graphs window.
 */
#include "window/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QUrl>

#include "analysis/limits.h"
#include "window/about_window.h"
#include "window/artwork.h"
#include "window/channel_chart.h"
#include "window/chart_limits.h"
#include "window/csv_command.h"
#include "window/form_controls.h"
#include "window/form_style.h"
#include "window/load_indicator.h"
#include "window/local_text.h"
#include "window/graphs_window.h"
#include "window/manual_window.h"
#include "window/record_view.h"
#include "window/save_chart_command.h"
#include "window/settings_file.h"
#include "window/reception_field.h"
#include "window/startup_paths.h"
#include "window/tlm_command.h"

namespace qb2 {
namespace {

// A drop counts only when it carries URLs and every one is a local file; a single non-local URL
// refuses the whole drop.
bool IsLocalFileDrop(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return false;
  }
  return true;
}

}  // namespace

Form1::Form1(Form1Options options)
    : state_(std::make_unique<DecodingState>()), options_(std::move(options)), open_(*this, options_.openDialog) {
  // open_ already holds a dialog given in the options; only an empty one is replaced by the
  // platform's.
  if (!options_.openDialog) open_.SetDialog(PlatformOpenDialog(this));
  ReceiveDialog receiveDialog = options_.receiveDialog ? options_.receiveDialog : ReceiveDialog([this](const ReceiveChoice& s) {
    return AskReceiveChoice(this, s);
  });
  // The reception reports back to this window through its ReceiveTarget side, with the options'
  // retry interval and settings file.
  receive_ = std::make_unique<ReceiveCommand>(static_cast<ReceiveTarget&>(*this), std::move(receiveDialog),
                                              options_.receiveRetryInterval, options_.receiveSettingsFile);
  FollowDialog followDialog = options_.followDialog ? options_.followDialog : PlatformFollowDialog(this);
  follow_ = std::make_unique<FollowCommand>(static_cast<ReceiveTarget&>(*this), std::move(followDialog));
  setWindowTitle(QString::fromLatin1(kMainWindowTitle));
  setWindowIcon(ApplicationIcon());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // The controls come first: the menus and the start-up steps below use grid_, client_, command1_
  // and the chart that BuildControls sets.
  BuildControls();
  BuildMenus();

  // Start-up: channel names and units, then the screenshot folder and the
  // settings file, beside the program or else the user's own (a missing or bad
  // file changes nothing).
  InitChannelCatalogue(*grid_);
  FitFormFonts(*grid_, client_, label1_, label3_, text2_, text4_);
  programFolder_ =
      options_.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : options_.programFolder;
  const StartupPaths paths = FindStartupPaths(programFolder_, PlatformUserFolders(), options_.folderWritable);
  imagePath_ = paths.imagePath;
  // The defaults go in first: the folder found for screenshots and the screenshot button shown.
  // ReadSettingsFile overwrites only what the file sets, so a missing or bad file keeps them.
  StartupSettings settings{LocalPath(imagePath_), true};
  ReadSettingsFile(LocalPath(paths.settingsFile), settings);
  imagePath_ = FromLocal(settings.imagePath);
  command1_->setVisible(settings.screenshotShown);
  if (!settings.refusal.empty()) SetStatus(paths.settingsFile + QStringLiteral(": ") + QString::fromStdString(settings.refusal));
  // The limits file lies beside the settings file unless the options name one.
  limitsFile_ = options_.limitsFile.isEmpty() ? LimitsFileBeside(paths.settingsFile) : options_.limitsFile;
  const LoadedLimits limits = ReadLimitsFile(limitsFile_);
  limits_ = limits.table;
  grid_->SetLimits(limits_);
  chart_->SetLimits(limits_);
  if (!limits.problem.isEmpty()) SetStatus(limits.problem);
  // The problem is kept so that OpenEnded can repeat it after the words of an Open started through
  // OpenFiles, which replace the status line.
  limitsProblem_ = limits.problem;

  // The window size is fixed to the client area plus the menu bar; SetReceptionStatus grows it
  // once the status bar appears.
  setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  CenterOnScreen(this);
}

Form1::~Form1() {
  // The info and manual windows are closed with this one where they exist.
  if (info_) info_->close();
  if (manual_) manual_->close();
}

void Form1::BuildControls() {
  client_ = new QWidget(this);
  setCentralWidget(client_);
  FormControls ui = BuildFormControls(client_, font());
  // view_ is built from ui before ui.grid is moved out of it into grid_.
  view_ = std::make_unique<RecordView>(*state_, ui);
  grid_ = std::move(ui.grid);
  label1_ = ui.label1;
  label3_ = ui.label3;
  chart_ = ui.chart;
  check1_ = ui.check1;
  command1_ = ui.command1;
  text4_ = ui.text4;
  text2_ = ui.text2;
  hscroll1_ = ui.hscroll1;
  label5_ = ui.label5;
  cancel_ = ui.cancel;
  // label3_ shows the satellite and label5_ the candidate-line count; the menu bar is the one that
  // BuildMenus fills next.
  indicator_ = std::make_unique<LoadIndicator>(LoadIndicator::Controls{label3_, label5_, cancel_, menuBar(), ui.inputGuard});

  connect(grid_->Group(), &QButtonGroup::idClicked, this, [this](int index) {
    // A Ctrl-click adds or removes the slot's channel in the chart; a plain click selects it.
    if (grid_->LastClickModifiers().testFlag(Qt::ControlModifier)) {
      ToggleChartChannel(index);
    } else {
      Option1_Click(index);
    }
  });
  connect(check1_, &QCheckBox::clicked, this, &Form1::Check1_Click);
  connect(command1_, &QPushButton::clicked, this, &Form1::Command1_Click);
  connect(hscroll1_, &QScrollBar::valueChanged, this, &Form1::HScroll1_Change);
  connect(chart_, &ChannelChart::RowClicked, this, [this](int row) {
    // When the slider is disabled or already at that row, setValue emits no change, so the record
    // is shown directly instead.
    if (hscroll1_->isEnabled() && row != hscroll1_->value()) {
      hscroll1_->setValue(row);  // the slider's change shows the record
    } else {
      HScroll1_Change();
    }
  });
  connect(chart_, &ChannelChart::SaveRequested, this, &Form1::SaveChartAs);
  connect(cancel_, &QPushButton::clicked, this, [this] { open_.Cancel(); });
  connect(chart_, &ChannelChart::DoubleClicked, this, &Form1::ShowGraphs);
  setAcceptDrops(true);
}

void Form1::BuildMenus() {
  // Object names let findChild reach an action later, as ReceivingChanged does for Stop Receiving.
  auto named = [](QAction* action, const char* name) {
    action->setObjectName(QLatin1String(name));
    return action;
  };
  // "&" marks each menu's and item's Alt key; Open and Exit have the usual shortcuts.
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("MnuFile"));
  QAction* open = named(file->addAction(QStringLiteral("&Open Kiss File")), "MenuFileOpen");
  open->setShortcut(QKeySequence::Open);
  connect(open, &QAction::triggered, this, &Form1::MenuFileOpen_Click);
  // Network exports hold each station's copy of a frame; one is taken unless this is checked.
  QAction* keepCopies = named(file->addAction(QStringLiteral("&Keep Copies from Other Stations")), "MenuFileKeepCopies");
  keepCopies->setCheckable(true);
  connect(keepCopies, &QAction::toggled, this, [this](bool keep) { open_.SetKeepCopies(keep); });
  connect(named(file->addAction(QStringLiteral("&Receive from TNC...")), "MenuFileReceive"), &QAction::triggered, this,
          &Form1::MenuFileReceive_Click);
  connect(named(file->addAction(QStringLiteral("&Follow Station Folder...")), "MenuFileFollow"), &QAction::triggered,
          this, &Form1::MenuFileFollow_Click);
  QAction* stop = named(file->addAction(QStringLiteral("&Stop Receiving")), "MenuFileStopReceiving");
  // Stop Receiving stays disabled until ReceivingChanged reports a reception.
  stop->setEnabled(false);
  connect(stop, &QAction::triggered, this, &Form1::MenuFileStopReceiving_Click);
  QAction* exit = named(file->addAction(QStringLiteral("E&xit")), "MenuFileExit");
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(exit, &QAction::triggered, this, &Form1::MenuFileExit_Click);
  QMenu* tlm = menuBar()->addMenu(QStringLiteral("&TLM File"));
  tlm->setObjectName(QStringLiteral("MnuSettings"));
  connect(named(tlm->addAction(QStringLiteral("Write &CSV File")), "WriteCSVFile"), &QAction::triggered, this,
          &Form1::WriteCSVFile_Click);
  connect(named(tlm->addAction(QStringLiteral("Write T&LM File")), "WriteTLMFile"), &QAction::triggered, this,
          &Form1::WriteTLMFile_Click);
  // "Info" is a command of its own in the menu bar, not a menu.
  connect(named(menuBar()->addAction(QStringLiteral("&Info")), "MnuInfo"), &QAction::triggered, this,
          &Form1::MnuInfo_Click);
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("MnuView"));
  QAction* graphs = named(view->addAction(QStringLiteral("Telemetry &Graphs")), "MenuViewGraphs");
  graphs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  connect(graphs, &QAction::triggered, this, &Form1::ShowGraphs);
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("MnuHelp"));
  connect(named(help->addAction(QStringLiteral("&Manual")), "MenuHelpManual"), &QAction::triggered, this,
          &Form1::MenuHelpManual_Click);
  connect(named(help->addAction(QStringLiteral("&About")), "MenuHelpAbout"), &QAction::triggered, this,
          &Form1::MnuInfo_Click);
}

// --- what a load shows -----------------------------------------------------

void Form1::ClearValueBoxes() { grid_->ClearValueBoxes(); }

void Form1::ShowBusyPointer() {
  // busy_ is an optional, so repeated calls during a load keep a single one; ViewRefresh resets
  // it.
  if (!busy_) busy_.emplace();
}

void Form1::ShowSatellite(std::string_view caption) { indicator_->SetSatellite(caption); }

void Form1::ShowCandidateLineCount(std::int64_t count) { indicator_->SetLineCount(count); }

void Form1::SetStatus(const QString& text) {
  // The end of a long line (file name, reason, note) stays in view; the whole
  // line is the tooltip.
  SetStatus(text, text);
}

void Form1::SetStatus(const QString& text, const QString& toolTip) {
  text4_->setText(text);
  // The cursor goes to the end so that the end of a long line is what shows.
  text4_->setCursorPosition(static_cast<int>(text.size()));
  text4_->setToolTip(toolTip);
}

// --- a long Open ---------------------------------------------------------------

void Form1::ShowFileInTitle(const QString& path) {
  const QString caption = QString::fromLatin1(kMainWindowTitle);
  // For example, "/data/a.kss" gives the title followed by " - a.kss"; an empty path gives the
  // bare title.
  setWindowTitle(path.isEmpty() ? caption : caption + QStringLiteral(" - ") + QFileInfo(path).fileName());
}

bool Form1::Loading() const { return indicator_->Loading(); }

void Form1::BeginLoading() {
  ShowFileInTitle(QString());  // the table is emptied
  indicator_->Begin();
}

void Form1::ShowProgress(const OpenProgress& progress) {
  if (const std::optional<QString> text = indicator_->Progress(progress, lastFile_)) SetStatus(*text);
}

void Form1::EndLoading() {
  // When progress was shown, the status line held progress text; it now names the last file until
  // the Open's own words follow.
  if (indicator_->End()) SetStatus(lastFile_);  // the Open's own words follow where it has any
  if (state_->recordCount == 0) label3_->clear();  // an Open that loaded nothing names no satellite
  // An open graphs window reloads the Open's logs; the record count now is where later arrivals
  // are counted from.
  if (graphs_) graphs_->LoadLogs(open_.PathList(), GraphsSourceText(open_.PathList()), state_->recordCount);
}

void Form1::OpenEnded() {
  // The name of the TNC whose reception the Open stopped is added after the Open's words, e.g.
  // "...; reception from X stopped".
  if (!receptionStopped_.isEmpty()) {
    SetStatus(text4_->text() + QStringLiteral("; reception from %1 stopped").arg(receptionStopped_));
  }
  // The limits file's problems, which the Open's own words replaced.
  if (tellLimitsProblem_ && !limitsProblem_.isEmpty()) SetStatus(text4_->text() + QStringLiteral("; ") + limitsProblem_);
  // The limits problem is told only once, after the first Open that was asked to tell it.
  if (tellLimitsProblem_) limitsProblem_.clear();
  receptionStopped_.clear();
  tellLimitsProblem_ = false;
  emit OpenFinished();
}

void Form1::keyPressEvent(QKeyEvent* event) {
  // Esc cancels only a running load; otherwise the key gets the default handling.
  if (Loading() && event->key() == Qt::Key_Escape) {
    open_.Cancel();
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
  // Closing during a load cancels it first.
  if (Loading()) open_.Cancel();
  QMainWindow::closeEvent(event);
}

// --- record view -----------------------------------------------------------

void Form1::ShowRecord(int record) { view_->ShowRecord(record); }

void Form1::HScroll1_Change() { view_->SliderMoved(); }

void Form1::ViewRefresh() {
  // While loading, a refresh means one file of the Open has finished, so the title names it.
  if (Loading()) ShowFileInTitle(lastFile_);  // a file's load ended (not a failure, not a reception)
  indicator_->ShowState();
  busy_.reset();
  view_->Refresh();
}

void Form1::Option1_Click(int index) { view_->Select(index); }

void Form1::ToggleChartChannel(int index) {
  if (const std::optional<QString> refused = view_->Toggle(index)) SetStatus(*refused);
}

void Form1::DrawChannelChart(int channel) { view_->Draw(channel); }

void Form1::Check1_Click() { view_->DrawSelected(); }

// --- commands ----------------------------------------------------------------

// An Open that is loading takes no second one (from a menu, a drop or a timer).
// An Open while receiving asks first: a cancelled dialog leaves the reception
// and the view as they are; files chosen end the reception, and the status
// line says so after the Open's own words.
void Form1::MenuFileOpen_Click() {
  // A second Open is refused while one loads.
  if (Loading()) return;
  if (!receive_->Receiving()) {
    open_.Run();
    return;
  }
  // A cancelled dialog returns nothing, and the reception goes on untouched.
  const std::optional<QStringList> chosen = open_.Ask();
  if (chosen) OpenFiles(*chosen);
}

void Form1::OpenFiles(const QStringList& paths) {
  if (Loading()) return;
  // The TNC of the running reception is read before Stop, so that OpenEnded can name it.
  const Reception* stopped = receive_->Receiving() ? receive_->Current() : nullptr;
  receptionStopped_ = stopped != nullptr ? FromLocal(stopped->Settings().tnc.Text()) : QString();
  tellLimitsProblem_ = true;
  receive_->Stop();
  follow_->Stop();
  open_.RunWith(paths);
}

void Form1::SetReceptionStatus(const QString& text, const QStringList& names) {
  // The status bar is created only at the first reception; the fixed size is then recomputed to
  // fit it below the client area.
  if (receptionField_ == nullptr) {
    // The status bar comes with the first reception, below the client area.
    receptionField_ = new ReceptionField(this, client_->font());
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addPermanentWidget(receptionField_, 1);
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
  }
  receptionField_->Show(text, names, kClientWidth - 16);
}

void Form1::MenuFileReceive_Click() {
  if (!Loading()) receive_->Run();
}

// A reception ends the following of a folder (a cancelled dialog does not).
void Form1::ReceptionStarting() { follow_->Stop(); }

void Form1::MenuFileStopReceiving_Click() {
  receive_->Stop();
  follow_->Stop();
}

void Form1::MenuFileFollow_Click() {
  if (Loading()) return;
  receive_->Stop();
  follow_->Run();
}

void Form1::FollowFolder(const QString& folder) {
  if (Loading()) return;
  receive_->Stop();
  follow_->Start(folder);
}

void Form1::ReceivingChanged(bool receiving) {
  if (QAction* stop = menuBar()->findChild<QAction*>(QStringLiteral("MenuFileStopReceiving"))) {
    stop->setEnabled(receiving);
  }
  // When reception ends, the view catches up with what arrived.
  if (!receiving) view_->CatchUp();
}

void Form1::RecordsArrived(int left) {
  view_->RecordsArrived(left);
  indicator_->ShowState();  // the candidate-line count
  // The graphs window gets the table, its count now and how many of the oldest records left it.
  if (graphs_) graphs_->TakeRecords(state_->recordTable, state_->recordCount, left);
}

void Form1::ShowGraphs() {
  if (!graphs_) {
    // The graphs window is created on first use and deletes itself when closed.
    GraphsOptions graphsOptions{options_.receiveSettingsFile, {}, {}, {}};
    // What Save Chart As never replaces, as it stands when the graphs save.
    graphsOptions.inputs = [this] { return open_.PathList() + QStringList{lastFile_, limitsFile_}; };
    graphs_ = new GraphsWindow(std::move(graphsOptions), this);
    // The Window flag makes it a separate top-level window although it is a child of this one.
    graphs_->setWindowFlag(Qt::Window);
    graphs_->setAttribute(Qt::WA_DeleteOnClose);
    graphs_->SetLimits(limits_);
    graphs_->LoadLogs(open_.PathList(), GraphsSourceText(open_.PathList()), state_->recordCount);
  }
  graphs_->show();
  graphs_->raise();
  graphs_->activateWindow();
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
  // Drops are accepted only when no load runs and every URL is a local file.
  if (!Loading() && IsLocalFileDrop(event->mimeData())) event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
  if (Loading() || !IsLocalFileDrop(event->mimeData())) return;
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) paths << url.toLocalFile();
  event->acceptProposedAction();
  OpenFiles(paths);
}

void Form1::SaveChartAs() {
  if (Loading()) return;
  // An empty dialog in the options means the platform's save dialog.
  const SaveChartDialog dialog = options_.saveChartDialog ? options_.saveChartDialog : PlatformSaveChartDialog(this);
  // Never over a log of the last Open, the recording of a reception or the limits file.
  const std::optional<Outcome> saved = qb2::SaveChartAs(*chart_, dialog, options_.receiveSettingsFile, lastFile_,
                                                        open_.PathList() + QStringList{lastFile_, limitsFile_});
  if (saved) SetStatus(OutcomeWords(*saved));
}

void Form1::MenuFileExit_Click() {
  // Every window gets a close event before the event loop quits.
  QApplication::closeAllWindows();
  QCoreApplication::quit();
}

void Form1::WriteCSVFile_Click() {
  if (Loading()) return;
  // Never over a log of the last Open or the recording of a reception (all it received).
  const CsvStatus status = CsvStatusOf(
      WriteCsvFile(*state_, WindowDecimalSeparator().toLatin1().toStdString(), open_.PathList() + QStringList{lastFile_}));
  SetStatus(status.text, status.toolTip);
}

void Form1::WriteTLMFile_Click() {
  if (Loading()) return;
  // The TLM file holds the grid's shown values and refuses the same paths as the CSV.
  SetStatus(OutcomeWords(WriteTlmFile(grid_->Shown(), lastFile_, open_.PathList() + QStringList{lastFile_})));
}

void Form1::MnuInfo_Click() { ShowInfo(info_, windowIcon()); }

void Form1::MenuHelpManual_Click() {
  // ShowManual returns text only when no manual could be shown, and that text goes to the status
  // line.
  if (const std::optional<QString> none = ShowManual(manual_, programFolder_, windowIcon())) SetStatus(*none);
}

void Form1::Command1_Click() {
  // The screenshot covers the client area; the file and Open paths are passed along with the image
  // folder and the launcher.
  SetStatus(ScreenshotText(TakeScreenshot(*client_, lastFile_, open_.PathList(), imagePath_, options_.launcher)));
}

}  // namespace qb2
