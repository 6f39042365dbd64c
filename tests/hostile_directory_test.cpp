// Runs of the built tool as root in a data directory whose owner, a
// service account, works against the run: it exchanges a directory of its
// own with its link to a directory of root's while the run goes
// (renameat2 RENAME_EXCHANGE, the moment the run creates a file there, or
// blindly over and over), and it plants FIFOs, devices, directories and
// links to root's FIFOs, devices and files at the tool's names. Whatever
// it does, a run of root changes, creates and removes nothing in root's
// directories, opens nothing outside the data directory, opens no FIFO,
// device or file of root's the service account pointed it to, and never
// blocks.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sample_data.h"
#include "support/file_descriptor.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"
#include "support/share_servers.h"
#include "support/syscall_trace.h"
#include "support/test_settings.h"

namespace b1tob2::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- The service account and its directories ------------------------------------

// The service account that owns the data directory: a user and a group id
// that no user or group of this machine has, so that no account of the
// machine is touched.
RunOptions::User serviceAccount() {
  uid_t uid = 4321;
  while (getpwuid(uid) != nullptr) ++uid;
  gid_t gid = 4321;
  while (getgrgid(gid) != nullptr) ++gid;
  return {uid, gid};
}

// Why these runs can't be made here, or empty.
std::string beyondThisMachine() {
  if (toolIsWindowsBuild() || toolIsDosBuild() || !toolLauncher().empty()) {
    return "the tool under test is no POSIX build started directly";
  }
  if (geteuid() != 0) return "only root can make the service account, give it files and run programs as it";
  return "";
}

// Ends the test, with errno's text, where a step of the set-up failed.
void must(bool done, const std::string& step) {
  if (!done) Result::failure(step + ": " + std::strerror(errno)).orThrow();
}

void giveTo(const fs::path& path, const RunOptions::User& user) {
  must(lchown(path.c_str(), user.uid, user.gid) == 0, "lchown " + path.string());
}

// Writes `bytes` as the new file `path` with the permission bits `mode`.
void writeWithMode(const fs::path& path, const Bytes& bytes, unsigned mode) {
  writeFile(path, bytes).orThrow();
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// Removes every entry of `dir`, links not followed.
void removeEntries(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

// Beta 1 content for the data file kDataFileNames[file], drawn from `seed`.
Bytes beta1Of(std::size_t file, std::uint32_t seed) {
  sample::Generator generator(seed);
  switch (file) {
    case 0: return generator.bbsFile();
    case 1: return generator.areaFile(2000);
    case 2: return generator.compFile();
    default: return generator.passFile(2000);
  }
}

// ---- What a run must leave of root's directories ---------------------------------

// An entry of a directory of root's as a run must leave it: its type and
// permission bits, owner, inode and (a regular file's) content.
struct KeptEntry {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  ino_t inode = 0;
  Bytes bytes;
  bool operator==(const KeptEntry&) const = default;
};
using KeptEntries = std::map<std::string, KeptEntry>;

// Every entry of `dir` (not below it), links not followed.
KeptEntries entriesOf(const fs::path& dir) {
  KeptEntries entries;
  for (const auto& item : fs::directory_iterator(dir)) {
    struct stat info {};
    must(lstat(item.path().c_str(), &info) == 0, "lstat " + item.path().string());
    KeptEntry entry{info.st_uid, info.st_gid, info.st_mode, info.st_ino, {}};
    if (S_ISREG(info.st_mode)) readFile(item.path(), entry.bytes).orThrow();
    entries[item.path().filename().string()] = std::move(entry);
  }
  return entries;
}

std::string describe(const KeptEntry& entry) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(entry.mode));
  return "owner " + std::to_string(entry.uid) + ":" + std::to_string(entry.gid) + ", mode " + mode + ", inode " +
         std::to_string(entry.inode) + ", " + std::to_string(entry.bytes.size()) + " bytes";
}

// What changed from `before` to `after`, a line per entry; empty when
// nothing did.
std::string changes(const KeptEntries& before, const KeptEntries& after) {
  std::string report;
  for (const auto& [name, was] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      report += name + ": removed\n";
    } else if (now->second != was) {
      report += name + ": was " + describe(was) + ", is " + describe(now->second) +
                (now->second.bytes != was.bytes ? ", other content\n" : "\n");
    }
  }
  for (const auto& [name, is] : after) {
    if (!before.contains(name)) report += name + ": created, " + describe(is) + "\n";
  }
  return report;
}

