#include "window/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <memory>
#include <QStatusBar>
#include <QStyle>
#include <QUrl>
#include <cmath>

#include "decoding/display_text.h"
#include "export/csv_export.h"
#include "export/file_writer.h"
#include "export/tlm_report.h"
#include "window/about_window.h"
#include "window/artwork.h"
#include "window/channel_chart.h"
#include "window/chart_command.h"
#include "window/chart_limits.h"
#include "window/font_fit.h"
#include "window/grid_layout.h"
#include "window/manual_window.h"
#include "window/remembered_answers.h"
#include "window/settings_file.h"
#include "window/startup_paths.h"

namespace qb2 {
namespace {

const QColor kFormGrey(240, 240, 240);

void PlaceAt(QWidget* w, int x, int y, int width, int height) { w->setGeometry(Px(x), Px(y), Px(width), Px(height)); }

void SetTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
  QPalette pal = w->palette();
  pal.setColor(role, colour);
  w->setPalette(pal);
}

QFont Bold(const QFont& base, double points) {
  QFont f = base;
  f.setPointSizeF(points);
  f.setBold(true);
  return f;
}

QLineEdit* FlatReadOnlyBox(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  box->setFrame(false);
  box->setFocusPolicy(Qt::NoFocus);
  SetTextColour(box, QPalette::Base, kFormGrey);
  return box;
}

// The client area's background colours are fixed, so its text colours are
// fixed with them: a light palette on the form's grey, whatever the desktop's
// theme. Only the selection colours stay the desktop's.
QPalette FormPalette() {
  QPalette pal(kFormGrey);
  const QPalette desktop = QApplication::palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Highlight, desktop.color(group, QPalette::Highlight));
    pal.setColor(group, QPalette::HighlightedText, desktop.color(group, QPalette::HighlightedText));
  }
  return pal;
}

double RelativeLuminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The desktop's menu-text colour where it reads on the form's grey (a light
// theme), else black.
QColor MenuTextOnFormGrey() {
  const QColor menuText = QApplication::palette("QMenu").color(QPalette::Text);
  return Contrast(menuText, kFormGrey) >= 4.5 ? menuText : QColor(Qt::black);
}

// The record slider's keys, whatever the toolkit's scroll-bar defaults:
// Left/Right one record, Page Up/Down ten back/on, Home/End the first/last.
class RecordSlider : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    SliderAction action = SliderNoAction;
    switch (event->key()) {
      case Qt::Key_Left: action = SliderSingleStepSub; break;
      case Qt::Key_Right: action = SliderSingleStepAdd; break;
      case Qt::Key_PageUp: action = SliderPageStepSub; break;
      case Qt::Key_PageDown: action = SliderPageStepAdd; break;
      case Qt::Key_Home: action = SliderToMinimum; break;
      case Qt::Key_End: action = SliderToMaximum; break;
      default: QScrollBar::keyPressEvent(event); return;
    }
    triggerAction(action);
    event->accept();
  }

  // The toolkit's scroll bars show no focus: a frame in the selection colour
  // tells the keyboard user that the arrow keys now move through the records.
  void paintEvent(QPaintEvent* event) override {
    QScrollBar::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

// While a long load runs and the window is kept painted, user input would
// start other commands on a half-loaded table: only Esc and the Cancel button
// get through (both cancel), and closing the window cancels the load too.
class LoadInputGuard : public QObject {
 public:
  LoadInputGuard(QWidget& window, QWidget& cancelButton, std::function<void()> cancel)
      : window_(window), cancelButton_(cancelButton), cancel_(std::move(cancel)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) cancel_();
        return true;
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        return watched != &cancelButton_;
      case QEvent::Close:
        if (watched == &window_) cancel_();
        return false;
      default:
        return false;
    }
  }

 private:
  QWidget& window_;
  QWidget& cancelButton_;
  std::function<void()> cancel_;
};

bool IsLocalFileDrop(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return false;
  }
  return true;
}

void CenterOnScreen(QWidget* w) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
  }
}

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

