// Runs of the built tool, as root and as other users, over files that
// belong to someone: which symbolic links a run follows (only those whose
// owner could have chosen the target), what a converted file keeps of the
// original (owner, group, permission bits, ACL, extended attributes), and
// the runs that can't keep them and so replace nothing. Each case compares
// the console, standard error, the exit status and every entry before and
// after, owners and times included.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sample_data.h"
#include "support/file_descriptor.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {
namespace {

namespace fs = std::filesystem;

// ---- The users ----------------------------------------------------------------

// A user of this machine: its ids and its name.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

// The accounts the cases give files to: `owner` owns data and links, and
// is not in `group` unless a run says so; `other` is a second user.
struct Accounts {
  Account root{0, 0, "root"};
  Account owner;
  gid_t group = 0;
  std::string groupName;
  Account other;
};

std::optional<Account> account(const char* name) {
  const passwd* entry = getpwnam(name);
  if (entry == nullptr) return std::nullopt;
  return Account{entry->pw_uid, entry->pw_gid, entry->pw_name};
}

// daemon owns, bin is the group, nobody is the other user; empty when the
// machine lacks one of them, or daemon's own group is bin.
std::optional<Accounts> accounts() {
  const auto owner = account("daemon");
  const auto other = account("nobody");
  const group* bin = getgrnam("bin");
  if (!owner || !other || bin == nullptr || bin->gr_gid == owner->gid) return std::nullopt;
  return Accounts{{0, 0, "root"}, *owner, bin->gr_gid, bin->gr_name, *other};
}

// Why this test can't run here, or empty.
std::string beyondThisMachine() {
  if (toolIsWindowsBuild() || toolIsDosBuild()) return "the tool under test keeps no POSIX owners";
  if (geteuid() != 0) return "only root may give files and links away and run as other users";
  if (!accounts()) return "the users daemon and nobody and the group bin are needed";
  return "";
}

// A user id no user of this machine has: such an owner is named by number.
uid_t unnamedUid() {
  uid_t uid = 4321;
  while (getpwuid(uid) != nullptr) ++uid;
  return uid;
}

// ---- Running the tool -----------------------------------------------------------

// A copy of the tool in a directory every user may enter: the build's own
// directory may be closed to other users (a clone in a private temporary
// directory).
class ToolCopy {
 public:
  ToolCopy() : path_(dir_ / toolBinary().filename().string()) {
    fs::copy_file(toolBinary(), path_);
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(path_, fs::perms(0755));
  }
  const fs::path& path() const { return path_; }

 private:
  ScratchDir dir_;
  fs::path path_;
};

// A run of the tool in `directory` with `arguments`, in the C locale,
// standard error captured; as `user` when set (through a copy of the tool).
ToolRun runIn(const fs::path& directory, std::vector<std::string> arguments = {},
              std::optional<RunOptions::User> user = std::nullopt) {
  RunOptions options;
  options.directory = directory;
  options.environment = environmentWith({"LC_ALL=C"});
  options.arguments = std::move(arguments);
  options.captureStderr = true;
  options.timeout = std::chrono::seconds(60);
  std::optional<ToolCopy> copy;
  if (user) {
    copy.emplace();
    options.binary = copy->path();
    options.user = std::move(user);
  }
  ToolRun run;
  EXPECT_OK(runTool(options, run));
  EXPECT_EQ(run.end.signal, 0);
  return run;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The whole output of a --check: a line per data file, each but the last
// after the marker, then the summary.
std::string checkOutput(std::vector<std::string> lines) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) lines[i] = "■ " + lines[i];
  return text(consoleLines(lines, Marker::kCodePage437, toolLineEnd()));
}

// Whether `output` is the --check output of `lines`, where "@" stands for
// the file a followed link leads to: `absolute` (its absolute path) or
// `relative` (its path from the working directory), as either names it.
testing::AssertionResult isCheckOutput(const Bytes& output, const std::vector<std::string>& lines,
                                       const std::string& absolute = "", const std::string& relative = "") {
  std::vector<std::string> spellings;
  for (const std::string& path : {absolute, relative}) {
    std::vector<std::string> spelled = lines;
    for (std::string& line : spelled) {
      if (const std::size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, path);
    }
    spellings.push_back(checkOutput(spelled));
  }
  if (text(output) == spellings[0] || text(output) == spellings[1]) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got:\n"
                                     << printable(output) << "\nexpected:\n"
                                     << printable(bytesOf(spellings[0])) << "\nor:\n"
                                     << printable(bytesOf(spellings[1]));
}