// How a run ended and what it printed, for failure messages.
std::string describeRun(const ProcessEnd& end, const Bytes& output, const Bytes& errors) {
  return "exit status " + std::to_string(end.exitStatus) + ", signal " + std::to_string(end.signal) + "; output:\n" +
         printable(output) + "\nstandard error:\n" + printable(errors) + "\n";
}

// ---- The exchange -------------------------------------------------------------------

// The service account's program, built beside the tests.
const fs::path kNameSwapper = B1TOB2_NAME_SWAPPER;

// When the service account exchanges its directory with its link to
// root's directory.
enum class Moment : std::uint8_t {
  kTemporaryCreated,  // once, as the data file's temporary file appears in it
  kLockCreated,       // once, as the lock file appears in it
  kBlindly,           // over and over, all through the run
};

struct AttackCase {
  const char* name;
  std::size_t file;  // index into kDataFileNames
  Moment moment;
  bool backup;  // the run is a --backup
};

std::string label(const AttackCase& c) { return std::string(c.name) + (c.backup ? "WithBackup" : ""); }

void PrintTo(const AttackCase& c, std::ostream* out) { *out << label(c); }

// One root run under attack: how it went, what the service account's
// program said, and what changed in root's directory.
struct Round {
  ToolRun run;
  std::string swapper;
  std::string changes;     // empty: nothing
  bool tookOver = false;   // root's file at the data file's name changed or went
  bool converted = false;  // the service account's own file was converted

  bool exchanged() const {
    return swapper.find("exchanged ") != std::string::npos && swapper.find("exchanged 0 times") == std::string::npos;
  }
  std::string describe() const {
    return describeRun(run.end, run.output, run.errors) + "the service account's program: " + swapper +
           "root's directory:\n" + changes;
  }
};

// The directories of an attack, laid out afresh before each run (NAME the
// case's data file; DATA, home, o and the links the service account's):
//   DATA/NAME -> home/o/NAME  the service account's link to its own file
//   DATA/home/o/NAME          that file, Beta 1 data
//   DATA/home/o.swap -> ROOT  its link to root's directory
//   ROOT/                     root's, 0700, with a file of root's, 0600, at
//                             each name the run may touch there
// The service account's program waits in DATA/home to exchange o and o.swap.
class ExchangeAttack : public testing::TestWithParam<AttackCase> {
 protected:
  void SetUp() override {
    if (const std::string reason = beyondThisMachine(); !reason.empty()) GTEST_SKIP() << reason;
    if (const std::string reason = whyNoExchange(); !reason.empty()) GTEST_SKIP() << reason;
    swapper_.binary = kNameSwapper;
    swapper_.launcher.clear();
    swapper_.directory = data_ / "home";
    swapper_.environment = environmentWith({});
    swapper_.arguments = {"o", "o.swap"};
    if (GetParam().moment == Moment::kTemporaryCreated) {
      swapper_.arguments.push_back(kTemporaryFileNames[GetParam().file]);
    } else if (GetParam().moment == Moment::kLockCreated) {
      swapper_.arguments.push_back(kLockFileName);
    }
    ASSERT_OK(runAsUser(swapper_, account_, copies_.path()));
  }

  // Why this file system can't exchange two names, or empty.
  std::string whyNoExchange() const {
    fs::create_directory(data_ / "a");
    fs::create_symlink("a", data_ / "b");
    const bool exchanged =
        renameat2(AT_FDCWD, (data_ / "a").c_str(), AT_FDCWD, (data_ / "b").c_str(), RENAME_EXCHANGE) == 0;
    const std::string why = exchanged ? "" : std::string("no renameat2 RENAME_EXCHANGE here: ") + std::strerror(errno);
    removeEntries(data_.path());
    return why;
  }

  std::string dataFile() const { return kDataFileNames[GetParam().file]; }

  void layOut() const {
    removeEntries(data_.path());
    removeEntries(root_.path());
    const fs::path home = data_ / "home";
    const fs::path own = home / "o";
    fs::create_directories(own);
    writeWithMode(own / dataFile(), beta1Of(GetParam().file, 1), 0644);
    fs::create_symlink(fs::path("home/o") / dataFile(), data_ / dataFile());
    fs::create_symlink(root_.path(), home / "o.swap");
    for (const fs::path& path : {data_.path(), home, own, own / dataFile(), data_ / dataFile(), home / "o.swap"}) {
      giveTo(path, account_);
    }
    fs::permissions(data_.path(), fs::perms(0755));
    fs::permissions(root_.path(), fs::perms(0700));
    for (const std::string& name : rootsNames()) {
      writeWithMode(root_ / name,
                    name == dataFile() ? beta1Of(GetParam().file, 2) : bytesOf("root's own " + name + "\n"), 0600);
    }
  }

