/*
 * Shows chosen channels' histories as stacked time panes in one QCustomPlot, scrolled when tall.
 * The plot's layout holds a title row, a legend row, and then one axis rect per channel, up to
 * kMaxGraphPanes. Each pane has a line graph and a bar set for every satellite group. The setters
 * store their value and call Redraw. Redraw asks the History for each shown group's trace at one
 * point or envelope per pixel column, picks bars or lines, fits the value axis and lays the limit
 * bands. All panes share one time span: SetSpan sets it from outside, and OnRangeChanged copies a
 * user's drag or zoom to every pane and signals it. Mouse moves place a cursor and emit the values
 * under it. WriteTo renders the plot into memory as SVG, PDF or PNG and then writes the file
 * whole.
 */
#include "window/graphs_view.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QScreen>
#include <QScrollArea>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

#include "decoding/display_text.h"
#include "decoding/kiss_protocol.h"
#include "export/file_writer.h"
#include "window/channel_chart.h"
#include "window/chart_parts.h"
#include "window/local_text.h"

namespace qb2 {
namespace {

// The form chart's satellite colours and limit bands.
using chart_parts::kAmberBand;
using chart_parts::kGroupColours;
using chart_parts::kHiddenGrey;
using chart_parts::kRedBand;

// "QB-2A" of "QB-2A (ZQ7KB)".
QString GroupName(int group) {
  // Any group at or past the satellite count is named "Other". A caption without a space is kept
  // whole, since substr up to npos takes the rest.
  if (group >= kSatelliteCount) return QStringLiteral("Other");
  const std::string_view caption = kSatelliteCaptions[group];
  return QString::fromLatin1(caption.substr(0, caption.find(' ')));
}

// Channels whose values stand for words: drawn as steps, the words as ticks.
bool WordChannel(int channel) {
  const DisplayKind kind = ChannelCatalogue()[static_cast<std::size_t>(channel)].display;
  // Every display kind other than two decimals or whole numbers counts as words.
  return kind != DisplayKind::TwoDecimals && kind != DisplayKind::WholeNumber;
}

QString ValueText(double v, int channel) {
  const DisplayKind kind = ChannelCatalogue()[static_cast<std::size_t>(channel)].display;
  // When DisplayText gives no text for a value, it is shown with two decimals and a dot.
  return QString::fromLatin1(DisplayText(v, kind, ".").value_or(FormatTwoDecimals(v, ".")).c_str());
}

QDateTime Utc(double seconds) {
  // The floor rounds a fractional time down to its second, negative times included, instead of
  // toward zero.
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(seconds)), Qt::UTC);
}

}  // namespace

// Holds one channel's axis rect and drawables. graphs and bars are indexed by group, and after
// DrawPane only one of each pair holds data. bands are deleted and made again on every draw.
struct GraphsView::Pane {
  int channel = 0;
  QCPAxisRect* rect = nullptr;
  std::array<QCPGraph*, kSatelliteGroups> graphs{};
  std::array<QCPBars*, kSatelliteGroups> bars{};
  std::vector<QCPItemRect*> bands;
  QCPItemStraightLine* cursor = nullptr;
  QCPAxis* x() const { return rect->axis(QCPAxis::atBottom); }
  QCPAxis* y() const { return rect->axis(QCPAxis::atLeft); }
};