// ---- What an entry keeps ---------------------------------------------------------

// What the system keeps of an entry besides its content.
struct Metadata {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // type and permission bits
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
};

std::string describe(const Metadata& m) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(m.mode));
  return "owner " + std::to_string(m.uid) + ":" + std::to_string(m.gid) + ", mode " + mode + ", inode " +
         std::to_string(m.inode) + ", modified " + std::to_string(m.modified.tv_sec) + "." +
         std::to_string(m.modified.tv_nsec) + ", changed " + std::to_string(m.changed.tv_sec) + "." +
         std::to_string(m.changed.tv_nsec);
}

// Every entry of `dir` (not below it), links not followed.
std::map<std::string, Metadata> metadataOf(const fs::path& dir) {
  std::map<std::string, Metadata> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat info {};
    EXPECT_EQ(lstat(entry.path().c_str(), &info), 0) << entry.path();
    entries[entry.path().filename().string()] = {info.st_uid, info.st_gid,  info.st_mode,
                                                 info.st_ino, info.st_mtim, info.st_ctim};
  }
  return entries;
}

// Whether every entry of `before` is still there with the same owner,
// group and mode, and, unless it is one of `replaced`, untouched: the same
// inode, modified and changed at the same time.
testing::AssertionResult kept(const std::map<std::string, Metadata>& before,
                              const std::map<std::string, Metadata>& after,
                              const std::vector<std::string>& replaced = {}) {
  std::string report;
  for (const auto& [name, was] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      report += name + ": gone\n";
      continue;
    }
    const Metadata& is = now->second;
    const bool ownersKept = was.uid == is.uid && was.gid == is.gid && was.mode == is.mode;
    const bool untouched = was.inode == is.inode && was.modified.tv_sec == is.modified.tv_sec &&
                           was.modified.tv_nsec == is.modified.tv_nsec && was.changed.tv_sec == is.changed.tv_sec &&
                           was.changed.tv_nsec == is.changed.tv_nsec;
    const bool mayBeNew = std::find(replaced.begin(), replaced.end(), name) != replaced.end();
    if (!ownersKept || (!untouched && !mayBeNew)) {
      report += name + ": was " + describe(was) + ", is " + describe(is) + "\n";
    }
  }
  if (report.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << report;
}

// Whether `actual` holds the entries of `expected`, each as it is there.
testing::AssertionResult sameEntries(const Directory& expected, const Directory& actual) {
  if (expected == actual) return testing::AssertionSuccess();
  Directory all = expected;
  all.insert(actual.begin(), actual.end());
  std::string report;
  for (const auto& [name, ignored] : all) {
    const auto e = expected.find(name);
    const auto a = actual.find(name);
    const Entry* wanted = e == expected.end() ? nullptr : &e->second;
    const Entry* got = a == actual.end() ? nullptr : &a->second;
    if (wanted == nullptr || got == nullptr || *wanted != *got) {
      report += name + ": expected " + describe(wanted) + ", got " + describe(got) + "\n";
    }
  }
  return testing::AssertionFailure() << report;
}

void giveTo(const fs::path& path, const Account& user) {
  ASSERT_EQ(lchown(path.c_str(), user.uid, user.gid), 0) << path << ": " << std::strerror(errno);
}

// ---- Links ---------------------------------------------------------------------

// Who owns an entry of a link case.
enum class Who { kRoot, kOwner, kOther, kUnnamed };

Account accountOf(Who who) {
  const Accounts users = *accounts();
  switch (who) {
    case Who::kRoot: return users.root;
    case Who::kOwner: return users.owner;
    case Who::kOther: return users.other;
    case Who::kUnnamed: break;
  }
  return {unnamedUid(), 4322, std::to_string(unnamedUid())};
}

// One entry of a link case: a symbolic link to `target` ("@/" at its start
// stands for the other directory), or the file of Beta 1 data when
// `target` is empty.
struct Node {
  std::string name;
  Who owner;
  std::string target = {};
};

