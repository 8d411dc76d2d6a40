#include "station/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "stand_in_tnc.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::system_clock;

system_clock::time_point At(std::int64_t secondsSince1970, int millis = 0) {
  return system_clock::time_point(std::chrono::seconds(secondsSince1970) + std::chrono::milliseconds(millis));
}

class RecordingTest : public test::TempFolderTest {
 protected:
  RecordingTest() : TempFolderTest("qb2-recording-") {}
  void Put(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

TEST(RecordingNamesTest, DailyNameAndStampAreUtc) {
  // 2026-12-11 15:36:52.999 UTC; 1999-12-31 23:59:59 UTC.
  EXPECT_EQ(DefaultRecordingName(At(1797003412, 999)), "qb2-20261211.kss");
  EXPECT_EQ(UtcStampText(At(1797003412, 999)), "2026-12-11 15:36:52 UTC");
  EXPECT_EQ(DefaultRecordingName(At(946684799)), "qb2-19991231.kss");
  const std::string text = "2026-12-11 15:36:52 UTC";
  Bytes expected = {0xC0, 0x09};
  expected.insert(expected.end(), text.begin(), text.end());
  expected.push_back(0xC0);
  EXPECT_EQ(StampRecord(At(1797003412, 999)), expected);
}

// `data` followed by `count` FENDs.
Bytes WithFends(Bytes data, std::size_t count) {
  data.insert(data.end(), count, 0xC0);
  return data;
}

TEST_F(RecordingTest, AppendsAndNeverTruncates) {
  struct Case {
    const char* name;
    Bytes before;
    Bytes expectedPrefix;  // what stands before the appended bytes afterwards
  } cases[] = {
      {"new file", {}, {}},
      {"ends after a whole frame", {0xC0, 1, 0xC0}, {0xC0, 1, 0xC0}},
      {"ends inside a frame: a FEND closes it", {0xC0, 1, 0xC0, 0xC0, 2}, {0xC0, 1, 0xC0, 0xC0, 2, 0xC0}},
      {"ends among stray bytes: a FEND ends them", {0xC0, 1, 0xC0, 7}, {0xC0, 1, 0xC0, 7, 0xC0}},
      {"ends with a lone opening FEND", {0xC0, 1, 0xC0, 0xC0}, {0xC0, 1, 0xC0, 0xC0, 0xC0}},
      {"shared FEND: the reader drops the second frame with it", {0xC0, 1, 0xC0, 2, 0xC0}, {0xC0, 1, 0xC0, 2, 0xC0}},
      // The end is found from the trailing FENDs alone, also past one read of them.
      {"an even run of FENDs longer than one read", WithFends({0xC0, 1}, 9000), WithFends({0xC0, 1}, 9001)},
      {"an odd run of FENDs longer than one read", WithFends({0xC0, 1}, 9001), WithFends({0xC0, 1}, 9001)},
      {"FENDs alone, an even number", WithFends({}, 8192), WithFends({}, 8192)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("day.kss");
    fs::remove(path);
    if (!c.before.empty()) Put(path, c.before);
    Recording r;
    ASSERT_TRUE(r.Open(path).ok);
    const Bytes frame = {0xC0, 0x00, 0x41, 0xC0};
    ASSERT_TRUE(r.Append(frame).ok);
    r.Close();
    Bytes expected = c.expectedPrefix;
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(test::ReadFileBytes(path), expected);
  }
}

// A reception that never received leaves no recording: a file the recording
// made is removed at the close while still empty. One that was there before,
// empty or not, stays, and so does one made and written to.
TEST_F(RecordingTest, OnlyAFileItMadeAndLeftEmptyIsRemoved) {
  struct Case {
    const char* name;
    bool existed;
    Bytes appended;
    bool left;
  } cases[] = {
      {"made, nothing written", false, {}, false},
      {"made, a frame written", false, {0xC0, 0x00, 0x41, 0xC0}, true},
      {"there before and empty, nothing written", true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("day.kss");
    fs::remove(path);
    if (c.existed) Put(path, {});
    {
      Recording r;
      ASSERT_TRUE(r.Open(path).ok);
      if (!c.appended.empty()) {
        ASSERT_TRUE(r.Append(c.appended).ok);
      }
      EXPECT_TRUE(fs::exists(path));  // made at once: a folder that cannot take it is told at the start
    }  // closed by the destructor, as when the program ends
    EXPECT_EQ(fs::exists(path), c.left);
    if (c.left) {
      EXPECT_EQ(test::ReadFileBytes(path), c.appended);
    }
  }
  // Made, then replaced by another file at its path: that file is not touched.
  const std::string path = Path("moved.kss");
  Recording r;
  ASSERT_TRUE(r.Open(path).ok);
  fs::rename(path, Path("elsewhere.kss"));
  Put(path, {});
  r.Close();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(Path("elsewhere.kss")));
}

TEST_F(RecordingTest, FailuresSayWhy) {
  Recording r;
  EXPECT_EQ(OutcomeText(r.Open(dir_.string())), dir_.string() + ": cannot be opened: it is a folder");
  EXPECT_EQ(OutcomeText(r.Open(Path("no/such/folder.kss"))),
            Path("no/such/folder.kss") + ": cannot be opened: No such file or directory");
  EXPECT_FALSE(r.IsOpen());
  EXPECT_FALSE(r.Append(Bytes{0xC0}).ok);

  // A FIFO whose reader has gone: the next write fails.
  const std::string fifo = Path("pipe.kss");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(r.Open(fifo).ok);
  EXPECT_TRUE(r.Append(Bytes{0xC0, 1, 0xC0}).ok);
  ::close(reader);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(OutcomeText(r.Append(Bytes{0xC0, 2, 0xC0})), fifo + ": cannot be written: Broken pipe");
  std::signal(SIGPIPE, previous);
}

// A FIFO as the recording must neither hang the program nor end it: one that
// nothing reads is refused at once, and when its reader goes away the next
// write fails, with SIGPIPE at its default action (which would end the run).
TEST_F(RecordingTest, FifoNeitherHangsNorEndsTheProgram) {
  const std::string fifo = Path("pipe.kss");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Recording r;
  EXPECT_EQ(OutcomeText(r.Open(fifo)), fifo + ": cannot be opened: nothing reads from that FIFO");

  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(r.Open(fifo).ok);
  EXPECT_TRUE(r.Append(Bytes{0xC0, 1, 0xC0}).ok);
  ::close(reader);
  EXPECT_EQ(OutcomeText(r.Append(Bytes{0xC0, 2, 0xC0})), fifo + ": cannot be written: Broken pipe");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  std::signal(SIGPIPE, previous);
}

// Two programs appending to one recording would interleave their frames: the
// second is refused (under any of the file's names) until the first closes it.
// A FIFO is not locked: whoever reads it decides.
TEST_F(RecordingTest, SecondRecorderOfAFileIsRefused) {
  const std::string path = Path("rec.kss");
  Recording first;
  Recording second;
  ASSERT_TRUE(first.Open(path).ok);
  fs::create_hard_link(path, Path("link.kss"));
  for (const std::string& name : {path, Path("link.kss")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OutcomeText(second.Open(name)), name + ": cannot be recorded to: another program is recording to it");
    EXPECT_FALSE(second.IsOpen());
  }
  EXPECT_TRUE(first.Append(Bytes{0xC0, 0x00, 0x41, 0xC0}).ok);
  first.Close();
  ASSERT_TRUE(second.Open(path).ok);
  EXPECT_TRUE(second.Append(Bytes{0xC0, 0x00, 0x42, 0xC0}).ok);
  second.Close();
  EXPECT_EQ(test::ReadFileBytes(path), (Bytes{0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0x42, 0xC0}));

  const std::string fifo = Path("pipe.kss");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(first.Open(fifo).ok);
  EXPECT_TRUE(second.Open(fifo).ok);
  first.Close();
  second.Close();
  ::close(reader);
}

// Threads of this process now.
std::size_t ThreadCount() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The sync that waits for the disk is made on a thread of the recording's
// own, one for all its files, while the caller goes on; a file reopened,
// closed or synced at once waits for it first. A FIFO keeps nothing to sync.
TEST_F(RecordingTest, SyncsInTheBackgroundOnAThreadOfItsOwn) {
  const std::size_t threadsBefore = ThreadCount();
  Recording r;
  const std::string fifo = Path("pipe.kss");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(r.Open(fifo).ok);
  ASSERT_TRUE(r.Append(Bytes{0xC0, 0x00, 0x41, 0xC0}).ok);
  r.SyncInBackground();
  EXPECT_FALSE(r.Unsynced());
  EXPECT_EQ(r.Syncs(), 0);
  EXPECT_EQ(ThreadCount(), threadsBefore);
  ::close(reader);

  for (const char* name : {"a.kss", "b.kss"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(r.Open(Path(name)).ok);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(r.Append(Bytes{0xC0, 0x00, 0x41, 0xC0}).ok);
      EXPECT_TRUE(r.Unsynced());
      r.SyncInBackground();
      EXPECT_FALSE(r.Unsynced());
      r.SyncInBackground();  // nothing new: nothing to sync
      EXPECT_EQ(ThreadCount(), threadsBefore + 1);
      EXPECT_TRUE(r.BackgroundFailure().ok);
    }
    EXPECT_TRUE(r.Sync().ok);
  }
  EXPECT_EQ(r.Syncs(), 6);
  r.Close();
  EXPECT_EQ(test::ReadFileBytes(Path("b.kss")), (Bytes{0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00,
                                                       0x41, 0xC0}));
}

}  // namespace
}  // namespace qb2
