#include "window/channel_chart.h"

#include <qcustomplot.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "decoding/display_text.h"
#include "export/file_writer.h"

namespace qb2 {
namespace {

// Colours told apart also by colour-blind eyes (Okabe and Ito), then grey for
// a satellite number outside 1..4.
const QColor kGroupColours[] = {QColor(0, 114, 178), QColor(230, 159, 0), QColor(0, 158, 115), QColor(204, 121, 167),
                                QColor(150, 150, 150)};

int SatelliteChannel() {
  static const int channel = [] {
    for (int ch = 0; ch < kChannelCount; ++ch) {
      if (ChannelCatalogue()[static_cast<std::size_t>(ch)].display == DisplayKind::SatelliteName) return ch;
    }
    return -1;
  }();
  return channel;
}

// Satellite number 1..4 to group 0..3; anything else to the last group.
int GroupOf(int satellite) { return satellite >= 1 && satellite <= 4 ? satellite - 1 : 4; }

QString GroupName(int group) {
  if (group == 4) return QStringLiteral("other");
  return QString::fromStdString(DisplayText(group + 1, DisplayKind::SatelliteName, ".").value_or(""));
}

}  // namespace

// Ticks and labels on whole rows: every k-th row from row 1, k fixed or, while
// the axis chooses its own spacing, as small as keeps the labels apart.
class RowTicker : public QCPAxisTicker {
 public:
  const QVector<QString>* labels = nullptr;
  int fixedStep = 0;  // 0: automatic
  int rowCount = 0;
  double axisPixels = 600;
  double labelPixels = 60;

  int StepFor(const QCPRange& range) const {
    if (fixedStep > 0) return fixedStep;
    const double pixelsPerRow = axisPixels / std::max(1.0, range.size());
    return std::max(1, static_cast<int>(std::ceil(labelPixels / std::max(1e-9, pixelsPerRow))));
  }

  QVector<double> Rows(const QCPRange& range) const {
    QVector<double> rows;
    const int k = StepFor(range);
    const int first = std::max(1, static_cast<int>(std::ceil(range.lower)));
    const int last = std::min(rowCount, static_cast<int>(std::floor(range.upper)));
    int r = 1 + ((first - 1 + k - 1) / k) * k;
    for (; r <= last; r += k) rows.push_back(r);
    return rows;
  }

 protected:
  QVector<double> createTickVector(double, const QCPRange& range) override { return Rows(range); }
  int getSubTickCount(double) override { return 0; }
  QString getTickLabel(double tick, const QLocale&, QChar, int) override {
    const int row = static_cast<int>(std::lround(tick));
    return labels != nullptr ? labels->value(row - 1) : QString();
  }
};

ChannelChart::ChannelChart(QWidget* parent)
    : QWidget(parent), plot_(new QCustomPlot(this)), ticker_(new RowTicker) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(plot_);

  QFont axisFont = font();
  axisFont.setBold(false);
  axisFont.setPointSizeF(7.5);
  for (QCPAxis* axis : {plot_->xAxis, plot_->yAxis}) axis->setTickLabelFont(axisFont);

  ticker_->labels = &labels_;
  plot_->xAxis->setTicker(ticker_);
  plot_->xAxis->grid()->setVisible(false);
  plot_->yAxis->grid()->setPen(QPen(QColor(220, 220, 220), 0, Qt::DotLine));
  plot_->axisRect()->setAutoMargins(QCP::msLeft | QCP::msBottom);
  plot_->axisRect()->setMargins(QMargins(0, 6, 8, 0));
  plot_->setBackground(QBrush(QColor(240, 240, 240)));
  plot_->axisRect()->setBackground(Qt::white);
  // Unantialiased bars cost a few milliseconds for 2000 records; antialiased
  // ones ten times more.
  plot_->setNotAntialiasedElements(QCP::aePlottables);
  plot_->setPlottingHint(QCP::phFastPolylines, true);