// What a run makes of the data file.
enum class LinkOutcome {
  kFollowed,  // converted where the links lead, the links kept
  kRefused,   // a link whose owner couldn't have chosen its target: not found, and said so
  kMissing,   // a link to nothing: not found, as ever, said nowhere
};

// A data file that is a link, run over by root.
struct LinkCase {
  std::string name;
  std::vector<Node> nodes;         // in the data directory, the data file first
  std::vector<Node> outside = {};  // in the other directory
  LinkOutcome outcome = LinkOutcome::kFollowed;
  Who refusedLinkOwner = Who::kRoot;    // kRefused: the refused link's owner
  Who refusedTargetOwner = Who::kRoot;  // and the owner of what it points to
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

std::string upperCase(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

// The Beta 1 content of the data file `name` (any letter case), and what
// --check says of it after its name.
struct Beta1File {
  Bytes bytes;
  std::string checked;
};

Beta1File beta1For(const std::string& name) {
  sample::Generator generator(171);
  const std::string upper = upperCase(name);
  if (upper == "ZAVBBS.DAT") return {generator.bbsFile(), "1110 bytes, would convert its one record"};
  if (upper == "ZAVAREAS.DAT") return {generator.areaFile(3), "1200 bytes, would convert 3 records"};
  if (upper == "ZAVCOMP.DAT") return {generator.compFile(), "900 bytes, would convert its one record"};
  return {generator.passFile(5), "1145 bytes, would convert 5 records"};
}

// Lays out `nodes` in `dir`, each given to its owner.
void layOut(const std::vector<Node>& nodes, const fs::path& dir, const fs::path& other, const Bytes& content) {
  for (const Node& node : nodes) {
    const fs::path path = dir / node.name;
    if (node.target.empty()) {
      ASSERT_OK(writeFile(path, content));
      fs::permissions(path, fs::perms(0644));
    } else {
      std::string target = node.target;
      if (target.starts_with("@/")) target = (other / target.substr(2)).string();
      fs::create_symlink(target, path);
    }
    giveTo(path, accountOf(node.owner));
  }
}

std::vector<LinkCase> linkCases() {
  using enum Who;
  return {
      {"OwnersLinkToARootFileOutside",
       {{"ZAVPASS.DAT", kOwner, "@/pass.real"}},
       {{"pass.real", kRoot}},
       LinkOutcome::kRefused,
       kOwner,
       kRoot},
      {"OwnersLinkToTheirOwnFile", {{"ZAVPASS.DAT", kOwner, "pass.real"}, {"pass.real", kOwner}}},
      {"RootsLinkToTheOwnersFile", {{"ZAVPASS.DAT", kRoot, "pass.real"}, {"pass.real", kOwner}}},
      {"ChainThroughTheOwnersLinkToARootFile",
       {{"ZAVPASS.DAT", kRoot, "pass.lnk"}, {"pass.lnk", kOwner, "pass.real"}, {"pass.real", kRoot}},
       {},
       LinkOutcome::kRefused,
       kOwner,
       kRoot},
      {"ChainOfTheOwnersLinksToTheirFile",
       {{"ZAVPASS.DAT", kRoot, "pass.lnk"}, {"pass.lnk", kOwner, "pass.real"}, {"pass.real", kOwner}}},
      // The next hop is looked at itself, not through: root's link there
      // is no file of the owner's, whatever it leads to.
      {"OwnersLinkToARootLinkToTheirFile",
       {{"ZAVPASS.DAT", kOwner, "pass.lnk"}, {"pass.lnk", kRoot, "pass.real"}, {"pass.real", kOwner}},
       {},
       LinkOutcome::kRefused,
       kOwner,
       kRoot},
      // The note names the data file as found.
      {"OwnersLinkToAnotherUsersFileUnderALowerCaseName",
       {{"zavareas.dat", kOwner, "areas.real"}, {"areas.real", kOther}},
       {},
       LinkOutcome::kRefused,
       kOwner,
       kOther},
      // A run says nothing of ZAVBBS.DAT not found; the note still comes.
      {"UnnamedOwnersLinkToARootFile",
       {{"ZAVBBS.DAT", kUnnamed, "bbs.real"}, {"bbs.real", kRoot}},
       {},
       LinkOutcome::kRefused,
       kUnnamed,
       kRoot},
      {"OwnersLinkToNothing", {{"ZAVCOMP.DAT", kOwner, "gone"}}, {}, LinkOutcome::kMissing},
  };
}

class Links : public testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    if (const std::string reason = beyondThisMachine(); !reason.empty()) GTEST_SKIP() << reason;
    const LinkCase& c = GetParam();
    content_ = beta1For(c.nodes.front().name);
    layOut(c.nodes, dir_.path(), other_.path(), content_.bytes);
    layOut(c.outside, other_.path(), other_.path(), content_.bytes);
  }

