// The Win32 platform seam itself, through hostPlatform(): exclusive
// creation, the file states the run compares before a rename, the lock
// every run takes on a data file, and the rename over a file another handle
// holds. Built for Windows only; .ci/windows-check runs it under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/platform.h"
#include "support/scratch_dir.h"

namespace b1tob2 {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::ScratchDir;
using test::bytesOf;

// How long a lock that should be refused is given to be taken wrongly.
constexpr auto kRefusedFor = 300ms;

class Win32PlatformTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Opens the existing file `name`; the test fails when it can't.
  OsHandle open(const std::string& name) {
    OsHandle handle = kNoHandle;
    EXPECT_EQ(host_.openExisting(path(name), handle), kOk) << name;
    return handle;
  }

  ScratchDir dir_;
  Platform& host_ = hostPlatform();
  FileState lockedState_;
};

// Takes the lock of `name` on a thread of its own, as another run would:
// a mutex is recursive within a thread, so only another thread (or
// process) shows whether the lock excludes.
class OtherRun {
 public:
  explicit OtherRun(Platform& host, std::string name)
      : thread_([this, &host, name = std::move(name)] {
          OsHandle lock = kNoHandle;
          FileState state;
          result_.store(host.lockFile(name, lock, state));
          locked_ = true;
          while (!release_) std::this_thread::sleep_for(1ms);
          if (result_ == kOk) (void)host.unlockFile(lock);
        }) {}
  ~OtherRun() {
    release_ = true;
    thread_.join();
  }
  OtherRun(const OtherRun&) = delete;
  OtherRun& operator=(const OtherRun&) = delete;

  // Whether the lock call returned within `time`; `result` is its result.
  bool lockedWithin(std::chrono::milliseconds time) const {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!locked_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return locked_;
  }
  IoError result() const { return result_; }

 private:
  std::atomic<bool> locked_{false};
  std::atomic<bool> release_{false};
  std::atomic<IoError> result_{kOk};
  std::thread thread_;
};

TEST_F(Win32PlatformTest, CreateMakesANewEmptyFile) {
  OsHandle handle = kNoHandle;
  ASSERT_EQ(host_.create(path("NEW.$$$"), handle), kOk);
  FileState state;
  EXPECT_EQ(host_.fileState(handle, state), kOk);
  EXPECT_EQ(state.length, 0u);
  EXPECT_EQ(host_.close(handle), kOk);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "NEW.$$$"));
}

TEST_F(Win32PlatformTest, CreateFailsOnAnExistingFileAndLeavesIt) {
  dir_.write("OLD.$$$", bytesOf("stale"));
  OsHandle handle = kNoHandle;
  EXPECT_EQ(host_.create(path("OLD.$$$"), handle), kAccessDenied);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(dir_.read("OLD.$$$"), bytesOf("stale")) << "create must not truncate or reuse";
}

TEST_F(Win32PlatformTest, CreateFailsOnANameOfAnyKind) {
  std::filesystem::create_directory(dir_ / "FOLDER.$$$");
  dir_.write("LOCKED.$$$", bytesOf("read-only"));
  std::filesystem::permissions(dir_ / "LOCKED.$$$", std::filesystem::perms::owner_read);
  for (const char* name : {"FOLDER.$$$", "LOCKED.$$$", "locked.$$$"}) {
    OsHandle handle = kNoHandle;
    EXPECT_EQ(host_.create(path(name), handle), kAccessDenied) << name;
    EXPECT_EQ(handle, kNoHandle) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "FOLDER.$$$"));
  EXPECT_EQ(dir_.read("LOCKED.$$$"), bytesOf("read-only"));
}

