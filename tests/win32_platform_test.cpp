// The Win32 platform seam itself, through hostPlatform(): every step by a
// name in an open directory's handle, exclusive creation, the file states
// the run compares before a rename, the lock file every run creates,
// look-ups and listings, what is no regular file, what a lock file says of
// its run, the rename over a file another handle holds, the security
// descriptor and DOS attributes a converted file takes over, and Ctrl-C's
// removals. Built for Windows only; .ci/windows-check runs it under Wine.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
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

// Every step of a test goes through the scratch directory's handle, the
// one the run gets: changeDirectory to it, then openWorkingDirectory.
class Win32PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { here_ = directoryAt(dir_.path()); }
  void TearDown() override {
    for (const OsHandle directory : opened_) EXPECT_EQ(host_.closeDirectory(directory), kOk);
    std::filesystem::current_path(previous_);
  }

  // A handle of the directory `path`, opened as the run opens its working
  // directory, closed when the test ends; the scratch directory is the
  // working directory again afterwards.
  OsHandle directoryAt(const std::filesystem::path& path) {
    OsHandle directory = kNoHandle;
    EXPECT_EQ(host_.changeDirectory(path.string()), kOk) << path;
    EXPECT_EQ(host_.openWorkingDirectory(directory), kOk) << path;
    EXPECT_EQ(host_.changeDirectory(dir_.path().string()), kOk);
    if (directory != kNoHandle) opened_.push_back(directory);
    return directory;
  }

  // Opens the existing file `name`; the test fails when it can't.
  OsHandle open(const std::string& name) {
    OsHandle handle = kNoHandle;
    EXPECT_EQ(host_.openExisting(here_, name, handle), kOk) << name;
    return handle;
  }

  // Creates `name` in `directory` holding `bytes`, and closes it; the test
  // fails when it can't.
  void createHolding(OsHandle directory, const std::string& name, const Bytes& bytes) {
    OsHandle file = kNoHandle;
    ASSERT_EQ(host_.create(directory, name, file), kOk) << name;
    std::size_t put = 0;
    EXPECT_EQ(host_.write(file, 0, bytes.data(), bytes.size(), put), kOk);
    EXPECT_EQ(put, bytes.size());
    EXPECT_EQ(host_.close(file), kOk);
  }

  // The content of the open file `handle`, up to 64 bytes.
  Bytes contentOf(OsHandle handle) {
    std::uint8_t buffer[64];
    std::size_t got = 0;
    EXPECT_EQ(host_.read(handle, 0, buffer, sizeof buffer, got), kOk);
    return Bytes(buffer, buffer + got);
  }

  std::filesystem::path previous_ = std::filesystem::current_path();
  ScratchDir dir_;
  Platform& host_ = hostPlatform();
  std::vector<OsHandle> opened_;
  OsHandle here_ = kNoHandle;
};

TEST_F(Win32PlatformTest, CreateMakesANewEmptyFile) {
  OsHandle handle = kNoHandle;
  ASSERT_EQ(host_.create(here_, "NEW.$$$", handle), kOk);
  FileState state;
  EXPECT_EQ(host_.fileState(handle, state), kOk);
  EXPECT_EQ(state.length, 0u);
  EXPECT_EQ(host_.close(handle), kOk);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "NEW.$$$"));
}

TEST_F(Win32PlatformTest, CreateFailsOnAnExistingFileAndLeavesIt) {
  dir_.write("OLD.$$$", bytesOf("stale"));
  OsHandle handle = kNoHandle;
  EXPECT_EQ(host_.create(here_, "OLD.$$$", handle), kAccessDenied);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(dir_.read("OLD.$$$"), bytesOf("stale")) << "create must not truncate or reuse";
}

TEST_F(Win32PlatformTest, CreateAndCreateLockFailOnANameOfAnyKind) {
  std::filesystem::create_directory(dir_ / "FOLDER.$$$");
  dir_.write("LOCKED.$$$", bytesOf("read-only"));
  std::filesystem::permissions(dir_ / "LOCKED.$$$", std::filesystem::perms::owner_read);
  dir_.write("B1TOB2.LCK", bytesOf("left"));
  const struct {
    const char* what;
    IoError (Platform::*call)(OsHandle, const std::string&, OsHandle&);
  } calls[] = {{"create", &Platform::create}, {"createLock", &Platform::createLock}};
  for (const auto& c : calls) {
    for (const char* name : {"FOLDER.$$$", "LOCKED.$$$", "locked.$$$", "B1TOB2.LCK"}) {
      OsHandle handle = kNoHandle;
      EXPECT_EQ((host_.*c.call)(here_, name, handle), kAccessDenied) << c.what << " " << name;
      EXPECT_EQ(handle, kNoHandle) << c.what << " " << name;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "FOLDER.$$$"));
  EXPECT_EQ(dir_.read("LOCKED.$$$"), bytesOf("read-only"));
  EXPECT_EQ(dir_.read("B1TOB2.LCK"), bytesOf("left"));
}

