// Pictures drawn by the program itself: the satellite of the about window and
// the window icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace qb2 {

// A grey-scale drawing of a small satellite, width x height pixels.
QPixmap SatellitePicture(int width, int height);
QIcon ApplicationIcon();

}  // namespace qb2