std::vector<std::string> LocalPaths(const QStringList& paths) {
  std::vector<std::string> out;
  for (const QString& p : paths) out.push_back(LocalPath(p));
  return out;
}


}  // namespace

Form1::Form1(Form1Options options)
    : state_(std::make_unique<DecodingState>()), options_(std::move(options)), open_(*this, options_.openDialog) {
  if (!options_.openDialog) {
    open_.SetDialog([this]() -> std::optional<QStringList> {
      // The dialog starts in the folder of the last Open, also of an earlier run.
      QSettings remembered(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qb2view"),
                           QStringLiteral("qb2view"));
      const QString folder = remembered.value(QStringLiteral("Open/folder")).toString();
      const QStringList files = QFileDialog::getOpenFileNames(this, QString(), folder, kOpenDialogFilters);
      if (files.isEmpty()) return std::nullopt;
      remembered.setValue(QStringLiteral("Open/folder"), QFileInfo(files.front()).absolutePath());
      return files;
    });
  }
  ReceiveDialog receiveDialog = options_.receiveDialog;
  if (!receiveDialog) {
    receiveDialog = [this](const ReceiveChoice& suggested) { return AskReceiveChoice(this, suggested); };
  }
  receive_ = std::make_unique<ReceiveCommand>(static_cast<ReceiveTarget&>(*this), std::move(receiveDialog),
                                              options_.receiveRetryInterval, options_.receiveSettingsFile);
  FollowDialog followDialog = options_.followDialog;
  if (!followDialog) {
    followDialog = [this]() -> std::optional<QString> {
      const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Follow Station Folder"));
      if (folder.isEmpty()) return std::nullopt;
      return folder;
    };
  }
  follow_ = std::make_unique<FollowCommand>(static_cast<ReceiveTarget&>(*this), std::move(followDialog));
  liveChart_.setSingleShot(true);
  liveChart_.setInterval(250);
  connect(&liveChart_, &QTimer::timeout, this, [this] { DrawChannelChart(selectedChannel_); });
  setWindowTitle(QString::fromLatin1(kMainWindowTitle));
  setWindowIcon(ApplicationIcon());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  BuildControls();
  BuildMenus();

  // Start-up: channel names and units, then the screenshot folder and the
  // settings file, beside the program or else the user's own (a missing or bad
  // file changes nothing).
  InitChannelCatalogue(*grid_);
  FitFonts();
  programFolder_ =
      options_.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : options_.programFolder;
  const StartupPaths paths = FindStartupPaths(programFolder_, PlatformUserFolders(), options_.folderWritable);
  imagePath_ = paths.imagePath;
  StartupSettings settings{LocalPath(imagePath_), true};
  ReadSettingsFile(LocalPath(paths.settingsFile), settings);
  imagePath_ = QFile::decodeName(QByteArray::fromStdString(settings.imagePath));
  command1_->setVisible(settings.screenshotShown);
  if (!settings.refusal.empty()) SetStatus(paths.settingsFile + QStringLiteral(": ") + QString::fromStdString(settings.refusal));
  limitsFile_ = options_.limitsFile.isEmpty() ? LimitsFileBeside(paths.settingsFile) : options_.limitsFile;
  const LoadedLimits limits = ReadLimitsFile(limitsFile_);
  limits_ = limits.table;
  grid_->SetLimits(limits_);
  chart_->SetLimits(limits_);
  if (!limits.problem.isEmpty()) SetStatus(limits.problem);
  limitsProblem_ = limits.problem;

  setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  CenterOnScreen(this);
}

Form1::~Form1() {
  if (info_) info_->close();
  if (manual_) manual_->close();
}

