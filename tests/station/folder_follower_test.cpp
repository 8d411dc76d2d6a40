#include "station/folder_follower.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "decoding/open_loop.h"
#include "kiss_log_builder.h"
#include "station/stand_in_tnc.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::KissLogBuilder;

class FolderFollowerTest : public test::TempFolderTest {
 protected:
  FolderFollowerTest() : TempFolderTest("qb2-follow-") {}
};

// A day's recording as the station writes it: each block after its stamp.
Bytes DayLog(const std::string& day, int blocks, int first) {
  KissLogBuilder b;
  for (int i = 0; i < blocks; ++i) {
    b.meta(day + " 23:" + std::to_string(10 + i % 50) + ":00 UTC;x");
    test::Payload p = test::ValidPayload();
    p[11] = static_cast<std::uint8_t>(first + i);
    b.sat(i % 2 == 0 ? "ZQ7KC" : "ZQ7KD", test::Block(p));
  }
  return b.bytes();
}

void Append(const std::string& path, const Bytes& bytes, std::size_t from, std::size_t to) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data() + from), static_cast<std::streamsize>(to - from));
}

// Every file of the folder and its bytes.
std::map<std::string, Bytes> FolderContents(const fs::path& folder) {
  std::map<std::string, Bytes> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = test::ReadFileBytes(entry.path().string());
  }
  return contents;
}

// A writer appends in pieces of any size (a frame's half among them), crosses
// midnight into a second file; the follower reads along and ends with the
// table an Open of both files gives, writing nothing into the folder.
TEST_F(FolderFollowerTest, ReadsAlongAsTheStationWritesAcrossMidnight) {
  using namespace std::chrono;
  const auto dayOne = sys_days(year_month_day(year(2026), month(12), day(13)));
  system_clock::time_point now = dayOne + hours(23) + minutes(50);
  const std::string first = (dir_ / "qb2-20261213.kss").string();
  const std::string second = (dir_ / "qb2-20261214.kss").string();
  const Bytes yesterday = DayLog("2026-12-12", 5, 200);  // read at start
  const Bytes one = DayLog("2026-12-13", 60, 0);
  const Bytes two = DayLog("2026-12-14", 40, 100);
  test::WriteBytes((dir_ / "qb2-20261212.kss").string(), yesterday);
  test::WriteBytes((dir_ / "qb2-20261211.kss").string(), DayLog("2026-12-11", 3, 250));  // too old

  DecodingState followed;
  NullLoadView view;
  FolderFollower follower(followed, dir_.string(), view, [&now] { return now; });
  follower.Start();
  EXPECT_EQ(followed.recordCount, 0);
  follower.Poll();
  EXPECT_EQ(followed.recordCount, 5);
  // Today's file is not there yet: yesterday's is read on until it is.
  EXPECT_EQ(follower.CurrentFile(), dir_.string() + "/qb2-20261212.kss");

  std::mt19937 random(7);
  auto writeInPieces = [&](const std::string& path, const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t to = std::min(bytes.size(), at + 1 + random() % 90);
      Append(path, bytes, at, to);
      at = to;
      follower.Poll();
    }
  };
  writeInPieces(first, one);
  EXPECT_EQ(followed.recordCount, 65);
  now += minutes(15);  // past midnight: the station goes on in the new day's file
  follower.Poll();
  // Half a frame: nothing of it is read until it is whole.
  const std::size_t half = 27;
  Append(second, two, 0, half);
  follower.Poll();
  EXPECT_EQ(follower.CurrentFile(), second);
  EXPECT_EQ(followed.recordCount, 65);
  Append(second, two, half, 60);
  follower.Poll();
  writeInPieces(second, Bytes(two.begin() + 60, two.end()));

  DecodingState opened;
  std::vector<std::string> paths = {(dir_ / "qb2-20261212.kss").string(), first, second};
  struct Observer : OpenObserver {
    NullLoadView view;
    LoadView& View() override { return view; }
    void StartFile(const std::string&) override {}
    void FileLoaded(int) override {}
  } observer;
  StartOpen(opened);
  const OpenOutcome outcome = RunOpen(opened, paths, observer);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  ASSERT_EQ(followed.recordCount, opened.recordCount);
  EXPECT_EQ(opened.recordCount, 105);
  for (int r = 1; r <= opened.recordCount; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(followed.recordTable[r].Stamp, opened.recordTable[r].Stamp);
    EXPECT_EQ(followed.recordTable[r].Values, opened.recordTable[r].Values);
  }
  EXPECT_EQ(follower.Frames(), 2 * 105);
  EXPECT_EQ(FollowStatusText(follower, followed.recordCount),
            "Following " + dir_.string() + ": 210 frames, 105 records");
  // Nothing was written: the files hold what the writer wrote, and no other file is there.
  const auto contents = FolderContents(dir_);
  EXPECT_EQ(contents.size(), 4u);
  EXPECT_EQ(contents.at("qb2-20261213.kss"), one);
  EXPECT_EQ(contents.at("qb2-20261214.kss"), two);
}

}  // namespace
}  // namespace qb2
