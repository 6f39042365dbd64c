// The simulated disk the power-loss test relies on: it must keep only what
// was synced, and offer every state a crash may leave, no fewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/memory_platform.h"

namespace b1tob2 {
namespace {

using test::Bytes;
using test::DiskFile;
using test::DiskState;
using test::MemoryPlatform;

constexpr std::size_t kNewLength = 2 * MemoryPlatform::kBlockSize + 100;

// A replacement of D by T as the tool does it, with or without the sync of
// T and of the directory; D starts as "old" with mode 0640.
struct Replacement {
  const char* what;
  bool syncFile;
  bool syncDirectory;
  std::vector<DiskState> present;  // states a crash may leave
  std::vector<DiskState> absent;   // states it never leaves
};

TEST(MemoryPlatform, CrashStatesKeepOnlyWhatWasSyncedAndEveryMixOfTheRest) {
  const Bytes old = {'o', 'l', 'd'};
  Bytes fresh(kNewLength);
  for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<std::uint8_t>(i % 251 + 1);
  const Bytes firstBlock(fresh.begin(), fresh.begin() + MemoryPlatform::kBlockSize);
  const DiskState original = {{"D", {old, 0640}}};
  const DiskState replaced = {{"D", {fresh, 0640}}};
  const DiskState beside = {{"D", {old, 0640}}, {"T", {fresh, 0640}}};
  const DiskState emptied = {{"D", {{}, 0600}}};      // renamed, nothing of T synced
  const DiskState cut = {{"D", {firstBlock, 0640}}};  // renamed, T's write in part
  const Replacement cases[] = {
      {"nothing synced", false, false, {original, replaced, beside, emptied, cut}, {}},
      {"the file synced", true, false, {original, replaced, beside}, {emptied, cut}},
      {"the directory synced", false, true, {emptied, cut, replaced}, {original, beside}},
      {"both synced", true, true, {replaced}, {original, beside, emptied, cut}},
  };
  for (const Replacement& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform disk(original);
    OsHandle directory = kNoHandle;
    ASSERT_EQ(disk.openWorkingDirectory(directory), kOk);
    OsHandle data = kNoHandle;
    OsHandle temporary = kNoHandle;
    std::size_t put = 0;
    ASSERT_EQ(disk.openExisting(directory, "D", data), kOk);
    ASSERT_EQ(disk.create(directory, "T", temporary), kOk);
    ASSERT_EQ(disk.write(temporary, 0, fresh.data(), fresh.size(), put), kOk);
    std::string notKept;
    ASSERT_EQ(disk.copyAttributes(data, temporary, notKept), kOk);
    if (c.syncFile) {
      ASSERT_EQ(disk.sync(temporary), kOk);
    }
    ASSERT_EQ(disk.close(temporary), kOk);
    ASSERT_EQ(disk.close(data), kOk);
    ASSERT_EQ(disk.rename(directory, "T", "D"), kOk);
    if (c.syncDirectory) {
      ASSERT_EQ(disk.syncDirectory(directory), kOk);
    }
    EXPECT_EQ(disk.cached(), replaced);

    const std::vector<DiskState> states = disk.crashStates(64);
    const auto holds = [&](const DiskState& s) { return std::find(states.begin(), states.end(), s) != states.end(); };
    for (const DiskState& s : c.present) EXPECT_TRUE(holds(s)) << "a state is missing";
    for (const DiskState& s : c.absent) EXPECT_FALSE(holds(s)) << "a state is impossible";
    EXPECT_TRUE(holds(disk.durable())) << "everything lost";
    EXPECT_TRUE(holds(disk.cached())) << "everything kept";
  }
}

TEST(MemoryPlatform, KeepsTheSeamsContracts) {
  MemoryPlatform disk({{"D", {{1, 2, 3}, 0644}}, {"R", {{4}, 0444}}});
  OsHandle dir = kNoHandle;
  ASSERT_EQ(disk.openWorkingDirectory(dir), kOk);
  OsHandle handle = kNoHandle;
  EXPECT_EQ(disk.create(dir, "D", handle), kAccessDenied) << "create never reuses a name";
  EXPECT_EQ(disk.openExisting(dir, "R", handle), kAccessDenied) << "read-only";
  EXPECT_EQ(disk.openExisting(dir, "X", handle), kFileNotFound);
  FileState byName;
  EXPECT_EQ(disk.fileStateOf(dir, "X", byName), kFileNotFound);

  ASSERT_EQ(disk.openExisting(dir, "D", handle), kOk);
  FileState before;
  ASSERT_EQ(disk.fileState(handle, before), kOk);
  ASSERT_EQ(disk.fileStateOf(dir, "D", byName), kOk);
  EXPECT_EQ(before, byName);
  EXPECT_EQ(before.length, 3u);
  const std::uint8_t byte = 9;
  std::size_t put = 0;
  ASSERT_EQ(disk.write(handle, 5, &byte, 1, put), kOk);
  FileState after;
  ASSERT_EQ(disk.fileState(handle, after), kOk);
  EXPECT_TRUE(after.sameFile(before));
  EXPECT_EQ(after.length, 6u);
  EXPECT_GT(after.modified, before.modified);
  EXPECT_GT(after.changed, before.changed);
  EXPECT_EQ(disk.cached().at("D").bytes, (Bytes{1, 2, 3, 0, 0, 9}));

  OsHandle lock = kNoHandle;
  OsHandle second = kNoHandle;
  bool held = false;
  ASSERT_EQ(disk.createLock(dir, "L", lock), kOk);
  EXPECT_NE(disk.createLock(dir, "L", second), kOk) << "one lock file at a time";
  ASSERT_EQ(disk.lockHeld(dir, "L", held), kOk);
  EXPECT_TRUE(held);
  EXPECT_EQ(disk.close(lock), kOk);
  ASSERT_EQ(disk.lockHeld(dir, "L", held), kOk);
  EXPECT_FALSE(held) << "the lock goes with its handle";
  EXPECT_EQ(disk.cached().at("L").mode, 0644u) << "the file stays, readable by all";
}

// The one directory: every call on a directory takes its handle alone, a
// name is never a link, and the directory keeps one identity of its own,
// as OpenDirectories compares directories by it.
TEST(MemoryPlatform, HasOneDirectoryWithoutLinks) {
  MemoryPlatform disk({{"D", {{1}, 0644}}});
  OsHandle dir = kNoHandle;
  OsHandle again = kNoHandle;
  ASSERT_EQ(disk.openWorkingDirectory(dir), kOk);
  ASSERT_EQ(disk.openWorkingDirectory(again), kOk);
  EXPECT_EQ(again, dir);

  OsHandle file = kNoHandle;
  ASSERT_EQ(disk.openExisting(dir, "D", file), kOk);
  const OsHandle others[] = {file, kNoHandle, dir + 1000};
  for (const OsHandle other : others) {
    SCOPED_TRACE(other);
    OsHandle handle = kNoHandle;
    bool exists = false;
    std::vector<std::string> names;
    EXPECT_EQ(disk.openExisting(other, "D", handle), kInvalidHandle);
    EXPECT_EQ(disk.lookUp(other, "D", exists), kInvalidHandle);
    EXPECT_EQ(disk.listDirectory(other, names), kInvalidHandle);
    EXPECT_EQ(disk.syncDirectory(other), kInvalidHandle);
    EXPECT_EQ(disk.remove(other, "D"), kInvalidHandle);
  }
  EXPECT_TRUE(disk.cached().contains("D")) << "a call on another directory changes nothing";

  OsHandle target = dir;
  std::string targetName;
  std::string path;
  std::string refusal;
  ASSERT_EQ(disk.resolveLinks(dir, "D", target, targetName, path, refusal), kOk);
  EXPECT_EQ(target, kNoHandle);
  EXPECT_EQ(targetName, "D");
  EXPECT_EQ(path, "D");

  FileState directory;
  FileState same;
  FileState ofFile;
  ASSERT_EQ(disk.fileState(dir, directory), kOk);
  ASSERT_EQ(disk.fileState(file, ofFile), kOk);
  std::size_t put = 0;
  const std::uint8_t byte = 2;
  OsHandle created = kNoHandle;
  ASSERT_EQ(disk.create(dir, "N", created), kOk);
  ASSERT_EQ(disk.write(created, 0, &byte, 1, put), kOk);
  ASSERT_EQ(disk.fileState(dir, same), kOk);
  EXPECT_TRUE(same.sameFile(directory));
  EXPECT_FALSE(ofFile.sameFile(directory));
  FileState ofCreated;
  ASSERT_EQ(disk.fileState(created, ofCreated), kOk);
  EXPECT_FALSE(ofCreated.sameFile(directory));
  EXPECT_EQ(disk.closeDirectory(dir), kOk);
  EXPECT_EQ(disk.closeDirectory(file), kInvalidHandle);
}

}  // namespace
}  // namespace b1tob2
