/*
 * Builds and fills the chart's stacked panes, each an axis rect under a header, all on one
 * horizontal range. SyncPanes keeps one pane for the first channel plus one per further channel,
 * up to kMaxChartPanes, creating panes with MakePane and removing them with DropPane. BuildPane
 * spreads a pane's values over the satellite groups' bar, line and point series, fits the vertical
 * axis and places the limit bands. The range handler made in MakePane keeps every pane on the same
 * stretch, clipped to the data, and records the user's zoom except during a rebuild.
 */
#include "window/channel_chart.h"

#include "window/chart_parts.h"
#include "analysis/passes.h"

namespace qb2 {

using namespace chart_parts;

ChannelChart::Pane* ChannelChart::MakePane(int index) {
  auto pane = std::make_unique<Pane>();
  QCPLayoutGrid* layout = plot_->plotLayout();
  // Each pane takes two layout rows: its header at 1 + 2*index and, for further panes, its rect
  // just below; e.g. pane 2 uses rows 5 and 6.
  const int headerRow = 1 + 2 * index;
  QFont smallFont = font();
  smallFont.setBold(false);
  smallFont.setPointSizeF(7.5);
  QFont titleFont = smallFont;
  titleFont.setBold(true);

  if (index == 0) {
    pane->rect = plot_->axisRect();
    // The first rect creates the margin group, and every later rect joins it. Their left and right
    // margins then match, so the plot areas line up across panes.
    pane->rect->setMarginGroup(QCP::msLeft | QCP::msRight, new QCPMarginGroup(plot_));
  } else {
    pane->rect = new QCPAxisRect(plot_);
    // Its white background under the bands and grid, as the first rect's.
    pane->rect->setLayer(QStringLiteral("background"));
    layout->addElement(headerRow + 1, 0, pane->rect);
    pane->rect->setMarginGroup(QCP::msLeft | QCP::msRight, panes_.front()->rect->marginGroup(QCP::msLeft));
  }
  pane->header = new QCPLayoutGrid;
  layout->addElement(headerRow, 0, pane->header);
  // The near-zero stretch keeps each header row at its minimum height, so the rects share the
  // height that is left.
  layout->setRowStretchFactor(headerRow, 0.001);
  layout->setRowStretchFactor(headerRow + 1, 1);
  pane->header->setMargins(QMargins(0, 0, 8, 0));
  pane->title = new QCPTextElement(plot_, QString(), titleFont);
  pane->title->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
  pane->title->setMargins(QMargins(6, 1, 0, 0));
  pane->stats = new QCPTextElement(plot_, QString(), smallFont);
  pane->stats->setTextFlags(Qt::AlignRight | Qt::AlignVCenter);
  pane->stats->setMargins(QMargins(0, 1, 0, 0));
  pane->header->addElement(0, 0, pane->title);
  pane->header->addElement(0, 1, pane->stats);

  QCPAxisRect* rect = pane->rect;
  pane->x = rect->axis(QCPAxis::atBottom);
  pane->y = rect->axis(QCPAxis::atLeft);
  for (QCPAxis* axis : {pane->x, pane->y}) axis->setTickLabelFont(smallFont);
  // The ticker follows the axis mode that is current when the pane is made.
  pane->x->setTicker(timeAxis_ ? QSharedPointer<QCPAxisTicker>(timeTicker_) : QSharedPointer<QCPAxisTicker>(ticker_));
  pane->x->grid()->setVisible(false);
  pane->y->grid()->setPen(QPen(QColor(220, 220, 220), 0, Qt::DotLine));
  rect->setAutoMargins(QCP::msLeft | QCP::msBottom);
  rect->setMargins(QMargins(0, 2, 8, 0));
  rect->setBackground(Qt::white);
  // Dragging and wheel zoom act on the horizontal axis only; BuildPane sets the vertical range.
  rect->setRangeDrag(Qt::Horizontal);
  rect->setRangeZoom(Qt::Horizontal);

  // Bands 0 and 3 are red and bands 1 and 2 amber. Their x runs over the whole rect as ratios
  // 0..1, while y is in plot coordinates, so BuildPane only needs to set the two heights.
  for (std::size_t b = 0; b < pane->bands.size(); ++b) {
    auto* band = new QCPItemRect(plot_);
    band->setLayer(QStringLiteral("bands"));
    band->setClipAxisRect(rect);
    band->setPen(Qt::NoPen);
    band->setBrush(b == 0 || b == 3 ? kRedBand : kAmberBand);
    for (QCPItemPosition* corner : {band->topLeft, band->bottomRight}) {
      corner->setAxes(pane->x, pane->y);
      corner->setAxisRect(rect);
      corner->setTypeX(QCPItemPosition::ptAxisRectRatio);
      corner->setTypeY(QCPItemPosition::ptPlotCoords);
    }
    band->topLeft->setCoords(0, 0);
    band->bottomRight->setCoords(1, 0);
    band->setVisible(false);
    pane->bands[b] = band;
  }

  // The shown record's mark: a see-through band over its bar or point.
  pane->marker = new QCPItemRect(plot_);
  pane->marker->setLayer(QStringLiteral("overlay"));
  pane->marker->setClipAxisRect(rect);
  pane->marker->setPen(QPen(QColor(213, 94, 0), 1));
  pane->marker->setBrush(QColor(213, 94, 0, 70));
  // The marker's y is a ratio of the rect, so it covers the full height whatever the value range;
  // its x stays in plot coordinates, for the record's key.
  for (QCPItemPosition* corner : {pane->marker->topLeft, pane->marker->bottomRight}) {
    corner->setAxes(pane->x, pane->y);
    corner->setAxisRect(rect);
    corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
  }
  pane->marker->setVisible(false);

  // Lines first, so that every point is drawn over the lines.
  for (int g = 0; g < kGroups; ++g) {
    const auto i = static_cast<std::size_t>(g);
    pane->lines[i] = plot_->addGraph(pane->x, pane->y);
    pane->lines[i]->setAntialiased(true);
    // Every series starts outside the legend; UpdateLegend adds back only the present groups' bars
    // or points.
    pane->lines[i]->removeFromLegend();
  }
  for (int g = 0; g < kGroups; ++g) {
    const auto i = static_cast<std::size_t>(g);
    pane->bars[i] = new QCPBars(pane->x, pane->y);
    pane->bars[i]->setWidth(0.8);
    pane->bars[i]->setAntialiased(false);
    pane->bars[i]->setName(GroupName(g));
    pane->bars[i]->removeFromLegend();
    pane->points[i] = plot_->addGraph(pane->x, pane->y);
    pane->points[i]->setLineStyle(QCPGraph::lsNone);
    pane->points[i]->setName(GroupName(g));
    pane->points[i]->removeFromLegend();
  }

  // Every pane shows the same stretch of the horizontal axis, kept on the data.
  connect(pane->x, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this](const QCPRange& range) {
    // syncing_ stops re-entry: the setRange calls below fire rangeChanged on the other panes'
    // axes.
    if (syncing_) return;
    const QCPRange full = FullRange();
    QCPRange bounded = range;
    // A range reaching past the data is clipped to it. If less than one unit would remain, the
    // whole range is used; e.g. a view of 120..130 over data 0..100 clips to 120..100, size -20,
    // so 0..100.
    if (range.lower < full.lower || range.upper > full.upper) {
      bounded = QCPRange(std::max(full.lower, range.lower), std::min(full.upper, range.upper));
      if (bounded.size() < 1) bounded = full;
    }
    // The zoom is kept through every rebuild until it is reset.
    if (!rebuilding_) {
      zoomed_ = bounded != full;
      zoomLower_ = bounded.lower;
      zoomUpper_ = bounded.upper;
    }
    syncing_ = true;
    for (const auto& p : panes_) {
      if (p->x->range() != bounded) p->x->setRange(bounded);
    }
    syncing_ = false;
    UpdateTicker();
  });