TEST_F(Win32PlatformTest, FileStateMovesWithAWriteOfAnotherHandleNotWithARead) {
  dir_.write("DATA", Bytes(1000, 1));
  const OsHandle data = open("DATA");
  FileState opened;
  ASSERT_EQ(host_.fileState(data, opened), kOk);
  EXPECT_EQ(opened.length, 1000u);
  EXPECT_NE(opened.modified, 0);
  FileState named;
  ASSERT_EQ(host_.fileStateOf(path("DATA"), named), kOk);
  EXPECT_EQ(named, opened) << "the name and the handle must tell the same state";

  std::uint8_t buffer[1000];
  std::size_t got = 0;
  ASSERT_EQ(host_.read(data, 0, buffer, sizeof buffer, got), kOk);
  EXPECT_EQ(got, sizeof buffer);
  std::this_thread::sleep_for(50ms);  // past the clock's step
  ASSERT_EQ(host_.read(data, 500, buffer, sizeof buffer, got), kOk);
  FileState afterRead;
  ASSERT_EQ(host_.fileState(data, afterRead), kOk);
  EXPECT_EQ(afterRead, opened) << "a read changes nothing the run compares";

  // A write of the same length through another handle: the time moves.
  const OsHandle other = open("DATA");
  const std::uint8_t two[1] = {2};
  std::size_t put = 0;
  ASSERT_EQ(host_.write(other, 10, two, 1, put), kOk);
  ASSERT_EQ(put, 1u);
  FileState afterWrite;
  ASSERT_EQ(host_.fileState(data, afterWrite), kOk);
  EXPECT_TRUE(afterWrite.sameFile(opened));
  EXPECT_EQ(afterWrite.length, 1000u);
  EXPECT_NE(afterWrite.modified, opened.modified);
  EXPECT_NE(afterWrite, opened);

  // One that lengthens it: the length moves too.
  ASSERT_EQ(host_.write(other, 1000, two, 1, put), kOk);
  FileState longer;
  ASSERT_EQ(host_.fileState(data, longer), kOk);
  EXPECT_EQ(longer.length, 1001u);
  ASSERT_EQ(host_.fileStateOf(path("DATA"), named), kOk);
  EXPECT_EQ(named.length, 1001u);
  EXPECT_TRUE(named.sameFile(opened));
  EXPECT_EQ(host_.close(other), kOk);
  EXPECT_EQ(host_.close(data), kOk);
}

TEST_F(Win32PlatformTest, FileStatesTellFilesApart) {
  dir_.write("ONE", bytesOf("same"));
  dir_.write("TWO", bytesOf("same"));
  FileState one;
  FileState two;
  ASSERT_EQ(host_.fileStateOf(path("ONE"), one), kOk);
  ASSERT_EQ(host_.fileStateOf(path("TWO"), two), kOk);
  EXPECT_EQ(one.device, two.device);
  EXPECT_FALSE(one.sameFile(two));
}

TEST_F(Win32PlatformTest, FileStateOfAMissingNameIsNotFound) {
  FileState state;
  EXPECT_EQ(host_.fileStateOf(path("MISSING"), state), kFileNotFound);
  EXPECT_EQ(host_.fileStateOf(path("MISSING/DATA"), state), kPathNotFound);
}

TEST_F(Win32PlatformTest, LockOfAMissingFileIsNotFound) {
  OsHandle lock = kNoHandle;
  EXPECT_EQ(host_.lockFile(path("MISSING"), lock, lockedState_), kFileNotFound);
  EXPECT_EQ(lock, kNoHandle);
}

TEST_F(Win32PlatformTest, LockWaitsForItsHolderAndOnlyForIt) {
  dir_.write("DATA", bytesOf("data"));
  dir_.write("OTHER", bytesOf("other"));
  OsHandle lock = kNoHandle;
  ASSERT_EQ(host_.lockFile(path("DATA"), lock, lockedState_), kOk);
  {
    const OtherRun waiting(host_, path("DATA"));
    const OtherRun elsewhere(host_, path("OTHER"));
    EXPECT_TRUE(elsewhere.lockedWithin(10s)) << "the lock of another file must not wait";
    EXPECT_EQ(elsewhere.result(), kOk);
    EXPECT_FALSE(waiting.lockedWithin(kRefusedFor)) << "a held lock must not be taken twice";
    ASSERT_EQ(host_.unlockFile(lock), kOk);
    EXPECT_TRUE(waiting.lockedWithin(10s)) << "a released lock must pass to the waiting run";
    EXPECT_EQ(waiting.result(), kOk);
  }
  // Released by the other run in turn: it can be taken again.
  ASSERT_EQ(host_.lockFile(path("DATA"), lock, lockedState_), kOk);
  EXPECT_EQ(host_.unlockFile(lock), kOk);
}

