/*
 * Checks how a limits text is parsed into a per-channel table of red and yellow bounds, how a
 * value is classified against those bounds, and how bad lines are reported. Each test parses with
 * ParseLimits over the catalogue's captions, then looks channels up with For, which gives nullptr
 * for a channel with no accepted line.
 */
#include "analysis/limits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qb2 {
namespace {

// The catalogue is static, so the reference to its captions stays valid for every test.
const std::array<std::string, kChannelCount>& Captions() {
  static const CatalogueTexts texts;
  return texts.captions;
}

TEST(Limits, LinesByNumberOrCaptionWithCommentsAndBothLineEnds) {
  // Channel 5 is named by number, channel 7 by its caption in lower case with extra spaces, and
  // channel 12 with commas; "-" leaves a limit unset.
  const LimitsTable table = ParseLimits(
      "# an example\r\n"
      "5 = 7.0 7.2 8.4 8.6\r\n"
      "\n"
      "  rf pa temperature = - - 50 60   # by caption, any case\n"
      "12=-,-,3,10\n",
      Captions());
  EXPECT_TRUE(table.errors.empty());
  ASSERT_NE(table.For(5), nullptr);
  EXPECT_EQ(table.For(5)->redLow, 7.0);
  EXPECT_EQ(table.For(5)->yellowHigh, 8.4);
  EXPECT_EQ(table.For(12)->yellowHigh, 3);
  EXPECT_EQ(table.For(12)->redLow, std::nullopt);
  EXPECT_EQ(table.For(7)->redHigh, 60);
  EXPECT_EQ(table.For(6), nullptr);
  EXPECT_EQ(table.For(72), nullptr);
  EXPECT_FALSE(table.Empty());
  EXPECT_TRUE(ParseLimits("# nothing\n", Captions()).Empty());
}

TEST(Limits, ClassifiesRedOutsideRedAndAmberOutsideYellow) {
  // The order is red-low, yellow-low, yellow-high, red-high. Values on a red limit (7.0, 8.6) are
  // still amber, and values on a yellow limit (7.2, 8.4) are normal.
  const ChannelLimits limits{7.0, 7.2, 8.4, 8.6};
  struct Case {
    double v;
    LimitLevel level;
  } cases[] = {{6.9, LimitLevel::Red},    {7.0, LimitLevel::Amber}, {7.1, LimitLevel::Amber},
               {7.2, LimitLevel::Normal}, {8.4, LimitLevel::Normal}, {8.5, LimitLevel::Amber},
               {8.6, LimitLevel::Amber},  {8.61, LimitLevel::Red}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(limits.Classify(c.v), c.level);
  }
  // With both low limits unset, -1000 is not too low.
  const ChannelLimits highOnly{std::nullopt, std::nullopt, 3, 10};
  EXPECT_EQ(highOnly.Classify(-1000), LimitLevel::Normal);
  EXPECT_EQ(highOnly.Classify(4), LimitLevel::Amber);
  EXPECT_EQ(highOnly.Classify(11), LimitLevel::Red);
}

TEST(Limits, MalformedLinesAreReportedWithTheirNumbersAndIgnored) {
  const LimitsTable table = ParseLimits(
      "5 = 7 7.2 8.4 8.6\n"
      "no equals sign\n"
      "Flux Capacitor = 1 2 3 4\n"
      "72 = 1 2 3 4\n"
      "6 = 1 2 3\n"
      "7 = 1 two 3 4\n"
      "8 = 4 3 2 1\n"
      "5 = 1 2 3 4\n"
      " = 1 2 3 4\n"
      "9 = 1 2 3 nan\n"
      "13 = 0 - - 100\n",
      Captions());
  ASSERT_EQ(table.errors.size(), 9u);
  const std::string expected =
      "limits.ini: line 2: no \"=\" after the channel; line 3: unknown channel \"Flux Capacitor\"; "
      "line 4: unknown channel \"72\"; "
      "line 5: 4 limits expected (red-low, yellow-low, yellow-high, red-high; \"-\" for none), found 3; "
      "line 6: \"two\" is not a number; "
      "line 7: limits out of order (red-low <= yellow-low <= yellow-high <= red-high); "
      "line 8: channel 5 has limits on an earlier line; line 9: no channel before \"=\"; "
      "line 10: \"nan\" is not a number";
  EXPECT_EQ(LimitsErrorsText("limits.ini", table.errors), expected);
  EXPECT_EQ(table.For(5)->redLow, 7);  // the first line for a channel holds
  for (int ch : {6, 7, 8, 9}) EXPECT_EQ(table.For(ch), nullptr) << ch;
  ASSERT_NE(table.For(13), nullptr);
  EXPECT_EQ(LimitsErrorsText("limits.ini", {}), "");
}

// LF, CR LF and CR alone end lines alike: the same limits and the same
// line numbers in the problems.
TEST(Limits, EveryKindOfLineEndReadsAlike) {
  const std::vector<std::string> lines = {"5 = 7 7.2 8.4 8.6", "# a comment", "", "nonsense", "12 = 1 2 3 4"};
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    std::string text;
    for (const std::string& line : lines) text += line + end;
    const LimitsTable table = ParseLimits(text, Captions());
    ASSERT_NE(table.For(5), nullptr);
    ASSERT_NE(table.For(12), nullptr);
    EXPECT_EQ(table.For(12)->redHigh, 4);
    EXPECT_EQ(LimitsErrorsText("limits.ini", table.errors, table.errorCount),
              "limits.ini: line 4: no \"=\" after the channel");
  }
}