  // The shown record's mark: a see-through band over its bar or point.
  marker_ = new QCPItemRect(plot_);
  marker_->setLayer(QStringLiteral("overlay"));
  marker_->setClipToAxisRect(true);
  marker_->setPen(QPen(QColor(213, 94, 0), 1));
  marker_->setBrush(QColor(213, 94, 0, 70));
  for (QCPItemPosition* corner : {marker_->topLeft, marker_->bottomRight}) corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
  marker_->setVisible(false);

  line_ = plot_->addGraph(plot_->xAxis, plot_->yAxis);
  line_->setAntialiased(true);
  line_->removeFromLegend();
  for (int g = 0; g < kGroups; ++g) {
    const auto i = static_cast<std::size_t>(g);
    bars_[i] = new QCPBars(plot_->xAxis, plot_->yAxis);
    bars_[i]->setWidth(0.8);
    bars_[i]->setBrush(kGroupColours[g]);
    bars_[i]->setAntialiased(false);
    bars_[i]->setName(GroupName(g));
    points_[i] = plot_->addGraph(plot_->xAxis, plot_->yAxis);
    points_[i]->setLineStyle(QCPGraph::lsNone);
    points_[i]->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, kGroupColours[g], kGroupColours[g], 5));
    points_[i]->setName(GroupName(g));
  }

  // A small legend of the satellites present, in one row above the plot.
  QFont legendFont = axisFont;
  plot_->legend->setFont(legendFont);
  plot_->legend->setFillOrder(QCPLegend::foColumnsFirst);
  plot_->legend->setBrush(Qt::NoBrush);
  plot_->legend->setBorderPen(Qt::NoPen);
  plot_->legend->setTextColor(Qt::black);
  plot_->legend->setIconSize(10, 8);
  plot_->legend->setRowSpacing(0);
  plot_->legend->setColumnSpacing(10);
  plot_->legend->setMargins(QMargins(0, 0, 0, 0));
  auto* legendRow = new QCPLayoutGrid;
  plot_->plotLayout()->insertRow(0);
  plot_->plotLayout()->addElement(0, 0, legendRow);
  plot_->plotLayout()->setRowStretchFactor(0, 0.001);
  plot_->plotLayout()->setRowSpacing(0);
  legendRow->setMargins(QMargins(0, 0, 8, 0));
  legendRow->addElement(0, 0, new QCPLayoutElement(plot_));
  legendRow->addElement(0, 1, plot_->legend);
  legendRow->setColumnStretchFactor(1, 0.001);
  plot_->legend->setVisible(true);

  // Beyond the operations: wheel zoom and drag along the record axis, reset by
  // a double click, and a tooltip on the point under the mouse.
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot_->axisRect()->setRangeDrag(Qt::Horizontal);
  plot_->axisRect()->setRangeZoom(Qt::Horizontal);
  plot_->installEventFilter(this);
  connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) { ResetZoom(); });
  // A click that did not drag the view shows the record under it.
  connect(plot_, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) { pressPos_ = e->pos(); });
  connect(plot_, &QCustomPlot::mouseRelease, this, [this](QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || (e->pos() - pressPos_).manhattanLength() > 3) return;
    if (!plot_->axisRect()->rect().contains(e->pos())) return;
    const int row = static_cast<int>(std::lround(plot_->xAxis->pixelToCoord(e->pos().x())));
    if (row >= 1 && row <= values_.size()) emit RowClicked(row);
  });

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("ChartMenu"));
  QAction* save = menu_->addAction(QStringLiteral("Save Chart As..."));
  save->setObjectName(QStringLiteral("SaveChartAs"));
  connect(save, &QAction::triggered, this, &ChannelChart::SaveRequested);
  plot_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(plot_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { menu_->popup(plot_->mapToGlobal(pos)); });
  connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this](const QCPRange& range) {
    // Keep the view on the rows.
    const double lo = 0.5;
    const double hi = std::max(1.5, static_cast<double>(values_.size()) + 0.5);
    if (range.lower < lo || range.upper > hi) {
      QCPRange bounded(std::max(lo, range.lower), std::min(hi, range.upper));
      if (bounded.size() < 1) bounded = QCPRange(lo, hi);
      plot_->xAxis->setRange(bounded);
      return;
    }
    UpdateTicker();
  });
  Rebuild();
}

