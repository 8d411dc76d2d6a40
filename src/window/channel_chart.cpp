/*
 * Shows a QCustomPlot chart with one channel per pane, over the records on a row axis or a UTC
 * time axis. Data arrives through a cursor: SetRow and SetColumn pick a 1-based cell that SetData
 * and SetRowLabel then fill. Every setter schedules a single queued RefreshNow, so a burst of
 * calls costs one Rebuild. Rebuild orders the timed rows, keeps or drops the zoom, builds each
 * pane and gives all panes one x range. UpdateTicker then fits the labels and redoes the marker
 * and the statistics of the rows in view.
 */
#include "window/channel_chart.h"

#include <qcustomplot.h>

#include <QScopeGuard>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/statistics.h"
#include "window/chart_file.h"
#include "window/chart_parts.h"
#include "window/local_text.h"

namespace qb2 {

using namespace chart_parts;

ChannelChart::ChannelChart(QWidget* parent)
    : QWidget(parent), plot_(new QCustomPlot(this)), ticker_(new RowTicker), timeTicker_(new QCPAxisTickerDateTime) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(plot_);

  // The row ticker holds a pointer to labels_, so labels set later reach it without a copy.
  ticker_->labels = &labels_;
  timeTicker_->setDateTimeSpec(Qt::UTC);
  timeTicker_->setTickCount(6);
  plot_->setBackground(QBrush(QColor(240, 240, 240)));
  plot_->addLayer(QStringLiteral("bands"), plot_->layer(QStringLiteral("grid")), QCustomPlot::limBelow);
  // Unantialiased bars cost a few milliseconds for 2000 records; antialiased
  // ones ten times more.
  plot_->setNotAntialiasedElements(QCP::aePlottables);
  plot_->setPlottingHint(QCP::phFastPolylines, true);

  QFont smallFont = font();
  smallFont.setBold(false);
  smallFont.setPointSizeF(7.5);

  BuildLegend(smallFont);
  // The first pane's header goes between the legend and its axis rect.
  plot_->plotLayout()->insertRow(1);
  MakePane(0);

  // Beyond the operations: wheel zoom and drag along the horizontal axis,
  // reset by a double click, and a tooltip on the point under the mouse.
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot_->installEventFilter(this);
  connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) {
    ResetZoom();
    emit DoubleClicked();
  });
  // A click that did not drag the view shows the record under it.
  connect(plot_, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) { pressPos_ = e->pos(); });
  connect(plot_, &QCustomPlot::mouseRelease, this, [this](QMouseEvent* e) {
    // A release within 3 pixels (Manhattan distance) of the press counts as a click. For example,
    // pressing at (100, 50) and releasing at (102, 51) is a distance of 3, which still shows a
    // record.
    if (e->button() != Qt::LeftButton || (e->pos() - pressPos_).manhattanLength() > 3) return;
    for (const auto& pane : panes_) {
      if (!pane->rect->rect().contains(e->pos())) continue;
      // Only the pane under the pointer is asked, and its axis turns the pixel into a key. A row
      // of 0 from NearestRow means no row.
      const int row = NearestRow(pane->x->pixelToCoord(e->pos().x()));
      if (row >= 1 && row <= values_.size()) emit RowClicked(row);
      return;
    }
  });
  BuildMenu();
  Rebuild();
}

ChannelChart::~ChannelChart() = default;

void ChannelChart::SetChartType(int type) {
  // Each setter hands Record a lambda that builds its call as Name=value text, then schedules a
  // refresh instead of redrawing.
  Record([&] { return QStringLiteral("ChartType=%1").arg(type); });
  chartType_ = type;
  ScheduleRefresh();
}

void ChannelChart::SetFirstSeriesWidth(float twentiethsOfPoint) {
  Record([&] { return QStringLiteral("SeriesWidth=%1").arg(static_cast<double>(twentiethsOfPoint)); });
  seriesWidth_ = twentiethsOfPoint;
  ScheduleRefresh();
}

void ChannelChart::SetCategoryAuto(bool automatic) {
  Record([&] { return QStringLiteral("CategoryAuto=%1").arg(automatic ? "true" : "false"); });
  categoryAuto_ = automatic;
  ScheduleRefresh();
}

void ChannelChart::SetDivisionsPerTick(int rows) {
  // The labels' spacing places the ticks too; the call is only recorded.
  Record([&] { return QStringLiteral("DivisionsPerTick=%1").arg(rows); });
}

void ChannelChart::SetDivisionsPerLabel(int rows) {
  Record([&] { return QStringLiteral("DivisionsPerLabel=%1").arg(rows); });
  // A spacing of 0 or less becomes 1, which puts a label on every row.
  perLabel_ = std::max(1, rows);
  ScheduleRefresh();
}