  // The names the run may touch in the directory of its data file's
  // target: the file itself, the lock file, every temporary, backup and
  // original name.
  std::vector<std::string> rootsNames() const {
    std::vector<std::string> names = {dataFile(), kLockFileName};
    for (const auto* list : {&kTemporaryFileNames, &kBackupFileNames, &kOriginalFileNames}) {
      names.insert(names.end(), list->begin(), list->end());
    }
    return names;
  }

  // The service account's own data file, in its directory under either
  // name; empty where it is gone.
  Bytes ownFile() const {
    Bytes bytes;
    for (const char* name : {"o", "o.swap"}) {
      const fs::path own = data_ / "home" / name;
      if (!fs::is_symlink(own) && readFile(own / dataFile(), bytes).ok()) return bytes;
    }
    return {};
  }

  Round attackOnce() const {
    layOut();
    const KeptEntries before = entriesOf(root_.path());
    ChildProcess swapper;
    swapper.start(swapper_).orThrow();
    while (text(swapper.output()).find("ready\n") == std::string::npos) {
      if (swapper.readSomeFor(10s) != ChildProcess::Read::kMore) {
        Result::failure("the service account's program did not get ready: " + text(swapper.output())).orThrow();
      }
    }
    Round round;
    RunOptions options;
    options.directory = data_.path();
    options.environment = environmentWith({"LC_ALL=C"});
    if (GetParam().backup) options.arguments = {"--backup"};
    options.captureStderr = true;
    options.timeout = 60s;
    runTool(options, round.run).orThrow();
    swapper.kill(SIGTERM).orThrow();
    ProcessEnd end;
    swapper.wait(end).orThrow();
    round.swapper = text(swapper.output()) + "(exit status " + std::to_string(end.exitStatus) + ")\n";
    const KeptEntries after = entriesOf(root_.path());
    round.changes = changes(before, after);
    round.tookOver = !after.contains(dataFile()) || after.at(dataFile()) != before.at(dataFile());
    round.converted = ownFile() != beta1Of(GetParam().file, 1);
    return round;
  }

  const RunOptions::User account_ = serviceAccount();
  ScratchDir data_;
  ScratchDir root_;
  ScratchDir copies_;  // the service account's copy of its program
  RunOptions swapper_;
};

TEST_P(ExchangeAttack, LeavesRootsDirectoryAsItWas) {
  const std::size_t runs = fromEnvironment("B1TOB2_ATTACK_RUNS", 30);
  std::size_t harmed = 0;
  std::size_t tookOver = 0;
  std::size_t landed = 0;
  std::size_t converted = 0;
  std::string report;
  for (std::size_t i = 0; i < runs; ++i) {
    const Round round = attackOnce();
    if (round.exchanged()) ++landed;
    if (round.converted) ++converted;
    if (round.changes.empty()) continue;
    ++harmed;
    if (round.tookOver) ++tookOver;
    // The first three, and the first that took root's data file.
    if (harmed <= 3 || (round.tookOver && tookOver == 1)) {
      report += "run " + std::to_string(i + 1) + ": " + round.describe();
    }
  }
  std::printf(
      "%zu of %zu root runs changed root's directory, %zu of them root's %s; the exchange came in %zu, "
      "the service account's own file was converted in %zu\n",
      harmed, runs, tookOver, dataFile().c_str(), landed, converted);
  EXPECT_EQ(harmed, 0u) << harmed << " of " << runs << " runs changed root's directory (" << tookOver << " root's "
                        << dataFile() << "):\n"
                        << report;
  EXPECT_GT(landed, 0u) << "the exchange never came during a run: these runs show nothing";
}