ChannelChart::~ChannelChart() = default;

void ChannelChart::Record(const QString& op) {
  if (recording_) operations_.push_back(op);
}

QStringList ChannelChart::TakeOperations() {
  QStringList ops;
  ops.swap(operations_);
  return ops;
}

void ChannelChart::SetChartType(int type) {
  Record(QStringLiteral("ChartType=%1").arg(type));
  chartType_ = type;
  ScheduleRefresh();
}

void ChannelChart::SetFirstSeriesWidth(float twentiethsOfPoint) {
  Record(QStringLiteral("SeriesWidth=%1").arg(static_cast<double>(twentiethsOfPoint)));
  seriesWidth_ = twentiethsOfPoint;
  ScheduleRefresh();
}

void ChannelChart::SetCategoryAuto(bool automatic) {
  Record(QStringLiteral("CategoryAuto=%1").arg(automatic ? "true" : "false"));
  categoryAuto_ = automatic;
  ScheduleRefresh();
}

void ChannelChart::SetDivisionsPerTick(int rows) {
  // The labels' spacing places the ticks too; the call is only recorded.
  Record(QStringLiteral("DivisionsPerTick=%1").arg(rows));
}

void ChannelChart::SetDivisionsPerLabel(int rows) {
  Record(QStringLiteral("DivisionsPerLabel=%1").arg(rows));
  perLabel_ = std::max(1, rows);
  ScheduleRefresh();
}

void ChannelChart::SetRowCount(int rows) {
  Record(QStringLiteral("RowCount=%1").arg(rows));
  rows = std::max(0, rows);
  values_.resize(rows);
  labels_.resize(rows);
  ScheduleRefresh();
}

void ChannelChart::SetRow(int row) {
  Record(QStringLiteral("Row=%1").arg(row));
  row_ = row;
}

void ChannelChart::SetColumn(int column) {
  Record(QStringLiteral("Column=%1").arg(column));
  column_ = column;
}

void ChannelChart::SetData(double value) {
  Record(QStringLiteral("Data=%1").arg(value, 0, 'g', 15));
  if (column_ == 1 && row_ >= 1 && row_ <= values_.size()) values_[row_ - 1] = value;
  ScheduleRefresh();
}

void ChannelChart::SetRowLabel(const QString& label) {
  Record(QStringLiteral("RowLabel=%1").arg(label));
  if (row_ >= 1 && row_ <= labels_.size()) labels_[row_ - 1] = label;
  ScheduleRefresh();
}

void ChannelChart::ScheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QMetaObject::invokeMethod(this, [this] { RefreshNow(); }, Qt::QueuedConnection);
}

void ChannelChart::RefreshNow() {
  refreshPending_ = false;
  Rebuild();
  plot_->replot(QCustomPlot::rpImmediateRefresh);
}