void Form1::BuildControls() {
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("ClientArea"));
  client_->setFixedSize(kClientWidth, kClientHeight);
  client_->setAutoFillBackground(true);
  client_->setPalette(FormPalette());
  QFont gridFont = client_->font();
  gridFont.setPointSizeF(8);
  client_->setFont(gridFont);
  setCentralWidget(client_);

  grid_ = std::make_unique<ChannelGrid>(client_);
  connect(grid_->Group(), &QButtonGroup::idClicked, this, [this](int index) {
    if (grid_->LastClickModifiers().testFlag(Qt::ControlModifier)) {
      ToggleChartChannel(index);
    } else {
      Option1_Click(index);
    }
  });

  label1_ = new QLabel(client_);
  label1_->setObjectName(QStringLiteral("Label1"));
  PlaceAt(label1_, 4080, 4680, 3375, 255);
  label1_->setTextFormat(Qt::PlainText);  // the stamp comes from the log file
  label1_->setFont(Bold(font(), 12));
  label3_ = new QLabel(client_);
  label3_->setObjectName(QStringLiteral("Label3"));
  PlaceAt(label3_, 7800, 4680, 3255, 255);
  label3_->setTextFormat(Qt::PlainText);
  label3_->setFont(Bold(font(), 12));
  SetTextColour(label3_, QPalette::WindowText, QColor(128, 0, 128));

  frame1_ = new QGroupBox(client_);
  frame1_->setObjectName(QStringLiteral("Frame1"));
  PlaceAt(frame1_, 120, 4920, 11055, 4575);
  frame1_->setFont(Bold(font(), 9.75));
  chart_ = new ChannelChart(frame1_);
  chart_->setObjectName(QStringLiteral("MSChart1"));
  chart_->setFont(gridFont);
  PlaceAt(chart_, 120, 240, 10815, 4215);
  chart_->setToolTip(QStringLiteral("graphical value"));
  check1_ = new QCheckBox(QStringLiteral("B"), frame1_);
  check1_->setObjectName(QStringLiteral("Check1"));
  check1_->setFont(gridFont);
  // 75 twips wider than the layout table: this toolkit's indicator and "B"
  // need 30 pixels, and the frame has the room.
  PlaceAt(check1_, 10440, 4320, 375 + 75, 255);
  check1_->setChecked(true);
  connect(check1_, &QCheckBox::clicked, this, &Form1::Check1_Click);

  command1_ = new QPushButton(QStringLiteral("S"), client_);
  command1_->setObjectName(QStringLiteral("Command1"));
  PlaceAt(command1_, 120, 9600, 495, 315);
  connect(command1_, &QPushButton::clicked, this, &Form1::Command1_Click);

  text4_ = FlatReadOnlyBox(client_);
  text4_->setObjectName(QStringLiteral("Text4"));
  PlaceAt(text4_, 720, 9600, 8175, 285);
  SetTextColour(text4_, QPalette::Text, QColor(128, 128, 128));
  text4_->setFocusPolicy(Qt::ClickFocus);  // the user may select and copy the line

  text2_ = FlatReadOnlyBox(client_);
  text2_->setObjectName(QStringLiteral("Text2"));
  PlaceAt(text2_, 9000, 9600, 735, 285);
  text2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTextColour(text2_, QPalette::Text, MenuTextOnFormGrey());

  hscroll1_ = new RecordSlider(Qt::Horizontal, client_);
  hscroll1_->setObjectName(QStringLiteral("HScroll1"));
  PlaceAt(hscroll1_, 9840, 9600, 1335, 375);
  hscroll1_->setRange(1, 1);
  hscroll1_->setValue(1);
  hscroll1_->setEnabled(false);
  hscroll1_->setTracking(false);  // a drag is taken when the thumb is let go
  // Arrows, Page Up/Down, Home and End move through the records; each key is
  // a completed change.
  hscroll1_->setFocusPolicy(Qt::StrongFocus);
  connect(hscroll1_, &QScrollBar::valueChanged, this, &Form1::HScroll1_Change);

  label5_ = new QLabel(QStringLiteral("Label5"), client_);
  label5_->setObjectName(QStringLiteral("Label5"));
  label5_->hide();

  connect(chart_, &ChannelChart::RowClicked, this, [this](int row) {
    if (hscroll1_->isEnabled() && row != hscroll1_->value()) {
      hscroll1_->setValue(row);  // the slider's change shows the record
    } else {
      HScroll1_Change();
    }
  });
  connect(chart_, &ChannelChart::SaveRequested, this, &Form1::SaveChartAs);
  setAcceptDrops(true);

  cancel_ = new QPushButton(QStringLiteral("Cancel"), client_);
  cancel_->setObjectName(QStringLiteral("CancelLoad"));
  cancel_->setGeometry(text4_->geometry().right() - 64, text4_->y() - 2, 64, text4_->height() + 4);
  cancel_->setFocusPolicy(Qt::NoFocus);
  cancel_->hide();
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelRequested_ = true; });
}

