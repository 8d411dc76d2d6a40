/*
 * Tests WriteFileWhole, which replaces a file's whole contents from a string or from a PieceSource
 * that feeds a PieceSink. It reports an Outcome with ok and a reason text. Regular files are
 * replaced through a temporary file beside the target, so a failed write leaves the old contents
 * and no temporary file. FIFOs and /proc/self/fd links are written in place, symlink chains are
 * followed and left as they are, and a replaced file keeps its mode and owner. Each test gets a
 * fresh folder from the fixture and counts its entries to catch leftovers. IsOneOfFiles is checked
 * to match the same file reached through other paths, symlinks and hard links.
 */
#include "export/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>
#include <vector>

namespace qb2 {
namespace {

namespace fs = std::filesystem;

// Reads the file's raw bytes through rdbuf, so "\r\n" and other bytes come back unchanged.
std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class FileWriterTest : public testing::Test {
 protected:
  // The folder name joins gtest's random seed and the test name, so each test gets its own folder.
  // remove_all first clears a folder left by an earlier run that stopped part-way.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qb2-writer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts only direct entries. Tests compare this with the names they made themselves to prove
  // that no temporary file stayed.
  std::size_t EntriesInDir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

// The second, shorter write must leave only its own three bytes. Nothing of the 10000 'a's may
// remain.
TEST_F(FileWriterTest, ReplacesWholeFile) {
  const fs::path target = dir_ / "out.csv";
  ASSERT_TRUE(WriteFileWhole(target.string(), std::string(10000, 'a')).ok);
  ASSERT_TRUE(WriteFileWhole(target.string(), "b\r\n").ok);
  EXPECT_EQ(Read(target), "b\r\n");
  EXPECT_EQ(EntriesInDir(), 1u);  // no temporary file left behind
}

// Bytes made while they are written: every piece lands in order, and a
// failure part-way leaves the old file and no temporary file.
TEST_F(FileWriterTest, PiecesAreWrittenWholeOrNotAtAll) {
  const fs::path target = dir_ / "out.csv";
  // Builds a source that writes count pieces of 1000 bytes, with piece i filled with 'a' + i % 26.
  // When it reaches piece failAt it returns ENOSPC instead, and failAt of -1 never fails. Any
  // error the sink returns is passed straight back.
  const auto pieces = [](int count, int failAt) -> PieceSource {
    return [count, failAt](const PieceSink& write) {
      for (int i = 0; i < count; ++i) {
        if (i == failAt) return ENOSPC;
        if (const int err = write(std::string(1000, static_cast<char>('a' + i % 26))); err != 0) return err;
      }
      return 0;
    };
  };
  ASSERT_TRUE(WriteFileWhole(target.string(), pieces(100, -1)).ok);
  const std::string whole = Read(target);
  ASSERT_EQ(whole.size(), 100000u);
  // Piece 25 is 'a' + 25, which is 'z', and it sits at bytes 25000 to 25999. Finding it there
  // shows the pieces landed in order.
  EXPECT_EQ(whole.substr(25000, 1000), std::string(1000, 'z'));

  // The source's error number appears in the reason as its system message. The old 100000 bytes
  // stay, and only out.csv remains in the folder.
  const Outcome failed = WriteFileWhole(target.string(), pieces(100, 50));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.reason, "cannot be written: No space left on device");
  EXPECT_EQ(Read(target), whole);
  EXPECT_EQ(EntriesInDir(), 1u);
}

// Each failure names its cause after "cannot be written: ". A folder target gets its own wording,
// while a path under a plain file or under a missing folder gets the system's message. The two
// expected entries are a-folder and plain.
TEST_F(FileWriterTest, FailuresLeaveTheOldFileAndNameTheReason) {
  const fs::path folder = dir_ / "a-folder";
  fs::create_directories(folder);
  const Outcome isFolder = WriteFileWhole(folder.string(), "x");
  EXPECT_FALSE(isFolder.ok);
  EXPECT_EQ(isFolder.reason, "cannot be written: it is a folder");
  EXPECT_TRUE(fs::is_directory(folder));

  const fs::path plain = dir_ / "plain";
  ASSERT_TRUE(WriteFileWhole(plain.string(), "keep").ok);
  const Outcome underFile = WriteFileWhole((plain / "x.csv").string(), "x");
  EXPECT_FALSE(underFile.ok);
  EXPECT_EQ(underFile.reason, "cannot be written: Not a directory");
  const Outcome noFolder = WriteFileWhole((dir_ / "missing" / "x.csv").string(), "x");
  EXPECT_FALSE(noFolder.ok);
  EXPECT_EQ(noFolder.reason, "cannot be written: No such file or directory");
  EXPECT_EQ(Read(plain), "keep");
  EXPECT_EQ(EntriesInDir(), 2u);
}

// lstat reports a symlink's own mode rather than its target's, so a link replaced by a file would
// show up.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// Runs `body` in a child process as the unprivileged user 65534 when we are
// root (root may write any file); returns the child's exit status.
int AsPlainUser(const std::function<int()>& body) {
  // When not root, permission checks already apply, so the body runs in this process.
  if (::geteuid() != 0) return body();
  const pid_t child = ::fork();
  if (child == 0) {
    // Exit code 99 means dropping to user 65534 failed. Exit code 98 below means the child did not
    // exit normally. Neither can be confused with the body's 0 or 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// A FIFO must be written into, not replaced by a temporary regular file. The mode check afterwards
// proves it is still a FIFO.
TEST_F(FileWriterTest, FifoIsWrittenInPlace) {
  const fs::path fifo = dir_ / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read and write: the writer's open does not wait, and reads never see an end.
  const int reader = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(reader, 0);
  const std::string text(200000, 'x');  // more than a pipe holds: read while it is written
  std::string received;
  // A thread drains the pipe while WriteFileWhole writes, because a full pipe blocks the writer.
  // It stops once all 200000 bytes have arrived.
  std::thread drain([&] {
    char buf[8192];
    for (ssize_t n; received.size() < text.size() && (n = ::read(reader, buf, sizeof buf)) > 0;) {
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  const Outcome status = WriteFileWhole(fifo.string(), text);
  if (!status.ok) {
    // The FIFO is held open read-write, so after a failed write the drain would never see an end
    // of file. Writing the text here lets it reach its size and stop.
    EXPECT_GT(::write(reader, text.data(), text.size()), 0);  // lets the drain end
  }
  drain.join();
  ::close(reader);
  EXPECT_TRUE(status.ok) << status.reason;
  EXPECT_EQ(received, text);
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
  EXPECT_EQ(EntriesInDir(), 1u);
}

// /proc/self/fd/N (what /dev/stdout leads to) names an open file: it is written
// through, never renamed over, also when the file has been deleted.
TEST_F(FileWriterTest, DescriptorLinkIsWrittenThrough) {
  const fs::path file = dir_ / "held.txt";
  // The descriptor stays open so that the /proc link still leads to the file after the file is
  // deleted.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ASSERT_TRUE(WriteFileWhole(link, "first\n").ok);
  EXPECT_EQ(Read(file), "first\n");
  ASSERT_TRUE(fs::remove(file));
  const Outcome deleted = WriteFileWhole(link, "second\n");
  EXPECT_TRUE(deleted.ok) << deleted.reason;
  // No entries means the write did not follow the link's text to make a new file by that name.
  EXPECT_EQ(EntriesInDir(), 0u);  // no "held.txt (deleted)" made
  char buf[16] = {};
  // Reading 7 bytes from offset 0 shows the second write went through the open descriptor from the
  // start.
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), 7);
  EXPECT_EQ(std::string(buf), "second\n");
  ::close(fd);
}

// out.csv leads to middle, which leads to data/real.csv, and the inner link is relative to its own
// folder. The write must reach real.csv, keep both links as links, and leave no temporary file in
// data.
TEST_F(FileWriterTest, SymlinkChainIsFollowedAndKept) {
  fs::create_directories(dir_ / "data");
  const fs::path real = dir_ / "data" / "real.csv";
  ASSERT_TRUE(WriteFileWhole(real.string(), "old").ok);
  fs::create_symlink("data/real.csv", dir_ / "middle");  // relative to the link's folder
  fs::create_symlink(dir_ / "middle", dir_ / "out.csv");
  ASSERT_TRUE(WriteFileWhole((dir_ / "out.csv").string(), "new").ok);
  EXPECT_TRUE(fs::is_symlink(dir_ / "out.csv"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "middle"));
  EXPECT_EQ(Read(real), "new");
  // The 3 entries are data, middle and out.csv.
  EXPECT_EQ(EntriesInDir(), 3u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data"), fs::directory_iterator()), 1);

  // A dangling link is followed, and its missing target is created.
  fs::create_symlink("made.csv", dir_ / "dangling");  // the link's target is made
  ASSERT_TRUE(WriteFileWhole((dir_ / "dangling").string(), "made").ok);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_EQ(Read(dir_ / "made.csv"), "made");

  // A link that points to itself must fail with the system's too-many-links message instead of
  // looping.
  fs::create_symlink("loop", dir_ / "loop");
  const Outcome loop = WriteFileWhole((dir_ / "loop").string(), "x");
  EXPECT_FALSE(loop.ok);
  EXPECT_EQ(loop.reason, "cannot be written: Too many levels of symbolic links");
}

TEST_F(FileWriterTest, ReplacedFileKeepsModeAndOwner) {
  // 02664 carries the setgid bit, and masking with 07777 checks that this bit is kept too.
  for (const mode_t mode : {0600, 0640, 0755, 02664}) {
    SCOPED_TRACE(mode);
    const fs::path target = dir_ / "kept";
    ASSERT_TRUE(WriteFileWhole(target.string(), "old").ok);
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(WriteFileWhole(target.string(), "new").ok);
    EXPECT_EQ(ModeOf(target) & 07777, mode);
    EXPECT_EQ(Read(target), "new");
  }
  // umask can only be read by setting it, so it is set and put straight back.
  const mode_t mask = ::umask(0022);
  ::umask(mask);
  ASSERT_TRUE(WriteFileWhole((dir_ / "fresh").string(), "x").ok);
  // The new file's mode follows the umask, for example 0666 & ~022 gives 0644.
  EXPECT_EQ(ModeOf(dir_ / "fresh") & 0777, 0666 & ~mask);  // a new file as any program makes it

  // Only root can chown to 65534, so owner keeping is checked only then.
  if (::geteuid() == 0) {
    const fs::path owned = dir_ / "owned";
    ASSERT_TRUE(WriteFileWhole(owned.string(), "old").ok);
    ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(WriteFileWhole(owned.string(), "new").ok);
    struct stat st {};
    ASSERT_EQ(::stat(owned.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

TEST_F(FileWriterTest, ReadOnlyFileIsNotReplaced) {
  ::chmod(dir_.c_str(), 0777);  // the plain user may create files beside it
  const fs::path target = dir_ / "locked.csv";
  ASSERT_TRUE(WriteFileWhole(target.string(), "keep").ok);
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  const int status = AsPlainUser([&] {
    const Outcome s = WriteFileWhole(target.string(), "new");
    // The child returns 0 only for exactly the read-only reason.
    return !s.ok && s.reason == "cannot be written: the file is read-only" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Read(target), "keep");
  EXPECT_EQ(ModeOf(target) & 0777, 0444u);
  EXPECT_EQ(EntriesInDir(), 1u);
}

// The temporary name adds to the target's name, yet targets up to NAME_MAX long must still be
// replaceable. Lengths nameMax-17, nameMax-1 and nameMax probe where a longer suffix would
// overflow.
TEST_F(FileWriterTest, TemporaryNameFitsWhereTheTargetFits) {
  const long nameMax = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 20);
  for (const long length : {nameMax - 17, nameMax - 1, nameMax}) {
    SCOPED_TRACE(length);
    const fs::path target = dir_ / std::string(static_cast<std::size_t>(length), 'n');
    ASSERT_TRUE(WriteFileWhole(target.string(), "old").ok);
    const Outcome status = WriteFileWhole(target.string(), "new");
    EXPECT_TRUE(status.ok) << status.reason;
    EXPECT_EQ(Read(target), "new");
    fs::remove(target);
    EXPECT_EQ(EntriesInDir(), 0u);
  }
  // One byte over the limit must fail with the system's name-too-long message.
  const Outcome tooLong = WriteFileWhole((dir_ / std::string(static_cast<std::size_t>(nameMax) + 1, 'n')).string(), "x");
  EXPECT_EQ(tooLong.reason, "cannot be written: File name too long");
}

// Temporary files of this target left by ended writes go with the next write;
// a writer's still locked one, a new one and other names stay.
TEST_F(FileWriterTest, LeftoversOfEndedWritesAreRemoved) {
  // Writes "part". For an old leftover it also sets the modification time 120 seconds back, and
  // UTIME_OMIT leaves the access time untouched.
  const auto make = [this](const std::string& name, bool old) {
    std::ofstream(dir_ / name) << "part";
    if (!old) return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
    ::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0);
  };
  make(".out.csv.0123456789ab.tmp", true);   // a killed writer's: removed
  make(".out.csv.0123456789ac.tmp", true);   // locked below: a writer at work
  make(".out.csv.0123456789ad.tmp", false);  // just made
  make(".out.csv.0123456789aX.tmp", true);   // not a name the writer makes
  make(".other.csv.0123456789ab.tmp", true);  // another file's
  // An exclusive flock on this leftover stands for a writer still at work, so the cleanup must
  // leave it alone.
  const int locked = ::open((dir_ / ".out.csv.0123456789ac.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);
  ASSERT_TRUE(WriteFileWhole((dir_ / "out.csv").string(), "new").ok);
  ::close(locked);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only .out.csv.0123456789ab.tmp is gone, since it is the only one that is old, unlocked and
  // named the way the writer names temporaries for out.csv.
  EXPECT_EQ(names, (std::vector<std::string>{".other.csv.0123456789ab.tmp", ".out.csv.0123456789aX.tmp",
                                             ".out.csv.0123456789ac.tmp", ".out.csv.0123456789ad.tmp", "out.csv"}));
}

TEST_F(FileWriterTest, LoadedLogsAreRecognisedUnderAnyName) {
  const fs::path log = dir_ / "pass.tlm";
  ASSERT_TRUE(WriteFileWhole(log.string(), "log").ok);
  fs::create_symlink(log, dir_ / "link.tlm");
  fs::create_hard_link(log, dir_ / "hard.tlm");
  // pass.tlm is listed through "/./", so a match cannot come from comparing the spelled paths.
  const std::vector<std::string> loaded = {(dir_ / "other.kss").string(), (dir_ / "." / "pass.tlm").string()};
  for (const char* name : {"pass.tlm", "link.tlm", "hard.tlm"}) {
    EXPECT_TRUE(IsOneOfFiles((dir_ / name).string(), loaded)) << name;
  }
  // A listed path that names no file never matches, even when it is compared with itself.
  EXPECT_FALSE(IsOneOfFiles((dir_ / "other.kss").string(), loaded));  // does not exist
  ASSERT_TRUE(WriteFileWhole((dir_ / "new.tlm").string(), "x").ok);
  EXPECT_FALSE(IsOneOfFiles((dir_ / "new.tlm").string(), loaded));
  // An empty path does not match, even against an empty entry.
  EXPECT_FALSE(IsOneOfFiles("", std::vector<std::string>{""}));
}

}  // namespace
}  // namespace qb2