TEST_F(Win32PlatformTest, FileStateMovesWithAWriteOfAnotherHandleNotWithARead) {
  dir_.write("DATA", Bytes(1000, 1));
  const OsHandle data = open("DATA");
  FileState opened;
  ASSERT_EQ(host_.fileState(data, opened), kOk);
  EXPECT_EQ(opened.length, 1000u);
  EXPECT_NE(opened.modified, 0);
  FileState named;
  ASSERT_EQ(host_.fileStateOf(here_, "DATA", named), kOk);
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
  ASSERT_EQ(host_.fileStateOf(here_, "DATA", named), kOk);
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
  ASSERT_EQ(host_.fileStateOf(here_, "ONE", one), kOk);
  ASSERT_EQ(host_.fileStateOf(here_, "TWO", two), kOk);
  EXPECT_EQ(one.device, two.device);
  EXPECT_FALSE(one.sameFile(two));
}

TEST_F(Win32PlatformTest, FileStateOfAMissingNameIsNotFound) {
  FileState state;
  EXPECT_EQ(host_.fileStateOf(here_, "MISSING", state), kFileNotFound);
}

TEST_F(Win32PlatformTest, CreateLockHoldsTheLockUntilItsHandleCloses) {
  const std::string name = "B1TOB2.LCK";
  OsHandle lock = kNoHandle;
  ASSERT_EQ(host_.createLock(here_, name, lock), kOk);
  bool held = false;
  EXPECT_EQ(host_.lockHeld(here_, name, held), kOk);
  EXPECT_TRUE(held) << "another handle must see the lock";

  // A second run's create: refused with 5, and the look-up it then makes
  // says the name is taken.
  OsHandle second = kNoHandle;
  EXPECT_EQ(host_.createLock(here_, name, second), kAccessDenied);
  EXPECT_EQ(second, kNoHandle);
  bool exists = false;
  EXPECT_EQ(host_.lookUp(here_, name, exists), kOk);
  EXPECT_TRUE(exists);

  // The lock leaves the text readable to other runs.
  const Bytes text = bytesOf("host 1234 1767225600\r\n");
  std::size_t put = 0;
  ASSERT_EQ(host_.write(lock, 0, text.data(), text.size(), put), kOk);
  ASSERT_EQ(put, text.size());
  OsHandle reader = kNoHandle;
  bool writable = false;
  ASSERT_EQ(host_.openForReading(here_, name, reader, writable), kOk);
  std::uint8_t buffer[64];
  std::size_t got = 0;
  EXPECT_EQ(host_.read(reader, 0, buffer, sizeof buffer, got), kOk) << "a held lock must not refuse reads";
  EXPECT_EQ(Bytes(buffer, buffer + got), text);
  EXPECT_EQ(host_.closeInBackground(reader), kOk);
  EXPECT_EQ(host_.lockHeld(here_, name, held), kOk);
  EXPECT_TRUE(held) << "looking must not release the lock";

  ASSERT_EQ(host_.close(lock), kOk);
  EXPECT_EQ(host_.lockHeld(here_, name, held), kOk);
  EXPECT_FALSE(held) << "closing the handle releases the lock";
  EXPECT_EQ(dir_.read("B1TOB2.LCK"), text) << "the lock file stays when its handle closes";
}

TEST_F(Win32PlatformTest, LockHeldOfAFileNoRunLockedIsFalseAndOfAMissingOneAnError) {
  dir_.write("B1TOB2.LCK", bytesOf("left by a run that died"));
  bool held = true;
  EXPECT_EQ(host_.lockHeld(here_, "B1TOB2.LCK", held), kOk);
  EXPECT_FALSE(held);
  held = true;
  EXPECT_EQ(host_.lockHeld(here_, "MISSING", held), kFileNotFound);
  EXPECT_TRUE(held) << "a failed look leaves its output as it was";
}

TEST_F(Win32PlatformTest, LookUpTellsAbsenceFromFailure) {
  dir_.write("FILE", bytesOf("file"));
  std::filesystem::create_directory(dir_ / "FOLDER");
  const struct {
    const char* name;
    bool exists;
  } found[] = {
      {"FILE", true},
      {"file", true},
      {"FOLDER", true},
      {"MISSING", false},
  };
  for (const auto& c : found) {
    bool exists = !c.exists;
    EXPECT_EQ(host_.lookUp(here_, c.name, exists), kOk) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
  }
  // A name the system refuses to look up is no answer at all, and so is
  // anything but one name of the directory: a path, a stream of a file,
  // the directory itself or its parent.
  for (const char* name : {"BAD<NAME>", "FOLDER/FILE", "FOLDER\\FILE", "FILE:stream", ".", "..", ""}) {
    bool exists = true;
    EXPECT_NE(host_.lookUp(here_, name, exists), kOk) << name;
    EXPECT_TRUE(exists) << "a failed look-up leaves its output as it was: " << name;
  }
}

TEST_F(Win32PlatformTest, ListDirectoryGivesEveryNameInUtf8) {
  dir_.write("ZAVBBS.DAT", bytesOf("1"));
  dir_.write("B1TOB2.LCK", bytesOf("2"));
  std::filesystem::create_directory(dir_.path() / u8"Gr\u00fc\u00dfe");
  std::vector<std::string> names = {"stale"};
  ASSERT_EQ(host_.listDirectory(here_, names), kOk);
  std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B1TOB2.LCK",
                                             "Gr\xc3\xbc\xc3\x9f"
                                             "e",
                                             "ZAVBBS.DAT"}));
}

