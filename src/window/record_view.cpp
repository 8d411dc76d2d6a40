/*
 * Keeps the record grid, stamp and satellite labels, slider, position box and chart in step with
 * the shared decoding state, which it reads only through a const reference. The slider's value is
 * passed straight on as the index into recordTable: Refresh sets it after a load, and
 * RecordsArrived moves it as live records come in and old ones leave. The chart's panes are held
 * in charted_, whose first channel is selected_; Select, Toggle and Draw keep the grid's selection
 * and checked channels matching them. While receiving, a single-shot timer gathers chart redraws,
 * and CatchUp runs the pending one at once.
 */
#include "window/record_view.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <algorithm>

#include "decoding/open_loop.h"
#include "window/channel_chart.h"
#include "window/grid_layout.h"
#include "window/local_text.h"

namespace qb2 {

RecordView::RecordView(const DecodingState& state, const FormControls& controls)
    : state_(state),
      grid_(*controls.grid),
      stamp_(controls.label1),
      satellite_(controls.label3),
      frame_(controls.frame1),
      chart_(controls.chart),
      bars_(controls.check1),
      position_(controls.text2),
      slider_(controls.hscroll1) {
  // Single-shot at 250 ms. RecordsArrived starts it only when it is idle, so a burst of arrivals
  // gives at most one redraw per quarter second, not one per record.
  liveChart_.setSingleShot(true);
  liveChart_.setInterval(250);
  QObject::connect(&liveChart_, &QTimer::timeout, [this] { DrawSelected(); });
}

void RecordView::ShowRecord(int record) {
  // `record` indexes recordTable directly with no range check, so callers keep it within the
  // slider's range.
  const TelemetryRecord& r = state_.recordTable[record];
  grid_.ShowValues(r, WindowDecimalSeparator());
  // The stamp is taken as Latin-1 bytes with an explicit length, so it needs no terminating zero.
  stamp_->setText(QString::fromLatin1(r.Stamp.data(), static_cast<qsizetype>(r.Stamp.size())));
  const std::string_view satellite = RecordSatelliteCaption(r);
  satellite_->setText(QString::fromLatin1(satellite.data(), static_cast<qsizetype>(satellite.size())));
  chart_->SetShownRow(record);
}

void RecordView::SliderMoved() {
  const int position = slider_->value();
  ShowPosition(position);
  // A value of 0 or less only updates the position box and leaves the grid as it was.
  if (position > 0) ShowRecord(position);
}

void RecordView::ShowPosition(int shown) {
  position_->setText(QStringLiteral("#%1 / %2").arg(shown).arg(state_.recordCount));
}

void RecordView::ShowChartTitle(int channel) { frame_->setTitle(ChannelTitle(channel)); }

void RecordView::Refresh() {
  slider_->setEnabled(true);
  const int count = state_.recordCount;
  // The grid shows the record a load shows and the slider and position box
  // name it; with no record the boxes stay empty as the load left them.
  const int shown = RecordShownAfterLoad(count);
  {
    // Blocking signals keeps these programmatic changes from being reported as slider moves; the
    // record is shown explicitly below.
    const QSignalBlocker quiet(slider_);
    // With no records the range is still 1..1, so the slider rests on 1 while the position box
    // reads "#0 / 0".
    slider_->setRange(1, std::max(1, count));
    if (shown > 0) slider_->setValue(shown);
  }
  if (shown > 0) {
    ShowRecord(shown);
  } else {
    stamp_->clear();
    grid_.ClearStamp();
    satellite_->clear();
    chart_->SetShownRow(0);
  }
  ShowPosition(shown);
  // Each load starts again with the default channel charted alone, which drops any further panes
  // from before.
  Select(kChannelSelectedAtStart);
}

void RecordView::RecordsArrived(int left) {
  // The record the user chose moves down a slot for each record that left.
  const int count = state_.recordCount;
  const int position = slider_->value();
  // The user is following the newest record when the slider stands at the maximum it had before
  // the range grows below.
  const bool following = position >= slider_->maximum();
  // Example: the slider is on 40 and 5 records left the full table, so shown becomes 35 and the
  // same record stays on screen; once that record itself has left, it stops at 1. When following,
  // shown is the new count.
  const int shown = following ? count : std::max(1, position - left);
  {
    const QSignalBlocker quiet(slider_);
    slider_->setRange(1, std::max(1, count));
    slider_->setValue(shown);
  }
  ShowRecord(shown);
  ShowPosition(shown);
  // The timer starts only when idle, so a steady stream of records still redraws every 250 ms and
  // does not put the redraw off forever.
  if (!liveChart_.isActive()) liveChart_.start();
}

void RecordView::CatchUp() {
  // No redraw is pending, so the chart is already current.
  if (!liveChart_.isActive()) return;
  liveChart_.stop();
  DrawSelected();
}

void RecordView::Select(int channel) {
  selected_ = channel;
  charted_ = {channel};
  ShowChartTitle(channel);
  grid_.Select(channel);
  // A channel at or beyond kChannelCount is still titled and selected in the grid, but it is not
  // charted.
  if (channel < kChannelCount) Draw(channel);
}

std::optional<QString> RecordView::Toggle(int channel) {
  std::optional<QString> refused;
  // Before any Select, charted_ is empty and selected_ stands in as the only pane.
  QVector<int> channels = charted_.isEmpty() ? QVector<int>{selected_} : charted_;
  if (channels.contains(channel)) {
    // The last charted channel is never removed, so the chart keeps at least one pane; toggling it
    // changes nothing.
    if (channels.size() > 1) channels.removeAll(channel);
  } else if (channels.size() < kMaxChartPanes) {
    channels << channel;
  } else {
    // The panes stay as they were, and the words go back to the caller for the status line.
    refused = QStringLiteral("At most %1 channels are charted at once; Ctrl+click a charted channel to take it away")
                  .arg(kMaxChartPanes);
  }
  // The first pane's channel stays the selected one, its button the checked one.
  charted_ = channels;
  // channels is never empty here, so front() is defined.
  const int first = channels.front();
  if (first != selected_) {
    selected_ = first;
    ShowChartTitle(first);
  }
  grid_.Select(first);
  grid_.Option(first)->setChecked(true);
  grid_.SetCharted(channels);
  // charted_'s first channel is now `first`, so Draw charts every pane.
  Draw(first);
  return refused;
}

void RecordView::Draw(int channel) {
  chart_->SetValueUnit(grid_.Unit(channel)->text());
  // All panes are charted only when `channel` heads charted_. Any other channel is charted alone,
  // and charted_ is left as it is.
  const QVector<int> channels = !charted_.isEmpty() && charted_.front() == channel ? charted_ : QVector<int>{channel};
  PlotChannels(*chart_, bars_->isChecked(), state_.recordTable, state_.recordCount, channels);
}

}  // namespace qb2