void ChannelChart::Rebuild() {
  const int n = static_cast<int>(values_.size());
  QVector<double> keys(n);
  for (int i = 0; i < n; ++i) keys[i] = i + 1;

  // Each row goes to its satellite's series.
  std::array<QVector<double>, kGroups> groupKeys;
  std::array<QVector<double>, kGroups> groupValues;
  for (int i = 0; i < n; ++i) {
    const auto g = static_cast<std::size_t>(GroupOf(satellites_.value(i)));
    groupKeys[g].push_back(i + 1);
    groupValues[g].push_back(values_[i]);
  }

  // Twentieths of a point to pixels at 96 dots per inch; thinner than a pixel
  // draws a hairline.
  const double penPixels = seriesWidth_ / 20.0 * 96.0 / 72.0;
  const bool bars = chartType_ == kBar2d;
  line_->setVisible(!bars);
  if (bars) {
    line_->data()->clear();
  } else {
    line_->setPen(QPen(QColor(90, 90, 90), std::max(1.0, penPixels), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    line_->setData(keys, values_, true);
  }
  for (std::size_t g = 0; g < kGroups; ++g) {
    const bool present = !groupKeys[g].isEmpty();
    bars_[g]->setVisible(bars);
    points_[g]->setVisible(!bars);
    QCPAbstractPlottable* shown = bars ? static_cast<QCPAbstractPlottable*>(bars_[g]) : points_[g];
    QCPAbstractPlottable* other = bars ? static_cast<QCPAbstractPlottable*>(points_[g]) : bars_[g];
    other->removeFromLegend();
    if (present) {
      shown->addToLegend();
    } else {
      shown->removeFromLegend();
    }
    if (bars) {
      bars_[g]->setPen(QPen(kGroupColours[g].darker(130), penPixels < 1 ? 0 : penPixels));
      bars_[g]->setData(groupKeys[g], groupValues[g], true);
      points_[g]->data()->clear();
    } else {
      points_[g]->setData(groupKeys[g], groupValues[g], true);
      bars_[g]->data()->clear();
    }
  }

  double lo = 0;
  double hi = 1;
  for (double v : values_) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double pad = (hi - lo) * 0.08;
  plot_->yAxis->setRange(lo < 0 ? lo - pad : 0, hi + pad);
  plot_->xAxis->setRange(0.5, std::max(1, n) + 0.5);
  UpdateTicker();
}

void ChannelChart::SetRowSatellites(QVector<int> satellites) {
  satellites_ = std::move(satellites);
  ScheduleRefresh();
}

void ChannelChart::SetShownRow(int row) {
  shownRow_ = row;
  PlaceMarker();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

void ChannelChart::PlaceMarker() {
  const bool on = shownRow_ >= 1 && shownRow_ <= values_.size();
  marker_->setVisible(on);
  if (!on) return;
  // At least 5 pixels wide, so that one row of 2000 is still seen.
  const double pixelsPerRow = plot_->axisRect()->width() / std::max(1.0, plot_->xAxis->range().size());
  const double half = std::max(0.5, 2.5 / std::max(1e-9, pixelsPerRow));
  marker_->topLeft->setCoords(shownRow_ - half, 0);
  marker_->bottomRight->setCoords(shownRow_ + half, 1);
}

QString ChannelChart::SaveAs(const QString& path) {
  auto refuse = [&path](const QString& reason) {
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(CannotBeWritten(reason.toLocal8Bit().toStdString()));
  };
  const QFileInfo target(path);
  if (target.isDir()) return refuse(QStringLiteral("it is a folder"));
  if (!target.absoluteDir().exists()) return refuse(QStringLiteral("the folder does not exist"));
  RefreshNow();
  if (target.suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) != 0) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return refuse(file.errorString());
    if (!plot_->toPixmap(0, 0, 2.0).save(&file, "PNG")) {
      file.cancelWriting();
      return refuse(file.error() != QFileDevice::NoError ? file.errorString()
                                                         : QStringLiteral("the picture could not be encoded"));
    }
    if (!file.commit()) return refuse(file.errorString());
    return path + QStringLiteral(" saved");
  }
  // The PDF writer wants a file name: write beside the target, then rename.
  QTemporaryFile temp(target.absoluteDir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".XXXXXX")));
  if (!temp.open()) return refuse(temp.errorString());
  temp.close();
  if (!plot_->savePdf(temp.fileName()) || QFileInfo(temp.fileName()).size() == 0) {
    return refuse(QStringLiteral("the PDF could not be written"));
  }
  temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  std::error_code ec;
  std::filesystem::rename(QFile::encodeName(temp.fileName()).toStdString(), QFile::encodeName(path).toStdString(), ec);
  if (ec) return refuse(QString::fromLocal8Bit(ec.message()));
  temp.setAutoRemove(false);
  return path + QStringLiteral(" saved");
}