void ChannelChart::SetRowCount(int rows) {
  Record([&] { return QStringLiteral("RowCount=%1").arg(rows); });
  // A negative count becomes 0. Growing keeps the existing rows and adds rows of 0 with empty
  // labels; shrinking drops the last rows.
  rows = std::max(0, rows);
  values_.resize(rows);
  labels_.resize(rows);
  ScheduleRefresh();
}

void ChannelChart::SetRow(int row) {
  Record([&] { return QStringLiteral("Row=%1").arg(row); });
  row_ = row;
}

void ChannelChart::SetColumn(int column) {
  Record([&] { return QStringLiteral("Column=%1").arg(column); });
  column_ = column;
}

void ChannelChart::SetData(double value) {
  Record([&] { return QStringLiteral("Data=%1").arg(value, 0, 'g', 15); });
  // Only column 1 is stored, at the 1-based row_, so row 3 writes values_[2]. Any other cell is
  // ignored, though a refresh is still scheduled.
  if (column_ == 1 && row_ >= 1 && row_ <= values_.size()) values_[row_ - 1] = value;
  ScheduleRefresh();
}

void ChannelChart::SetRowLabel(const QString& label) {
  Record([&] { return QStringLiteral("RowLabel=%1").arg(label); });
  if (row_ >= 1 && row_ <= labels_.size()) labels_[row_ - 1] = label;
  ScheduleRefresh();
}

void ChannelChart::ScheduleRefresh() {
  // All calls made in one turn of the event loop collapse into one queued RefreshNow.
  if (refreshPending_) return;
  refreshPending_ = true;
  QMetaObject::invokeMethod(this, [this] { RefreshNow(); }, Qt::QueuedConnection);
}

void ChannelChart::RefreshNow() {
  refreshPending_ = false;
  Rebuild();
  plot_->replot(QCustomPlot::rpImmediateRefresh);
}

const QVector<double>& ChannelChart::ValuesOf(int pane) const {
  // Pane 0 reads values_ and pane k reads further_[k − 1], so k must be below PaneCount().
  return pane == 0 ? values_ : further_[pane - 1].values;
}

bool ChannelChart::RowShown(int index) const {
  // `index` is 0-based. QVector::value gives 0 for a satellite past the vector's end and kNoTime
  // for a missing time, so such rows are grouped as satellite 0 and, on a time axis, are not
  // shown.
  if (hidden_[static_cast<std::size_t>(SatelliteGroup(satellites_.value(index)))]) return false;
  return !timeAxis_ || !std::isnan(times_.value(index, kNoTime));
}

double ChannelChart::RowKey(int row) const {
  if (row < 1 || row > values_.size()) return kNoTime;
  return timeAxis_ ? times_.value(row - 1, kNoTime) : row;
}

QCPRange ChannelChart::FullRange() const {
  // Half a row beyond each end keeps the first and last bars whole: 2000 rows give 0.5 to 2000.5,
  // and no rows give 0.5 to 1.5.
  if (!timeAxis_) return QCPRange(0.5, std::max<int>(1, static_cast<int>(values_.size())) + 0.5);
  if (timeOrder_.isEmpty()) return QCPRange(0, 60);
  const double first = times_[timeOrder_.front()];
  const double last = times_[timeOrder_.back()];
  // The margin is 2% of the span but at least 30 s: an hour gives 72 s, and ten minutes gives 30
  // s.
  const double margin = std::max(30.0, (last - first) * 0.02);
  return QCPRange(first - margin, last + margin);
}