void Form1::BuildMenus() {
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
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("MnuHelp"));
  connect(named(help->addAction(QStringLiteral("&Manual")), "MenuHelpManual"), &QAction::triggered, this,
          &Form1::MenuHelpManual_Click);
  connect(named(help->addAction(QStringLiteral("&About")), "MenuHelpAbout"), &QAction::triggered, this,
          &Form1::MnuInfo_Click);
}

void Form1::FitFonts() {
  // Every channel caption beside its radio indicator within the slot's width.
  QString widest;
  const QFontMetrics base(client_->font());
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const QString caption = grid_->Option(ch)->text();
    if (base.horizontalAdvance(caption) > base.horizontalAdvance(widest)) widest = caption;
  }
  const QStyle* style = grid_->Option(0)->style();
  const int indicator = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                        style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) + 2;
  const QFont gridFont = FittingFont(client_->font(), 8, widest, Px(kOptionWidth) - indicator);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    grid_->Option(ch)->setFont(gridFont);
    grid_->Value(ch)->setFont(gridFont);
    grid_->Unit(ch)->setFont(gridFont);
  }
  // A stamp of a date, a time and a zone in the stamp label.
  label1_->setFont(FittingFont(label1_->font(), 12, QStringLiteral("2015-11-19 12:34:56 UTC"), label1_->width() - 2));
  label3_->setFont(FittingFont(label3_->font(), 12, QStringLiteral("QB-2D (ZQ7KE)"), label3_->width() - 2));
  // The position in the form's font, as the status line beside it reads. Its
  // box grows to the left, the status line giving way, until the widest
  // position fits whole (a line edit keeps 2 pixels each side).
  text2_->setFont(client_->font());
  const int needed = QFontMetrics(client_->font()).horizontalAdvance(QStringLiteral("#2000 / 2000")) + 5;
  if (const int grow = needed - text2_->width(); grow > 0) {
    text2_->setGeometry(text2_->x() - grow, text2_->y(), needed, text2_->height());
    text4_->resize(text4_->width() - grow, text4_->height());
  }
}

QString Form1::DecimalSeparator() const {
  return QString::fromLatin1(ExportDecimalSeparator(QLocale().decimalPoint().toStdString()));
}

// --- what a load shows -----------------------------------------------------

void Form1::ClearValueBoxes() { grid_->ClearValueBoxes(); }

void Form1::ShowBusyPointer() {
  if (!busy_) busy_.emplace();
}

void Form1::ShowSatellite(std::string_view caption) {
  if (caption != pendingSatellite_) pendingSatellite_.assign(caption);
}

// Shown when a file is loaded and a few times a second from the progress.
void Form1::ShowCandidateLineCount(std::int64_t count) { pendingLineCount_ = count; }

void Form1::ShowLoadState() {
  // While a long load runs the label names the satellite of the frame just
  // read; afterwards, the satellite of the record shown (ShowRecord).
  const QString satellite = QString::fromLatin1(pendingSatellite_.data(), static_cast<qsizetype>(pendingSatellite_.size()));
  if (loading_ && !pendingSatellite_.empty() && label3_->text() != satellite) label3_->setText(satellite);
  if (pendingLineCount_ >= 0) label5_->setText(QString::number(pendingLineCount_));
  sinceLoadStateShown_.start();
}

void Form1::SetStatus(const QString& text) {
  // The end of a long line (file name, reason, note) stays in view; the whole
  // line is the tooltip.
  SetStatus(text, text);
}

void Form1::SetStatus(const QString& text, const QString& toolTip) {
  text4_->setText(text);
  text4_->setCursorPosition(static_cast<int>(text.size()));
  text4_->setToolTip(toolTip);
}

