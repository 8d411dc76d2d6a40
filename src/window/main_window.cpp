#include "window/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include "decoding/display_text.h"
#include "export/csv_export.h"
#include "export/file_writer.h"
#include "export/tlm_report.h"
#include "window/about_window.h"
#include "window/artwork.h"
#include "window/channel_chart.h"
#include "window/font_fit.h"
#include "window/grid_layout.h"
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
      const QStringList files = QFileDialog::getOpenFileNames(this, QString(), QString(), kOpenDialogFilters);
      if (files.isEmpty()) return std::nullopt;
      return files;
    });
  }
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
  const QString folder =
      options_.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : options_.programFolder;
  const StartupPaths paths = FindStartupPaths(folder, PlatformUserFolders(), options_.folderWritable);
  imagePath_ = paths.imagePath;
  StartupSettings settings{LocalPath(imagePath_), true};
  ReadSettingsFile(LocalPath(paths.settingsFile), settings);
  imagePath_ = QFile::decodeName(QByteArray::fromStdString(settings.imagePath));
  command1_->setVisible(settings.screenshotShown);

  setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  CenterOnScreen(this);
}

Info* Form1::InfoWindow() const { return info_; }

Form1::~Form1() {
  if (info_) info_->close();
}

void Form1::BuildControls() {
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("ClientArea"));
  client_->setFixedSize(kClientWidth, kClientHeight);
  client_->setAutoFillBackground(true);
  QPalette pal = client_->palette();
  pal.setColor(QPalette::Window, kFormGrey);
  pal.setColor(QPalette::Button, kFormGrey);
  client_->setPalette(pal);
  QFont gridFont = client_->font();
  gridFont.setPointSizeF(8);
  client_->setFont(gridFont);
  setCentralWidget(client_);

  grid_ = std::make_unique<ChannelGrid>(client_);
  connect(grid_->Group(), &QButtonGroup::idClicked, this, &Form1::Option1_Click);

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

  text2_ = FlatReadOnlyBox(client_);
  text2_->setObjectName(QStringLiteral("Text2"));
  PlaceAt(text2_, 9000, 9600, 735, 285);
  text2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTextColour(text2_, QPalette::Text, QApplication::palette("QMenu").color(QPalette::Text));

  hscroll1_ = new QScrollBar(Qt::Horizontal, client_);
  hscroll1_->setObjectName(QStringLiteral("HScroll1"));
  PlaceAt(hscroll1_, 9840, 9600, 1335, 375);
  hscroll1_->setRange(1, 1);
  hscroll1_->setValue(1);
  hscroll1_->setEnabled(false);
  hscroll1_->setTracking(false);  // a drag is taken when the thumb is let go
  connect(hscroll1_, &QScrollBar::valueChanged, this, &Form1::HScroll1_Change);
}

void Form1::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("MnuFile"));
  connect(file->addAction(QStringLiteral("Open Kiss File")), &QAction::triggered, this, &Form1::MenuFileOpen_Click);
  connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &Form1::MenuFileExit_Click);
  QMenu* tlm = menuBar()->addMenu(QStringLiteral("TLM File"));
  tlm->setObjectName(QStringLiteral("MnuSettings"));
  connect(tlm->addAction(QStringLiteral("Write CSV File")), &QAction::triggered, this, &Form1::WriteCSVFile_Click);
  connect(tlm->addAction(QStringLiteral("Write TLM File")), &QAction::triggered, this, &Form1::WriteTLMFile_Click);
  // "Info" is a command of its own in the menu bar, not a menu.
  connect(menuBar()->addAction(QStringLiteral("Info")), &QAction::triggered, this, &Form1::MnuInfo_Click);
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
}

QAction* Form1::Action(const QString& text) const {
  for (QAction* a : menuBar()->findChildren<QAction*>()) {
    if (a->text() == text) return a;
  }
  for (QAction* a : menuBar()->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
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
  label3_->setText(QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size())));
}

