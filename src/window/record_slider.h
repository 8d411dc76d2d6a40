// The record slider: a scroll bar whose keys move through the records and
// which shows when it has the keyboard.
#pragma once

#include <QScrollBar>

namespace qb2 {

// Left/Right one record, Page Up/Down ten back/on, Home/End the first/last,
// whatever the toolkit's scroll-bar defaults; a frame in the selection colour
// while it has the focus.
class RecordSlider : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qb2