// --- a long Open ---------------------------------------------------------------

void Form1::ShowFileInTitle(const QString& path) {
  const QString caption = QString::fromLatin1(kMainWindowTitle);
  setWindowTitle(path.isEmpty() ? caption : caption + QStringLiteral(" - ") + QFileInfo(path).fileName());
}

void Form1::BeginLoading() {
  ShowFileInTitle(QString());  // the table is emptied
  loading_ = true;
  cancelRequested_ = false;
  progressShown_ = false;
  progressShownAt_ = 0;  // measured on this Open's clock, not the last one's
  loadClock_.start();
  sinceLoadStateShown_.start();
}

bool Form1::KeepLoading(const OpenProgress& progress) {
  const qint64 now = loadClock_.elapsed();
  // A load of about a second shows nothing; a longer one its progress, a few
  // times a second, with the window painted and Esc or Cancel taken.
  if (now < 1000 || now - progressShownAt_ < 100) return !cancelRequested_;
  if (!progressShown_) {
    progressShown_ = true;
    inputGuard_ = std::make_unique<LoadInputGuard>(*this, *cancel_, [this] { cancelRequested_ = true; });
    QCoreApplication::instance()->installEventFilter(inputGuard_.get());
    menuBar()->setEnabled(false);
    cancel_->show();
    cancel_->raise();
  }
  progressShownAt_ = now;
  constexpr double kMiB = 1024.0 * 1024.0;
  QString text = lastFile_ + QStringLiteral(": %1").arg(static_cast<double>(progress.bytesRead) / kMiB, 0, 'f', 1);
  if (progress.fileSize >= 0) text += QStringLiteral(" of %1").arg(static_cast<double>(progress.fileSize) / kMiB, 0, 'f', 1);
  text += QStringLiteral(" MiB read, file %1 of %2").arg(progress.fileNumber).arg(progress.fileCount);
  SetStatus(text);
  if (sinceLoadStateShown_.elapsed() >= 250) ShowLoadState();
  QCoreApplication::processEvents();
  return !cancelRequested_;
}

void Form1::EndLoading() {
  if (progressShown_) {
    QCoreApplication::instance()->removeEventFilter(inputGuard_.get());
    inputGuard_.reset();
    menuBar()->setEnabled(true);
    cancel_->hide();
    SetStatus(lastFile_);  // the Open's own words follow where it has any
  }
  loading_ = false;
  ShowLoadState();
  if (state_->recordCount == 0) label3_->clear();  // an Open that loaded nothing names no satellite
}

// --- record view -----------------------------------------------------------

void Form1::ShowRecord(int record) {
  const TelemetryRecord& r = state_->recordTable[record];
  grid_->ShowValues(r, DecimalSeparator());
  label1_->setText(QString::fromLatin1(r.Stamp.data(), static_cast<qsizetype>(r.Stamp.size())));
  const std::string_view satellite = RecordSatelliteCaption(r);
  label3_->setText(QString::fromLatin1(satellite.data(), static_cast<qsizetype>(satellite.size())));
  chart_->SetShownRow(record);
}

void Form1::HScroll1_Change() {
  const int position = hscroll1_->value();
  text2_->setText(QStringLiteral("#%1 / %2").arg(position).arg(state_->recordCount));
  if (position > 0) ShowRecord(position);
}

void Form1::ViewRefresh() {
  if (loading_) ShowFileInTitle(lastFile_);  // a file's load ended (not a failure, not a reception)
  ShowLoadState();
  hscroll1_->setEnabled(true);
  busy_.reset();
  const int count = state_->recordCount;
  // The grid shows record min(5, count) and the slider and position box name
  // it; with no record the boxes stay empty as the load left them.
  const int shown = std::min(5, count);
  {
    const QSignalBlocker quiet(hscroll1_);
    hscroll1_->setRange(1, std::max(1, count));
    if (shown > 0) hscroll1_->setValue(shown);
  }
  if (shown > 0) {
    ShowRecord(shown);
  } else {
    label1_->clear();
    label3_->clear();
    chart_->SetShownRow(0);
  }
  text2_->setText(QStringLiteral("#%1 / %2").arg(shown).arg(count));
  Option1_Click(5);
}

