/*
 * A transparent child of the area, hidden until Cover, which catches mouse input while an Open
 * loads. Cover sizes it to the whole parent and raises it over every sibling, then raises the
 * Cancel button above it. Its handlers accept every press, release, double click, wheel turn and
 * context-menu request, so none reaches the controls beneath.
 */
#include "window/load_input_guard.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace qb2 {

LoadInputGuard::LoadInputGuard(QWidget* area) : QWidget(area) {
  setObjectName(QStringLiteral("LoadInputGuard"));
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
}

void LoadInputGuard::Cover(QWidget* above) {
  // The parent's rectangle is read at each Cover, so an area resized since the last load is
  // covered fully.
  setGeometry(parentWidget()->rect());
  show();
  raise();
  if (above != nullptr) above->raise();
}

void LoadInputGuard::mousePressEvent(QMouseEvent* event) { event->accept(); }
void LoadInputGuard::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void LoadInputGuard::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void LoadInputGuard::wheelEvent(QWheelEvent* event) { event->accept(); }
void LoadInputGuard::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace qb2
