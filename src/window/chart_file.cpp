#include "window/chart_file.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QScreen>
#include <QSvgGenerator>

#include "export/file_writer.h"
#include "window/local_text.h"

namespace qb2 {
namespace {

QString Suffix(const QString& path) { return QFileInfo(path).suffix().toLower(); }

bool DrawSvg(QCustomPlot& plot, QBuffer& buffer, const QString& title) {
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  generator.setSize(plot.size());
  generator.setViewBox(QRect(QPoint(0, 0), plot.size()));
  generator.setTitle(title);
  QCPPainter painter;
  if (!painter.begin(&generator)) return false;
  painter.setMode(QCPPainter::pmVectorized);
  painter.setMode(QCPPainter::pmNoCaching);
  plot.toPainter(&painter, plot.width(), plot.height());
  painter.end();
  return true;
}

// One page the size of the chart, drawn at the screen's resolution as
// QCustomPlot's own PDF export draws it.
bool DrawPdf(QCustomPlot& plot, QBuffer& buffer) {
  QPdfWriter pdf(&buffer);
  pdf.setCreator(QString());
  pdf.setTitle(QString());
  const QScreen* screen = QGuiApplication::primaryScreen();
  pdf.setResolution(screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96);
  QPageLayout layout;
  layout.setMode(QPageLayout::FullPageMode);
  layout.setOrientation(QPageLayout::Portrait);
  layout.setMargins(QMarginsF(0, 0, 0, 0));
  layout.setPageSize(QPageSize(plot.size(), QPageSize::Point, QString(), QPageSize::ExactMatch));
  pdf.setPageLayout(layout);
  QCPPainter painter;
  if (!painter.begin(&pdf)) return false;
  painter.setMode(QCPPainter::pmVectorized);
  painter.setMode(QCPPainter::pmNoCaching);
  painter.setWindow(QRect(QPoint(0, 0), plot.size()));
  plot.toPainter(&painter, plot.width(), plot.height());
  painter.end();
  return true;
}

}  // namespace

bool IsVectorChartPath(const QString& path) {
  const QString suffix = Suffix(path);
  return suffix == QStringLiteral("svg") || suffix == QStringLiteral("pdf");
}

Outcome WriteChartFile(QCustomPlot& plot, const QString& path, double pngScale, const QString& title) {
  const std::string subject = LocalPath(path);
  auto refuse = [&subject](const char* why) { return Outcome::Failed(subject, CannotBeWritten(why)); };
  const QFileInfo target(path);
  if (target.isDir()) return refuse("it is a folder");
  if (!target.absoluteDir().exists()) return refuse("the folder does not exist");
  // The picture is made in memory and written as every file of the program
  // is: whole or not at all, a device or a link to one written in place.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const QString suffix = Suffix(path);
  if (suffix == QStringLiteral("svg")) {
    if (!DrawSvg(plot, buffer, title)) return refuse("the picture could not be drawn");
  } else if (suffix == QStringLiteral("pdf")) {
    if (!DrawPdf(plot, buffer)) return refuse("the PDF could not be written");
  } else if (!plot.toPixmap(0, 0, pngScale).save(&buffer, "PNG")) {
    return refuse("the picture could not be encoded");
  }
  buffer.close();
  if (bytes.isEmpty()) return refuse("the picture could not be drawn");
  Outcome written = WriteFileWhole(subject, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  written.subject = subject;
  return written;
}

}  // namespace qb2
