// The floor of qb2view --chart as a whole process: the libraries the chart
// needs loaded, and an application started on Qt's offscreen platform and
// ended, drawing nothing.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>

#include "qcustomplot.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A chart measures text: the font database is set up for it.
  const QFontMetrics metrics{QFont()};
  return metrics.height() > 0 && QCP::iRangeDrag != 0 ? 0 : 1;
}