void ChannelChart::Rebuild() {
  rebuilding_ = true;
  const auto rebuilt = qScopeGuard([this] { rebuilding_ = false; });
  SyncPanes();
  const int n = static_cast<int>(values_.size());
  timeOrder_.clear();
  untimed_ = 0;
  if (timeAxis_) {
    for (int i = 0; i < n; ++i) {
      if (std::isnan(times_.value(i, kNoTime))) {
        ++untimed_;
      } else {
        timeOrder_.push_back(i);
      }
    }
    // The sort is stable, so records with equal times keep their record order.
    std::stable_sort(timeOrder_.begin(), timeOrder_.end(), [this](int a, int b) { return times_[a] < times_[b]; });
  }
  // The zoom stays while it still shows some of the records.
  const QCPRange full = FullRange();
  QCPRange range = full;
  if (zoomed_ && zoomUpper_ > full.lower && zoomLower_ < full.upper) {
    // For example, a full range of 0.5 to 100.5 with a zoom of 90 to 120 keeps 90 to 100.5. A zoom
    // wholly outside the full range is dropped.
    range = QCPRange(std::max(full.lower, zoomLower_), std::min(full.upper, zoomUpper_));
  } else {
    zoomed_ = false;
  }
  // Bars thinner than a pixel would hide each other (the satellite drawn last
  // would cover the rest): then the rows are drawn as lines, with a note.
  int rowsInView = 0;
  for (int row = 1; row <= n; ++row) {
    const double key = RowKey(row);
    rowsInView += key >= range.lower && key <= range.upper ? 1 : 0;
  }
  // An axis rect 10 pixels wide or less has not been laid out yet, so the whole plot's width is
  // used instead.
  const int pixels = panes_.front()->rect->width() > 10 ? panes_.front()->rect->width() : plot_->width();
  barsAsLines_ = chartType_ == kBar2d && rowsInView > pixels;
  for (int p = 0; p < PaneCount(); ++p) BuildPane(*panes_[static_cast<std::size_t>(p)], ValuesOf(p));

  UpdateLegend();
  QStringList notes{TimeNote()};
  if (barsAsLines_) notes << QStringLiteral("more records than pixels: drawn as lines");
  // TimeNote gives an empty string when all rows are timed; removing it here keeps a stray
  // separator out of the note.
  notes.removeAll(QString());
  note_->setText(notes.join(QStringLiteral("; ")));

  syncing_ = true;
  for (const auto& pane : panes_) pane->x->setRange(range);
  syncing_ = false;
  UpdateTicker();
}

void ChannelChart::SetRowSatellites(QVector<int> satellites) {
  satellites_ = std::move(satellites);
  ScheduleRefresh();
}

void ChannelChart::SetRowTimes(QVector<double> seconds) {
  times_ = std::move(seconds);
  ScheduleRefresh();
}

void ChannelChart::SetFirstChannel(int channel) {
  firstChannel_ = channel;
  ScheduleRefresh();
}

void ChannelChart::SetFurtherPanes(QVector<FurtherPane> panes) {
  // The first pane is not among these, so at most kMaxChartPanes − 1 further panes are kept and
  // the rest are dropped.
  if (panes.size() > kMaxChartPanes - 1) panes.resize(kMaxChartPanes - 1);
  further_ = std::move(panes);
  ScheduleRefresh();
}

void ChannelChart::SetLimits(std::shared_ptr<const LimitsTable> limits) {
  limits_ = std::move(limits);
  ScheduleRefresh();
}

void ChannelChart::SetTimeAxis(bool time) {
  if (time != timeAxis_) zoomed_ = false;  // records and seconds do not compare
  timeAxis_ = time;
  (time ? timeAxisAction_ : recordsAxis_)->setChecked(true);
  for (const auto& pane : panes_) {
    pane->x->setTicker(time ? QSharedPointer<QCPAxisTicker>(timeTicker_) : QSharedPointer<QCPAxisTicker>(ticker_));
  }
  RefreshNow();
}