GraphsView::GraphsView(QWidget* parent)
    : QWidget(parent), scroll_(new QScrollArea(this)), plot_(new QCustomPlot), ticker_(new QCPAxisTickerDateTime) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* note = new QLabel(this);
  note->setObjectName(QStringLiteral("GraphsNote"));
  note->setVisible(false);
  layout->addWidget(note);
  layout->addWidget(scroll_, 1);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidget(plot_);
  plot_->setObjectName(QStringLiteral("GraphsPlot"));
  plot_->setBackground(QBrush(QColor(240, 240, 240)));
  plot_->setAutoAddPlottableToLegend(false);
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot_->setNoAntialiasingOnDrag(true);
  plot_->setMouseTracking(true);
  // The filter sees the plot's mouse moves and places the cursor from them.
  plot_->installEventFilter(this);
  ticker_->setDateTimeSpec(Qt::UTC);

  // The title line, then the legend, then the panes.
  plot_->axisRect()->insetLayout()->take(plot_->legend);
  plot_->plotLayout()->clear();
  title_ = new QCPTextElement(plot_, QString());
  plot_->plotLayout()->addElement(0, 0, title_);
  plot_->plotLayout()->addElement(1, 0, plot_->legend);
  plot_->legend->setVisible(true);
  plot_->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  plot_->legend->setBorderPen(Qt::NoPen);
  plot_->legend->setBrush(Qt::NoBrush);
  plot_->legend->setMargins(QMargins(4, 2, 4, 2));
  // Tiny stretch factors keep the title and legend rows at their minimum height, leaving the rest
  // of the height to the panes.
  plot_->plotLayout()->setRowStretchFactor(0, 0.001);
  plot_->plotLayout()->setRowStretchFactor(1, 0.001);
  // The bands layer lies just above the grid and below the main layer, so limit bands are drawn
  // behind the graphs but over the grid lines.
  plot_->addLayer(QStringLiteral("bands"), plot_->layer(QStringLiteral("grid")), QCustomPlot::limAbove);
  // Legend entries belong to the first pane's graphs, so a click is matched against those. It then
  // toggles that group in every pane.
  connect(plot_, &QCustomPlot::legendClick, this, [this](QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent*) {
    auto* entry = qobject_cast<QCPPlottableLegendItem*>(item);
    if (entry == nullptr || panes_.empty()) return;
    for (int g = 0; g < kSatelliteGroups; ++g) {
      if (entry->plottable() == panes_.front()->graphs[static_cast<std::size_t>(g)]) {
        SetSatelliteShown(g, !SatelliteShown(g));
      }
    }
  });
}

GraphsView::~GraphsView() = default;

void GraphsView::SetHistory(const History* history) {
  history_ = history;
  UpdateLegend();
  Redraw();
}

void GraphsView::SetChannels(const QVector<int>& channels) {
  // Channels past kMaxGraphPanes are dropped.
  channels_ = channels.mid(0, kMaxGraphPanes);
  Rebuild();
}

void GraphsView::SetBars(bool bars) {
  bars_ = bars;
  Redraw();
}

void GraphsView::SetLimits(std::shared_ptr<const LimitsTable> limits) {
  limits_ = std::move(limits);
  Redraw();
}

void GraphsView::SetSatelliteShown(int group, bool shown) {
  hidden_[static_cast<std::size_t>(group)] = !shown;
  UpdateLegend();
  Redraw();
}