TEST_F(Win32PlatformTest, ListDirectoryGivesNamesBeyondOneAnswerOfTheSystem) {
  // More long names than one 64 KiB answer holds, in a folder of its own.
  std::filesystem::create_directory(dir_ / "MANY");
  std::vector<std::string> made;
  for (int i = 0; i < 700; ++i) {
    made.push_back(std::string(100, 'N') + std::to_string(1000 + i));
    dir_.write("MANY/" + made.back(), {});
  }
  const OsHandle many = directoryAt(dir_ / "MANY");
  std::vector<std::string> names;
  ASSERT_EQ(host_.listDirectory(many, names), kOk);
  std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, made);
  // A second listing starts from the beginning again.
  std::vector<std::string> again;
  ASSERT_EQ(host_.listDirectory(many, again), kOk);
  EXPECT_EQ(again.size(), names.size() + 2) << "every name and . and ..";
}

TEST_F(Win32PlatformTest, ADirectoryIsLocalOnlyWhereARenameReplacesAFileAHandleHolds) {
  // A run keeps a handle of the data file across its rename where the
  // directory counts as local: there the rename must still go through.
  bool local = true;
  ASSERT_EQ(host_.isLocalFileSystem(here_, local), kOk);
  dir_.write("DATA", bytesOf("beta 1"));
  dir_.write("DATA.$$$", bytesOf("beta 2"));
  OsHandle kept = kNoHandle;
  bool writable = false;
  ASSERT_EQ(host_.openForReading(here_, "DATA", kept, writable), kOk);
  const IoError renamed = host_.rename(here_, "DATA.$$$", "DATA");
  EXPECT_EQ(host_.closeInBackground(kept), kOk);
  if (local) {
    EXPECT_EQ(renamed, kOk) << "a local directory whose rename refuses a file a handle holds";
  } else {
    EXPECT_TRUE(renamed == kOk || renamed == kAccessDenied) << errorNumber(renamed);
  }
}

// A handle of the test's own, closed when it goes.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The SID of this process's user as SDDL writes it ("S-1-5-21-..."),
// empty where the system doesn't tell.
std::wstring userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const OwnedHandle ownToken(token);
  alignas(TOKEN_USER) std::byte user[512];
  DWORD size = 0;
  LPWSTR text = nullptr;
  if (!GetTokenInformation(token, TokenUser, user, sizeof user, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) {
    return {};
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// Whether this process's token holds the privilege `name`, enabled or not.
bool tokenHolds(const wchar_t* name) {
  HANDLE token = nullptr;
  LUID wanted{};
  if (!LookupPrivilegeValueW(nullptr, name, &wanted) || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  const OwnedHandle ownToken(token);
  alignas(TOKEN_PRIVILEGES) std::byte buffer[4096];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &size)) return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer);
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID& held = privileges->Privileges[i].Luid;
    if (held.LowPart == wanted.LowPart && held.HighPart == wanted.HighPart) return true;
  }
  return false;
}

constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The parts `parts` of the security descriptor of the open file `handle`
// in SDDL ("O:...D:P(A;;FA;;;...)"), the DACL's protection included; empty
// where they can't be read.
std::wstring securityOf(OsHandle handle, SECURITY_INFORMATION parts) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(reinterpret_cast<HANDLE>(handle), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  LPWSTR text = nullptr;
  const BOOL converted =
      ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr);
  LocalFree(descriptor);
  if (!converted) return {};
  std::wstring sddl(text);
  LocalFree(text);
  return sddl;
}

// Gives the file `file` the owner and DACL of `sddl` as a user would
// (SetNamedSecurityInfoW: a DACL without "P" takes the directory's
// inheritable entries as inherited ones); the system's error.
DWORD giveSecurity(const std::filesystem::path& file, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return GetLastError();
  }
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                             : UNPROTECTED_DACL_SECURITY_INFORMATION;
  std::wstring name = file.wstring();
  const DWORD error =
      SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, kOwnerAndDacl | protection, owner, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return error;
}

// The DOS attributes a converted file takes over, of the file `file`.
DWORD dosAttributesOf(const std::filesystem::path& file) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  return GetFileAttributesW(file.wstring().c_str()) & kKept;
}