  // The note on the refused link, without "b1tob2: " and the line's end.
  std::string note() const {
    const LinkCase& c = GetParam();
    return c.nodes.front().name + ": a link of " + accountOf(c.refusedLinkOwner).name + " to a file of " +
           accountOf(c.refusedTargetOwner).name + ": not followed";
  }

  // The file a followed data file leads to.
  const std::string& target() const { return GetParam().nodes.back().name; }

  Beta1File content_;
  ScratchDir dir_;
  ScratchDir other_;
};

TEST_P(Links, AreFollowedOnlyWhereTheirOwnerCouldHaveChosenTheTarget) {
  const LinkCase& c = GetParam();
  const Directory before = dir_.snapshot();
  const Directory otherBefore = other_.snapshot();
  const auto metadata = metadataOf(dir_.path());
  const auto otherMetadata = metadataOf(other_.path());
  // A link not followed is no data file: the run goes as without it.
  Directory expectedFiles;
  Prediction expected;
  if (c.outcome == LinkOutcome::kFollowed) {
    expected = predictRun(before, Marker::kCodePage437);
    expectedFiles = expected.files;
    ASSERT_TRUE(expectedFiles.at(target()) != before.at(target())) << "the model converts nothing";
  } else {
    Directory without = before;
    without.erase(c.nodes.front().name);
    expected = predictRun(without, Marker::kCodePage437);
    expectedFiles = expected.files;
    expectedFiles[c.nodes.front().name] = before.at(c.nodes.front().name);
  }

  const ToolRun run = runIn(dir_.path());
  EXPECT_EQ(run.end.exitStatus, expected.exitStatus);
  EXPECT_EQ(text(run.output), text(expected.console));
  EXPECT_EQ(text(run.errors), c.outcome == LinkOutcome::kRefused ? "b1tob2: " + note() + "\n" : "");
  EXPECT_TRUE(sameEntries(expectedFiles, dir_.snapshot()));
  EXPECT_TRUE(sameEntries(otherBefore, other_.snapshot()));
  std::vector<std::string> replaced;
  if (c.outcome == LinkOutcome::kFollowed) replaced.push_back(target());
  EXPECT_TRUE(kept(metadata, metadataOf(dir_.path()), replaced));
  EXPECT_TRUE(kept(otherMetadata, metadataOf(other_.path())));
}

TEST_P(Links, CheckSaysWhatARunWouldMakeOfThemAndChangesNothing) {
  const LinkCase& c = GetParam();
  const Directory before = dir_.snapshot();
  const auto metadata = metadataOf(dir_.path());
  const std::string& name = c.nodes.front().name;
  std::vector<std::string> lines;
  for (const char* dataFile : kDataFileNames) {
    if (upperCase(name) != dataFile) {
      lines.push_back(std::string(dataFile) + ": not found");
    } else if (c.outcome == LinkOutcome::kFollowed) {
      lines.push_back(name + " -> @: " + content_.checked);
    } else if (c.outcome == LinkOutcome::kRefused) {
      lines.push_back(note() + ", counts as not found");
    } else {
      lines.push_back(name + ": not found");
    }
  }
  const bool converts = c.outcome == LinkOutcome::kFollowed;
  lines.push_back(std::string("Nothing was changed. A run now would convert ") + (converts ? "1 file." : "0 files."));

  const ToolRun run = runIn(dir_.path(), {"--check"});
  EXPECT_EQ(run.end.exitStatus, 0);
  EXPECT_TRUE(isCheckOutput(run.output, lines, (fs::canonical(dir_.path()) / target()).string(), target()));
  EXPECT_EQ(text(run.errors), "");
  EXPECT_TRUE(sameEntries(before, dir_.snapshot()));
  EXPECT_TRUE(kept(metadata, metadataOf(dir_.path())));
}

