/*
 * Checks that InitChannelCatalogue writes captions and units through a recording CatalogueView,
 * and checks the shape of the ChannelCatalogue table: how its rules sit in the payload, how many
 * channels decode, and how many channels use each display kind.
 */
#include "decoding/channel_catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qb2 {
namespace {

// Every caption starts as "Option1", and unitWrites counts calls for each channel, so a unit
// written as an empty string still shows up as a write.
struct FakeGrid : CatalogueView {
  std::array<std::string, kChannelCount> captions;
  std::array<std::string, kChannelCount> units;
  std::map<int, int> unitWrites;
  FakeGrid() {
    captions.fill("Option1");
    units.fill("");
  }
  void SetChannelCaption(int ch, std::string_view c) override { captions[static_cast<std::size_t>(ch)] = c; }
  void SetChannelUnit(int ch, std::string_view u) override {
    units[static_cast<std::size_t>(ch)] = u;
    ++unitWrites[ch];
  }
};

TEST(ChannelCatalogue, InitPutsCaptionsAndUnits) {
  FakeGrid grid;
  InitChannelCatalogue(grid);
  EXPECT_EQ(grid.captions[16], "Option1");
  EXPECT_EQ(grid.captions[0], "Option1");
  EXPECT_EQ(grid.captions[10], "Reserved");
  EXPECT_EQ(grid.captions[5], "OBC Power Volts");
  EXPECT_EQ(grid.captions[71], "Instruction ID");
  EXPECT_EQ(grid.units[14], "mW");
  EXPECT_EQ(grid.units[8], "");
  // Exactly the channels from 1 to 61 get a unit write, an empty one included, as channel 8 shows.
  EXPECT_EQ(grid.unitWrites.size(), 61u);  // 1..61 only
  EXPECT_EQ(grid.unitWrites.count(0), 0u);
  EXPECT_EQ(grid.unitWrites.count(62), 0u);
}

TEST(ChannelCatalogue, ShapeOfTheTable) {
  int decoded = 0;
  std::map<DisplayKind, int> kinds;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelInfo& info = ChannelCatalogue()[static_cast<std::size_t>(ch)];
    ++kinds[info.display];
    // Spare channels must carry payload byte 0 and no unit; every other channel reads a byte from
    // 1 to 38, and those channels are counted as decoded.
    if (info.rule.kind == RuleKind::Spare) {
      EXPECT_EQ(info.rule.payloadByte, 0) << ch;
      EXPECT_TRUE(info.unit.empty()) << ch;
      continue;
    }
    ++decoded;
    EXPECT_GE(info.rule.payloadByte, 1) << ch;
    EXPECT_LE(info.rule.payloadByte, 38) << ch;
  }
  EXPECT_EQ(decoded, 54);
  EXPECT_EQ(kinds[DisplayKind::TwoDecimals], 26);
  EXPECT_EQ(kinds[DisplayKind::WholeNumber], 27);
  EXPECT_EQ(kinds[DisplayKind::ErrOk], 1);
  EXPECT_EQ(kinds[DisplayKind::OkFail], 5);
  EXPECT_EQ(kinds[DisplayKind::OnOff], 10);
  EXPECT_EQ(kinds[DisplayKind::TxRate], 1);
  EXPECT_EQ(kinds[DisplayKind::IfNumber], 1);
  EXPECT_EQ(kinds[DisplayKind::SatelliteName], 1);
}

}  // namespace
}  // namespace qb2
