// RecordFile on the host's file system, the error-number table and the
// run-time error report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <fstream>
#include <map>
#include <regex>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "io/record_file.h"
#include "run/runtime_stop.h"
#include "support/print_io_error.h"
#include "support/scratch_dir.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::Bytes;
using test::ScratchDir;
using test::bytesOf;

class RecordFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  ScratchDir dir_;
  test::TestPlatform platform_;
  RecordFile file_{platform_};
};

TEST_F(RecordFileTest, EmptyFileIsAtEndBeforeAnyRead) {
  dir_.write("EMPTY", {});
  ASSERT_EQ(file_.openExisting(path("EMPTY"), 400), kOk);
  bool end = false;
  EXPECT_EQ(file_.atEnd(end), kOk);
  EXPECT_TRUE(end);
}

TEST_F(RecordFileTest, ShortReadKeepsTheBytesThatArrivedAndReachesTheEnd) {
  Bytes content(150);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i + 1);
  dir_.write("PART", content);
  ASSERT_EQ(file_.openExisting(path("PART"), 400), kOk);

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
  ASSERT_EQ(file_.openExisting(path("TWO"), 321), kOk);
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
    ASSERT_EQ(file_.openExisting(path("COUNT"), 321), kOk);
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

  ASSERT_EQ(file_.create(path("ONCE"), 10), kOk);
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
  } cases[] = {{"READONLY", kAccessDenied}, {"MISSING", kFileNotFound}, {"FOLDER", kAccessDenied},
               {"MISSING/INSIDE", kInMissingFolder}, {"READONLY/INSIDE", kPathNotFound}};
  for (const auto& c : cases) {
    EXPECT_EQ(file_.openExisting(path(c.name), 400), c.error) << c.name;
    EXPECT_FALSE(file_.isOpen()) << c.name;
  }
}

