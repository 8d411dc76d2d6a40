// While an Open loads, the client area's controls take no click that would
// start a command (a screenshot, a chart saved) on a table still loading: a
// see-through cover over the area catches the mouse, with the Cancel button
// standing above it. Keys go on as they did; the window takes Esc.
#pragma once

#include <QWidget>

namespace qb2 {

class LoadInputGuard : public QWidget {
 public:
  // Covers `area`, hidden until Cover().
  explicit LoadInputGuard(QWidget* area);

  // Covers the area, keeping `above` (the Cancel button) clickable.
  void Cover(QWidget* above);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace qb2
