#include "export/file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qb2 {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class FileWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qb2-writer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::size_t EntriesInDir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(FileWriterTest, ReplacesWholeFile) {
  const fs::path target = dir_ / "out.csv";
  ASSERT_TRUE(WriteFileWhole(target.string(), std::string(10000, 'a')).ok);
  ASSERT_TRUE(WriteFileWhole(target.string(), "b\r\n").ok);
  EXPECT_EQ(Read(target), "b\r\n");
  EXPECT_EQ(EntriesInDir(), 1u);  // no temporary file left behind
}

TEST_F(FileWriterTest, FailuresLeaveTheOldFileAndNameTheReason) {
  const fs::path folder = dir_ / "a-folder";
  fs::create_directories(folder);
  const WriteStatus isFolder = WriteFileWhole(folder.string(), "x");
  EXPECT_FALSE(isFolder.ok);
  EXPECT_EQ(isFolder.reason, "cannot be written: it is a folder");
  EXPECT_TRUE(fs::is_directory(folder));

  const fs::path plain = dir_ / "plain";
  ASSERT_TRUE(WriteFileWhole(plain.string(), "keep").ok);
  const WriteStatus underFile = WriteFileWhole((plain / "x.csv").string(), "x");
  EXPECT_FALSE(underFile.ok);
  EXPECT_EQ(underFile.reason, "cannot be written: Not a directory");
  const WriteStatus noFolder = WriteFileWhole((dir_ / "missing" / "x.csv").string(), "x");
  EXPECT_FALSE(noFolder.ok);
  EXPECT_EQ(noFolder.reason, "cannot be written: No such file or directory");
  EXPECT_EQ(Read(plain), "keep");
  EXPECT_EQ(EntriesInDir(), 2u);
}

}  // namespace
}  // namespace qb2