TEST_F(Win32PlatformTest, CopyAttributesGivesTheCreatedFileTheOwnerDaclAndDosAttributesOfTheOriginal) {
  const std::wstring user = userSid();
  ASSERT_FALSE(user.empty());
  const struct {
    const char* what;
    std::wstring security;
    DWORD attributes;
  } cases[] = {
      {"a protected DACL of the user and Everyone reading", L"D:P(A;;FA;;;" + user + L")(A;;FR;;;WD)",
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {"a protected DACL of the user alone", L"D:P(A;;FA;;;" + user + L")", FILE_ATTRIBUTE_SYSTEM},
      {"a DACL that takes the directory's entries as inherited ones", L"D:(A;;FA;;;" + user + L")(A;;FR;;;BU)",
       FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("DATA", bytesOf("beta 1"));
    ASSERT_EQ(giveSecurity(dir_ / "DATA", L"O:" + user + c.security), DWORD{ERROR_SUCCESS});
    ASSERT_TRUE(SetFileAttributesW((dir_ / "DATA").wstring().c_str(), c.attributes));
    OsHandle data = kNoHandle;
    bool writable = false;
    ASSERT_EQ(host_.openForReading(here_, "DATA", data, writable), kOk);
    bool keepable = false;
    std::string predicted;
    EXPECT_EQ(host_.ownerKeepable(data, keepable, predicted), kOk);
    EXPECT_TRUE(keepable) << "a file of the user's own";

    // The converted file starts with a DACL unlike every original's.
    OsHandle converted = kNoHandle;
    ASSERT_EQ(host_.create(here_, "DATA.$$$", converted), kOk);
    ASSERT_EQ(giveSecurity(dir_ / "DATA.$$$", L"O:" + user + L"D:P(A;;FA;;;WD)"), DWORD{ERROR_SUCCESS});
    const std::wstring original = securityOf(data, kOwnerAndDacl);
    ASSERT_FALSE(original.empty());
    ASSERT_NE(securityOf(converted, kOwnerAndDacl), original) << "the test must start from another DACL";

    std::string notKept;
    EXPECT_EQ(host_.copyAttributes(data, converted, notKept), kOk);
    EXPECT_TRUE(notKept.empty());
    const std::wstring given = securityOf(converted, kOwnerAndDacl);
    EXPECT_EQ(std::string(given.begin(), given.end()), std::string(original.begin(), original.end()));
    EXPECT_EQ(dosAttributesOf(dir_ / "DATA.$$$"), dosAttributesOf(dir_ / "DATA"));
    EXPECT_EQ(host_.close(converted), kOk);
    EXPECT_EQ(host_.close(data), kOk);
    ASSERT_TRUE(SetFileAttributesW((dir_ / "DATA").wstring().c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetFileAttributesW((dir_ / "DATA.$$$").wstring().c_str(), FILE_ATTRIBUTE_NORMAL));
    std::filesystem::remove(dir_ / "DATA");
    std::filesystem::remove(dir_ / "DATA.$$$");
  }
}

TEST_F(Win32PlatformTest, CopyAttributesOfAFileOfAnotherOwnerIsRefusedUnlessTheProcessMayGiveItAway) {
  // A file of the system's (TrustedInstaller's, on Windows): no file of the
  // scratch directory can be given another owner without the privilege.
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const OsHandle systemDirectory = directoryAt(system);
  OsHandle original = kNoHandle;
  bool writable = false;
  ASSERT_EQ(host_.openForReading(systemDirectory, "kernel32.dll", original, writable), kOk);
  const std::wstring owner = securityOf(original, OWNER_SECURITY_INFORMATION);
  if (owner == L"O:" + userSid()) {
    EXPECT_EQ(host_.close(original), kOk);
    GTEST_SKIP() << "every file here is the user's own (Wine gives each the running user as owner, and takes "
                    "any owner SetSecurityInfo gives without keeping it): no refusal can be seen";
  }
  const bool privileged = tokenHolds(L"SeRestorePrivilege");
  bool keepable = !privileged;
  std::string predicted;
  EXPECT_EQ(host_.ownerKeepable(original, keepable, predicted), kOk);
  EXPECT_EQ(keepable, privileged);

  OsHandle converted = kNoHandle;
  ASSERT_EQ(host_.create(here_, "DATA.$$$", converted), kOk);
  const std::wstring before = securityOf(converted, kOwnerAndDacl);
  std::string notKept;
  const IoError copied = host_.copyAttributes(original, converted, notKept);
  if (privileged) {
    EXPECT_EQ(copied, kOk) << "SeRestorePrivilege gives a file any owner";
    EXPECT_EQ(securityOf(converted, OWNER_SECURITY_INFORMATION), owner);
  } else {
    EXPECT_EQ(copied, kAccessDenied);
    EXPECT_FALSE(notKept.empty()) << "the run must be able to name the owner";
    EXPECT_EQ(notKept, predicted) << "the check and the run must name the same owner";
    EXPECT_EQ(securityOf(converted, kOwnerAndDacl), before) << "a refused owner must change nothing";
  }
  EXPECT_EQ(host_.close(converted), kOk);
  EXPECT_EQ(host_.close(original), kOk);
}

TEST_F(Win32PlatformTest, ProcessRunsWhileTheProcessDoes) {
  EXPECT_TRUE(host_.processRuns(host_.processId()));
  // A process that ended: first while a handle keeps its object (and so its
  // number), then once no handle does.
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &child))
      << GetLastError();
  CloseHandle(child.hThread);
  OwnedHandle process(child.hProcess);
  ASSERT_EQ(WaitForSingleObject(process.get(), 30'000), WAIT_OBJECT_0);
  EXPECT_FALSE(host_.processRuns(child.dwProcessId)) << "an ended process whose object is kept";
  process.reset();
  EXPECT_FALSE(host_.processRuns(child.dwProcessId)) << "an ended process";
  EXPECT_FALSE(host_.processRuns(0xFFFFFFF0u)) << "a number no process has";
}

TEST_F(Win32PlatformTest, HostNameAndClockAreWhatALockFileNeeds) {
  const std::string name = host_.hostName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('\0'), std::string::npos) << "no terminator in the name";
  constexpr std::int64_t k2026 = 1'767'225'600;  // 2026-01-01 00:00 UTC
  const std::int64_t now = host_.secondsNow();
  EXPECT_GT(now, k2026);
  EXPECT_LE(std::abs(now - static_cast<std::int64_t>(std::time(nullptr))), 2) << "seconds since 1970, UTC";
}

// Makes `handle` the process's standard error while it lives.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(HANDLE handle) : previous_(GetStdHandle(STD_ERROR_HANDLE)) {
    SetStdHandle(STD_ERROR_HANDLE, handle);
  }
  ~StandardErrorTo() { SetStdHandle(STD_ERROR_HANDLE, previous_); }
  StandardErrorTo(const StandardErrorTo&) = delete;
  StandardErrorTo& operator=(const StandardErrorTo&) = delete;

 private:
  HANDLE previous_;
};