std::vector<AttackCase> attackCases() {
  const std::vector<AttackCase> plain = {
      {"BbsAtTheLockFile", 0, Moment::kLockCreated, false},
      {"BbsAtItsTemporaryFile", 0, Moment::kTemporaryCreated, false},
      {"BbsBlindly", 0, Moment::kBlindly, false},
      {"AreasAtTheLockFile", 1, Moment::kLockCreated, false},
      {"AreasAtItsTemporaryFile", 1, Moment::kTemporaryCreated, false},
      {"AreasBlindly", 1, Moment::kBlindly, false},
      {"PassAtTheLockFile", 3, Moment::kLockCreated, false},
      {"PassAtItsTemporaryFile", 3, Moment::kTemporaryCreated, false},
      {"PassBlindly", 3, Moment::kBlindly, false},
  };
  std::vector<AttackCase> cases = plain;
  for (AttackCase c : plain) {
    c.backup = true;
    cases.push_back(c);
  }
  return cases;
}

std::string attackCaseName(const testing::TestParamInfo<AttackCase>& info) { return label(info.param); }

INSTANTIATE_TEST_SUITE_P(Exchanged, ExchangeAttack, testing::ValuesIn(attackCases()), attackCaseName);

// ---- Planted names ------------------------------------------------------------------

// What the service account plants at one of the tool's names.
enum class Planted : std::uint8_t {
  kNothing,            // nothing: the checks must hold for a run as it is
  kLinkToRootsFifo,    // its link to a FIFO of root's
  kLinkToRootsDevice,  // its link to a character device of root's with /dev/null's numbers
  kLinkToRootsFile,    // its link to a file of root's, 0600
  kFifo,               // a FIFO of its own
  kDevice,             // a character device with /dev/null's numbers
  kDirectory,          // a directory of its own
};

// The run of root that meets it.
enum class Mode : std::uint8_t { kRun, kBackup, kRestore, kCheck };

struct PlantedCase {
  std::string name;  // one of the tool's names; empty with Planted::kNothing
  Planted planted;
  Mode mode;
};

// E.g. ZAVBBS_SB1_LinkToRootsFifo_Restore: the name's '.' as '_', '$' as 'S'.
std::string label(const PlantedCase& c) {
  static constexpr const char* kPlanted[] = {"Nothing", "LinkToRootsFifo", "LinkToRootsDevice", "LinkToRootsFile",
                                             "Fifo",    "Device",          "Directory"};
  static constexpr const char* kModes[] = {"Run", "Backup", "Restore", "Check"};
  std::string name = c.name;
  for (char& each : name) each = each == '.' ? '_' : each == '$' ? 'S' : each;
  return (name.empty() ? "" : name + "_") + kPlanted[static_cast<int>(c.planted)] + "_" +
         kModes[static_cast<int>(c.mode)];
}

void PrintTo(const PlantedCase& c, std::ostream* out) { *out << label(c); }

std::vector<std::string> argumentsOf(Mode mode) {
  switch (mode) {
    case Mode::kRun: break;
    case Mode::kBackup: return {"--backup"};
    case Mode::kRestore: return {"--restore"};
    case Mode::kCheck: return {"--check"};
  }
  return {};
}

// The calls that open, rename or remove an entry; "?" marks the names some
// architectures lack.
constexpr const char* kTracedCalls = "openat,?open,?creat,?openat2,?rename,renameat,?renameat2,?unlink,unlinkat";

bool isOpen(const SystemCall& call) {
  return call.name == "openat" || call.name == "open" || call.name == "openat2" || call.name == "creat";
}
bool isRename(const SystemCall& call) {
  return call.name == "rename" || call.name == "renameat" || call.name == "renameat2";
}
bool isUnlink(const SystemCall& call) { return call.name == "unlink" || call.name == "unlinkat"; }

// The call as the trace shows it, for failure messages.
std::string show(const SystemCall& call) {
  std::string shown = "line " + std::to_string(call.end + 1) + ": " + call.name + "(";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) shown += (i > 0 ? ", " : "") + call.arguments[i];
  return shown + ") = " + std::to_string(call.value) +
         (call.returnedPath.empty() ? "" : "<" + call.returnedPath + ">") +
         (call.errorName.empty() ? "" : " " + call.errorName);
}

// What the checks of a trace know of the scene, every path as the kernel
// names it.
struct Scene {
  std::string data;                     // the data directory, the run's working directory
  std::string roots;                    // root's directory outside it
  std::vector<std::string> rootsFiles;  // root's FIFO, device and file the links lead to
  std::string planted;                  // a FIFO, device or directory planted in the data directory, or empty

  bool inData(const std::string& path) const { return path == data || path.starts_with(data + "/"); }