void Form1::ShowCandidateLineCount(std::int64_t count) { label5_ = count; }

void Form1::SetStatus(const QString& text) {
  text4_->setText(text);
  text4_->setCursorPosition(0);
}

// --- record view -----------------------------------------------------------

void Form1::ShowRecord(int record) {
  const TelemetryRecord& r = state_->recordTable[record];
  grid_->ShowValues(r, DecimalSeparator());
  label1_->setText(QString::fromLatin1(r.Stamp.data(), static_cast<qsizetype>(r.Stamp.size())));
}

void Form1::HScroll1_Change() {
  const int position = hscroll1_->value();
  text2_->setText(QStringLiteral("#%1 / %2").arg(position).arg(state_->recordCount));
  if (position > 0) ShowRecord(position);
}

void Form1::ViewRefresh() {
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
  }
  text2_->setText(QStringLiteral("#%1 / %2").arg(shown).arg(count));
  Option1_Click(5);
}

void Form1::Option1_Click(int index) {
  selectedChannel_ = index;
  const QString caption = grid_->Option(index)->text();
  const QString unit = grid_->Unit(index)->text();
  frame1_->setTitle(unit.isEmpty() ? caption : caption + QStringLiteral(" (") + unit + QStringLiteral(")"));
  grid_->Select(index);
  if (index <= 71) DrawChannelChart(index);
}

void Form1::DrawChannelChart(int channel) {
  chart_->SetValueUnit(grid_->Unit(channel)->text());
  PlotChannel(*chart_, check1_->isChecked(), state_->recordTable, state_->recordCount, channel);
}

void Form1::Check1_Click() { DrawChannelChart(selectedChannel_); }

// --- commands ----------------------------------------------------------------

void Form1::MenuFileOpen_Click() { open_.Run(); }

void Form1::MenuFileExit_Click() {
  QApplication::closeAllWindows();
  QCoreApplication::quit();
}

void Form1::WriteCSVFile_Click() {
  const std::string text =
      CsvText(grid_->Captions(), state_->recordTable, state_->recordCount, DecimalSeparator().toLatin1().toStdString());
  const WriteStatus status = WriteFileWhole(std::string(kCsvFileName), text);
  SetStatus(QString::fromLocal8Bit(WriteStatusText(kCsvFileName, status)));
}

void Form1::WriteTLMFile_Click() {
  if (lastFile_.isEmpty()) {
    SetStatus(QString::fromLatin1(kNoInputFileText.data(), static_cast<qsizetype>(kNoInputFileText.size())));
    return;
  }
  tlmPath_ = QFile::decodeName(QByteArray::fromStdString(TlmReportPath(LocalPath(lastFile_))));
  const std::string text = TlmReportText(grid_->Texts(), label1_->text().toLatin1().toStdString());
  // Never over a log of the last Open (a log named pass.tlm would be lost).
  const WriteStatus status = IsOneOfFiles(LocalPath(tlmPath_), LocalPaths(open_.PathList() + QStringList{lastFile_}))
                                 ? WriteStatus{false, "cannot be written: " + std::string(kLoadedLogReason)}
                                 : WriteFileWhole(LocalPath(tlmPath_), text);
  SetStatus(QString::fromLocal8Bit(WriteStatusText(LocalPath(tlmPath_), status)));
}

void Form1::MnuInfo_Click() {
  if (!info_) {
    info_ = new Info(nullptr);
    info_->setAttribute(Qt::WA_DeleteOnClose);
    info_->setWindowIcon(windowIcon());
    CenterOnScreen(info_);
  }
  info_->show();
  info_->raise();
  info_->activateWindow();
}

void Form1::Command1_Click() {
  const ScreenshotOutcome outcome = TakeScreenshot(*client_, lastFile_, open_.PathList(), imagePath_, options_.launcher);
  SetStatus(outcome.status);
}

}  // namespace qb2