TEST_F(Win32PlatformTest, WriteStandardErrorWritesItsBytesAsTheyAre) {
  const std::wstring file = (dir_ / "STDERR").wstring();
  OwnedHandle sink(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
  ASSERT_NE(sink.get(), INVALID_HANDLE_VALUE);
  const std::string line = "Runtime error 5" + std::string(host_.lineEnd());
  IoError written = kOk;
  {
    const StandardErrorTo redirected(sink.get());
    written = writeFully(line.data(), line.size(), [&](const char* data, std::size_t size, std::size_t& put) {
      return host_.writeStandardError(data, size, put);
    });
  }
  sink.reset();
  EXPECT_EQ(written, kOk);
  EXPECT_EQ(dir_.read("STDERR"), bytesOf("Runtime error 5\r\n"));
}

// Whether the host renames with POSIX semantics (FileRenameInfoEx, NTFS of
// Windows 10 and later): tried on two files of the scratch directory.
bool hostHasPosixRename(const ScratchDir& dir) {
  dir.write("PROBE.1", bytesOf("1"));
  dir.write("PROBE.2", bytesOf("2"));
  const HANDLE file = CreateFileW((dir / "PROBE.1").wstring().c_str(), DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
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
  const Bytes converted = bytesOf("beta 2");
  createHolding(here_, "DATA.$$$", converted);

  const IoError renamed = host_.rename(here_, "DATA.$$$", "DATA");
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
  ASSERT_EQ(host_.fileStateOf(here_, "DATA", named), kOk);
  EXPECT_FALSE(named.sameFile(held)) << "the waiting run must see that its file was replaced";
  std::uint8_t old[6];
  std::size_t got = 0;
  EXPECT_EQ(host_.read(waiting, 0, old, sizeof old, got), kOk);
  EXPECT_EQ(Bytes(old, old + got), bytesOf("beta 1")) << "the held handle keeps the replaced file";
  EXPECT_EQ(host_.close(waiting), kOk);
}

// Whether this host keeps a directory handle on the directory it opened
// once that directory is renamed: Windows does; Wine 8 keeps the path it
// was opened by (and finds names relative to the handle there), as
// GetFinalPathNameByHandleW shows.
bool handlesFollowRenamedDirectories(const std::filesystem::path& scratch) {
  std::filesystem::create_directory(scratch / "PROBE");
  HANDLE probe = CreateFileW((scratch / "PROBE").wstring().c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::filesystem::rename(scratch / "PROBE", scratch / "PROBE.MOVED");
  wchar_t final[MAX_PATH] = {};
  const DWORD length = GetFinalPathNameByHandleW(probe, final, MAX_PATH, FILE_NAME_NORMALIZED);
  CloseHandle(probe);
  std::filesystem::remove(scratch / "PROBE.MOVED");
  return length > 0 && length < MAX_PATH && std::wstring_view(final, length).ends_with(L"PROBE.MOVED");
}

// Renames `directory` in `scratch` to "moved" and makes a new one under
// its name, where the host keeps directory handles on what they opened;
// the name the opened directory has afterwards.
std::string moveAwayWhereHandlesFollow(const std::filesystem::path& scratch, const std::string& directory) {
  if (!handlesFollowRenamedDirectories(scratch)) {
    std::cout << "this host finds names relative to a directory handle by the path it was opened by (Wine 8): "
                 "the directory is not renamed away\n";
    return directory;
  }
  std::filesystem::rename(scratch / directory, scratch / "moved");
  std::filesystem::create_directory(scratch / directory);
  return "moved";
}

TEST_F(Win32PlatformTest, StepsThroughADirectoryHandleLandInItAfterItsNameLeadsElsewhere) {
  // "o" is opened, then renamed away, and a new "o" takes its name: every
  // step through the handle still lands in the directory that was opened
  // (and never in the working directory).
  std::filesystem::create_directory(dir_ / "o");
  dir_.write("o/DATA", bytesOf("beta 1"));
  const OsHandle o = directoryAt(dir_ / "o");
  const std::string opened = moveAwayWhereHandlesFollow(dir_.path(), "o");
  const bool decoy = opened != "o";
  if (decoy) dir_.write("o/DATA", bytesOf("decoy"));

  OsHandle data = kNoHandle;
  bool writable = false;
  ASSERT_EQ(host_.openForReading(o, "DATA", data, writable), kOk);
  EXPECT_EQ(contentOf(data), bytesOf("beta 1"));
  FileState held;
  FileState named;
  ASSERT_EQ(host_.fileState(data, held), kOk);
  ASSERT_EQ(host_.fileStateOf(o, "DATA", named), kOk);
  EXPECT_TRUE(named.sameFile(held));
  EXPECT_EQ(host_.closeInBackground(data), kOk);

  const Bytes converted = bytesOf("beta 2");
  createHolding(o, "DATA.$$$", converted);
  bool linked = false;
  ASSERT_EQ(host_.link(o, "DATA", "DATA.BAK", linked), kOk);
  EXPECT_TRUE(linked);
  EXPECT_EQ(host_.rename(o, "DATA.$$$", "DATA"), kOk);
  OsHandle lock = kNoHandle;
  ASSERT_EQ(host_.createLock(o, "B1TOB2.LCK", lock), kOk);
  bool locked = false;
  EXPECT_EQ(host_.lockHeld(o, "B1TOB2.LCK", locked), kOk);
  EXPECT_TRUE(locked);
  EXPECT_EQ(host_.close(lock), kOk);
  EXPECT_EQ(dir_.read(opened + "/DATA.BAK"), bytesOf("beta 1")) << "the second name, made in the opened directory";
  EXPECT_EQ(host_.remove(o, "DATA.BAK"), kOk);
  bool exists = true;
  EXPECT_EQ(host_.lookUp(o, "DATA.$$$", exists), kOk);
  EXPECT_FALSE(exists);
  std::vector<std::string> names;
  ASSERT_EQ(host_.listDirectory(o, names), kOk);
  std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B1TOB2.LCK", "DATA"}));
  EXPECT_EQ(host_.syncDirectory(o), kOk);

  EXPECT_EQ(dir_.read(opened + "/DATA"), converted);
  EXPECT_TRUE(std::filesystem::exists(dir_ / opened / "B1TOB2.LCK"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / opened / "DATA.BAK"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DATA")) << "nothing in the working directory";
  if (decoy) {
    EXPECT_EQ(dir_.read("o/DATA"), bytesOf("decoy")) << "the directory that took the name is left alone";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "o"), {}), 1);
  }
}

TEST_F(Win32PlatformTest, ChangeDirectoryRefusesWhatIsNoDirectory) {
  dir_.write("FILE", bytesOf("file"));
  EXPECT_EQ(host_.changeDirectory((dir_ / "MISSING").string()), kFileNotFound);
  EXPECT_EQ(host_.changeDirectory((dir_ / "MISSING" / "DEEPER").string()), kPathNotFound);
  EXPECT_EQ(host_.changeDirectory((dir_ / "FILE").string()), kPathNotFound) << "a file where a folder should be";
}

TEST_F(Win32PlatformTest, RemoveFreesTheNameOfAFileAnotherHandleHolds) {
  // A data file's kept second name goes while the run holds the data file
  // open, and a new file can take that name at once.
  dir_.write("DATA", bytesOf("beta 1"));
  bool linked = false;
  ASSERT_EQ(host_.link(here_, "DATA", "DATA.BAK", linked), kOk);
  ASSERT_TRUE(linked);
  const OsHandle held = open("DATA");
  ASSERT_EQ(host_.remove(here_, "DATA.BAK"), kOk);
  bool exists = true;
  EXPECT_EQ(host_.lookUp(here_, "DATA.BAK", exists), kOk);
  EXPECT_FALSE(exists);
  OsHandle again = kNoHandle;
  EXPECT_EQ(host_.create(here_, "DATA.BAK", again), kOk) << "the removed name must be free at once";
  if (again != kNoHandle) {
    EXPECT_EQ(host_.close(again), kOk);
  }
  EXPECT_EQ(contentOf(held), bytesOf("beta 1"));
  EXPECT_EQ(host_.close(held), kOk);
  std::vector<std::string> names;
  ASSERT_EQ(host_.listDirectory(here_, names), kOk);
  std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DATA", "DATA.BAK"})) << "no name set aside is left";

  // A folder is no entry remove deletes.
  std::filesystem::create_directory(dir_ / "FOLDER");
  EXPECT_EQ(host_.remove(here_, "FOLDER"), kAccessDenied);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "FOLDER"));
}