void Form1::Option1_Click(int index) {
  selectedChannel_ = index;
  chartChannels_ = {index};
  const QString caption = grid_->Option(index)->text();
  const QString unit = grid_->Unit(index)->text();
  frame1_->setTitle(unit.isEmpty() ? caption : caption + QStringLiteral(" (") + unit + QStringLiteral(")"));
  grid_->Select(index);
  if (index <= 71) DrawChannelChart(index);
}

void Form1::ToggleChartChannel(int index) {
  QVector<int> channels = chartChannels_.isEmpty() ? QVector<int>{selectedChannel_} : chartChannels_;
  if (channels.contains(index)) {
    if (channels.size() > 1) channels.removeAll(index);
  } else if (channels.size() < kMaxChartPanes) {
    channels << index;
  } else {
    SetStatus(QStringLiteral("At most %1 channels are charted at once; Ctrl+click a charted channel to take it away")
                  .arg(kMaxChartPanes));
  }
  // The first pane's channel stays the selected one, its button the checked one.
  chartChannels_ = channels;
  const int first = channels.front();
  if (first != selectedChannel_) {
    selectedChannel_ = first;
    const QString caption = grid_->Option(first)->text();
    const QString unit = grid_->Unit(first)->text();
    frame1_->setTitle(unit.isEmpty() ? caption : caption + QStringLiteral(" (") + unit + QStringLiteral(")"));
  }
  grid_->Select(first);
  grid_->Option(first)->setChecked(true);
  grid_->SetCharted(channels);
  DrawChannelChart(first);
}

void Form1::DrawChannelChart(int channel) {
  chart_->SetValueUnit(grid_->Unit(channel)->text());
  const QVector<int> channels =
      !chartChannels_.isEmpty() && chartChannels_.front() == channel ? chartChannels_ : QVector<int>{channel};
  PlotChannels(*chart_, check1_->isChecked(), state_->recordTable, state_->recordCount, channels);
}

void Form1::Check1_Click() { DrawChannelChart(selectedChannel_); }

// --- commands ----------------------------------------------------------------

// An Open that is loading takes no second one (from a menu, a drop or a timer).
// An Open while receiving asks first: a cancelled dialog leaves the reception
// and the view as they are; files chosen end the reception, and the status
// line says so after the Open's own words.
void Form1::MenuFileOpen_Click() {
  if (loading_) return;
  if (!receive_->Receiving()) {
    open_.Run();
    return;
  }
  const std::optional<QStringList> chosen = open_.Ask();
  if (chosen) OpenFiles(*chosen);
}

void Form1::OpenFiles(const QStringList& paths) {
  if (loading_) return;
  const Reception* stopped = receive_->Receiving() ? receive_->Current() : nullptr;
  const QString from = stopped != nullptr ? QFile::decodeName(QByteArray::fromStdString(stopped->Settings().tnc.Text()))
                                          : QString();
  receive_->Stop();
  follow_->Stop();
  open_.RunWith(paths);
  if (!from.isEmpty()) SetStatus(text4_->text() + QStringLiteral("; reception from %1 stopped").arg(from));
  // The limits file's problems, which the Open's own words replaced.
  if (!limitsProblem_.isEmpty()) SetStatus(text4_->text() + QStringLiteral("; ") + limitsProblem_);
  limitsProblem_.clear();
}