  panes_.push_back(std::move(pane));
  return panes_.back().get();
}

// The pane's plottables and items are taken from the plot, then its header and rect from the
// layout. simplify then removes the empty rows this leaves.
void ChannelChart::DropPane(Pane& pane) {
  for (std::size_t g = 0; g < kGroups; ++g) {
    plot_->removePlottable(pane.bars[g]);
    plot_->removePlottable(pane.lines[g]);
    plot_->removePlottable(pane.points[g]);
  }
  for (QCPItemRect* band : pane.bands) plot_->removeItem(band);
  plot_->removeItem(pane.marker);
  plot_->plotLayout()->remove(pane.header);
  plot_->plotLayout()->remove(pane.rect);
  plot_->plotLayout()->simplify();
}

void ChannelChart::SyncPanes() {
  // One pane for the first channel plus one per further channel, capped so the total is at most
  // kMaxChartPanes.
  const int wanted = 1 + std::min<int>(kMaxChartPanes - 1, static_cast<int>(further_.size()));
  while (PaneCount() > wanted) {
    DropPane(*panes_.back());
    panes_.pop_back();
  }
  while (PaneCount() < wanted) {
    Pane* added = MakePane(PaneCount());
    // A new pane starts on the first pane's current view.
    added->x->setRange(panes_.front()->x->range());
  }
  for (int p = 0; p < PaneCount(); ++p) {
    Pane& pane = *panes_[static_cast<std::size_t>(p)];
    pane.channel = p == 0 ? firstChannel_ : further_[p - 1].channel;
    // Only the last pane shows x tick labels and keeps an automatic bottom margin for them; the
    // others keep bare ticks and a 2-pixel gap below.
    const bool last = p + 1 == PaneCount();
    pane.x->setTickLabels(last);
    pane.x->setTicks(true);
    pane.rect->setMargins(QMargins(0, 2, 8, last ? 0 : 2));
    pane.rect->setAutoMargins(last ? QCP::msLeft | QCP::msBottom : QCP::msLeft);
  }
}