// The Unix path of `path` under Wine (its own wine_get_unix_file_name);
// empty elsewhere.
std::string unixPathOf(const std::filesystem::path& path) {
  using UnixPathCall = char* (*)(const wchar_t*);
  const auto call = reinterpret_cast<UnixPathCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix = call == nullptr ? nullptr : call(path.wstring().c_str());
  if (unix == nullptr) return {};
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

// Whether the entry `path` is there, as a search of its directory tells:
// under Wine, GetFileAttributesW refuses a FIFO and the C++ library's look
// at one hangs.
bool isThere(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(path.wstring().c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// Runs `command` on the Unix path of `path` by the Unix shell, under Wine,
// until `path` is there or not as `there` says; false where it never is
// (or not under Wine). Wine gives no handle to wait for a Unix process by.
bool runOnUnixPath(const char* command, const std::filesystem::path& path, bool there) {
  const std::string unix = unixPathOf(path);
  if (unix.empty()) return false;
  std::wstring line = L"/bin/sh -c \"" + std::filesystem::path(command).wstring() + L" '" +
                      std::filesystem::path(unix).wstring() + L"'\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    return false;
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  for (int waited = 0; waited < 100 && isThere(path) != there; ++waited) std::this_thread::sleep_for(100ms);
  return isThere(path) == there;
}

TEST_F(Win32PlatformTest, WhatIsNoRegularFileIsRefusedAndNeverOpenedForReading) {
  std::filesystem::create_directory(dir_ / "FOLDER");
  struct Case {
    const char* what;
    OsHandle directory;
    std::string name;
  };
  std::vector<Case> cases = {{"a folder", here_, "FOLDER"}};
  // Under Wine a Unix FIFO stands in a folder too.
  if (runOnUnixPath("mkfifo", dir_ / "FIFO", true)) {
    cases.push_back({"a FIFO", here_, "FIFO"});
  } else {
    std::cout << "no FIFO can be made here (Windows): a folder alone\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OsHandle handle = kNoHandle;
    bool writable = false;
    EXPECT_EQ(host_.openForReading(c.directory, c.name, handle, writable), kAccessDenied);
    EXPECT_EQ(handle, kNoHandle);
    EXPECT_EQ(host_.openExisting(c.directory, c.name, handle), kAccessDenied);
    EXPECT_EQ(handle, kNoHandle);
    bool held = true;
    EXPECT_EQ(host_.lockHeld(c.directory, c.name, held), kAccessDenied);
    EXPECT_TRUE(held) << "a refused look leaves its output as it was";
    bool exists = false;
    EXPECT_EQ(host_.lookUp(c.directory, c.name, exists), kOk);
    EXPECT_TRUE(exists) << "the name is there, just not a file to open";
  }
  // Removed by Unix (Wine takes a deletion of a FIFO by its handle and
  // forgets it), so that the scratch directory's clean-up, which would
  // hang on it under Wine, finds none.
  if (cases.size() > 1) {
    EXPECT_TRUE(runOnUnixPath("rm", dir_ / "FIFO", false));
  }
}

TEST_F(Win32PlatformTest, FreeSpaceOfTheHandleIsWhatTheVolumeTellsForItsPath) {
  std::uint64_t bytes = 0;
  std::uint64_t unit = 0;
  ASSERT_EQ(host_.freeSpace(here_, bytes, unit), kOk);
  ULARGE_INTEGER available{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir_.path().wstring().c_str(), &available, nullptr, nullptr));
  wchar_t root[MAX_PATH] = {};
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  ASSERT_TRUE(GetVolumePathNameW(dir_.path().wstring().c_str(), root, MAX_PATH));
  ASSERT_TRUE(GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters));
  EXPECT_EQ(unit, std::uint64_t{sectorsPerCluster} * bytesPerSector);
  // Other programs may take or free some space between the two looks.
  constexpr std::uint64_t kSlack = std::uint64_t{64} << 20;
  EXPECT_LE(bytes, available.QuadPart + kSlack);
  EXPECT_GE(bytes + kSlack, available.QuadPart);
}

// Makes `link` a junction to the directory `target`, as any user may
// (FSCTL_SET_REPARSE_POINT on an empty folder); false where the system
// makes none.
bool makeJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!CreateDirectoryW(link.wstring().c_str(), nullptr)) return false;
  const OwnedHandle folder(CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> buffer(16 + names);
  const auto words = [&](std::size_t at, WORD value) { std::memcpy(buffer.data() + at, &value, sizeof value); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  words(4, static_cast<WORD>(8 + names));  // the data after the 8 bytes of the header
  words(8, 0);
  words(10, static_cast<WORD>(substitute.size() * sizeof(wchar_t)));
  words(12, static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)));
  words(14, static_cast<WORD>(print.size() * sizeof(wchar_t)));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const bool made = folder.get() != INVALID_HANDLE_VALUE &&
                    DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  if (!made) RemoveDirectoryW(link.wstring().c_str());
  return made;
}