void GraphsView::SetTitle(const QString& title) {
  title_->setText(title);
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

QString GraphsView::Title() const { return title_->text(); }

QCPAxisRect* GraphsView::PaneRect(int pane) const { return panes_.at(static_cast<std::size_t>(pane))->rect; }

QString GraphsView::Note() const { return findChild<QLabel*>(QStringLiteral("GraphsNote"))->text(); }

void GraphsView::Rebuild() {
  // Clearing the items and plottables deletes every pane's graphs, bars, bands and cursor.
  // Removing each rect deletes it, and simplify then closes the empty rows.
  plot_->clearItems();
  plot_->clearPlottables();
  for (auto& pane : panes_) plot_->plotLayout()->remove(pane->rect);
  plot_->plotLayout()->simplify();
  panes_.clear();
  // One margin group is found again or made once, so every pane's left and right margins line up
  // and the value axes stand in one column.
  auto* margins = plot_->findChild<QCPMarginGroup*>();
  if (margins == nullptr) margins = new QCPMarginGroup(plot_);
  for (int i = 0; i < channels_.size(); ++i) {
    auto pane = std::make_unique<Pane>();
    pane->channel = channels_[i];
    pane->rect = new QCPAxisRect(plot_);
    // Rows 0 and 1 hold the title and the legend, so pane i goes in row 2 + i.
    plot_->plotLayout()->addElement(2 + i, 0, pane->rect);
    pane->rect->setMinimumSize(0, kMinPaneHeight);
    pane->rect->setRangeDrag(Qt::Horizontal);
    pane->rect->setRangeZoom(Qt::Horizontal);
    pane->rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    pane->rect->setBackground(Qt::white);
    QCPAxis* top = pane->rect->axis(QCPAxis::atTop);
    top->setVisible(true);
    top->setTicks(false);
    top->setTickLabels(false);
    top->setBasePen(Qt::NoPen);
    top->setLabel(ChannelTitle(pane->channel));
    top->setLabelPadding(2);
    pane->x()->setTicker(ticker_);
    // A new pane starts at the current span, so a rebuild keeps the zoom.
    pane->x()->setRange(span_.from, span_.to);
    pane->y()->grid()->setPen(QPen(QColor(220, 220, 220), 0, Qt::DotLine));
    // Word channels get a text ticker whose ticks DrawPane fills with the words.
    if (WordChannel(pane->channel)) pane->y()->setTicker(QSharedPointer<QCPAxisTickerText>(new QCPAxisTickerText));
    for (int g = 0; g < kSatelliteGroups; ++g) {
      auto* graph = new QCPGraph(pane->x(), pane->y());
      graph->setName(GroupName(g));
      graph->setPen(QPen(kGroupColours[g], 1));  // a thin pen: thicker ones take the slow stroker
      graph->setLineStyle(WordChannel(pane->channel) ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
      graph->setAdaptiveSampling(false);  // the history gives a few points a column already
      auto* bars = new QCPBars(pane->x(), pane->y());
      bars->setWidthType(QCPBars::wtAbsolute);
      bars->setWidth(3);
      bars->setPen(Qt::NoPen);
      bars->setBrush(kGroupColours[g]);
      pane->graphs[static_cast<std::size_t>(g)] = graph;
      pane->bars[static_cast<std::size_t>(g)] = bars;
    }
    pane->cursor = new QCPItemStraightLine(plot_);
    // Both ends of the cursor line are in the pane's axis coordinates. PlaceCursor gives them one
    // time and two values, which makes a vertical line across the pane.
    for (QCPItemPosition* p : {pane->cursor->point1, pane->cursor->point2}) p->setAxes(pane->x(), pane->y());
    pane->cursor->setClipAxisRect(pane->rect);
    pane->cursor->setPen(QPen(QColor(60, 60, 60), 1, Qt::DashLine));
    pane->cursor->setVisible(false);
    connect(pane->x(), qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange& r) { OnRangeChanged(r.lower, r.upper); });
    panes_.push_back(std::move(pane));
  }
  for (std::size_t i = 0; i < panes_.size(); ++i) plot_->plotLayout()->setRowStretchFactor(static_cast<int>(2 + i), 1);
  UpdateLegend();
  UpdateHeight();
  Redraw();
}

void GraphsView::UpdateLegend() {
  plot_->legend->clearItems();
  if (panes_.empty()) return;
  for (int g = 0; g < kSatelliteGroups; ++g) {
    // Satellites of none of the four only where there are any.
    if (g == kOtherSatellite && (history_ == nullptr || history_->Ordered(g).empty())) continue;
    QCPGraph* graph = panes_.front()->graphs[static_cast<std::size_t>(g)];
    graph->addToLegend();
    if (auto* item = plot_->legend->itemWithPlottable(graph)) {
      // Hidden groups stay in the legend, greyed, so a click can show them again.
      item->setTextColor(hidden_[static_cast<std::size_t>(g)] ? kHiddenGrey : Qt::black);
    }
  }
}

void GraphsView::UpdateHeight() {
  // Each pane keeps its minimum inside the plot; the title, tick labels and
  // legend need their lines on top of it at any font size.
  const int line = QFontMetrics(plot_->font()).height();
  // The two lines hold a pane's title label and its tick labels. With a 15-pixel line, each pane
  // asks for kMinPaneHeight + 44 pixels.
  const int perPane = kMinPaneHeight + 2 * line + 14;
  // Three lines and 24 pixels are added for the title and legend, and two more lines at the end
  // for the last pane's date labels.
  plot_->setMinimumHeight(3 * line + 24 + static_cast<int>(panes_.size()) * perPane + 2 * line);
}

void GraphsView::SetSpan(TimeSpan span) {
  // An empty, reversed or NaN span becomes a minute around `from`. For example, from = to = 1000
  // gives 970..1030.
  if (!(span.to > span.from)) span = {span.from - 30, span.from + 30};
  span_ = span;
  // The flag makes OnRangeChanged return early for these setRange calls, so a span set from
  // outside is not reported as the user's.
  settingSpan_ = true;
  for (auto& pane : panes_) pane->x()->setRange(span.from, span.to);
  settingSpan_ = false;
  Redraw();
}

void GraphsView::OnRangeChanged(double lower, double upper) {
  // A user's drag or zoom in one pane is copied to the others under the same flag, which stops the
  // copies from re-entering. It is then reported once.
  if (settingSpan_) return;
  span_ = {lower, upper};
  settingSpan_ = true;
  for (auto& pane : panes_) pane->x()->setRange(lower, upper);
  settingSpan_ = false;
  emit SpanChangedByUser();
  Redraw();
}

void GraphsView::Redraw() {
  // DrawPane only ever sets this flag, so it is cleared before the panes are drawn.
  drawnAsLines_ = false;
  if (!panes_.empty()) {
    int columns = panes_.front()->rect->width();
    // Before the first layout the rect can be nearly zero wide. The plot's width less 80 is then
    // used instead, with at least 50 columns.
    if (columns < 50) columns = std::max(50, plot_->width() - 80);
    for (auto& pane : panes_) DrawPane(*pane, columns);
  }
  auto* note = findChild<QLabel*>(QStringLiteral("GraphsNote"));
  const QString text = drawnAsLines_ ? QStringLiteral("Too many records for bars: drawn as lines, each pixel "
                                                      "column's lowest and highest value (zoom in for bars)")
                                     : QString();
  note->setText(text);
  note->setVisible(!text.isEmpty());
  UpdateAxis();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

void GraphsView::DrawPane(Pane& pane, int columns) {
  std::array<QVector<QCPGraphData>, kSatelliteGroups> lines;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  bool envelope = false;
  for (int g = 0; g < kSatelliteGroups; ++g) {
    if (history_ == nullptr || hidden_[static_cast<std::size_t>(g)]) continue;
    // trace_ is a buffer reused between calls. Draw fills its keys and values, and its envelope
    // flag, for this span and column count.
    history_->Draw(pane.channel, g, span_.from, span_.to, columns, trace_);
    envelope = envelope || trace_.envelope;
    auto& points = lines[static_cast<std::size_t>(g)];
    points.reserve(static_cast<qsizetype>(trace_.keys.size()));
    for (std::size_t k = 0; k < trace_.keys.size(); ++k) {
      const double v = trace_.values[k];
      points.push_back(QCPGraphData(trace_.keys[k], v));
      // NaN points stay in the line data as gaps, but they and points outside the span are left
      // out of the value range.
      if (std::isnan(v) || trace_.keys[k] < span_.from || trace_.keys[k] > span_.to) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // Bars only where each has room of its own (three pixels and a gap), so
  // that no satellite's bars are drawn over another's.
  std::size_t points = 0;
  for (const auto& line : lines) points += static_cast<std::size_t>(line.size());
  // Each point needs four pixels, across all groups together. For example, 800 columns allow bars
  // for up to 200 points in the pane. Envelope traces never become bars.
  const bool roomy = !envelope && points * 4 <= static_cast<std::size_t>(columns);
  const bool bars = bars_ && roomy;
  // The note shows only when bars were asked for but did not fit in some pane.
  drawnAsLines_ = drawnAsLines_ || (bars_ && !roomy);
  for (int g = 0; g < kSatelliteGroups; ++g) {
    const auto gi = static_cast<std::size_t>(g);
    if (bars) {
      QVector<QCPBarsData> barData;
      for (const QCPGraphData& d : lines[gi]) {
        if (!std::isnan(d.value)) barData.push_back(QCPBarsData(d.key, d.value));
      }
      // NaN points cannot make a bar, so they are left out. The true flag tells QCustomPlot the
      // keys are already sorted.
      pane.bars[gi]->data()->set(barData, true);
      pane.graphs[gi]->data()->clear();
    } else {
      pane.graphs[gi]->data()->set(lines[gi], true);
      pane.bars[gi]->data()->clear();
    }
  }

  // The value axis fits what is shown; words get a tick of their own each.
  const bool words = WordChannel(pane.channel);
  // When no finite value lies in the span, lo stays infinite and the range falls back to 0..1.
  if (!(lo <= hi)) {
    lo = 0;
    hi = 1;
  }
  // Bars grow from zero, so zero is kept in the range.
  if (bars) {
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
  }
  double low = lo;
  double high = hi;
  if (words) {
    // Half a unit beyond the integer extremes keeps the end words off the axis edges. The step
    // keeps about eight ticks or fewer: values 0..20 give -0.5..20.5 and a step of 3, so ticks 0,
    // 3, ..., 18.
    low = std::floor(lo) - 0.5;
    high = std::ceil(hi) + 0.5;
    auto ticker = pane.y()->ticker().dynamicCast<QCPAxisTickerText>();
    ticker->clear();
    const double step = std::max(1.0, std::ceil((high - low) / 8));
    for (double v = std::ceil(low); v <= high; v += step) ticker->addTick(v, ValueText(v, pane.channel));
  } else {
    // The padding is 8% of the spread. Flat values use 5% of their size, at least 1: 50 gives
    // 47.5..52.5, and 0 gives -1..1.
    const double pad = hi > lo ? (hi - lo) * 0.08 : std::max(1.0, std::abs(hi) * 0.05);
    low = lo - pad;
    high = hi + pad;
  }
  pane.y()->setRange(low, high);

  // Limit bands with lines only, cut to the pane's ranges, so that they lie
  // inside it in every format whether or not a clip is honoured.
  for (QCPItemRect* band : pane.bands) plot_->removeItem(band);
  pane.bands.clear();
  const ChannelLimits* limits = limits_ ? limits_->For(pane.channel) : nullptr;
  // Bands are only drawn over lines, and only for channels that have limits.
  if (limits == nullptr || bars) return;
  auto band = [&](std::optional<double> from, std::optional<double> to, const QColor& colour) {
    // A missing end reaches the axis edge, and both ends are cut to the pane's range. A band that
    // ends up empty or reversed is skipped. For example, a red-low band runs from the bottom edge
    // up to redLow.
    const double b = std::max(from.value_or(low), low);
    const double t = std::min(to.value_or(high), high);
    if (!(t > b)) return;
    auto* item = new QCPItemRect(plot_);
    item->setLayer(QStringLiteral("bands"));
    item->setClipAxisRect(pane.rect);
    item->setClipToAxisRect(true);
    for (QCPItemPosition* p : {item->topLeft, item->bottomRight}) p->setAxes(pane.x(), pane.y());
    item->topLeft->setCoords(span_.from, t);
    item->bottomRight->setCoords(span_.to, b);
    item->setPen(Qt::NoPen);
    item->setBrush(colour);
    pane.bands.push_back(item);
  };
  if (limits->redLow) band(std::nullopt, limits->redLow, kRedBand);
  if (limits->yellowLow) band(limits->redLow, limits->yellowLow, kAmberBand);
  if (limits->yellowHigh) band(limits->yellowHigh, limits->redHigh, kAmberBand);
  if (limits->redHigh) band(limits->redHigh, std::nullopt, kRedBand);
}

void GraphsView::UpdateAxis() {
  if (panes_.empty()) return;
  // Both ends of the span are read as UTC dates. When they fall on one day, the ticks show the
  // time only and the date goes into the axis label.
  const QDate from = Utc(span_.from).date();
  const QDate to = Utc(span_.to).date();
  const bool oneDay = from == to;
  ticker_->setDateTimeFormat(oneDay ? QStringLiteral("hh:mm:ss") : QStringLiteral("yyyy-MM-dd\nhh:mm"));
  for (std::size_t i = 0; i < panes_.size(); ++i) {
    // Only the bottom pane shows time tick labels and the axis label, since all panes share one
    // span.
    const bool last = i + 1 == panes_.size();
    panes_[i]->x()->setTickLabels(last);
    panes_[i]->x()->setLabel(last ? (oneDay ? from.toString(Qt::ISODate) + QStringLiteral(" UTC") : QStringLiteral("UTC"))
                                  : QString());
  }
}

QString GraphsView::CursorText(double seconds) const {
  const QDateTime at = Utc(seconds);
  QStringList lines{at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" UTC")};
  for (const auto& pane : panes_) {
    QStringList values;
    // Each shown group gives its nearest record to the cursor time. That record's time drops the
    // date when it falls on the cursor's day.
    for (int g = 0; g < kSatelliteGroups && history_ != nullptr; ++g) {
      if (hidden_[static_cast<std::size_t>(g)]) continue;
      const std::optional<std::size_t> r = history_->Nearest(g, seconds);
      if (!r) continue;
      const QDateTime t = Utc(static_cast<double>(history_->Time(*r)));
      const QString when = t.date() == at.date() ? t.toString(QStringLiteral("hh:mm:ss"))
                                                 : t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
      values << QStringLiteral("%1 %2 (%3)").arg(GroupName(g), ValueText(history_->Value(*r, pane->channel), pane->channel), when);
    }
    lines << ChannelTitle(pane->channel) + QStringLiteral(": ") +
                 (values.isEmpty() ? QStringLiteral("no records") : values.join(QStringLiteral(", ")));
  }
  return lines.join('\n');
}

void GraphsView::PlaceCursor(double seconds) {
  cursor_ = seconds;
  cursorShown_ = true;
  for (auto& pane : panes_) {
    pane->cursor->point1->setCoords(seconds, 0);
    pane->cursor->point2->setCoords(seconds, 1);
    pane->cursor->setVisible(true);
  }
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

bool GraphsView::eventFilter(QObject* watched, QEvent* event) {
  // Only moves with no button held count, so a drag does not move the cursor, and only within the
  // span.
  if (watched == plot_ && event->type() == QEvent::MouseMove && !panes_.empty()) {
    const auto* move = static_cast<QMouseEvent*>(event);
    if (move->buttons() == Qt::NoButton) {
      const double seconds = panes_.front()->x()->pixelToCoord(move->position().x());
      if (seconds >= span_.from && seconds <= span_.to) {
        PlaceCursor(seconds);
        const QString text = CursorText(seconds);
        plot_->setToolTip(text);
        emit CursorMoved(text);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

std::string GraphsView::ShownDataCsv(std::string_view decimalSeparator) const {
  // The catalogue texts are built once, on the first call.
  static const CatalogueTexts texts;
  QVector<int> columns = channels_;
  // The satellite channel is added when it was not chosen, so each line also tells its satellite.
  if (!columns.contains(SatelliteChannel())) columns.push_back(SatelliteChannel());
  std::string out = "UTC;";
  for (int ch : columns) out += texts.captions[static_cast<std::size_t>(ch)] + ";";
  out += "\r\n";
  if (history_ == nullptr) return out;
  for (std::size_t i = 0; i < history_->Size(); ++i) {
    const std::int64_t t = history_->Time(i);
    // Records without a time, outside the span, or of hidden groups are skipped, so the CSV holds
    // what the panes can show.
    if (t == kNoRecordTime || static_cast<double>(t) < span_.from || static_cast<double>(t) > span_.to) continue;
    if (hidden_[static_cast<std::size_t>(history_->Group(i))]) continue;
    out += history_->Stamp(i);
    out += ';';
    for (int ch : columns) {
      AppendTwoDecimals(out, history_->Value(i, ch), decimalSeparator);
      out += ';';
    }
    out += "\r\n";
  }
  return out;
}

Outcome GraphsView::WriteTo(const QString& path, double pngScale) {
  const std::string subject = LocalPath(path);
  auto refuse = [&subject](const std::string& why) { return Outcome::Failed(subject, CannotBeWritten(why)); };
  const QFileInfo target(path);
  // A folder path or a missing parent folder is refused before anything is drawn.
  if (target.isDir()) return refuse("it is a folder");
  if (!target.absoluteDir().exists()) return refuse("the folder does not exist");
  // An immediate replot brings the layout up to date before it is rendered.
  plot_->replot(QCustomPlot::rpImmediateRefresh);
  const QString suffix = target.suffix().toLower();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Every format is drawn into memory first, so a failed render leaves any existing file
  // untouched.
  if (suffix == QStringLiteral("svg") || suffix == QStringLiteral("pdf")) {
    QSvgGenerator svg;
    std::unique_ptr<QPdfWriter> pdf;
    QPaintDevice* device = &svg;
    if (suffix == QStringLiteral("svg")) {
      svg.setOutputDevice(&buffer);
      svg.setSize(plot_->size());
      svg.setViewBox(QRect(QPoint(0, 0), plot_->size()));
      svg.setTitle(title_->text());
    } else {
      pdf = std::make_unique<QPdfWriter>(&buffer);
      pdf->setCreator(QString());
      const QScreen* screen = QGuiApplication::primaryScreen();
      // The screen's logical DPI (96 when there is no screen) pairs with a page in points equal to
      // the plot's pixel size. The window below then maps plot pixels onto the page.
      pdf->setResolution(screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96);
      QPageLayout layout;
      layout.setMode(QPageLayout::FullPageMode);
      layout.setMargins(QMarginsF(0, 0, 0, 0));
      layout.setPageSize(QPageSize(plot_->size(), QPageSize::Point, QString(), QPageSize::ExactMatch));
      pdf->setPageLayout(layout);
      device = pdf.get();
    }
    QCPPainter painter;
    if (!painter.begin(device)) return refuse("the picture could not be drawn");
    // setMode adds one flag per call, so both vector drawing and no caching are in force for the
    // SVG or PDF.
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    if (pdf) painter.setWindow(QRect(QPoint(0, 0), plot_->size()));
    plot_->toPainter(&painter, plot_->width(), plot_->height());
    painter.end();
  } else if (!plot_->toPixmap(0, 0, pngScale).save(&buffer, "PNG")) {
    return refuse("the picture could not be encoded");
  }
  buffer.close();
  // An empty buffer means nothing was drawn, so no file is written.
  if (bytes.isEmpty()) return refuse("the picture could not be drawn");
  Outcome written = WriteFileWhole(LocalPath(path),
                                   std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  // The subject is set to the path as given, overriding whatever WriteFileWhole put there.
  written.subject = subject;
  return written;
}

}  // namespace qb2