TEST_F(RecordFileTest, CreateReplacesWhatStoodThereAndWritesWholeRecords) {
  dir_.write("OUT", Bytes(1000, 9));
  ASSERT_EQ(file_.create(path("OUT"), 4), kOk);
  const Bytes record = {1, 2, 3, 4, 5, 6};  // only the record length is written
  ASSERT_EQ(file_.writeRecord(record), kOk);
  ASSERT_EQ(file_.writeRecord(record), kOk);
  ASSERT_EQ(file_.close(), kOk);
  EXPECT_EQ(dir_.read("OUT"), (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
}

#ifndef _WIN32
// A second name of a precious file under the temporary name is removed,
// never written through, and the new file is private until its attributes
// are given to it.
TEST_F(RecordFileTest, CreateMakesANewPrivateFileBesideAHardLink) {
  dir_.write("PRECIOUS", bytesOf("keep me"));
  std::filesystem::create_hard_link(dir_ / "PRECIOUS", dir_ / "TEMP.$$$");
  const mode_t before = umask(022);
  const IoError created = file_.create(path("TEMP.$$$"), 3);
  umask(before);
  ASSERT_EQ(created, kOk);
  ASSERT_EQ(file_.writeRecord(Bytes{'n', 'e', 'w'}), kOk);
  ASSERT_EQ(file_.close(), kOk);

  EXPECT_EQ(dir_.read("PRECIOUS"), bytesOf("keep me"));
  EXPECT_EQ(dir_.read("TEMP.$$$"), bytesOf("new"));
  struct stat info {};
  ASSERT_EQ(stat(path("TEMP.$$$").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_nlink, 1u);
}

// What another program may do to a data file while it is converted, and
// whether the check before its replacement notices it.
TEST_F(RecordFileTest, CheckUnchangedNoticesEveryChangeOfAnotherProgram) {
  const struct {
    const char* what;
    void (*change)(const ScratchDir& dir);
    bool noticed;
  } cases[] = {
      {"nothing", [](const ScratchDir&) {}, false},
      {"a read", [](const ScratchDir& dir) { (void)dir.read("DATA"); }, false},
      {"an appended record",
       [](const ScratchDir& dir) {
         std::FILE* f = std::fopen((dir / "DATA").string().c_str(), "ab");
         std::fputs("more", f);
         std::fclose(f);
       },
       true},
      {"a record overwritten in place",
       [](const ScratchDir& dir) {
         std::FILE* f = std::fopen((dir / "DATA").string().c_str(), "r+b");
         std::fputs("XXXX", f);
         std::fclose(f);
         // Past any coarse clock tick, so the time moves for sure.
         const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
         utimensat(AT_FDCWD, (dir / "DATA").string().c_str(), later, 0);
       },
       true},
      {"a cut", [](const ScratchDir& dir) { std::filesystem::resize_file(dir / "DATA", 4); }, true},
      {"a replacement under its name",
       [](const ScratchDir& dir) {
         dir.write("OTHER", Bytes(16, 7));
         std::filesystem::rename(dir / "OTHER", dir / "DATA");
       },
       true},
      {"its removal", [](const ScratchDir& dir) { std::filesystem::remove(dir / "DATA"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("DATA", Bytes(16, 1));
    RecordFile data(platform_);
    ASSERT_EQ(data.openExisting(path("DATA"), 4), kOk);
    c.change(dir_);
    EXPECT_EQ(data.checkUnchanged(), c.noticed ? kDataFileChanged : kOk);
  }
}

// Removing a link of the data file under a temporary name moves only the
// data file's change time; the run's own step is not taken for a change,
// anything else still is.
TEST_F(RecordFileTest, RenoteChangeTimeAcceptsOnlyTheRemovalOfASecondName) {
  dir_.write("DATA", Bytes(16, 1));
  std::filesystem::create_hard_link(dir_ / "DATA", dir_ / "DATA.$$$");
  ASSERT_EQ(file_.openExisting(path("DATA"), 4), kOk);
  RecordFile temporary(platform_);
  ASSERT_EQ(temporary.create(path("DATA.$$$"), 4), kOk);
  EXPECT_EQ(file_.checkUnchanged(), kDataFileChanged) << "the link count moved the change time";
  ASSERT_EQ(file_.renoteChangeTime(), kOk);
  EXPECT_EQ(file_.checkUnchanged(), kOk);

  std::filesystem::resize_file(dir_ / "DATA", 20);
  EXPECT_EQ(file_.renoteChangeTime(), kDataFileChanged);
}

// The lock file every run creates: new, exclusive, never through a link,
// readable by others, and this machine's lock on it held until its handle
// is closed, while the file itself stays.
TEST_F(RecordFileTest, CreateLockIsNewExclusiveAndHeldUntilItsHandleCloses) {
  const auto othersMayLock = [&] {
    const int other = ::open(path("LOCK").c_str(), O_RDWR | O_CLOEXEC);
    const bool locked = flock(other, LOCK_EX | LOCK_NB) == 0;
    ::close(other);
    return locked;
  };
  const mode_t umaskWas = umask(022);
  OsHandle lock = kNoHandle;
  ASSERT_EQ(platform_.createLock(path("LOCK"), lock), kOk);
  umask(umaskWas);
  EXPECT_FALSE(othersMayLock());
  bool held = false;
  ASSERT_EQ(platform_.lockHeld(path("LOCK"), held), kOk);
  EXPECT_TRUE(held);
  OsHandle second = kNoHandle;
  EXPECT_EQ(platform_.createLock(path("LOCK"), second), kAccessDenied) << "one lock file at a time";
  struct stat info {};
  ASSERT_EQ(stat(path("LOCK").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u) << "readable by the runs of other users";

  ASSERT_EQ(platform_.close(lock), kOk);
  EXPECT_TRUE(othersMayLock());
  ASSERT_EQ(platform_.lockHeld(path("LOCK"), held), kOk);
  EXPECT_FALSE(held);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "LOCK")) << "only the run removes its lock file";
  EXPECT_EQ(platform_.lockHeld(path("MISSING"), held), kFileNotFound);

  // A link planted under the name is never followed.
  std::error_code error;
  std::filesystem::create_symlink(dir_ / "ELSEWHERE", dir_ / "LINK", error);
  ASSERT_FALSE(error);
  EXPECT_EQ(platform_.createLock(path("LINK"), lock), kAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ELSEWHERE"));
}
#endif

TEST_F(RecordFileTest, CreateReplacesALinkInsteadOfWritingThroughIt) {
  dir_.write("PRECIOUS", bytesOf("keep me"));
  std::error_code error;
  std::filesystem::create_symlink(dir_ / "PRECIOUS", dir_ / "TEMP.$$$", error);
  if (error || !std::filesystem::is_symlink(dir_ / "TEMP.$$$")) {
    GTEST_SKIP() << "this system made no symbolic link (Wine, or Windows without the privilege)";
  }
  ASSERT_EQ(file_.create(path("TEMP.$$$"), 3), kOk);
  ASSERT_EQ(file_.writeRecord(Bytes{'n', 'e', 'w'}), kOk);
  ASSERT_EQ(file_.close(), kOk);

  EXPECT_EQ(dir_.read("PRECIOUS"), bytesOf("keep me"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "TEMP.$$$"));
  EXPECT_EQ(dir_.read("TEMP.$$$"), bytesOf("new"));
}

TEST_F(RecordFileTest, EraseWorksOnAnOpenFile) {
  ASSERT_EQ(file_.create(path("A.$$$"), 2), kOk);
  ASSERT_EQ(file_.writeRecord(Bytes{'o', 'k'}), kOk);
  ASSERT_EQ(file_.flush(), kOk);  // buffered records reach the file here
  EXPECT_EQ(dir_.read("A.$$$"), bytesOf("ok"));

  ASSERT_EQ(file_.remove(), kOk);
#ifdef _WIN32
  ASSERT_EQ(file_.close(), kOk);  // Windows drops an open file's name when it is closed
#endif
  EXPECT_FALSE(std::filesystem::exists(dir_ / "A.$$$"));
  EXPECT_EQ(file_.remove(), kFileNotFound);
}

#ifdef _WIN32
// The DOS attributes pass over, and a reused temporary file loses its own.
TEST_F(RecordFileTest, CopyAttributesGivesTheDosAttributes) {
  constexpr DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  constexpr DWORD kMask = kHiddenSystem | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
  const auto attributes = [&](const char* name) {
    return GetFileAttributesW((dir_ / name).wstring().c_str()) & kMask;
  };
  const struct {
    DWORD source;
    DWORD staleTarget;
  } cases[] = {{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0},
               {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN},
               {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}};
  for (const auto& c : cases) {
    SCOPED_TRACE("source attributes " + std::to_string(c.source));
    dir_.write("SOURCE", Bytes(1));
    dir_.write("TARGET", Bytes(1));
    ASSERT_TRUE(SetFileAttributesW((dir_ / "SOURCE").wstring().c_str(), c.source));
    if (c.staleTarget != 0) {
      ASSERT_TRUE(SetFileAttributesW((dir_ / "TARGET").wstring().c_str(), c.staleTarget));
    }
    RecordFile source(platform_);
    ASSERT_EQ(source.openExisting(path("SOURCE"), 1), kOk);
    ASSERT_EQ(file_.create(path("TARGET"), 1), kOk);
    std::string notKept;
    ASSERT_EQ(file_.copyAttributesFrom(source, notKept), kOk);
    ASSERT_EQ(file_.close(), kOk);
    ASSERT_EQ(source.close(), kOk);
    // Wine shows every file as ARCHIVE; the others are its own.
    EXPECT_EQ(attributes("TARGET"), attributes("SOURCE"));
    EXPECT_EQ(attributes("TARGET") & kHiddenSystem, c.source & kHiddenSystem);
  }
}
#else
TEST_F(RecordFileTest, CopyAttributesGivesThePermissionBits) {
  dir_.write("SOURCE", Bytes(1));
  ASSERT_EQ(chmod(path("SOURCE").c_str(), 0640), 0);
  RecordFile source(platform_);
  ASSERT_EQ(source.openExisting(path("SOURCE"), 1), kOk);
  ASSERT_EQ(file_.create(path("TARGET"), 1), kOk);
  std::string notKept;
  ASSERT_EQ(file_.copyAttributesFrom(source, notKept), kOk);
  struct stat info {};
  ASSERT_EQ(stat(path("TARGET").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}
#endif

#ifdef __linux__
// How many of this process's descriptors refer to a file that has no name
// any more.
int descriptorsOfDeletedFiles() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.ends_with(" (deleted)")) ++count;
  }
  return count;
}

// The file a rename replaces is let go of, even though its storage is
// freed off the caller's thread: a handle of it given to closeInBackground,
// its last one, leaves no descriptor of it open.
TEST_F(RecordFileTest, CloseInBackgroundLetsGoOfTheFileARenameReplaced) {
  const int before = descriptorsOfDeletedFiles();
  for (int i = 0; i < 200; ++i) {
    dir_.write("A.$$$", bytesOf("new"));
    dir_.write("B.DAT", bytesOf("old"));
    OsHandle keeper = kNoHandle;
    bool writable = false;
    ASSERT_EQ(platform_.openForReading(path("B.DAT"), keeper, writable), kOk);
    ASSERT_EQ(platform_.rename(path("A.$$$"), path("B.DAT")), kOk);
    ASSERT_EQ(platform_.closeInBackground(keeper), kOk);
  }
  EXPECT_EQ(dir_.read("B.DAT"), bytesOf("new"));
  int now = descriptorsOfDeletedFiles();
  for (int wait = 0; wait < 100 && now > before; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = descriptorsOfDeletedFiles();
  }
  EXPECT_EQ(now, before) << "replaced files still held open";
}
#endif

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
    ASSERT_EQ(file.create(path("OUT"), 65535), kOk);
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
  ASSERT_EQ(file_.create(path("OUT"), 3), kOk);
  ASSERT_EQ(file_.writeRecord(bytesOf("abc")), kOk);
  platform_.inject({test::Op::kWrite, 1, kWriteFault});
  EXPECT_EQ(file_.flush(), kWriteFault);
  ASSERT_EQ(file_.writeRecord(bytesOf("def")), kOk);
  ASSERT_EQ(file_.close(), kOk);
  EXPECT_EQ(dir_.read("OUT"), bytesOf("abcdef"));
}

TEST(ErrorNumbers, HostErrorsMapToTheToolsNumbers) {
  const struct {
    int host;
    Direction direction;
    unsigned expected;
  } cases[] = {
      {ENOENT, Direction::kRead, 2},   {ENOTDIR, Direction::kRead, 3},
      {EMFILE, Direction::kRead, 4},   {ENFILE, Direction::kWrite, 4},
      {EACCES, Direction::kRead, 5},   {EPERM, Direction::kWrite, 5},
      {ENOSPC, Direction::kWrite, 101},
#ifdef EDQUOT
      {EDQUOT, Direction::kWrite, 101},
#endif
      {EFBIG, Direction::kWrite, 101}, {EROFS, Direction::kWrite, 150},
      {EIO, Direction::kWrite, 160},   {EIO, Direction::kRead, 161},
      {EOVERFLOW, Direction::kRead, 162},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorNumber(ioErrorFromErrno(c.host, c.direction)), c.expected) << "errno " << c.host;
  }
}

// The Win32 codes of the failures above give the same numbers; the DOS
// device errors (Win32 19 to 31) give 150 and up in order.
TEST(ErrorNumbers, Win32ErrorsMapToTheSameNumbersAsTheirErrno) {
  const struct {
    std::uint32_t win32;
    int host;  // the errno of the same failure, or 0
    Direction direction;
    unsigned expected;
  } cases[] = {
      {2, ENOENT, Direction::kRead, 2},       {3, ENOTDIR, Direction::kRead, 3},
      {206, ENAMETOOLONG, Direction::kRead, 3}, {4, EMFILE, Direction::kRead, 4},
      {5, EACCES, Direction::kWrite, 5},      {32, EBUSY, Direction::kRead, 5},
      {183, EEXIST, Direction::kWrite, 5},    {6, EBADF, Direction::kWrite, 6},
      {8, ENOMEM, Direction::kRead, 8},       {17, EXDEV, Direction::kWrite, 17},
      {39, ENOSPC, Direction::kWrite, 101},   {112, ENOSPC, Direction::kWrite, 101},
      {223, EFBIG, Direction::kWrite, 101},   {19, EROFS, Direction::kWrite, 150},
      {21, ENXIO, Direction::kRead, 152},     {132, ESPIPE, Direction::kRead, 156},
      {1117, EIO, Direction::kWrite, 160},    {1117, EIO, Direction::kRead, 161},
      {109, EPIPE, Direction::kWrite, 160},   {232, EPIPE, Direction::kWrite, 160},
      {25, 0, Direction::kRead, 156},         {23, 0, Direction::kRead, 154},
      {29, 0, Direction::kRead, 160},         {30, 0, Direction::kWrite, 161},
      {31, 0, Direction::kWrite, 162},        {18, 0, Direction::kRead, 162},
      {1392, 0, Direction::kRead, 162},       {87, EOVERFLOW, Direction::kRead, 162},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorNumber(ioErrorFromWin32(c.win32, c.direction)), c.expected) << "Win32 error " << c.win32;
    if (c.host != 0) {
      EXPECT_EQ(errorNumber(ioErrorFromErrno(c.host, c.direction)), c.expected) << "errno " << c.host;
    }
  }
}

// DOS codes up to 18 are the tool's own numbers; above, the codes DOS
// shares with Win32 give what they give there: the device errors of a
// critical error 150 and up, sharing, lock and exists 5, the rest 162.
TEST(ErrorNumbers, DosErrorsAreTheToolsNumbersUpTo18AndMapAsWin32Above) {
  const struct {
    std::uint16_t dos;
    Direction direction;
    unsigned expected;
  } cases[] = {
      {2, Direction::kRead, 2},     {3, Direction::kRead, 3},    {4, Direction::kRead, 4},
      {5, Direction::kWrite, 5},    {6, Direction::kWrite, 6},   {8, Direction::kRead, 8},
      {15, Direction::kRead, 15},   {16, Direction::kWrite, 16}, {17, Direction::kWrite, 17},
      {18, Direction::kRead, 18},   {19, Direction::kWrite, 150}, {21, Direction::kRead, 152},
      {25, Direction::kRead, 156},  {29, Direction::kWrite, 160}, {30, Direction::kRead, 161},
      {31, Direction::kWrite, 162}, {32, Direction::kRead, 5},   {33, Direction::kWrite, 5},
      {39, Direction::kWrite, 101}, {80, Direction::kWrite, 5},  {83, Direction::kRead, 162},
      {0x100, Direction::kRead, 162},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorNumber(ioErrorFromDos(c.dos, c.direction)), c.expected) << "DOS error " << c.dos;
  }
}

#ifdef B1TOB2_SOURCE_DIR
// A unit number comes from a file's name: a renamed file would report unit
// 0, and a new file with must-succeed calls of its own would too. Every
// listed unit is a file of the tool, and every file whose calls stop the
// run at their own site is listed.
TEST(RuntimeStopReport, EveryUnitIsASourceFileAndEveryStoppingFileAUnit) {
  const std::filesystem::path sources = std::filesystem::path(B1TOB2_SOURCE_DIR) / "src";
  std::map<std::string, std::string> files;  // name to content
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  const auto units = sourceUnits();
  for (const std::string_view unit : units) {
    if (unit.empty()) continue;  // a retired number
    EXPECT_TRUE(files.count(std::string(unit))) << unit << " is listed but no source file";
  }
  for (const auto& [name, content] : files) {
    // Console lines stop the run at their caller's site too; a call that
    // passes on its caller's location is its caller's.
    const std::regex stops(R"((mustSucceed|RuntimeStop|stopRun)\(platform_?,|console_?\.(line|status)\()");
    const bool ownSites = std::regex_search(content, stops) &&
                          !std::regex_search(content, std::regex(R"(mustSucceed\([^;]*, location\);)"));
    const bool listed = std::find(units.begin(), units.end(), name) != units.end();
    EXPECT_EQ(ownSites, listed) << name;
  }
}
#endif

TEST(RuntimeStopReport, ShowsErrorAndSiteAndExitsWithTheLow8Bits) {
  const struct {
    unsigned error;
    CallSite site;
    const char* line;
    int status;
  } cases[] = {
      {101, {0x0002, 0x001A}, "Runtime error 101 at 0002:001A.\r\n", 101},
      {5, {0x0003, 0x00FF}, "Runtime error 005 at 0003:00FF.\r\n", 5},
      {0x1A2, {0xBEEF, 0xF00D}, "Runtime error 162 at BEEF:F00D.\r\n", 162},
  };
  for (const auto& c : cases) {
    test::TestPlatform platform;
    try {
      RuntimeStop(platform, static_cast<IoError>(c.error), c.site, kNoted);
      ADD_FAILURE() << "RuntimeStop returned";
    } catch (const test::ProcessExit& exit) {
      EXPECT_EQ(exit.status, c.status);
    }
    EXPECT_EQ(platform.console(), c.line);
  }
}

TEST(RuntimeStopReport, ExitsWithTheErrorWhenTheReportCantBeWritten) {
  test::TestPlatform platform;
  platform.inject({test::Op::kConsole, 1, kShortWrite});
  try {
    RuntimeStop(platform, kShortWrite, {1, 1}, kNoted);
    ADD_FAILURE() << "RuntimeStop returned";
  } catch (const test::ProcessExit& exit) {
    EXPECT_EQ(exit.status, 101);
  }
  EXPECT_EQ(platform.console(), "");
}

}  // namespace
}  // namespace b1tob2