TEST_F(Win32PlatformTest, AJunctionIsAnEntryOfItsOwnThatOnlyResolveLinksFollows) {
  std::filesystem::create_directory(dir_ / "REAL");
  dir_.write("REAL/DATA", bytesOf("real"));
  if (!makeJunction(dir_ / "LINK", dir_ / "REAL")) {
    GTEST_SKIP() << "no junction can be made here (Wine 8 sets no reparse point: ERROR_NOT_SUPPORTED)";
  }
  // The junction itself: there, but no file to open or to create over.
  bool exists = false;
  EXPECT_EQ(host_.lookUp(here_, "LINK", exists), kOk);
  EXPECT_TRUE(exists);
  OsHandle handle = kNoHandle;
  bool writable = false;
  EXPECT_EQ(host_.openForReading(here_, "LINK", handle, writable), kAccessDenied);
  EXPECT_EQ(host_.create(here_, "LINK", handle), kAccessDenied);
  FileState link;
  FileState real;
  ASSERT_EQ(host_.fileStateOf(here_, "LINK", link), kOk);
  ASSERT_EQ(host_.fileStateOf(here_, "REAL", real), kOk);
  EXPECT_FALSE(link.sameFile(real)) << "the state of the junction, not of its target";

  // Followed, as a link of the user's own: to REAL in this very directory.
  OsHandle target = kNoHandle;
  std::string name;
  std::string path;
  std::string refusal;
  ASSERT_EQ(host_.resolveLinks(here_, "LINK", target, name, path, refusal), kOk) << refusal;
  ASSERT_NE(target, kNoHandle);
  opened_.push_back(target);
  EXPECT_EQ(name, "REAL");
  EXPECT_TRUE(path.ends_with("/REAL")) << path;
  FileState holder;
  FileState scratch;
  ASSERT_EQ(host_.fileState(target, holder), kOk);
  ASSERT_EQ(host_.fileState(here_, scratch), kOk);
  EXPECT_TRUE(holder.sameFile(scratch));

  // Removed as the entry it is; its target stays whole.
  EXPECT_EQ(host_.remove(here_, "LINK"), kOk);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "LINK"));
  EXPECT_EQ(dir_.read("REAL/DATA"), bytesOf("real"));
}

