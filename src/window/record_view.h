// The record view: the grid of one record's values, its stamp and satellite,
// the slider and position box that choose it, and the chart of the selected
// channel (and the further charted ones) over all records.
#pragma once

#include <QString>
#include <QTimer>
#include <QVector>
#include <optional>

#include "decoding/decoding_state.h"
#include "window/form_controls.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollBar;

namespace qb2 {

class ChannelChart;
class ChannelGrid;

class RecordView {
 public:
  // Shows `state` in `controls`; both outlive the view.
  RecordView(const DecodingState& state, const FormControls& controls);

  // The grid, stamp, satellite and chart mark show `record`.
  void ShowRecord(int record);
  // The slider moved: the position box and the grid follow it.
  void SliderMoved();
  // After a load: the record a load shows, the default channel charted.
  void Refresh();
  // Live records arrived, `left` older ones having left the full table: the
  // grid follows the newest record unless the slider was moved off the last
  // one; the chart is redrawn a few times a second.
  void RecordsArrived(int left);
  // Redraws the chart now where live records left it behind.
  void CatchUp();

  // Selects `channel` and charts it alone.
  void Select(int channel);
  // Charts `channel` in a further pane, or takes a charted channel's pane
  // away; the words for the status line where no further pane fits.
  std::optional<QString> Toggle(int channel);
  // Redraws the chart of `channel` (with the further panes where it is the first).
  void Draw(int channel);
  void DrawSelected() { Draw(selected_); }

 private:
  void ShowPosition(int shown);
  void ShowChartTitle(int channel);

  const DecodingState& state_;
  ChannelGrid& grid_;
  QLabel* stamp_;
  QLabel* satellite_;
  QGroupBox* frame_;
  ChannelChart* chart_;
  QCheckBox* bars_;
  QLineEdit* position_;
  QScrollBar* slider_;
  int selected_ = 0;
  QVector<int> charted_;  // the chart's panes; the first is selected_
  QTimer liveChart_;      // while receiving, the chart is redrawn at most a few times a second
};

}  // namespace qb2
