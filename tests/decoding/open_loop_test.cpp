/*
 * Checks RunOpen, which loads a list of KISS log files into one DecodingState in the order of
 * their sorted paths. Each test writes small logs into a temporary folder and runs the loop with a
 * RecordingObserver. It then compares what the observer was told, the outcome returned and the
 * record table. The cases cover sorting and empty entries, stopping at the first file that fails
 * while counting blocks beyond the 2000-record cap, and cancelling through the observer.
 */
#include "decoding/open_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "kiss_log_builder.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

using test::Block;
using test::Bytes;
using test::KissLogBuilder;
using test::Payload;
using test::ValidPayload;

// Keeps every call the loop makes so tests can check their order and content; it loads into a
// NullLoadView and can refuse to go on after a set number of progress reports.
struct RecordingObserver : OpenObserver {
  NullLoadView view;
  std::vector<std::string> started;
  std::vector<int> shown;
  std::vector<OpenProgress> progress;
  int cancelAfter = -1;  // calls of KeepLoading before it says no; -1: never
  LoadView& View() override { return view; }
  void StartFile(const std::string& path) override { started.push_back(path); }
  void FileLoaded(int record) override { shown.push_back(record); }
  bool KeepLoading(const OpenProgress& p) override {
    progress.push_back(p);
    // With cancelAfter 1, the first report makes the list size 1 and passes, and the second makes
    // it 2 and returns false.
    return cancelAfter < 0 || static_cast<int>(progress.size()) <= cancelAfter;
  }
};

class OpenLoopTest : public test::TempFolderTest {
 protected:
  OpenLoopTest() : TempFolderTest("qb2-open-") {}

  // Byte 11 of each payload is the block's index, so channel 12 of each record shows its place in
  // its file; the cast wraps indexes above 255.
  std::string Write(const std::string& name, int blocks, const std::string& stamp = "s") {
    KissLogBuilder b;
    b.meta(stamp);
    for (int i = 0; i < blocks; ++i) {
      Payload p = ValidPayload();
      p[11] = static_cast<std::uint8_t>(i);
      b.sat("ZQ7KD", Block(p));
    }
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.bytes().data()), static_cast<std::streamsize>(b.bytes().size()));
    return path;
  }

  std::unique_ptr<DecodingState> state_ = std::make_unique<DecodingState>();
};

TEST_F(OpenLoopTest, SortedEmptyEntriesSkippedRefreshAfterEachFile) {
  const std::string b = Write("b.kss", 3, "B");
  const std::string a = Write("A.kss", 7, "A");
  std::vector<std::string> paths = {b, "", a};
  RecordingObserver observer;
  StartOpen(*state_);
  const OpenOutcome outcome = RunOpen(*state_, paths, observer);
  EXPECT_TRUE(outcome.ok);
  // RunOpen sorts the caller's vector in place: the empty entry comes first and "A.kss" before
  // "b.kss".
  EXPECT_EQ(paths, (std::vector<std::string>{"", a, b}));  // the path list as it stands now
  EXPECT_EQ(observer.started, paths);
  EXPECT_EQ(observer.shown, (std::vector<int>{5, 5}));
  EXPECT_EQ(outcome.lastFile, b);
  EXPECT_EQ(outcome.filesRead, 2);
  EXPECT_EQ(outcome.fileCount, 2);
  // Only bit 2 is set, since every block Write puts in a log comes from ZQ7KD.
  EXPECT_EQ(outcome.satellitesSeen, 0b0100u);
  EXPECT_EQ(state_->recordCount, 10);
  // A's seven records fill slots 1..7 and B's three follow in 8..10.
  EXPECT_EQ(state_->recordTable[1].Stamp, "A");
  EXPECT_EQ(state_->recordTable[8].Stamp, "B");
  ASSERT_FALSE(observer.progress.empty());
  EXPECT_EQ(observer.progress.front().fileNumber, 1);
  EXPECT_EQ(observer.progress.front().fileCount, 2);
  EXPECT_EQ(observer.progress.front().fileSize, static_cast<std::int64_t>(std::filesystem::file_size(a)));
  // The first report already counts the whole first file, which is small enough to be read in one
  // chunk.
  EXPECT_EQ(observer.progress.front().bytesRead, observer.progress.front().fileSize);
}

TEST_F(OpenLoopTest, StopsAtTheFirstFailureAndCountsTheCap) {
  const std::string a = Write("a.kss", 1500);
  const std::string b = Write("b.kss", 600);
  const std::string missing = (dir_ / "c.kss").string();
  const std::string d = Write("d.kss", 1);
  // After sorting, a (1500 blocks) and b (600) load first: 2100 blocks against the 2000-record cap
  // leaves 100 not loaded, and the missing c then ends the loop, so d is never started.
  std::vector<std::string> paths = {d, missing, b, a};
  RecordingObserver observer;
  StartOpen(*state_);
  const OpenOutcome outcome = RunOpen(*state_, paths, observer);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.subject, missing);
  EXPECT_EQ(outcome.reason, "cannot be opened: No such file or directory");
  EXPECT_EQ(outcome.lastFile, missing);
  EXPECT_EQ(observer.started, (std::vector<std::string>{a, b, missing}));
  EXPECT_EQ(observer.shown, (std::vector<int>{5, 5}));
  EXPECT_EQ(outcome.filesRead, 2);
  EXPECT_EQ(outcome.blocksNotLoaded, 100);
  EXPECT_EQ(state_->recordCount, 2000);
}

TEST_F(OpenLoopTest, CancelEndsLikeAFailureAndKeepsEarlierFiles) {
  const std::string a = Write("a.kss", 4);
  const std::string b = Write("b.kss", 4);
  std::vector<std::string> paths = {a, b};
  RecordingObserver observer;
  observer.cancelAfter = 1;  // the first file's one chunk passes, the second's is cancelled
  StartOpen(*state_);
  const OpenOutcome outcome = RunOpen(*state_, paths, observer);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.subject, b);
  EXPECT_EQ(outcome.reason, "cancelled");
  // The four records of the file read before the cancel stay in the table.
  EXPECT_EQ(state_->recordCount, 4);
}

}  // namespace
}  // namespace qb2
