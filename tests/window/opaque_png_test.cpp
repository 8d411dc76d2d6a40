/*
 * Tests `EncodeOpaquePng` against Qt's own PNG writer. For opaque RGB32 pictures of several shapes
 * it must give exactly the bytes Qt writes. For pictures with alpha, a palette, text, a colour
 * space, an offset, or a 60×60 crop it must give nothing and leave them to Qt. `Drawing` and
 * `Noise` build the inputs, and `QtPng` gives the expected bytes.
 */
#include "window/opaque_png.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QPainter>
#include <QRandomGenerator>
#include <functional>

namespace qb2 {
namespace {

// Writes `picture` through Qt's PNG writer into memory. A failed save fails the test but still
// returns whatever bytes were written.
QByteArray QtPng(const QImage& picture) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(picture.save(&buffer, "PNG"));
  return bytes;
}

// A chart's kind of picture: flat areas, thin lines, antialiased lines and text.
QImage Drawing(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(QColor(240, 240, 240));
  QPainter painter(&picture);
  painter.fillRect(QRect(30, 10, width - 40, height - 30), Qt::white);
  for (int x = 30; x < width - 10; x += 3) painter.fillRect(QRect(x, height / 2 - x % 37, 2, x % 37 + 5), QColor(0, 114, 178));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(230, 159, 0), 1.5));
  for (int x = 30; x + 7 < width - 10; x += 7) painter.drawLine(QPointF(x, 40 + x % 23), QPointF(x + 7, 40 + (x + 7) % 29));
  painter.setPen(Qt::black);
  painter.drawText(QRect(0, 0, width, height), Qt::AlignCenter, QStringLiteral("3.25 V, 12:40:06"));
  return picture;
}

QImage Noise(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  // The fixed seed gives the same noise on every run, so a mismatch repeats.
  QRandomGenerator random(7);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    // Smooth and rough stretches, so that every filter wins some rows.
    for (int x = 0; x < width; ++x) {
      // Rows with y % 5 of 0 or 1 are smooth ramps and the rest are random. For example, y = 7 is
      // random. OR-ing in 0xff000000 keeps alpha at 255, so the picture stays opaque.
      row[x] = y % 5 < 2 ? qRgb(x + y, 2 * x, y) : random.generate() | 0xff000000U;
    }
  }
  return picture;
}

TEST(OpaquePng, SameBytesAsQt) {
  struct Case {
    const char* name;
    QImage picture;
  } cases[] = {
      {"chart", Drawing(1200, 600)},
      {"small chart", Drawing(200, 150)},
      {"noise", Noise(333, 120)},
      {"narrow", Noise(7, 3000)},  // rows shorter than a block of bytes
      {"flat", QImage(640, 480, QImage::Format_RGB32)},
  };
  // A new QImage holds uninitialised pixels, so the flat case is filled here with one colour.
  cases[4].picture.fill(QColor(12, 200, 77));
  cases[2].picture.setDotsPerMeterX(0);  // no pHYs
  cases[2].picture.setDotsPerMeterY(0);
  for (const Case& c : cases) {
    const std::optional<QByteArray> png = EncodeOpaquePng(c.picture);
    ASSERT_TRUE(png.has_value()) << c.name;
    // The comparison is byte for byte, so chunk order, filters and compression must all match
    // Qt's.
    EXPECT_EQ(*png, QtPng(c.picture)) << c.name;
  }
}

TEST(OpaquePng, LeavesOtherPicturesToQt) {
  const QImage plain = Drawing(300, 200);
  struct Case {
    const char* name;
    // Each case builds its own copy of `plain`, so setting text, a colour space or an offset never
    // changes the others.
    std::function<QImage()> picture;
  } cases[] = {
      {"alpha", [&] { return plain.convertToFormat(QImage::Format_ARGB32); }},
      {"palette", [&] { return plain.convertToFormat(QImage::Format_Indexed8); }},
      {"text", [&] {
         QImage p = plain;
         p.setText(QStringLiteral("Title"), QStringLiteral("chart"));
         return p;
       }},
      {"colour space", [&] {
         QImage p = plain;
         p.setColorSpace(QColorSpace::SRgb);
         return p;
       }},
      {"offset", [&] {
         QImage p = plain;
         p.setOffset(QPoint(3, 4));
         return p;
       }},
      {"small", [&] { return plain.copy(0, 0, 60, 60); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(EncodeOpaquePng(c.picture()).has_value()) << c.name;
}

}  // namespace
}  // namespace qb2