void ChannelChart::BuildPane(Pane& pane, const QVector<double>& values) {
  const int n = static_cast<int>(values_.size());
  const bool bars = chartType_ == kBar2d && !barsAsLines_;
  // Each shown row goes to its satellite's series, in key order.
  std::array<QVector<double>, kGroups> keys;
  std::array<QVector<double>, kGroups> groupValues;
  std::array<QVector<double>, kGroups> lineKeys;
  std::array<QVector<double>, kGroups> lineValues;
  double lo = 0;
  double hi = 0;
  bool any = false;
  auto take = [&](int i) {
    if (!RowShown(i)) return;
    const auto g = static_cast<std::size_t>(SatelliteGroup(satellites_.value(i)));
    // On the time axis the key is the record's time; otherwise it is the 1-based row, e.g. index 4
    // at key 5.
    const double key = timeAxis_ ? times_[i] : i + 1;
    const double v = values.value(i);
    if (!bars) {
      // A pass does not join the next one hours later.
      if (timeAxis_ && !lineKeys[g].isEmpty() && !WithinOnePass(lineKeys[g].back(), key)) {
        // A NaN point halfway between two passes makes QCPGraph leave a gap in the line; e.g. keys
        // 100 and 10100 get a NaN at 5100.
        lineKeys[g].push_back((key + lineKeys[g].back()) / 2);
        lineValues[g].push_back(kNoTime);
      }
      lineKeys[g].push_back(key);
      lineValues[g].push_back(v);
    }
    keys[g].push_back(key);
    groupValues[g].push_back(v);
    // lo and hi cover every shown value; any marks that at least one was taken, for the axis fit
    // below.
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  };
  if (timeAxis_) {
    // timeOrder_ visits rows by time, so each series' keys rise, as setData with alreadySorted
    // true expects.
    for (int i : timeOrder_) take(i);
  } else {
    for (int i = 0; i < n; ++i) take(i);
  }

  // Twentieths of a point to pixels at 96 dots per inch; thinner than a pixel
  // draws a hairline.
  const double penPixels = seriesWidth_ / 20.0 * 96.0 / 72.0;
  for (std::size_t g = 0; g < kGroups; ++g) {
    const QColor colour = hidden_[g] ? kHiddenGrey : kGroupColours[g];
    pane.bars[g]->setVisible(bars);
    pane.points[g]->setVisible(!bars);
    pane.lines[g]->setVisible(!bars);
    pane.bars[g]->setBrush(colour);
    // On screen each point is a ready-drawn disc: thousands of drawn ellipses
    // cost most of a frame. Files written as vectors get true discs.
    pane.points[g]->setScatterStyle(vectorOutput_ ? QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 5)
                                                  : QCPScatterStyle(DiscPixmap(colour)));
    if (bars) {
      // Below one pixel the outline gets pen width 0, a cosmetic hairline.
      pane.bars[g]->setPen(QPen(colour.darker(130), penPixels < 1 ? 0 : penPixels));
      if (timeAxis_) {
        // On time keys a bar is 3 pixels wide at any zoom; on rows it is 0.8 of a row, which
        // leaves a gap between neighbours.
        pane.bars[g]->setWidthType(QCPBars::wtAbsolute);
        pane.bars[g]->setWidth(3);
      } else {
        pane.bars[g]->setWidthType(QCPBars::wtPlotCoords);
        pane.bars[g]->setWidth(0.8);
      }
      pane.bars[g]->setData(keys[g], groupValues[g], true);
      // The unused series are emptied, so a switch between bars and lines leaves no stale data
      // drawn.
      pane.points[g]->data()->clear();
      pane.lines[g]->data()->clear();
    } else {
      // Bevelled joins: round ones are curves at every point.
      pane.lines[g]->setPen(QPen(colour, std::max(1.0, penPixels), Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
      pane.lines[g]->setData(lineKeys[g], lineValues[g], true);
      pane.points[g]->setData(keys[g], groupValues[g], true);
      pane.bars[g]->data()->clear();
    }
  }

  // Bars stand on zero; a line's axis is fitted to the values, with a band
  // around a constant one.
  QCPRange valueRange;
  // With bars or no data the range starts at zero or below and reaches at least 1. For example,
  // values 2..10 give pad 0.8 and 0..10.8; values -5..10 give pad 1.2 and -6.2..11.2; no data
  // gives 0..1.08.
  if (bars || !any) {
    const double low = std::min(0.0, lo);
    const double high = std::max(1.0, hi);
    const double pad = (high - low) * 0.08;
    valueRange = QCPRange(low < 0 ? low - pad : 0, high + pad);
  } else {
    // Lines get 8% margins around their values. A constant value v gets ±2% of |v|, or ±0.5 at
    // zero; e.g. a constant 50 gives 49..51.
    const double pad = hi > lo ? (hi - lo) * 0.08 : (lo != 0 ? std::abs(lo) * 0.02 : 0.5);
    valueRange = QCPRange(lo - pad, hi + pad);
  }
  pane.y->setRange(valueRange);

  // Limit bands with a line only, cut to the pane, so that they lie inside it
  // in every format whether or not a clip is honoured.
  const ChannelLimits* limits = limits_ && !bars ? limits_->For(pane.channel) : nullptr;
  const double below = valueRange.lower;
  const double above = valueRange.upper;
  // place clips a band to the axis range and hides it when nothing is left. For example, a red
  // high limit of 80 with the axis ending at 60 gives top 60, bottom 80, hidden.
  auto place = [](QCPItemRect* band, std::optional<double> from, std::optional<double> to, double low, double high) {
    const double top = to ? std::min(*to, high) : high;
    const double bottom = from ? std::max(*from, low) : low;
    band->setVisible(top > bottom);
    band->topLeft->setCoords(0, top);
    band->bottomRight->setCoords(1, bottom);
  };
  if (limits == nullptr) {
    for (QCPItemRect* band : pane.bands) band->setVisible(false);
  } else {
    // The low amber band runs from the red low limit, or the axis bottom if there is none, up to
    // the yellow low limit; the high amber band mirrors it.
    const auto lowEdge = limits->yellowLow ? limits->yellowLow : limits->redLow;
    const auto highEdge = limits->yellowHigh ? limits->yellowHigh : limits->redHigh;
    place(pane.bands[0], std::nullopt, limits->redLow, below, above);
    if (limits->yellowLow) {
      place(pane.bands[1], limits->redLow, lowEdge, below, above);
    } else {
      pane.bands[1]->setVisible(false);
    }
    if (limits->yellowHigh) {
      place(pane.bands[2], highEdge, limits->redHigh, below, above);
    } else {
      pane.bands[2]->setVisible(false);
    }
    if (limits->redHigh) {
      place(pane.bands[3], limits->redHigh, std::nullopt, below, above);
    } else {
      pane.bands[3]->setVisible(false);
    }
    // Band 0 placed with no red low limit would span the whole pane, so it is hidden afterwards.
    if (!limits->redLow) pane.bands[0]->setVisible(false);
  }
  // A pane with a negative channel gets an empty title.
  pane.title->setText(pane.channel >= 0 ? ChannelTitle(pane.channel) : QString());
}

}  // namespace qb2