TEST_F(Win32PlatformTest, LockFollowsTheFileNotItsName) {
  dir_.write("DATA", bytesOf("old"));
  OsHandle lock = kNoHandle;
  ASSERT_EQ(host_.lockFile(path("DATA"), lock, lockedState_), kOk);
  ASSERT_EQ(host_.rename(path("DATA"), path("MOVED")), kOk);
  dir_.write("DATA", bytesOf("new"));
  {
    const OtherRun sameName(host_, path("DATA"));
    const OtherRun sameFile(host_, path("MOVED"));
    EXPECT_TRUE(sameName.lockedWithin(10s)) << "a new file under the name is another lock";
    EXPECT_FALSE(sameFile.lockedWithin(kRefusedFor)) << "the locked file under another name";
    ASSERT_EQ(host_.unlockFile(lock), kOk);
    EXPECT_TRUE(sameFile.lockedWithin(10s));
  }
}

TEST_F(Win32PlatformTest, LockOfARunThatEndedWithoutReleasingItPassesOn) {
  dir_.write("DATA", bytesOf("data"));
  OsHandle abandoned = kNoHandle;
  // A thread that ends holding the lock, as a killed run's process would.
  std::thread([&] { EXPECT_EQ(host_.lockFile(path("DATA"), abandoned, lockedState_), kOk); }).join();
  {
    const OtherRun next(host_, path("DATA"));
    EXPECT_TRUE(next.lockedWithin(10s));
    EXPECT_EQ(next.result(), kOk);
  }
  EXPECT_EQ(host_.unlockFile(abandoned), kOk);
}

// Whether the host renames with POSIX semantics (FileRenameInfoEx, NTFS of
// Windows 10 and later): tried on two files of the scratch directory.
bool hostHasPosixRename(const ScratchDir& dir) {
  dir.write("PROBE.1", bytesOf("1"));
  dir.write("PROBE.2", bytesOf("2"));
  const HANDLE file = CreateFileW((dir / "PROBE.1").wstring().c_str(), DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::wstring target = (dir / "PROBE.2").wstring();
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
  const bool renamed = SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), info,
                                                  static_cast<DWORD>(buffer.size())) != 0;
  CloseHandle(file);
  return renamed;
}

TEST_F(Win32PlatformTest, RenameReplacesAFileAnotherHandleHolds) {
  const bool posixRename = hostHasPosixRename(dir_);
  // A run waiting for the lock holds its own handle of the data file.
  dir_.write("DATA", bytesOf("beta 1"));
  const OsHandle waiting = open("DATA");
  OsHandle temporary = kNoHandle;
  ASSERT_EQ(host_.create(path("DATA.$$$"), temporary), kOk);
  const Bytes converted = bytesOf("beta 2");
  std::size_t put = 0;
  ASSERT_EQ(host_.write(temporary, 0, converted.data(), converted.size(), put), kOk);
  ASSERT_EQ(host_.close(temporary), kOk);

  const IoError renamed = host_.rename(path("DATA.$$$"), path("DATA"));
  if (!posixRename) {
    // The plain rename refuses, and changes nothing: the run stops with 5.
    EXPECT_EQ(renamed, kAccessDenied);
    EXPECT_EQ(dir_.read("DATA"), bytesOf("beta 1"));
    EXPECT_EQ(dir_.read("DATA.$$$"), converted);
    EXPECT_EQ(host_.close(waiting), kOk);
    GTEST_SKIP() << "this host has no rename with POSIX semantics (Wine 8 implements no "
                    "FileRenameInformationEx): a file another handle holds is not replaced";
  }
  EXPECT_EQ(renamed, kOk);
  EXPECT_EQ(dir_.read("DATA"), converted);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DATA.$$$"));
  FileState held;
  FileState named;
  ASSERT_EQ(host_.fileState(waiting, held), kOk);
  ASSERT_EQ(host_.fileStateOf(path("DATA"), named), kOk);
  EXPECT_FALSE(named.sameFile(held)) << "the waiting run must see that its file was replaced";
  std::uint8_t old[6];
  std::size_t got = 0;
  EXPECT_EQ(host_.read(waiting, 0, old, sizeof old, got), kOk);
  EXPECT_EQ(Bytes(old, old + got), bytesOf("beta 1")) << "the held handle keeps the replaced file";
  EXPECT_EQ(host_.close(waiting), kOk);
}

}  // namespace
}  // namespace b1tob2