std::string linkCaseName(const testing::TestParamInfo<LinkCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(OwnedBy, Links, testing::ValuesIn(linkCases()), linkCaseName);

// ---- A working directory beyond PATH_MAX ---------------------------------------

// A directory `levels` deep under `root`, each level a name of 200 bytes,
// so that its absolute path is longer than any call takes: made and
// removed through descriptors, one level at a time. The entries the bottom
// holds when it goes are removed with it.
class DeepDirectory {
 public:
  DeepDirectory(const fs::path& root, int levels) : name_(200, 'd'), path_(fs::canonical(root).string()) {
    levels_.emplace_back(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < levels && levels_.back().valid(); ++level) {
      if (mkdirat(levels_.back().get(), name_.c_str(), 0755) != 0) break;
      levels_.emplace_back(openat(levels_.back().get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      path_ += "/" + name_;
    }
    made_ = static_cast<int>(levels_.size()) == levels + 1 && levels_.back().valid();
  }
  ~DeepDirectory() {
    if (levels_.back().valid()) removeEntries(levels_.back().get());
    for (std::size_t level = levels_.size() - 1; level > 0; --level) {
      levels_.pop_back();
      unlinkat(levels_.back().get(), name_.c_str(), AT_REMOVEDIR);
    }
  }
  DeepDirectory(const DeepDirectory&) = delete;
  DeepDirectory& operator=(const DeepDirectory&) = delete;

  bool made() const { return made_; }
  int bottom() const { return levels_.back().get(); }
  // Its absolute path, which no system call would take.
  const std::string& path() const { return path_; }

 private:
  static void removeEntries(int dir) {
    DIR* list = fdopendir(dup(dir));
    if (list == nullptr) return;
    while (const dirent* entry = readdir(list)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlinkat(dir, name.c_str(), 0);
    }
    closedir(list);
  }

  std::string name_;
  std::vector<FileDescriptor> levels_;
  std::string path_;
  bool made_ = false;
};

// This process's working directory moved to the directory `fd` while the
// object lives: a run started meanwhile in "." starts there.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(int fd) : saved_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    moved_ = saved_.valid() && fchdir(fd) == 0;
  }
  ~WorkingDirectory() {
    if (moved_ && fchdir(saved_.get()) != 0) ADD_FAILURE() << "can't return to the working directory";
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  bool moved() const { return moved_; }

 private:
  FileDescriptor saved_;
  bool moved_ = false;
};

TEST(LongPath, ARelativeLinkInADirectoryBeyondPathMaxIsConvertedWhereItLeads) {
  if (toolIsWindowsBuild() || toolIsDosBuild()) GTEST_SKIP() << "a POSIX path beyond PATH_MAX";
  ScratchDir root;
  const DeepDirectory deep(root.path(), 22);
  ASSERT_TRUE(deep.made()) << std::strerror(errno);
  ASSERT_GT(deep.path().size(), 4096u);
  const WorkingDirectory inDeep(deep.bottom());
  ASSERT_TRUE(inDeep.moved()) << std::strerror(errno);
  const Beta1File pass = beta1For("ZAVPASS.DAT");
  ASSERT_OK(materialize(".", {{"ZAVPASS.DAT", link("pass.real")}, {"pass.real", file(pass.bytes, 0640)}}));
  Directory before;
  ASSERT_OK(snapshot(".", before));
  const Prediction expected = predictRun(before, Marker::kCodePage437);

  const ToolRun check = runIn(".", {"--check"});
  EXPECT_EQ(check.end.exitStatus, 0);
  EXPECT_TRUE(isCheckOutput(check.output,
                            {"ZAVBBS.DAT: not found", "ZAVAREAS.DAT: not found", "ZAVCOMP.DAT: not found",
                             "ZAVPASS.DAT -> @: " + pass.checked,
                             "Nothing was changed. A run now would convert 1 file."},
                            deep.path() + "/pass.real", "pass.real"));
  EXPECT_EQ(text(check.errors), "");

  const ToolRun run = runIn(".");
  EXPECT_EQ(run.end.exitStatus, 0);
  EXPECT_EQ(text(run.output), text(expected.console));
  EXPECT_EQ(text(run.errors), "");
  Directory after;
  ASSERT_OK(snapshot(".", after));
  EXPECT_TRUE(sameEntries(expected.files, after));
  EXPECT_TRUE(after.at("pass.real") != before.at("pass.real")) << "not converted";
}

// ---- ACL and extended attributes ----------------------------------------------------

// The extended attribute `name` of `path`, or nothing where it has none;
// `error` is set to errno where it can't be read.
std::optional<Bytes> attribute(const fs::path& path, const char* name, int& error) {
  error = 0;
  const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
  if (size < 0) {
    if (errno != ENODATA) error = errno;
    return std::nullopt;
  }
  Bytes value(static_cast<std::size_t>(size));
  if (getxattr(path.c_str(), name, value.data(), value.size()) != size) {
    error = errno;
    return std::nullopt;
  }
  return value;
}

// The ACL user::rw- user:`other`:rw- group::r-- mask::r-- other::--- as
// system.posix_acl_access holds it: version 2, then per entry its tag,
// permissions (16 bits each) and id (32 bits), little-endian, in tag order.
Bytes accessAcl(uid_t other) {
  Bytes acl;
  const auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const std::uint32_t none = 0xFFFFFFFF;
  put(2, 4);
  const struct {
    std::uint16_t tag, permissions;
    std::uint32_t id;
  } entries[] = {{0x01, 6, none}, {0x02, 6, other}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 0, none}};
  for (const auto& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return acl;
}

// Who runs the tool over a file with an ACL and extended attributes.
struct AttributeCase {
  const char* name;
  bool byOwner;  // the owner, in the file's group by a supplementary group; else root
};

void PrintTo(const AttributeCase& c, std::ostream* out) { *out << c.name; }

class Attributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(Attributes, TheConvertedFileKeepsOwnerGroupModeAclAndExtendedAttributes) {
  if (const std::string reason = beyondThisMachine(); !reason.empty()) GTEST_SKIP() << reason;
  const Accounts users = *accounts();
  const bool byOwner = GetParam().byOwner;
  ScratchDir dir;
  const fs::path pass = dir / "ZAVPASS.DAT";
  dir.write("ZAVPASS.DAT", beta1For("ZAVPASS.DAT").bytes);
  ASSERT_EQ(chown(pass.c_str(), users.owner.uid, users.group), 0);
  const Bytes acl = accessAcl(users.other.uid);
  if (setxattr(pass.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    if (errno == ENOTSUP) GTEST_SKIP() << "the scratch file system keeps no ACLs";
    FAIL() << "setxattr system.posix_acl_access: " << std::strerror(errno);
  }
  // The owner's run may not set trusted.* attributes; root's keeps them too.
  std::vector<std::pair<const char*, std::string>> attributes = {{"user.note", "kept through the conversion"}};
  if (!byOwner) attributes.push_back({"trusted.note", "root's own note"});
  for (const auto& [name, value] : attributes) {
    if (setxattr(pass.c_str(), name, value.data(), value.size(), 0) != 0) {
      if (errno == ENOTSUP) GTEST_SKIP() << "the scratch file system keeps no " << name;
      FAIL() << "setxattr " << name << ": " << std::strerror(errno);
    }
  }
  ASSERT_EQ(chmod(pass.c_str(), 0640), 0);
  int error = 0;
  const std::optional<Bytes> aclBefore = attribute(pass, "system.posix_acl_access", error);
  ASSERT_TRUE(aclBefore) << std::strerror(error);
  struct stat before {};
  ASSERT_EQ(stat(pass.c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 07777, 0640u);

  std::optional<RunOptions::User> runner;
  if (byOwner) {
    ASSERT_EQ(chown(dir.path().c_str(), users.owner.uid, users.owner.gid), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Its own group is not the file's: the converted file must be given it.
    runner = RunOptions::User{users.owner.uid, users.owner.gid, {users.group}};
  }
  const Prediction expected = predictRun(dir.snapshot(), Marker::kCodePage437);
  const ToolRun run = runIn(dir.path(), {}, runner);
  EXPECT_EQ(run.end.exitStatus, 0);
  EXPECT_EQ(text(run.output), text(expected.console));
  EXPECT_EQ(text(run.errors), "");
  EXPECT_TRUE(sameEntries(expected.files, dir.snapshot()));

  struct stat after {};
  ASSERT_EQ(stat(pass.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
  EXPECT_EQ(after.st_uid, users.owner.uid);
  EXPECT_EQ(after.st_gid, users.group);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  const std::optional<Bytes> aclAfter = attribute(pass, "system.posix_acl_access", error);
  EXPECT_EQ(error, 0) << std::strerror(error);
  EXPECT_EQ(aclAfter, aclBefore) << (aclAfter ? "another ACL" : "no ACL");
  for (const auto& [name, value] : attributes) {
    const std::optional<Bytes> now = attribute(pass, name, error);
    EXPECT_EQ(error, 0) << name << ": " << std::strerror(error);
    EXPECT_EQ(now, bytesOf(value)) << name;
  }
}

std::string attributeCaseName(const testing::TestParamInfo<AttributeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(RunBy, Attributes,
                         testing::Values(AttributeCase{"Root", false}, AttributeCase{"TheOwner", true}),
                         attributeCaseName);

// ---- Runs that can't keep the owner ----------------------------------------------------

// Who runs over whose data, in a directory the runner may write.
enum class Runner {
  kNobody,           // nobody, no supplementary group
  kOwnerAlone,       // the files' owner in its own group only
  kOwnerInTheGroup,  // the files' owner, the files' group a supplementary one
  kOwnerByTheGroup,  // the files' owner with the files' group as its own
};

struct OwnerCase {
  const char* name;
  bool rootsFiles;  // root:root, else the owner's with the group bin
  mode_t fileMode;
  mode_t directoryMode;  // of a directory root owns, or the owner when the owner runs
  Runner runner;
  bool bbsConverted;    // ZAVBBS.DAT is already converted: another file is the first to convert
  const char* stopsAt;  // the first file to convert, which the run foresees it must stop at; null: it converts
};

void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

std::vector<OwnerCase> ownerCases() {
  return {
      {"NobodyOverRootsFilesInAStickyWorldWritableDirectory", true, 0666, 01777, Runner::kNobody, true, "ZAVAREAS.DAT"},
      {"NobodyOverTheOwnersFilesInAWorldWritableDirectory", false, 0666, 0777, Runner::kNobody, false, "ZAVBBS.DAT"},
      {"TheOwnerOutsideTheFilesGroup", false, 0664, 0755, Runner::kOwnerAlone, false, "ZAVBBS.DAT"},
      {"TheOwnerInTheFilesGroup", false, 0664, 0755, Runner::kOwnerInTheGroup, false, nullptr},
      {"TheOwnerWithTheFilesGroupAsItsOwn", false, 0664, 0755, Runner::kOwnerByTheGroup, false, nullptr},
  };
}

class OwnersRuns : public testing::TestWithParam<OwnerCase> {
 protected:
  void SetUp() override {
    if (const std::string reason = beyondThisMachine(); !reason.empty()) GTEST_SKIP() << reason;
    const OwnerCase& c = GetParam();
    const Accounts users = *accounts();
    files_ = {users.owner.uid, users.group, users.owner.name + ":" + users.groupName};
    if (c.rootsFiles) files_ = {0, 0, "root:root"};
    sample::Generator generator(172);
    Directory input = {{"ZAVBBS.DAT", file(generator.bbsFile(), c.fileMode)},
                       {"ZAVAREAS.DAT", file(generator.areaFile(3), c.fileMode)},
                       {"ZAVCOMP.DAT", file(generator.compFile(), c.fileMode)},
                       {"ZAVPASS.DAT", file(generator.passFile(5), c.fileMode)}};
    if (c.bbsConverted) {
      input["ZAVBBS.DAT"].bytes =
          predictRun({{"ZAVBBS.DAT", input["ZAVBBS.DAT"]}}, Marker::kCodePage437).files.at("ZAVBBS.DAT").bytes;
    }
    dir_.materialize(input);
    for (const char* name : kDataFileNames) {
      ASSERT_EQ(chown((dir_ / name).c_str(), files_.uid, files_.gid), 0);
      ASSERT_EQ(chmod((dir_ / name).c_str(), c.fileMode), 0);
    }
    switch (c.runner) {
      case Runner::kNobody: runner_ = {users.other.uid, users.other.gid}; break;
      case Runner::kOwnerAlone: runner_ = {users.owner.uid, users.owner.gid}; break;
      case Runner::kOwnerInTheGroup: runner_ = {users.owner.uid, users.owner.gid, {users.group}}; break;
      case Runner::kOwnerByTheGroup: runner_ = {users.owner.uid, users.group}; break;
    }
    if (c.runner != Runner::kNobody) {
      ASSERT_EQ(chown(dir_.path().c_str(), users.owner.uid, users.owner.gid), 0);
    }
    ASSERT_EQ(chmod(dir_.path().c_str(), c.directoryMode), 0);
  }

  // The files' owner and group, as a number and by name.
  Account files_;
  RunOptions::User runner_{0, 0};
  ScratchDir dir_;
};

TEST_P(OwnersRuns, ReplaceNothingWhereTheyCantKeepTheOwner) {
  const OwnerCase& c = GetParam();
  const Directory before = dir_.snapshot();
  const auto metadata = metadataOf(dir_.path());
  const Prediction converted = predictRun(before, Marker::kCodePage437);
  const ToolRun run = runIn(dir_.path(), {}, runner_);
  if (c.stopsAt == nullptr) {
    EXPECT_EQ(run.end.exitStatus, 0);
    EXPECT_EQ(text(run.output), text(converted.console));
    EXPECT_EQ(text(run.errors), "");
    EXPECT_TRUE(sameEntries(converted.files, dir_.snapshot()));
    EXPECT_TRUE(kept(metadata, metadataOf(dir_.path()), {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"}));
    return;
  }
  EXPECT_EQ(run.end.exitStatus, 5);
  // The plan foresees the stop: the title, then the report, and no status
  // line of any file before it.
  const std::string title = "Beta 1 to Beta 2 Conversion\r\n\r\n";
  const std::string output = text(run.output);
  EXPECT_TRUE(output.starts_with(title)) << printable(run.output);
  EXPECT_TRUE(std::regex_match(output.substr(std::min(title.size(), output.size())),
                               std::regex(R"(Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n)")))
      << printable(run.output);
  // Who may run it: the owner or root, or root alone where root owns it.
  const std::string owner = files_.name.substr(0, files_.name.find(':'));
  EXPECT_EQ(text(run.errors), std::string("b1tob2: ") + c.stopsAt + ": owned by " + files_.name +
                                  ", which this run can't keep; run it as " +
                                  (owner == "root" ? "root" : owner + " or as root") + "\n");
  EXPECT_TRUE(sameEntries(before, dir_.snapshot())) << "a file was replaced, or a temporary or lock file left";
  EXPECT_TRUE(kept(metadata, metadataOf(dir_.path())));
}

TEST_P(OwnersRuns, CheckForeseesTheStop) {
  const OwnerCase& c = GetParam();
  const Directory before = dir_.snapshot();
  const auto metadata = metadataOf(dir_.path());
  std::vector<std::string> lines;
  for (const char* name : kDataFileNames) {
    const std::string size = std::to_string(before.at(name).bytes.size()) + " bytes, ";
    if (c.bbsConverted && std::string(name) == "ZAVBBS.DAT") {
      lines.push_back(std::string(name) + ": " + size +
                      "shorter than one record: a run prints \"Already Converted!\" and leaves it as it is");
    } else if (c.stopsAt != nullptr) {
      lines.push_back(std::string(name) + ": " + size + "owned by " + files_.name +
                      ", which a run can't keep: a run would stop");
    } else {
      lines.push_back(std::string(name) + ": " + beta1For(name).checked);
    }
  }
  lines.push_back(c.stopsAt != nullptr ? "Nothing was changed. A run now would stop with Runtime error 005."
                                       : "Nothing was changed. A run now would convert 4 files.");

  const ToolRun run = runIn(dir_.path(), {"--check"}, runner_);
  EXPECT_EQ(run.end.exitStatus, c.stopsAt != nullptr ? 5 : 0);
  EXPECT_EQ(text(run.output), checkOutput(lines));
  EXPECT_EQ(text(run.errors), "");
  EXPECT_TRUE(sameEntries(before, dir_.snapshot()));
  EXPECT_TRUE(kept(metadata, metadataOf(dir_.path())));
}

std::string ownerCaseName(const testing::TestParamInfo<OwnerCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Runs, OwnersRuns, testing::ValuesIn(ownerCases()), ownerCaseName);

}  // namespace
}  // namespace b1tob2::test