void ChannelChart::UpdateTicker() {
  ticker_->rowCount = static_cast<int>(values_.size());
  ticker_->fixedStep = categoryAuto_ ? 0 : perLabel_;
  ticker_->axisPixels = std::max(50, plot_->axisRect()->width() > 0 ? plot_->axisRect()->width() : width() - 60);
  const QFontMetrics metrics(plot_->xAxis->tickLabelFont());
  ticker_->labelPixels = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 12;
  // A fixed spacing may put labels closer than their width: stand them on end
  // then, so that every k-th row keeps its label.
  const double rows = std::max(1.0, plot_->xAxis->range().size());
  const double spacing = ticker_->axisPixels / rows * ticker_->StepFor(plot_->xAxis->range());
  plot_->xAxis->setTickLabelRotation(spacing < ticker_->labelPixels ? -90 : 0);
  PlaceMarker();
}

QVector<double> ChannelChart::LabelledRows() const { return ticker_->Rows(plot_->xAxis->range()); }

void ChannelChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateTicker();
}

void ChannelChart::ResetZoom() {
  plot_->xAxis->setRange(0.5, std::max<int>(1, static_cast<int>(values_.size())) + 0.5);
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

QString ChannelChart::PointText(const QPoint& pos) const {
  const int row = static_cast<int>(std::lround(plot_->xAxis->pixelToCoord(pos.x())));
  if (row < 1 || row > values_.size() || !plot_->axisRect()->rect().contains(pos)) return {};
  const QLocale locale;
  QString text = QStringLiteral("Record %1").arg(row);
  if (!labels_[row - 1].isEmpty()) text += QStringLiteral("  ") + labels_[row - 1];
  if (const int group = GroupOf(satellites_.value(row - 1)); group < 4) text += QStringLiteral("  ") + GroupName(group);
  text += QStringLiteral("\n") + locale.toString(values_[row - 1], 'g', 15);
  if (!unit_.isEmpty()) text += QStringLiteral(" ") + unit_;
  return text;
}

// Tooltips guess whether a text is HTML; the labels come from the log file, so
// the text is always escaped and handed over as HTML.
static QString AsTooltipHtml(const QString& plain) {
  return QStringLiteral("<p style='white-space:pre'>") + plain.toHtmlEscaped() + QStringLiteral("</p>");
}

bool ChannelChart::eventFilter(QObject* watched, QEvent* event) {
  if (watched == plot_ && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = PointText(help->pos());
    QToolTip::showText(help->globalPos(), AsTooltipHtml(text.isEmpty() ? toolTip() : text), plot_);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QString RowLabelOf(const std::string& stamp) {
  if (stamp.size() < 12) return {};
  return QString::fromLatin1(stamp.substr(11, 8));
}

void PlotChannel(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount, int channel) {
  if (bars) {
    chart.SetChartType(ChannelChart::kBar2d);
    chart.SetFirstSeriesWidth(1);
  } else {
    chart.SetChartType(ChannelChart::kLine2d);
    chart.SetFirstSeriesWidth(50);
  }
  if (recordCount > 100) {
    const int k = static_cast<int>(std::nearbyint(recordCount / 50.0));  // halves to even
    chart.SetCategoryAuto(false);
    chart.SetDivisionsPerTick(k);
    chart.SetDivisionsPerLabel(k);
  }
  chart.SetRowCount(recordCount);
  const auto ch = static_cast<std::size_t>(channel);
  for (int r = 1; r <= recordCount; ++r) {
    const TelemetryRecord& record = table[r];
    chart.SetRow(r);
    chart.SetColumn(1);
    chart.SetData(ch < record.Values.size() ? record.Values[ch] : 0.0);
    chart.SetRowLabel(RowLabelOf(record.Stamp));
  }
  QVector<int> satellites(std::max(0, recordCount));
  const auto satelliteChannel = static_cast<std::size_t>(SatelliteChannel());
  for (int r = 1; r <= recordCount; ++r) satellites[r - 1] = static_cast<int>(table[r].Values[satelliteChannel]);
  chart.SetRowSatellites(std::move(satellites));
}

}  // namespace qb2
