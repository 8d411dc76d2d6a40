#include "window/chart_file.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QScreen>
#include <QSvgGenerator>
#include <array>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "export/file_writer.h"
#include "window/local_text.h"
#include "window/opaque_png.h"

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

// A chart has few colours. Where they fit a palette the PNG is written with
// it: the same pixels, in a third of the time and a smaller file. Colours are
// looked up in a small hash table; runs of one colour, most of a chart, cost
// one comparison a pixel.
QImage WithPaletteWhereExact(const QImage& picture) {
  if (picture.format() != QImage::Format_RGB32) return picture;
  constexpr int kSlots = 1024;  // four times the palette: short probes
  std::array<QRgb, kSlots> colourAt{};
  std::array<int, kSlots> indexAt;
  indexAt.fill(-1);
  QList<QRgb> palette;
  QImage indexed(picture.size(), QImage::Format_Indexed8);
  QRgb last = 0;
  uchar lastIndex = 0;
  bool started = false;
  for (int y = 0; y < picture.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    uchar* out = indexed.scanLine(y);
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb colour = in[x];
      if (!started || colour != last) {
        std::size_t slot = (colour * 2654435761U) >> 22;
        while (indexAt[slot] >= 0 && colourAt[slot] != colour) slot = (slot + 1) % kSlots;
        if (indexAt[slot] < 0) {
          if (palette.size() == 256) return picture;
          colourAt[slot] = colour;
          indexAt[slot] = static_cast<int>(palette.size());
          palette.push_back(colour);
        }
        last = colour;
        lastIndex = static_cast<uchar>(indexAt[slot]);
        started = true;
      }
      out[x] = lastIndex;
    }
  }
  indexed.setColorTable(palette);
  indexed.setDotsPerMeterX(picture.dotsPerMeterX());
  indexed.setDotsPerMeterY(picture.dotsPerMeterY());
  indexed.setOffset(picture.offset());
  for (const QString& key : picture.textKeys()) indexed.setText(key, picture.text(key));
  if (picture.colorSpace().isValid()) indexed.setColorSpace(picture.colorSpace());
  return indexed;
}

// The picture toPixmap(0, 0, 1) draws, drawn into memory of its own. The
// first touch of each fresh page of memory costs more than drawing on it;
// where the system gives huge pages, a chart's picture takes one or two of
// them instead of hundreds of small ones. A null image where the pixmap would
// not be RGB32 (as on every raster screen of true colour) or no memory is had:
// toPixmap draws it then.
QImage DrawnPicture(QCustomPlot& plot) {
  if (QPixmap(1, 1).toImage().format() != QImage::Format_RGB32 || plot.width() <= 0 || plot.height() <= 0) return {};
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const auto bytesPerLine = static_cast<std::size_t>(plot.width()) * 4;
  const std::size_t size = bytesPerLine * static_cast<std::size_t>(plot.height());
  const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (memory == nullptr) return {};
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  QImage picture(static_cast<uchar*>(memory), plot.width(), plot.height(), static_cast<qsizetype>(bytesPerLine),
                 QImage::Format_RGB32, [](void* bytes) { std::free(bytes); }, memory);
  // toPainter lays the plot's opaque background over the whole picture, as
  // toPixmap fills its pixmap with it, then draws the plot as toPixmap does.
  QCPPainter painter;
  if (!painter.begin(&picture)) return {};
  plot.toPainter(&painter, plot.width(), plot.height());
  painter.end();
  return picture;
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
  } else {
    QImage drawn = pngScale == 1.0 ? DrawnPicture(plot) : QImage();
    if (drawn.isNull()) drawn = plot.toPixmap(0, 0, pngScale).toImage();
    const QImage picture = WithPaletteWhereExact(drawn);
    // Qt's writer spends most of its time choosing each row's filter; the
    // same file is made here in a fraction of it, where it covers the picture.
    if (std::optional<QByteArray> png = EncodeOpaquePng(picture)) {
      buffer.close();
      bytes = std::move(*png);
    } else if (!picture.save(&buffer, "PNG")) {
      return refuse("the picture could not be encoded");
    }
  }
  buffer.close();
  if (bytes.isEmpty()) return refuse("the picture could not be drawn");
  Outcome written = WriteFileWhole(subject, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  written.subject = subject;
  return written;
}

}  // namespace qb2