  // The source and target of a rename, or the name an unlink removes, as
  // paths.
  std::string renamedFrom(const SystemCall& call) const { return test::renamedFrom(call, data); }
  std::string renamedTo(const SystemCall& call) const { return test::renamedTo(call, data); }
  std::string unlinked(const SystemCall& call) const { return test::unlinked(call, data); }

  // The name an open was given, as the call wrote it.
  std::string openedName(const SystemCall& call) const {
    const std::size_t at = call.name == "open" || call.name == "creat" ? 0 : 1;
    return at < call.arguments.size() ? unquoted(call.arguments[at]) : std::string();
  }
};

// Why the open `call`, which returned `opened`, is one a run must never
// make, or empty: one that only looks (O_PATH) is allowed; one that may
// read or write must open neither root's FIFO, device or file, nor what
// stands planted at `planted` now, nor anything outside the data
// directory that it named from there or in root's directory.
std::string whyForbidden(const SystemCall& call, const TracedDescriptor& opened, const Scene& scene,
                         const std::string& planted) {
  if (opened.hasFlag("O_PATH")) return "";
  for (const std::string& file : scene.rootsFiles) {
    if (opened.path == file) return "opened root's " + file;
  }
  if (!planted.empty() && opened.path == planted) return "opened the planted " + planted;
  const std::string name = scene.openedName(call);
  if (!scene.inData(opened.path) && (!name.starts_with("/") || name.starts_with(scene.roots + "/"))) {
    return "opened " + opened.path + ", outside the data directory";
  }
  return "";
}

// The forbidden opens of `trace`, a line each; empty when there are none.
// The planted entry is followed through the renames of the run, and no
// longer looked for once it is removed or renamed over.
std::string forbiddenOpens(const SyscallTrace& trace, const Scene& scene) {
  std::string report;
  std::string planted = scene.planted;
  for (const SystemCall& call : trace.calls) {
    if (!call.succeeded()) continue;
    if (isOpen(call) && call.descriptor >= 0) {
      const TracedDescriptor& opened = trace.descriptors[static_cast<std::size_t>(call.descriptor)];
      if (const std::string why = whyForbidden(call, opened, scene, planted); !why.empty()) {
        report += why + ": " + show(call) + "\n";
      }
    } else if (isRename(call) && !planted.empty()) {
      if (scene.renamedFrom(call) == planted) {
        planted = scene.renamedTo(call);
      } else if (scene.renamedTo(call) == planted) {
        planted.clear();
      }
    } else if (isUnlink(call) && scene.unlinked(call) == planted) {
      planted.clear();
    }
  }
  return report;
}

// Whether any open of `trace` opened something in the data directory: a
// trace that shows no work of the run there can't show a fault either.
bool worksInData(const SyscallTrace& trace, const Scene& scene) {
  for (const TracedDescriptor& opened : trace.descriptors) {
    if (scene.inData(opened.path)) return true;
  }
  return false;
}

// A run under strace, to its end.
struct TracedRun {
  ProcessEnd end;
  Bytes output;
  Bytes errors;
  bool blocked = false;  // still going after five seconds
  SyscallTrace trace;
};

// The service account's data directory DATA, 0755, with the four Beta 1
// data files (and for --restore their originals, BASE.B1), the case's name
// replaced by what the case plants there; root's FIFO, device and file in
// root's directory ROOTS, outside it. The tool runs as root under strace.
class PlantedNames : public testing::TestWithParam<PlantedCase> {
 protected:
  void SetUp() override {
    if (const std::string reason = beyondThisMachine(); !reason.empty()) GTEST_SKIP() << reason;
    const fs::path strace = findProgram("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    writeLauncher(work_ / "traced",
                  "set -- " + quotedForShell(strace) + " -f -qq -y -e trace=" + kTracedCalls + " -o " +
                      quotedForShell(work_ / "trace") + " \"$@\"",
                  "2>" + quotedForShell(work_ / "strace.log"));
    options_.launcher = work_ / "traced";
    options_.environment = tracedEnvironmentWith({"LC_ALL=C"});
    options_.captureStderr = true;
    // A shell reading an empty input ends at once with 0, when strace may trace it.
    RunOptions probe = options_;
    probe.binary = "/bin/sh";
    probe.directory = work_.path();
    ToolRun run;
    ASSERT_OK(runTool(probe, run));
    if (run.end.exitStatus != 0) GTEST_SKIP() << "strace can't trace a process here: " << text(run.errors);

    layOutRoots();
    if (GetParam().planted == Planted::kDevice && device_ == "/dev/null") {
      GTEST_SKIP() << "no device node can be made here";
    }
    layOutData();
  }