void Form1::SetReceptionStatus(const QString& text, const QStringList& names) {
  if (receptionField_ == nullptr) {
    // The status bar comes with the first reception, below the client area.
    receptionField_ = new QLabel(this);
    receptionField_->setObjectName(QStringLiteral("ReceptionStatus"));
    receptionField_->setTextFormat(Qt::PlainText);
    receptionField_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    receptionField_->setFont(client_->font());  // as the status line's
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addPermanentWidget(receptionField_, 1);
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
  }
  // A long line is shortened in the names (host or device, recording path),
  // the longest first, in their middle (a path keeps more of its end, where
  // the file name is), never in the reason; the whole line is the tooltip.
  constexpr qsizetype kShortestName = 12;
  const QFontMetrics metrics(receptionField_->font());
  const int room = kClientWidth - 16;
  std::vector<qsizetype> keep;
  for (const QString& name : names) keep.push_back(name.size());
  auto shorten = [&] {
    QString line = text;
    for (std::size_t i = 0; i < keep.size(); ++i) {
      const QString& name = names[static_cast<qsizetype>(i)];
      if (keep[i] >= name.size()) continue;
      const qsizetype head = keep[i] / 4;
      line.replace(name, name.left(head) + QChar(0x2026) + name.right(keep[i] - head - 1));
    }
    return line;
  };
  QString shown = text;
  while (metrics.horizontalAdvance(shown) > room) {
    const auto longest = std::max_element(keep.begin(), keep.end());
    if (longest == keep.end() || *longest <= kShortestName) break;  // the tooltip has it all
    *longest = std::max(kShortestName, std::min(*longest - 1, *longest * 9 / 10));
    shown = shorten();
  }
  receptionField_->setText(shown);
  receptionField_->setToolTip(text);
}

void Form1::MenuFileReceive_Click() {
  if (!loading_) receive_->Run();
}

// A reception ends the following of a folder (a cancelled dialog does not).
void Form1::ReceptionStarting() { follow_->Stop(); }

void Form1::MenuFileStopReceiving_Click() {
  receive_->Stop();
  follow_->Stop();
}

void Form1::MenuFileFollow_Click() {
  if (loading_) return;
  receive_->Stop();
  follow_->Run();
}

void Form1::FollowFolder(const QString& folder) {
  if (loading_) return;
  receive_->Stop();
  follow_->Start(folder);
}

void Form1::ReceivingChanged(bool receiving) {
  if (QAction* stop = menuBar()->findChild<QAction*>(QStringLiteral("MenuFileStopReceiving"))) {
    stop->setEnabled(receiving);
  }
  if (!receiving && liveChart_.isActive()) {
    liveChart_.stop();
    DrawChannelChart(selectedChannel_);
  }
}

void Form1::RecordsArrived(int left) {
  // The grid follows the newest record unless the user has moved the slider
  // off the last one; then it keeps showing the record the user chose, which
  // moves down a slot for each record that left the full table.
  const int count = state_->recordCount;
  const int position = hscroll1_->value();
  const bool following = position >= hscroll1_->maximum();
  const int shown = following ? count : std::max(1, position - left);
  {
    const QSignalBlocker quiet(hscroll1_);
    hscroll1_->setRange(1, std::max(1, count));
    hscroll1_->setValue(shown);
  }
  ShowRecord(shown);
  text2_->setText(QStringLiteral("#%1 / %2").arg(shown).arg(count));
  ShowLoadState();  // the candidate-line count
  if (!liveChart_.isActive()) liveChart_.start();
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (!loading_ && IsLocalFileDrop(event->mimeData())) event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
  if (loading_ || !IsLocalFileDrop(event->mimeData())) return;
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) paths << url.toLocalFile();
  event->acceptProposedAction();
  OpenFiles(paths);
}

void Form1::SaveChartAs() {
  QString path;
  const std::unique_ptr<QSettings> remembered = RememberedAnswers(options_.receiveSettingsFile);
  QString proposed = ProposedChartPath(lastFile_, chart_->PaneChannels());
  // The folder of the last chart saved, also in an earlier run, while it is there.
  const QString folder = remembered->value(QStringLiteral("Chart/folder")).toString();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) proposed = QDir(folder).filePath(QFileInfo(proposed).fileName());
  if (options_.saveChartDialog) {
    path = options_.saveChartDialog(proposed);
  } else {
    QString filter;
    path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Chart As"), proposed, kChartFileFilters, &filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) {
      path += filter.startsWith(QStringLiteral("PDF"))   ? QStringLiteral(".pdf")
              : filter.startsWith(QStringLiteral("SVG")) ? QStringLiteral(".svg")
                                                         : QStringLiteral(".png");
    }
  }
  if (path.isEmpty()) return;
  // Never over a log of the last Open, the recording of a reception or the limits file.
  if (const auto refused = OutputsOverInputs(std::vector<std::string>{LocalPath(path)},
                                             LocalPaths(open_.PathList() + QStringList{lastFile_, limitsFile_}));
      !refused.empty()) {
    SetStatus(QString::fromLocal8Bit(OutcomeText(refused.front())));
    return;
  }
  const QString status = chart_->SaveAs(path);
  if (status == path + QStringLiteral(" saved")) {
    remembered->setValue(QStringLiteral("Chart/folder"), QFileInfo(path).absolutePath());
  }
  SetStatus(status);
}

