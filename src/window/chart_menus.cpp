/*
 * Gives the chart its context menu and its hover tooltips. BuildMenu adds a save action that
 * re-emits SaveRequested, and a Records/Time choice that calls SetTimeAxis; the menu pops up at
 * the cursor. PointText finds the pane under a point and the record nearest it, and describes that
 * record. eventFilter catches the plot's tooltip events and shows that text, or the chart's own
 * tooltip where there is none.
 */
#include "window/channel_chart.h"

#include "window/chart_parts.h"

#include <QActionGroup>
#include <QMenu>
#include <QToolTip>

namespace qb2 {

using namespace chart_parts;

// The chart's context menu: "Save Chart As..." and the horizontal axis.
void ChannelChart::BuildMenu() {
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("ChartMenu"));
  QAction* save = menu_->addAction(QStringLiteral("Save Chart As..."));
  save->setObjectName(QStringLiteral("SaveChartAs"));
  connect(save, &QAction::triggered, this, &ChannelChart::SaveRequested);
  QMenu* axis = menu_->addMenu(QStringLiteral("Horizontal Axis"));
  axis->setObjectName(QStringLiteral("HorizontalAxis"));
  // The action group lets only one of Records and Time be checked at once.
  auto* axisChoice = new QActionGroup(axis);
  recordsAxis_ = axis->addAction(QStringLiteral("Records"));
  recordsAxis_->setObjectName(QStringLiteral("HorizontalAxisRecords"));
  timeAxisAction_ = axis->addAction(QStringLiteral("Time (UTC)"));
  timeAxisAction_->setObjectName(QStringLiteral("HorizontalAxisTime"));
  for (QAction* a : {recordsAxis_, timeAxisAction_}) {
    a->setCheckable(true);
    axisChoice->addAction(a);
  }
  recordsAxis_->setChecked(true);
  connect(recordsAxis_, &QAction::triggered, this, [this] { SetTimeAxis(false); });
  connect(timeAxisAction_, &QAction::triggered, this, [this] { SetTimeAxis(true); });
  // Without CustomContextMenu the plot emits no customContextMenuRequested, and the menu would
  // never open.
  plot_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(plot_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { menu_->popup(plot_->mapToGlobal(pos)); });
}

QString ChannelChart::PointText(const QPoint& pos) const {
  for (int p = 0; p < PaneCount(); ++p) {
    const Pane& pane = *panes_[static_cast<std::size_t>(p)];
    if (!pane.rect->rect().contains(pos)) continue;
    // Rows are 1-based. A pixel beyond the records maps to a row outside 1..values_.size(), which
    // gives no text.
    const int row = NearestRow(pane.x->pixelToCoord(pos.x()));
    if (row < 1 || row > values_.size()) return {};
    const QLocale locale;
    QString text = QStringLiteral("Record %1").arg(row);
    if (!labels_[row - 1].isEmpty()) text += QStringLiteral("  ") + labels_[row - 1];
    if (const int group = SatelliteGroup(satellites_.value(row - 1)); group != kOtherSatellite) text += QStringLiteral("  ") + GroupName(group);
    // The value is formatted in the user's locale, to 15 significant digits.
    text += QStringLiteral("\n") + locale.toString(ValuesOf(p).value(row - 1), 'g', 15);
    // The first pane shows values_ in the chart's own unit. Further panes take their channel's
    // unit from the catalogue, or none for a negative channel.
    const QString unit = p == 0 ? unit_
                                : (pane.channel >= 0 ? QString::fromLatin1(Texts().units[static_cast<std::size_t>(pane.channel)])
                                                     : QString());
    if (!unit.isEmpty()) text += QStringLiteral(" ") + unit;
    return text;
  }
  return {};
}

// Tooltips guess whether a text is HTML; the labels come from the log file, so
// the text is always escaped and handed over as HTML.
namespace {

QString AsTooltipHtml(const QString& plain) {
  return QStringLiteral("<p style='white-space:pre'>") + plain.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

bool ChannelChart::eventFilter(QObject* watched, QEvent* event) {
  // Returning true stops Qt's default tooltip. An empty PointText falls back to the chart widget's
  // own toolTip().
  if (watched == plot_ && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = PointText(help->pos());
    QToolTip::showText(help->globalPos(), AsTooltipHtml(text.isEmpty() ? toolTip() : text), plot_);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qb2
