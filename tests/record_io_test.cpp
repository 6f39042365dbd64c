// RecordFile's reads and writes of whole records on the host's file system:
// the end of a file, short reads, record counts, a closed file, what can't
// be opened, and when a failed store surfaces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "io/record_file.h"
#include "support/print_io_error.h"
#include "support/record_file_fixture.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::Bytes;
using test::bytesOf;

TEST_F(RecordFileTest, EmptyFileIsAtEndBeforeAnyRead) {
  dir_.write("EMPTY", {});
  ASSERT_EQ(file_.openExisting(here(), "EMPTY", 400), kOk);
  bool end = false;
  EXPECT_EQ(file_.atEnd(end), kOk);
  EXPECT_TRUE(end);
}

TEST_F(RecordFileTest, ShortReadKeepsTheBytesThatArrivedAndReachesTheEnd) {
  Bytes content(150);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i + 1);
  dir_.write("PART", content);
  ASSERT_EQ(file_.openExisting(here(), "PART", 400), kOk);

  bool end = true;
  ASSERT_EQ(file_.atEnd(end), kOk);
  EXPECT_FALSE(end);

  Bytes buffer(400, 0xEE);
  EXPECT_EQ(file_.readRecord(buffer), kShortRead);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));
  EXPECT_EQ(buffer[150], 0xEE) << "bytes past those read must stay untouched";

  ASSERT_EQ(file_.atEnd(end), kOk);
  EXPECT_TRUE(end);
}

TEST_F(RecordFileTest, EndTestIsOnBytesNotOnWholeRecords) {
  dir_.write("TWO", Bytes(2 * 321 + 10, 7));
  ASSERT_EQ(file_.openExisting(here(), "TWO", 321), kOk);
  Bytes buffer(321);
  bool end = false;
  for (int whole = 0; whole < 2; ++whole) {
    ASSERT_EQ(file_.atEnd(end), kOk);
    ASSERT_FALSE(end);
    ASSERT_EQ(file_.readRecord(buffer), kOk);
  }
  ASSERT_EQ(file_.atEnd(end), kOk);
  EXPECT_FALSE(end) << "10 bytes are left to read";
  EXPECT_EQ(file_.readRecord(buffer), kShortRead);
  ASSERT_EQ(file_.atEnd(end), kOk);
  EXPECT_TRUE(end);
}

TEST_F(RecordFileTest, RecordCountCountsWholeRecordsOnly) {
  const struct {
    std::size_t bytes;
    std::uint32_t records;
  } cases[] = {{963, 3}, {320, 0}, {0, 0}, {964, 3}, {321, 1}};
  for (const auto& c : cases) {
    dir_.write("COUNT", Bytes(c.bytes));
    ASSERT_EQ(file_.openExisting(here(), "COUNT", 321), kOk);
    std::uint32_t count = 99;
    EXPECT_EQ(file_.recordCount(count), kOk);
    EXPECT_EQ(count, c.records) << c.bytes << " bytes";
    ASSERT_EQ(file_.close(), kOk);
  }
}

TEST_F(RecordFileTest, ClosedFileGives103) {
  Bytes buffer(10);
  bool end = true;
  std::uint32_t count = 0;
  EXPECT_EQ(file_.readRecord(buffer), kFileNotOpen);
  EXPECT_EQ(file_.writeRecord(buffer), kFileNotOpen);
  EXPECT_EQ(file_.atEnd(end), kFileNotOpen);
  EXPECT_FALSE(end);
  EXPECT_EQ(file_.recordCount(count), kFileNotOpen);
  EXPECT_EQ(file_.flush(), kFileNotOpen);
  EXPECT_EQ(file_.close(), kFileNotOpen);

  ASSERT_EQ(file_.create(here(), "ONCE", 10), kOk);
  ASSERT_EQ(file_.close(), kOk);
  EXPECT_EQ(file_.close(), kFileNotOpen) << "closed again after close";
}

TEST_F(RecordFileTest, OpenExistingRefusesWhatCantBeReadAndWritten) {
  dir_.write("READONLY", Bytes(400, 1));
  std::filesystem::permissions(dir_ / "READONLY", std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
  std::filesystem::create_directory(dir_ / "FOLDER");
#ifdef _WIN32
  constexpr IoError kInMissingFolder = kPathNotFound;  // Windows, as DOS, names the folder
#else
  constexpr IoError kInMissingFolder = kFileNotFound;
#endif
  const struct {
    const char* name;
    IoError error;
  } cases[] = {{"READONLY", kAccessDenied},
               {"MISSING", kFileNotFound},
               {"FOLDER", kAccessDenied},
               {"MISSING/INSIDE", kInMissingFolder},
               {"READONLY/INSIDE", kPathNotFound}};
  for (const auto& c : cases) {
    EXPECT_EQ(file_.openExisting(here(), c.name, 400), c.error) << c.name;
    EXPECT_FALSE(file_.isOpen()) << c.name;
  }
}

TEST_F(RecordFileTest, CreateReplacesWhatStoodThereAndWritesWholeRecords) {
  dir_.write("OUT", Bytes(1000, 9));
  ASSERT_EQ(file_.create(here(), "OUT", 4), kOk);
  const Bytes record = {1, 2, 3, 4, 5, 6};  // only the record length is written
  ASSERT_EQ(file_.writeRecord(record), kOk);
  ASSERT_EQ(file_.writeRecord(record), kOk);
  ASSERT_EQ(file_.close(), kOk);
  EXPECT_EQ(dir_.read("OUT"), (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
}

// Records are stored a block at a time: a failure to store them surfaces
// at the write that fills the block, or at flush() or close(), never later.
TEST_F(RecordFileTest, FailedWritesSurfaceAtTheLatestWhenTheFileIsFlushedOrClosed) {
  const struct {
    const char* where;
    IoError failure;
    std::size_t records;  // of 65535 bytes; 17 overfill a 1 MiB block
  } cases[] = {
      {"flush", kOk /* stores nothing: a full disk */, 2},
      {"flush", kWriteFault, 2},
      {"close", kShortWrite, 2},
      {"write", kWriteFault, 17},
  };
  const Bytes record(65535, 0xA5);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " failing with " + std::to_string(errorNumber(c.failure)));
    test::TestPlatform platform;
    RecordFile file(platform);
    ASSERT_EQ(file.create(here(), "OUT", 65535), kOk);
    platform.inject({test::Op::kWrite, 1, c.failure});
    const IoError expected = c.failure == kOk ? kShortWrite : c.failure;
    IoError surfaced = kOk;
    for (std::size_t i = 0; i < c.records && surfaced == kOk; ++i) surfaced = file.writeRecord(record);
    if (std::string(c.where) == "write") {
      EXPECT_EQ(surfaced, expected);
      continue;
    }
    ASSERT_EQ(surfaced, kOk);
    EXPECT_EQ(std::string(c.where) == "flush" ? file.flush() : file.close(), expected);
  }
}

TEST_F(RecordFileTest, AStoreThatFailedIsRetriedWithTheRecordsNotYetStored) {
  ASSERT_EQ(file_.create(here(), "OUT", 3), kOk);
  ASSERT_EQ(file_.writeRecord(bytesOf("abc")), kOk);
  platform_.inject({test::Op::kWrite, 1, kWriteFault});
  EXPECT_EQ(file_.flush(), kWriteFault);
  ASSERT_EQ(file_.writeRecord(bytesOf("def")), kOk);
  ASSERT_EQ(file_.close(), kOk);
  EXPECT_EQ(dir_.read("OUT"), bytesOf("abcdef"));
}

}  // namespace
}  // namespace b1tob2