void Form1::MenuFileExit_Click() {
  QApplication::closeAllWindows();
  QCoreApplication::quit();
}

void Form1::WriteCSVFile_Click() {
  const auto captions = grid_->Captions();
  const std::string separator = DecimalSeparator().toLatin1().toStdString();
  // Never over a log of the last Open or the recording of a reception (all it received).
  const auto refused =
      OutputsOverInputs(std::vector<std::string>{std::string(kCsvFileName)}, LocalPaths(open_.PathList() + QStringList{lastFile_}));
  const Outcome status =
      !refused.empty()
          ? refused.front()
          : WriteFileWhole(std::string(kCsvFileName), [&](const PieceSink& write) {
              return WriteCsv(captions, state_->recordTable, state_->recordCount, separator, write);
            });
  // The line's text is the file's name alone; its tooltip says which folder.
  const std::string whole = LocalPath(QDir::current().absoluteFilePath(QString::fromLatin1(kCsvFileName)));
  SetStatus(QString::fromLocal8Bit(OutcomeText(kCsvFileName, status)),
            QString::fromLocal8Bit(OutcomeText(whole, status)));
}

void Form1::WriteTLMFile_Click() {
  if (lastFile_.isEmpty()) {
    SetStatus(QString::fromLatin1(kNoInputFileText.data(), static_cast<qsizetype>(kNoInputFileText.size())));
    return;
  }
  tlmPath_ = QFile::decodeName(QByteArray::fromStdString(TlmReportPath(LocalPath(lastFile_))));
  const std::string text = TlmReportText(grid_->Texts(), label1_->text().toLatin1().toStdString());
  // Never over a log of the last Open (a log named pass.tlm would be lost).
  const auto refused =
      OutputsOverInputs(std::vector<std::string>{LocalPath(tlmPath_)}, LocalPaths(open_.PathList() + QStringList{lastFile_}));
  const Outcome status = !refused.empty() ? refused.front() : WriteFileWhole(LocalPath(tlmPath_), text);
  SetStatus(QString::fromLocal8Bit(OutcomeText(LocalPath(tlmPath_), status)));
}

void Form1::MnuInfo_Click() {
  if (!info_) {
    info_ = new Info(nullptr);
    info_->setObjectName(QStringLiteral("Info"));
    info_->setAttribute(Qt::WA_DeleteOnClose);
    info_->setWindowIcon(windowIcon());
    CenterOnScreen(info_);
  }
  info_->show();
  info_->raise();
  info_->activateWindow();
}

void Form1::MenuHelpManual_Click() {
  if (!manual_) {
    const std::optional<ManualText> manual = FindManual(programFolder_);
    if (!manual) {
      SetStatus(QStringLiteral("No manual: neither qb2view(1) nor README.md is installed with ") + programFolder_ +
                QStringLiteral("/qb2view"));
      return;
    }
    manual_ = new ManualWindow(*manual, nullptr);
    manual_->setObjectName(QStringLiteral("Manual"));
    manual_->setAttribute(Qt::WA_DeleteOnClose);
    manual_->setWindowIcon(windowIcon());
  }
  manual_->show();
  manual_->raise();
  manual_->activateWindow();
}

void Form1::Command1_Click() {
  const ScreenshotOutcome outcome = TakeScreenshot(*client_, lastFile_, open_.PathList(), imagePath_, options_.launcher);
  SetStatus(outcome.status);
}

}  // namespace qb2