void ChannelChart::SetShownRow(int row) {
  shownRow_ = row;
  PlaceMarker();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

void ChannelChart::PlaceMarker() {
  const double key = RowKey(shownRow_);
  for (const auto& pane : panes_) {
    const bool on = !std::isnan(key);
    pane->marker->setVisible(on);
    if (!on) continue;
    // At least 5 pixels wide, so that one row of 2000 is still seen. The
    // panes share their width; a pane not laid out yet has none of its own.
    const int pixels = pane->rect->width() > 0 ? pane->rect->width() : std::max(50, plot_->width() - 60);
    // The marker is at least five pixels wide. With 2000 rows on 1000 pixels there are 0.5 pixels
    // per row, so half = 2.5 / 0.5 = 5 rows and the marker spans 10 rows. On the record axis it is
    // never narrower than one row.
    const double pixelsPerKey = pixels / std::max(1e-9, pane->x->range().size());
    const double half = std::max(timeAxis_ ? 0.0 : 0.5, 2.5 / std::max(1e-9, pixelsPerKey));
    pane->marker->topLeft->setCoords(key - half, 0);
    pane->marker->bottomRight->setCoords(key + half, 1);
  }
}

int ChannelChart::NearestRow(double key) const {
  // On the record axis the nearest row is the rounded key, so 3.4 gives 3 and 3.5 gives 4.
  if (!timeAxis_) return static_cast<int>(std::lround(key));
  int best = 0;
  double distance = std::numeric_limits<double>::infinity();
  for (int i : timeOrder_) {
    if (!RowShown(i)) continue;
    const double d = std::abs(times_[i] - key);
    // Only a strictly closer row replaces the best, so among rows at equal distance the earliest
    // in time order wins. The result is 1-based, or 0 when no row is shown.
    if (d < distance) {
      distance = d;
      best = i + 1;
    }
  }
  return best;
}

QString ChannelChart::TimeNote() const {
  if (!timeAxis_ || untimed_ == 0) return {};
  return untimed_ == 1 ? QStringLiteral("1 record without a time is not shown")
                       : QStringLiteral("%1 records without a time are not shown").arg(untimed_);
}

QVector<int> ChannelChart::PaneChannels() const {
  QVector<int> channels{firstChannel_};
  for (const FurtherPane& pane : further_) channels.push_back(pane.channel);
  return channels;
}

QString ChannelChart::PaneTitle(int pane) const {
  return pane >= 0 && pane < PaneCount() ? panes_[static_cast<std::size_t>(pane)]->title->text() : QString();
}

void ChannelChart::UpdateStatistics() {
  // Of the rows shown: satellites not hidden, within the zoomed range.
  const QCPRange range = panes_.front()->x->range();
  const std::string separator = WindowDecimalSeparator().toStdString();
  const int n = static_cast<int>(values_.size());
  std::vector<double> shown;
  for (int p = 0; p < PaneCount(); ++p) {
    Pane& pane = *panes_[static_cast<std::size_t>(p)];
    const QVector<double>& values = ValuesOf(p);
    shown.clear();
    for (int i = 0; i < n; ++i) {
      // Rows of hidden satellites, and untimed rows on the time axis, are left out before the
      // range test.
      if (!RowShown(i)) continue;
      const double key = RowKey(i + 1);
      if (key >= range.lower && key <= range.upper) shown.push_back(values.value(i));
    }
    const ChannelLimits* limits = limits_ ? limits_->For(pane.channel) : nullptr;
    const ChannelStatistics stats = ComputeStatistics(shown, KindOf(pane.channel), limits);
    pane.stats->setText(QString::fromLatin1(StatisticsText(stats, separator)));
  }
}

Outcome ChannelChart::WriteTo(const QString& path, double pngScale) {
  vectorOutput_ = IsVectorChartPath(path);
  if (vectorOutput_) {
    RefreshNow();
  } else {
    // The picture is drawn on its own when written: the screen is not drawn
    // for it, only laid out, for the ticks that depend on the axes' length.
    Rebuild();
    // These three layout phases give the axes their pixel lengths without painting, and
    // UpdateTicker needs those lengths.
    for (const auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout}) {
      plot_->plotLayout()->update(phase);
    }
    UpdateTicker();
  }
  // After a vector file the flag is cleared and the screen is redrawn, on every way out of
  // WriteTo.
  const auto backToScreen = qScopeGuard([this] {
    if (!vectorOutput_) return;
    vectorOutput_ = false;
    RefreshNow();
  });
  return WriteChartFile(*plot_, path, pngScale, PaneTitle(0));
}

void ChannelChart::UpdateTicker() {
  const Pane& first = *panes_.front();
  const Pane& last = *panes_.back();
  const QCPRange range = first.x->range();
  if (timeAxis_) {
    // The date where the view crosses a day.
    const QDate from = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(range.lower)), Qt::UTC).date();
    const QDate to = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(range.upper)), Qt::UTC).date();
    // Within one UTC day the labels show only the time; across days the date goes on a line above
    // the time.
    timeTicker_->setDateTimeFormat(from == to ? QStringLiteral("hh:mm:ss") : QStringLiteral("yyyy-MM-dd\nhh:mm"));
    last.x->setTickLabelRotation(0);
  } else {
    ticker_->rowCount = static_cast<int>(values_.size());
    ticker_->fixedStep = categoryAuto_ ? 0 : perLabel_;
    ticker_->axisPixels = std::max(50, first.rect->width() > 0 ? first.rect->width() : width() - 60);
    const QFontMetrics metrics(last.x->tickLabelFont());
    // A label is taken to be as wide as 00:00:00 plus 12 pixels of gap.
    ticker_->labelPixels = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 12;
    // A fixed spacing may put labels closer than their width: stand them on
    // end then, so that every k-th row keeps its label.
    const double rows = std::max(1.0, range.size());
    // This gives the pixels between labels. An 800-pixel axis over 400 rows with a step of 5 gives
    // 800 / 400 × 5 = 10 pixels, which is narrower than a label, so the labels are stood on end.
    const double spacing = ticker_->axisPixels / rows * ticker_->StepFor(range);
    last.x->setTickLabelRotation(spacing < ticker_->labelPixels ? -90 : 0);
  }
  PlaceMarker();
  UpdateStatistics();
}

void ChannelChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The ticks, the marker's width and the statistics all depend on the axis's pixel length, so
  // they are recomputed on each resize.
  UpdateTicker();
}

void ChannelChart::ResetZoom() {
  panes_.front()->x->setRange(FullRange());
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace qb2