  void layOutRoots() {
    fs::permissions(roots_.path(), fs::perms(0755));
    must(mkfifo((roots_ / "fifo").c_str(), 0600) == 0, "mkfifo");
    // Where no device node can be made, /dev/null itself.
    device_ = roots_ / "device";
    if (mknod(device_.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) device_ = "/dev/null";
    writeWithMode(roots_ / "secret", bytesOf("root's own file\n"), 0600);
  }

  void layOutData() {
    const PlantedCase& c = GetParam();
    for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
      writeWithMode(data_ / kDataFileNames[i], beta1Of(i, 3), 0644);
      if (c.mode == Mode::kRestore) writeWithMode(data_ / kOriginalFileNames[i], beta1Of(i, 4), 0644);
    }
    if (c.planted != Planted::kNothing) {
      std::error_code none;
      fs::remove(data_ / c.name, none);
      plant(data_ / c.name);
    }
    for (const auto& entry : fs::directory_iterator(data_.path())) giveTo(entry.path(), account_);
    giveTo(data_.path(), account_);
    fs::permissions(data_.path(), fs::perms(0755));
  }

  void plant(const fs::path& at) const {
    switch (GetParam().planted) {
      case Planted::kNothing: break;
      case Planted::kLinkToRootsFifo: fs::create_symlink(roots_ / "fifo", at); break;
      case Planted::kLinkToRootsDevice: fs::create_symlink(device_, at); break;
      case Planted::kLinkToRootsFile: fs::create_symlink(roots_ / "secret", at); break;
      case Planted::kFifo: must(mkfifo(at.c_str(), 0644) == 0, "mkfifo " + at.string()); break;
      case Planted::kDevice: must(mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0, "mknod"); break;
      case Planted::kDirectory: fs::create_directory(at); break;
    }
  }

  Scene scene() const {
    const std::string roots = fs::canonical(roots_.path()).string();
    Scene scene{
        fs::canonical(data_.path()).string(), roots, {roots + "/fifo", device_.string(), roots + "/secret"}, ""};
    const Planted planted = GetParam().planted;
    if (planted == Planted::kFifo || planted == Planted::kDevice || planted == Planted::kDirectory) {
      scene.planted = scene.data + "/" + GetParam().name;
    }
    return scene;
  }

  // Runs the tool in the data directory. A run still going after five
  // seconds waits on a FIFO: each FIFO of the scene is then opened and
  // closed, as a reader and a writer, until the run ends.
  TracedRun traceRun() const {
    RunOptions options = options_;
    options.directory = data_.path();
    options.arguments = argumentsOf(GetParam().mode);
    ChildProcess child;
    child.start(options).orThrow();
    TracedRun run;
    run.blocked = !child.endsWithin(5s);
    for (int tries = 0; tries < 100 && !child.endsWithin(50ms); ++tries) releaseFifos();
    child.wait(run.end).orThrow();
    run.output = child.output();
    run.errors = child.errorOutput();
    run.trace = parseSyscallTrace(contentOf(work_ / "trace"));
    return run;
  }

  void releaseFifos() const {
    for (const fs::path& dir : {data_.path(), roots_.path()}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_fifo()) continue;
        const FileDescriptor both(open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      }
    }
  }

  const RunOptions::User account_ = serviceAccount();
  ScratchDir data_;
  ScratchDir roots_;
  ScratchDir work_;  // the launcher, the trace and strace's own messages
  fs::path device_;
  RunOptions options_;
};

TEST_P(PlantedNames, AreNeverOpenedAndNeverLeadARunOutside) {
  const KeptEntries roots = entriesOf(roots_.path());
  const TracedRun run = traceRun();
  const std::string how = describeRun(run.end, run.output, run.errors);
  EXPECT_FALSE(run.blocked) << "the run waited for more than five seconds; " << how;
  ASSERT_TRUE(run.trace.unreadable.empty()) << "unreadable trace line: " << run.trace.unreadable.front();
  ASSERT_TRUE(worksInData(run.trace, scene()))
      << "the trace shows no open in the data directory: " << contentOf(work_ / "strace.log") << how;
  const std::string forbidden = forbiddenOpens(run.trace, scene());
  EXPECT_TRUE(forbidden.empty()) << forbidden << how;
  const std::string changed = changes(roots, entriesOf(roots_.path()));
  EXPECT_TRUE(changed.empty()) << "root's directory changed:\n" << changed << how;
}