// However many lines are wrong, the first 20 are told and the rest counted;
// the file's control characters reach no terminal, and long text is cut.
TEST(Limits, ProblemsAreBoundedAndShownEscaped) {
  std::string text = "Flux\x1b[2J\x07 = 1 2 3 4\n5 = 1 \xc2\x9b 3 4\n6 = 1 " + std::string(100, '7') + "x 3 4\n";
  for (int i = 0; i < 100000; ++i) text += "bad\n";
  const LimitsTable table = ParseLimits(text, Captions());
  EXPECT_EQ(table.errors.size(), kShownLimitsErrors);
  EXPECT_EQ(table.errorCount, 100003);
  const std::string told = LimitsErrorsText("lim\tits.ini", table.errors, table.errorCount);
  // Control characters in the file name and in quoted text become escapes. The 101-character token
  // is cut to 40 characters followed by "...".
  const std::string begins = "lim\\x09its.ini: line 1: unknown channel \"Flux\\x1b[2J\\x07\"; line 2: \"\\u009b\" is not a number; "
                             "line 3: \"" + std::string(40, '7') + "...\" is not a number; line 4: no \"=\" after the channel; ";
  EXPECT_EQ(told.substr(0, begins.size()), begins);
  EXPECT_TRUE(told.ends_with("; line 20: no \"=\" after the channel; and 99983 more")) << told.substr(told.size() - 80);
  EXPECT_LT(told.size(), 1500u);
  EXPECT_EQ(EscapeControlCharacters("a\x7f\r\nb \xc3\xa9"), "a\\x7f\\x0d\\x0ab \xc3\xa9");  // é stays
}

TEST(Limits, TheExampleFileReadsWithoutErrors) {
  // Binary mode hands the example file's line endings to the parser as written.
  std::ifstream file(QB2_EXAMPLE_LIMITS, std::ios::binary);
  ASSERT_TRUE(file.good());
  std::ostringstream text;
  text << file.rdbuf();
  const LimitsTable table = ParseLimits(text.str(), Captions());
  EXPECT_EQ(LimitsErrorsText("limits.ini", table.errors), "");
  for (int ch : {1, 5, 6, 7, 12}) EXPECT_NE(table.For(ch), nullptr) << ch;
}

}  // namespace
}  // namespace qb2
