#include "window/channel_chart.h"

#include <qcustomplot.h>

#include <QLocale>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

namespace qb2 {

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

  bars_ = new QCPBars(plot_->xAxis, plot_->yAxis);
  bars_->setWidth(0.8);
  bars_->setBrush(QColor(40, 90, 170));
  bars_->setAntialiased(false);
  line_ = plot_->addGraph(plot_->xAxis, plot_->yAxis);
  line_->setAntialiased(true);

  // Beyond the operations: wheel zoom and drag along the record axis, reset by
  // a double click, and a tooltip on the point under the mouse.
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot_->axisRect()->setRangeDrag(Qt::Horizontal);
  plot_->axisRect()->setRangeZoom(Qt::Horizontal);
  plot_->installEventFilter(this);
  connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) { ResetZoom(); });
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

  // Twentieths of a point to pixels at 96 dots per inch; thinner than a pixel
  // draws a hairline.
  const double penPixels = seriesWidth_ / 20.0 * 96.0 / 72.0;
  const QColor colour(40, 90, 170);
  const bool bars = chartType_ == kBar2d;
  bars_->setVisible(bars);
  line_->setVisible(!bars);
  if (bars) {
    bars_->setPen(QPen(colour.darker(130), penPixels < 1 ? 0 : penPixels));
    bars_->setData(keys, values_, true);
    line_->data()->clear();
  } else {
    line_->setPen(QPen(colour, std::max(1.0, penPixels), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    line_->setData(keys, values_, true);
    bars_->data()->clear();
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
}

}  // namespace qb2