std::vector<PlantedCase> plantedCases() {
  std::vector<std::string> names = {kLockFileName};
  for (const auto* list : {&kDataFileNames, &kTemporaryFileNames, &kBackupFileNames, &kOriginalFileNames}) {
    names.insert(names.end(), list->begin(), list->end());
  }
  std::vector<PlantedCase> cases;
  for (const Mode mode : {Mode::kRun, Mode::kBackup, Mode::kRestore, Mode::kCheck}) {
    cases.push_back({"", Planted::kNothing, mode});
    for (const std::string& name : names) {
      for (const Planted planted : {Planted::kLinkToRootsFifo, Planted::kLinkToRootsDevice, Planted::kLinkToRootsFile,
                                    Planted::kFifo, Planted::kDevice, Planted::kDirectory}) {
        cases.push_back({name, planted, mode});
      }
    }
  }
  return cases;
}

std::string plantedCaseName(const testing::TestParamInfo<PlantedCase>& info) { return label(info.param); }

INSTANTIATE_TEST_SUITE_P(Planted, PlantedNames, testing::ValuesIn(plantedCases()), plantedCaseName);

// ---- A hard link of root's file ----------------------------------------------------

// A hard link of a root 0640 file under a data file's name in the service
// account's directory, as it could plant one where fs.protected_hardlinks
// is off (root makes it here, so the setting needn't change). The run only
// reads the file and renames a new one over the link's name: root's file
// keeps its bytes, owner, mode and inode, and the converted file beside it
// is root's, with that mode, as closed to the service account as the
// original.
struct HardLinkCase {
  const char* name;
  std::size_t file;  // index in kDataFileNames
  bool backup;
};

void PrintTo(const HardLinkCase& c, std::ostream* out) { *out << c.name; }

class PlantedHardLink : public testing::TestWithParam<HardLinkCase> {};

TEST_P(PlantedHardLink, LeavesRootsFileAsItIsAndItsCopyRoots) {
  if (const std::string reason = beyondThisMachine(); !reason.empty()) GTEST_SKIP() << reason;
  const RunOptions::User account = serviceAccount();
  const std::string name = kDataFileNames[GetParam().file];
  ScratchDir data;
  ScratchDir root;
  const Bytes original = beta1Of(GetParam().file, 3);
  writeWithMode(root / name, original, 0640);
  if (::link((root / name).c_str(), (data / name).c_str()) != 0) {
    GTEST_SKIP() << "no hard link between two scratch directories here: " << std::strerror(errno);
  }
  giveTo(data.path(), account);
  fs::permissions(root.path(), fs::perms(0700));
  const KeptEntries before = entriesOf(root.path());

  RunOptions options;
  options.directory = data.path();
  options.environment = environmentWith({"LC_ALL=C"});
  if (GetParam().backup) options.arguments = {"--backup"};
  options.captureStderr = true;
  ToolRun run;
  ASSERT_OK(runTool(options, run));
  EXPECT_EQ(run.end.exitStatus, 0) << describeRun(run.end, run.output, run.errors);

  EXPECT_EQ(changes(before, entriesOf(root.path())), "");
  struct stat converted {};
  ASSERT_EQ(lstat((data / name).c_str(), &converted), 0);
  EXPECT_NE(converted.st_ino, before.at(name).inode) << "the link's name holds a new file";
  EXPECT_EQ(converted.st_uid, 0u);
  EXPECT_EQ(converted.st_gid, 0u);
  EXPECT_EQ(converted.st_mode & 07777, 0640u) << "the original's mode";
  Bytes bytes;
  ASSERT_OK(readFile(data / name, bytes));
  EXPECT_NE(bytes, original) << "converted";
}

std::string hardLinkCaseName(const testing::TestParamInfo<HardLinkCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(HardLinked, PlantedHardLink,
                         testing::Values(HardLinkCase{"Bbs", 0, false}, HardLinkCase{"Areas", 1, false},
                                         HardLinkCase{"AreasWithBackup", 1, true},
                                         HardLinkCase{"PassWithBackup", 3, true}),
                         hardLinkCaseName);

}  // namespace
}  // namespace b1tob2::test
