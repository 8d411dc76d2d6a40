// Where the 72 channel slots stand, in twips (15 twips = 1 pixel). The visible
// grid is 3 columns x 18 rows; the 18 spare slots stand beyond the right edge.
#pragma once

#include <array>

#include "decoding/channel_catalogue.h"

namespace qb2 {

inline constexpr int kTwipsPerPixel = 15;
constexpr int Px(int twips) { return twips / kTwipsPerPixel; }

struct SlotPlace {
  int x;  // option button's left, twips
  int y;  // top of all three controls, twips
};

// Within a slot: value box and unit label to the right of the option button.
inline constexpr int kValueOffset = 2160;
inline constexpr int kUnitOffset = 3000;
inline constexpr int kOptionWidth = 2055, kOptionHeight = 195;
inline constexpr int kValueWidth = 735, kValueHeight = 285;
inline constexpr int kUnitWidth = 495, kUnitHeight = 255;

namespace detail {
inline constexpr int kColumnX[3] = {120, 3840, 7560};
inline constexpr int kColumns[3][18] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 62, 63, 64, 66, 67},
    {29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 65, 68, 69},
    {45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 61, 70, 71},
};
inline constexpr int kSpare[18] = {0, 10, 11, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 60};

constexpr std::array<SlotPlace, kChannelCount> MakeSlotPlaces() {
  std::array<SlotPlace, kChannelCount> places{};
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 18; ++row) {
      places[static_cast<std::size_t>(kColumns[col][row])] = {kColumnX[col], 120 + 240 * row};
    }
  }
  for (int i = 0; i < 18; ++i) {
    const int ch = kSpare[i];
    places[static_cast<std::size_t>(ch)] = {(ch == 10 || ch == 11) ? 13320 : 12960, 120 + 240 * i};
  }
  return places;
}
}  // namespace detail

inline constexpr std::array<SlotPlace, kChannelCount> kSlotPlaces = detail::MakeSlotPlaces();

// The channel selected and charted when the window starts and after each load.
inline constexpr int kChannelSelectedAtStart = 5;

// True for the 54 slots inside the client area.
constexpr bool SlotVisible(int channel) { return kSlotPlaces[static_cast<std::size_t>(channel)].x < 11250; }

}  // namespace qb2
