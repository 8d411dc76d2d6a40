// What the tests read of a chart: what it draws, found through the plot it
// shows (its panes, header texts, legend, drawn keys and tooltips).
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

#include "window/channel_chart.h"

namespace qb2::test {

inline QCustomPlot* PlotOf(ChannelChart& chart) { return chart.findChild<QCustomPlot*>(); }

inline int PaneCount(ChannelChart& chart) { return PlotOf(chart)->axisRectCount(); }

// The panes' axis rects, top to bottom.
inline QCPAxisRect* PaneRect(ChannelChart& chart, int pane) { return PlotOf(chart)->axisRect(pane); }

// The text in `column` of the layout grid at `row` of the plot's layout (the
// legend's row first, then each pane's header above its axis rect).
inline QString LayoutText(ChannelChart& chart, int row, int column) {
  auto* grid = qobject_cast<QCPLayoutGrid*>(PlotOf(chart)->plotLayout()->element(row, 0));
  auto* text = grid != nullptr ? qobject_cast<QCPTextElement*>(grid->element(0, column)) : nullptr;
  return text != nullptr ? text->text() : QString();
}
inline QString PaneTitle(ChannelChart& chart, int pane) { return LayoutText(chart, 1 + 2 * pane, 0); }
inline QString StatisticsLine(ChannelChart& chart, int pane) { return LayoutText(chart, 1 + 2 * pane, 1); }
// The note beside the legend on records the time axis leaves out.
inline QString TimeNote(ChannelChart& chart) { return LayoutText(chart, 0, 0); }

// The keys of the bars or points drawn in the first pane, ascending, once the
// chart has taken every operation asked of it.
inline QVector<double> DrawnKeys(ChannelChart& chart) {
  chart.RefreshNow();
  QCustomPlot* plot = PlotOf(chart);
  QVector<double> keys;
  for (int i = 0; i < plot->plottableCount(); ++i) {
    QCPAbstractPlottable* plottable = plot->plottable(i);
    if (plottable->keyAxis() != plot->xAxis || !plottable->visible()) continue;
    if (auto* bars = qobject_cast<QCPBars*>(plottable)) {
      for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it) keys << it->key;
    } else if (auto* graph = qobject_cast<QCPGraph*>(plottable); graph != nullptr && graph->lineStyle() == QCPGraph::lsNone) {
      for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) keys << it->key;
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}
// The rows drawn (every row, where no satellite is hidden).
inline int RowCount(ChannelChart& chart) { return static_cast<int>(DrawnKeys(chart).size()); }

// The rows whose tick carries a label, as last drawn.
inline QVector<double> LabelledRows(ChannelChart& chart) { return PlotOf(chart)->xAxis->tickVector(); }

// Whether the legend's entry `item` is greyed (its satellite hidden).
inline bool LegendEntryGreyed(ChannelChart& chart, int item) {
  return PlotOf(chart)->legend->item(item)->textColor() != QColor(Qt::black);
}

// Whether the chart's menu has the time axis chosen.
inline bool TimeAxisChosen(ChannelChart& chart) {
  return chart.findChild<QAction*>(QStringLiteral("HorizontalAxisTime"))->isChecked();
}

// The tooltip the plot shows for the mouse resting at `pos`.
inline QString TooltipAt(ChannelChart& chart, QPoint pos) {
  QCustomPlot* plot = PlotOf(chart);
  QHelpEvent help(QEvent::ToolTip, pos, plot->mapToGlobal(pos));
  QCoreApplication::sendEvent(plot, &help);
  const QString text = QToolTip::text();
  QToolTip::hideText();
  return text;
}

// A chart on screen (offscreen platform) at the window's chart size.
struct ShownChart {
  ChannelChart chart;
  ShownChart() {
    chart.resize(721, 281);
    chart.show();
  }
  QImage Picture() {
    chart.RefreshNow();
    return PlotOf(chart)->toPixmap(PlotOf(chart)->width(), PlotOf(chart)->height()).toImage();
  }
  // The pixel of (key, value) in `pane`.
  QPoint At(double key, double value, int pane = 0) {
    QCPAxisRect* rect = PaneRect(chart, pane);
    return QPoint(static_cast<int>(std::lround(rect->axis(QCPAxis::atBottom)->coordToPixel(key))),
                  static_cast<int>(std::lround(rect->axis(QCPAxis::atLeft)->coordToPixel(value))));
  }
  QCPRange Range(int pane = 0) { return PaneRect(chart, pane)->axis(QCPAxis::atBottom)->range(); }
  // A zoom by hand, as the wheel or a drag makes it.
  void Zoom(double lower, double upper) { PaneRect(chart, 0)->axis(QCPAxis::atBottom)->setRange(lower, upper); }
};

}  // namespace qb2::test
