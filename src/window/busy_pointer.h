// The hourglass over the application while a load runs. One guard owns one
// override cursor, so the pointer is restored exactly once on every path.
#pragma once

#include <QApplication>
#include <QCursor>

namespace qb2 {

class BusyPointer {
 public:
  BusyPointer() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~BusyPointer() { QApplication::restoreOverrideCursor(); }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;
};

}  // namespace qb2
