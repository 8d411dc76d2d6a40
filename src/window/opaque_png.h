// The PNG of an opaque picture, byte for byte as Qt's own PNG writer makes it
// (libpng with its defaults), in a fraction of its time.
#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

namespace qb2 {

// The PNG file of an RGB32 picture: IHDR (8-bit RGB), pHYs from its dots per
// metre, the rows each filtered by whichever of the five filters gives the
// smallest sum of distances from zero (the first of equal ones), deflated at
// zlib's default level with the filtered strategy into IDAT chunks of 8 KiB,
// then IEND. nullopt for a picture of another format or one with text, a
// colour space, an offset or too few bytes for a full deflate window: Qt
// writes those itself.
std::optional<QByteArray> EncodeOpaquePng(const QImage& picture);

}  // namespace qb2
