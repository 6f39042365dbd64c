// The steps of a data file's replacement on the host's file system: the
// temporary file created beside a link or a second name, the check that
// another program left the data file alone, the lock file, the rename and
// removal of open files, the attributes passed over, and the replaced
// file let go of in the background.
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/record_file.h"
#include "support/print_io_error.h"
#include "support/record_file_fixture.h"
#include "support/scratch_dir.h"

namespace b1tob2 {
namespace {

using test::Bytes;
using test::ScratchDir;
using test::bytesOf;

#ifndef _WIN32
// A second name of a precious file under the temporary name is removed,
// never written through, and the new file is private until its attributes
// are given to it.
TEST_F(RecordFileTest, CreateMakesANewPrivateFileBesideAHardLink) {
  dir_.write("PRECIOUS", bytesOf("keep me"));
  std::filesystem::create_hard_link(dir_ / "PRECIOUS", dir_ / "TEMP.$$$");
  const mode_t before = umask(022);
  const IoError created = file_.create(here(), "TEMP.$$$", 3);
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
    ASSERT_EQ(data.openExisting(here(), "DATA", 4), kOk);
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
  ASSERT_EQ(file_.openExisting(here(), "DATA", 4), kOk);
  RecordFile temporary(platform_);
  ASSERT_EQ(temporary.create(here(), "DATA.$$$", 4), kOk);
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
  ASSERT_EQ(platform_.createLock(here().handle(), "LOCK", lock), kOk);
  umask(umaskWas);
  EXPECT_FALSE(othersMayLock());
  bool held = false;
  ASSERT_EQ(platform_.lockHeld(here().handle(), "LOCK", held), kOk);
  EXPECT_TRUE(held);
  OsHandle second = kNoHandle;
  EXPECT_EQ(platform_.createLock(here().handle(), "LOCK", second), kAccessDenied) << "one lock file at a time";
  struct stat info {};
  ASSERT_EQ(stat(path("LOCK").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u) << "readable by the runs of other users";

  ASSERT_EQ(platform_.close(lock), kOk);
  EXPECT_TRUE(othersMayLock());
  ASSERT_EQ(platform_.lockHeld(here().handle(), "LOCK", held), kOk);
  EXPECT_FALSE(held);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "LOCK")) << "only the run removes its lock file";
  EXPECT_EQ(platform_.lockHeld(here().handle(), "MISSING", held), kFileNotFound);

  // A link planted under the name is never followed.
  std::error_code error;
  std::filesystem::create_symlink(dir_ / "ELSEWHERE", dir_ / "LINK", error);
  ASSERT_FALSE(error);
  EXPECT_EQ(platform_.createLock(here().handle(), "LINK", lock), kAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ELSEWHERE"));
}

// The directories links lead to, each taken over once: a link into one
// already open gives that one (its handle released), and past the working
// directory and one per data file a new one is refused, its handle
// released too, while those open stay at hand.
TEST_F(RecordFileTest, OpenDirectoriesKeepsEachDirectoryOnceAndRefusesOneTooMany) {
  const auto follow = [&](const std::string& link, OsHandle& target) {
    std::string name;
    std::string shown;
    std::string refusal;
    const IoError error = platform_.resolveLinks(here().handle(), link, target, name, shown, refusal);
    EXPECT_EQ(refusal, "") << link;
    return error;
  };
  // The releases of `handle` from the operation `from` of the log on (a
  // handle's number comes back once it is released).
  const auto closes = [&](OsHandle handle, std::size_t from) {
    return std::count_if(platform_.log().begin() + static_cast<std::ptrdiff_t>(from), platform_.log().end(),
                         [&](const test::LoggedOp& op) {
                           return op.op == test::Op::kCloseDirectory && op.handle == handle;
                         });
  };
  std::vector<const Directory*> adopted;
  for (std::size_t i = 1; i <= kMostDirectories; ++i) {
    const std::string sub = "d" + std::to_string(i);
    std::filesystem::create_directory(dir_ / sub);
    dir_.write(sub + "/F", bytesOf("f"));
    std::filesystem::create_symlink(sub + "/F", dir_ / ("L" + std::to_string(i)));
  }
  std::filesystem::create_symlink("./d1/F", dir_ / "AGAIN");
  for (std::size_t i = 1; i <= kMostDirectories; ++i) {
    SCOPED_TRACE("link " + std::to_string(i));
    OsHandle target = kNoHandle;
    ASSERT_EQ(follow("L" + std::to_string(i), target), kOk);
    ASSERT_NE(target, kNoHandle);
    const Directory* directory = nullptr;
    const std::size_t from = platform_.log().size();
    const IoError error = directories_.adopt(target, "d" + std::to_string(i), directory);
    if (i < kMostDirectories) {
      ASSERT_EQ(error, kOk);
      EXPECT_EQ(directory->index(), i);
      EXPECT_EQ(directory->pathOf("F"), "d" + std::to_string(i) + "/F");
      EXPECT_EQ(closes(target, from), 0);
      adopted.push_back(directory);
    } else {
      EXPECT_EQ(error, kTooManyOpenFiles);
      EXPECT_EQ(closes(target, from), 1) << "the refused handle is released";
    }
  }
  OsHandle again = kNoHandle;
  ASSERT_EQ(follow("AGAIN", again), kOk);
  const Directory* same = nullptr;
  const std::size_t from = platform_.log().size();
  ASSERT_EQ(directories_.adopt(again, "./d1", same), kOk) << "a directory open already is no new one";
  EXPECT_EQ(same, adopted.front());
  EXPECT_EQ(same->shown(), "d1") << "as first opened";
  EXPECT_EQ(closes(again, from), 1);
  EXPECT_EQ(here().index(), 0u);
}
#endif

TEST_F(RecordFileTest, CreateReplacesALinkInsteadOfWritingThroughIt) {
  dir_.write("PRECIOUS", bytesOf("keep me"));
  std::error_code error;
  std::filesystem::create_symlink(dir_ / "PRECIOUS", dir_ / "TEMP.$$$", error);
  if (error || !std::filesystem::is_symlink(dir_ / "TEMP.$$$")) {
    GTEST_SKIP() << "this system made no symbolic link (Wine, or Windows without the privilege)";
  }
  ASSERT_EQ(file_.create(here(), "TEMP.$$$", 3), kOk);
  ASSERT_EQ(file_.writeRecord(Bytes{'n', 'e', 'w'}), kOk);
  ASSERT_EQ(file_.close(), kOk);

  EXPECT_EQ(dir_.read("PRECIOUS"), bytesOf("keep me"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "TEMP.$$$"));
  EXPECT_EQ(dir_.read("TEMP.$$$"), bytesOf("new"));
}

TEST_F(RecordFileTest, EraseWorksOnAnOpenFile) {
  ASSERT_EQ(file_.create(here(), "A.$$$", 2), kOk);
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
  const auto attributes = [&](const char* name) { return GetFileAttributesW((dir_ / name).wstring().c_str()) & kMask; };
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
    ASSERT_EQ(source.openExisting(here(), "SOURCE", 1), kOk);
    ASSERT_EQ(file_.create(here(), "TARGET", 1), kOk);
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
  ASSERT_EQ(source.openExisting(here(), "SOURCE", 1), kOk);
  ASSERT_EQ(file_.create(here(), "TARGET", 1), kOk);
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
    ASSERT_EQ(platform_.openForReading(here().handle(), "B.DAT", keeper, writable), kOk);
    ASSERT_EQ(platform_.rename(here().handle(), "A.$$$", "B.DAT"), kOk);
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

}  // namespace
}  // namespace b1tob2