TEST_F(Win32PlatformTest, ResolveLinksOfANameThatIsNoLinkGivesNoDirectory) {
  dir_.write("DATA", bytesOf("beta 1"));
  OsHandle target = 1234;
  std::string name;
  std::string path;
  std::string refusal;
  ASSERT_EQ(host_.resolveLinks(here_, "DATA", target, name, path, refusal), kOk);
  EXPECT_EQ(target, kNoHandle);
  EXPECT_EQ(name, "DATA");
  EXPECT_EQ(path, "DATA");
  EXPECT_TRUE(refusal.empty());
  EXPECT_EQ(host_.resolveLinks(here_, "MISSING", target, name, path, refusal), kFileNotFound);
}

// Set for the child of CtrlCRemovesEachEntryByItsNameInItsOpenDirectory:
// the directory it works in.
constexpr wchar_t kInterruptedDirectory[] = L"B1TOB2_INTERRUPTED_DIRECTORY";

// The child: creates its files in "o", lists them for removal, sees "o"
// renamed to "moved" and a decoy "o" with files of the same names made
// (where the host keeps directory handles on what they opened), then
// takes a Ctrl-C. Run by the test below alone.
TEST(Win32PlatformInterrupted, RemovesItsEntriesAndEnds) {
  wchar_t scratch[MAX_PATH] = {};
  if (GetEnvironmentVariableW(kInterruptedDirectory, scratch, MAX_PATH) == 0) {
    GTEST_SKIP() << "the child of CtrlCRemovesEachEntryByItsNameInItsOpenDirectory";
  }
  Platform& host = hostPlatform();
  prepareProcess();
  const std::filesystem::path dir(scratch);
  OsHandle o = kNoHandle;
  ASSERT_EQ(host.changeDirectory((dir / "o").string()), kOk);
  ASSERT_EQ(host.openWorkingDirectory(o), kOk);
  ASSERT_EQ(host.changeDirectory(dir.string()), kOk);
  OsHandle temporary = kNoHandle;
  OsHandle lock = kNoHandle;
  ASSERT_EQ(host.create(o, "DATA.$$$", temporary), kOk);
  ASSERT_EQ(host.createLock(o, "B1TOB2.LCK", lock), kOk);
  host.removeOnInterrupt({{o, "DATA.$$$"}, {o, "B1TOB2.LCK"}});
  if (moveAwayWhereHandlesFollow(dir, "o") != "o") {
    test::writeFile(dir / "o" / "DATA.$$$", bytesOf("decoy")).orThrow();
    test::writeFile(dir / "o" / "B1TOB2.LCK", bytesOf("decoy")).orThrow();
  }
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  Sleep(30'000);
  ADD_FAILURE() << "Ctrl-C didn't end the process";
}

TEST_F(Win32PlatformTest, CtrlCRemovesEachEntryByItsNameInItsOpenDirectory) {
  std::filesystem::create_directory(dir_ / "o");
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=Win32PlatformInterrupted.*";
  ASSERT_TRUE(SetEnvironmentVariableW(kInterruptedDirectory, dir_.path().wstring().c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // A console of its own, whose Ctrl-C reaches the child alone.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableW(kInterruptedDirectory, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  CloseHandle(child.hThread);
  const OwnedHandle process(child.hProcess);
  ASSERT_EQ(WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
  DWORD status = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &status));
  EXPECT_EQ(status, 255u) << "Ctrl-C ends the process with 255";
  const bool decoy = std::filesystem::is_directory(dir_ / "moved");
  const std::filesystem::path opened = dir_ / (decoy ? "moved" : "o");
  EXPECT_FALSE(std::filesystem::exists(opened / "DATA.$$$"));
  EXPECT_FALSE(std::filesystem::exists(opened / "B1TOB2.LCK"));
  if (decoy) {
    EXPECT_EQ(dir_.read("o/DATA.$$$"), bytesOf("decoy")) << "the decoy that took the directory's name is left alone";
    EXPECT_EQ(dir_.read("o/B1TOB2.LCK"), bytesOf("decoy"));
  }
}

}  // namespace
}  // namespace b1tob2
