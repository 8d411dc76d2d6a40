#include "window/channel_chart.h"

#include "window/chart_parts.h"

namespace qb2 {

using namespace chart_parts;

// A small legend of the satellites present, in one row above the plot,
// beside the note on records the time axis leaves out. A click on a
// satellite in it hides or shows its records.
void ChannelChart::BuildLegend(const QFont& smallFont) {
  plot_->legend->setFont(smallFont);
  plot_->legend->setFillOrder(QCPLegend::foColumnsFirst);
  plot_->legend->setBrush(Qt::NoBrush);
  plot_->legend->setBorderPen(Qt::NoPen);
  plot_->legend->setTextColor(Qt::black);
  plot_->legend->setIconSize(10, 8);
  plot_->legend->setRowSpacing(0);
  plot_->legend->setColumnSpacing(10);
  // Room below the names, so that their lower edge is never cut off.
  plot_->legend->setMargins(QMargins(0, 1, 0, 3));
  auto* legendRow = new QCPLayoutGrid;
  plot_->plotLayout()->insertRow(0);
  plot_->plotLayout()->addElement(0, 0, legendRow);
  plot_->plotLayout()->setRowStretchFactor(0, 0.001);
  plot_->plotLayout()->setRowSpacing(0);
  legendRow->setMargins(QMargins(0, 0, 8, 0));
  note_ = new QCPTextElement(plot_, QString(), smallFont);
  note_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
  note_->setTextColor(QColor(90, 90, 90));
  note_->setMargins(QMargins(6, 0, 0, 0));
  legendRow->addElement(0, 0, note_);
  legendRow->addElement(0, 1, plot_->legend);
  legendRow->setColumnStretchFactor(1, 0.001);
  plot_->legend->setVisible(true);
  // A click on a satellite in the legend hides or shows its records.
  connect(plot_, &QCustomPlot::legendClick, this, [this](QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent* e) {
    auto* entry = qobject_cast<QCPPlottableLegendItem*>(item);
    if (entry == nullptr || e->button() != Qt::LeftButton) return;
    const Pane& first = *panes_.front();
    for (std::size_t g = 0; g < kGroups; ++g) {
      if (entry->plottable() == first.bars[g] || entry->plottable() == first.points[g]) {
        SetSatelliteShown(static_cast<int>(g), hidden_[g]);
        return;
      }
    }
  });
}

// The legend names the satellites present in the first pane, hidden ones greyed.
void ChannelChart::UpdateLegend() {
  plot_->legend->clearItems();
  const bool bars = chartType_ == kBar2d && !barsAsLines_;
  std::array<bool, kGroups> present{};
  for (int i = 0; i < static_cast<int>(values_.size()); ++i) present[static_cast<std::size_t>(SatelliteGroup(satellites_.value(i)))] = true;
  const Pane& first = *panes_.front();
  for (std::size_t g = 0; g < kGroups; ++g) {
    if (!present[g]) continue;
    QCPAbstractPlottable* entry = bars ? static_cast<QCPAbstractPlottable*>(first.bars[g]) : first.points[g];
    entry->addToLegend();
    if (hidden_[g]) plot_->legend->itemWithPlottable(entry)->setTextColor(kHiddenText);
  }
}

void ChannelChart::SetSatelliteShown(int group, bool shown) {
  if (group < 0 || group >= kGroups) return;
  hidden_[static_cast<std::size_t>(group)] = !shown;
  // The view stays where the user zoomed it.
  const QCPRange range = panes_.front()->x->range();
  Rebuild();
  panes_.front()->x->setRange(range);
  plot_->replot(QCustomPlot::rpImmediateRefresh);
}

}  // namespace qb2
