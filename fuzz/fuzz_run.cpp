// Whole runs in this process over a fresh data directory drawn from the
// input (see scenario.h), with at most one host failure injected. Checked
// each time:
//  - every data file is its original or its completely converted content,
//    with its permission bits, and nothing else the run has no business with
//    (case variants, link victims, links, stale files it doesn't use) moves;
//  - a run that exits 0 leaves exactly the undisturbed result and prints
//    exactly its lines; one that doesn't printed the undisturbed lines up to
//    a last line "Runtime error NNN at XXXX:XXXX." and exits with NNN, the
//    injected error;
//  - a second, undisturbed run then leaves exactly the undisturbed result.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "data_directory.h"
#include "failure.h"
#include "run/commit_record.h"
#include "run/runtime_stop.h"
#include "scenario.h"
#include "support/in_process_run.h"
#include "support/record_shapes.h"
#include "support/reference_model.h"
#include "support/scratch_dir.h"
#include "support/test_platform.h"

namespace b1tob2::fuzz {
namespace {

using test::Directory;
using test::Entry;
using test::Prediction;
using test::RunOutcome;

static_assert(kOpKinds == static_cast<int>(test::Op::kCount), "every kind of operation can fail");

// Runs the tool in `dir` as the process would, with `fault` injected.
RunOutcome runTool(const test::ScratchDir& dir, bool utf8, const std::optional<test::Fault>& fault) {
  test::TestPlatform platform(utf8);
  if (fault) platform.inject(*fault);
  return test::runInProcess(dir, platform);
}

// The failure `setup` asks for. A run over four files performs some 70
// operations, at most a dozen or so of one kind: the call number is taken
// within those bounds, so that most faults hit.
std::optional<test::Fault> faultOf(const FaultSetup& setup) {
  if (setup.op == 0) return std::nullopt;
  if (setup.op == 1) return test::Fault{std::nullopt, 1u + setup.nth % 80u, kFaultErrors[setup.error]};
  return test::Fault{static_cast<test::Op>(setup.op - 2), 1u + setup.nth % 16u, kFaultErrors[setup.error]};
}

// The exit status an injected failure must give: its number, 101 for a
// write that stores nothing.
int statusOf(const test::Fault& fault) { return fault.error == kOk ? 101 : exitStatusOf(fault.error); }

const Entry* find(const Directory& tree, const std::string& path) {
  const auto it = tree.find(path);
  return it == tree.end() ? nullptr : &it->second;
}

bool same(const Entry* a, const Entry* b) { return a == b || (a && b && *a == *b); }

// Whether `line` is "Runtime error NNN at XXXX:XXXX.\r\n" with NNN `status`.
bool isRuntimeErrorReport(const std::string& line, int status) {
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", status);
  const std::string prefix = head;
  if (line.size() != prefix.size() + 12 || line.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string location = line.substr(prefix.size());
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = location[i];
    const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hexDigit) return false;
  }
  return location.compare(9, 3, ".\r\n") == 0;
}

// Checks one scenario; a broken promise aborts with the scenario's entries
// and what broke.
class Check {
 public:
  Check(const Scenario& scenario, const DataDirectory& directory) : scenario_(scenario), directory_(directory) {}

  [[noreturn]] void broken(const std::string& what) const {
    std::string text = what + "\n  the directory before the run:";
    for (const auto& [path, entry] : directory_.tree) text += "\n    " + path + ": " + describe(&entry);
    if (const auto fault = faultOf(scenario_.fault)) {
      text += "\n  fault: call " + std::to_string(fault->nth) + " of " +
              (fault->op ? "test::Op " + std::to_string(static_cast<int>(*fault->op)) : "any kind") + " fails with " +
              std::to_string(errorNumber(fault->error)) + " (0: stores nothing)";
    }
    fail(text);
  }

  void sameTree(const Directory& got, const Directory& want, const std::string& when) const {
    for (const Directory* side : {&got, &want}) {
      for (const auto& [path, entry] : *side) {
        const Entry* now = find(got, path);
        const Entry* expected = find(want, path);
        if (!same(now, expected)) {
          broken(when + ": " + path + " is " + describe(now) + ", expected " + describe(expected));
        }
      }
    }
  }

  // After a run that may have stopped anywhere: data files original or
  // converted, temporary files anything, a commit record (a stop after the
  // commit) anything too, everything else as it was.
  void nothingLost(const Directory& got, const Prediction& expected) const {
    const Directory& before = directory_.tree;
    for (const Directory* side : {&got, &before}) {
      for (const auto& [path, entry] : *side) {
        const Entry* now = find(got, path);
        const Entry* original = find(before, path);
        if (expected.converted.count(path) != 0) {
          const Entry* converted = find(expected.files, path);
          if (now == nullptr || now->kind != Entry::kFile || now->mode != original->mode ||
              (now->bytes != original->bytes && now->bytes != converted->bytes)) {
            broken("after the first run, data file " + path + " is " + describe(now) +
                   ", neither its original nor its converted content with the original's mode");
          }
        } else if (path == kCommitRecordName) {
          // The next run finishes what it names, or finds it cut short.
        } else if (expected.temporaries.count(path) != 0) {
          if (now != nullptr && now->kind != Entry::kFile && !same(now, original)) {
            broken("after the first run, temporary " + path + " is " + describe(now));
          }
        } else if (!same(now, original)) {
          broken("after the first run, " + path + " is " + describe(now) + ", was " + describe(original));
        }
      }
    }
  }

  // The model must take, for each data file, the file the scenario put
  // there for it: else it predicts another directory than the one meant.
  void modelTakesTheMeantFiles(const Prediction& expected) const {
    for (std::size_t kind = 0; kind < 4; ++kind) {
      if (expected.dataFiles[kind] != directory_.dataFiles[kind]) {
        broken(std::string("the model takes '") + expected.dataFiles[kind] + "' for " + test::kDataFileNames[kind] +
               ", the scenario means '" + directory_.dataFiles[kind] + "'");
      }
    }
  }

  // A stop the run foresees before it changes anything: it ends with its
  // number and prints the title and the report alone, and every entry
  // stays as it was; so for a second run. Under a fault the first run may
  // end with the fault's number instead, or lose a line of its console.
  void foreseenStop(const test::ScratchDir& dir, const RunOutcome& first, const Prediction& expected,
                    const std::optional<test::Fault>& fault) const {
    if (!fault) {
      stoppedAsForeseen(first, expected, "the run");
    } else if (first.status != expected.exitStatus && first.status != statusOf(*fault)) {
      broken("the run exited with " + std::to_string(first.status) + " where it foresees a stop with " +
             std::to_string(expected.exitStatus) + "; it printed\n" + first.console);
    }
    sameTree(first.files, expected.files, "after the run, which foresaw a stop");
    const RunOutcome second = runTool(dir, scenario_.utf8, std::nullopt);
    stoppedAsForeseen(second, expected, "the second run");
    sameTree(second.files, expected.files, "after the second run, which foresaw a stop");
  }

  void stoppedAsForeseen(const RunOutcome& run, const Prediction& expected, const std::string& which) const {
    const std::string title(expected.console.begin(), expected.console.end());
    if (run.status != expected.exitStatus || run.console.compare(0, title.size(), title) != 0 ||
        !isRuntimeErrorReport(run.console.substr(std::min(title.size(), run.console.size())), run.status)) {
      broken(which + " exited with " + std::to_string(run.status) + " where it foresees a stop with " +
             std::to_string(expected.exitStatus) + " after the title alone; it printed\n" + run.console);
    }
  }

  void run() const {
    const Prediction expected =
        test::predictRun(directory_.tree, scenario_.utf8 ? test::Marker::kUtf8 : test::Marker::kCodePage437);
    modelTakesTheMeantFiles(expected);
    const std::string expectedConsole(expected.console.begin(), expected.console.end());
    const std::optional<test::Fault> fault = faultOf(scenario_.fault);
    const test::ScratchDir dir;
    if (const test::Result made = test::materialize(dir.path(), directory_.tree); !made.ok()) fail(made.what());

    const RunOutcome first = runTool(dir, scenario_.utf8, fault);
    if (expected.exitStatus != 0) return foreseenStop(dir, first, expected, fault);
    nothingLost(first.files, expected);
    if (first.status == 0) {
      sameTree(first.files, expected.files, "after a run that exited 0");
      if (first.console != expectedConsole) {
        broken("the run printed\n" + first.console + "instead of\n" + expectedConsole);
      }
    } else {
      if (!fault || first.status != statusOf(*fault)) {
        broken("the run exited with " + std::to_string(first.status) + "; it printed\n" + first.console);
      }
      const std::size_t end = first.console.size() >= 2 ? first.console.size() - 2 : 0;
      const std::size_t cut = end == 0 ? std::string::npos : first.console.rfind("\r\n", end - 1);
      const std::size_t lastLine = cut == std::string::npos ? 0 : cut + 2;
      if (!isRuntimeErrorReport(first.console.substr(lastLine), first.status) ||
          expectedConsole.compare(0, lastLine, first.console, 0, lastLine) != 0) {
        broken("the stopped run printed\n" + first.console + "while an undisturbed one prints\n" + expectedConsole);
      }
    }

    const RunOutcome second = runTool(dir, scenario_.utf8, std::nullopt);
    if (second.status != 0) {
      broken("the second run exited with " + std::to_string(second.status) + "; it printed\n" + second.console);
    }
    sameTree(second.files, expected.files, "after the second run");
  }

 private:
  const Scenario& scenario_;
  const DataDirectory& directory_;
};

}  // namespace
}  // namespace b1tob2::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Scratch directories go under TMPDIR, or into memory where there is a
  // writable /dev/shm: a run syncs every file it writes.
  if (getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  for (const auto& shape : b1tob2::test::recordShapes()) {
    const std::string fault = b1tob2::test::tilingFault(shape);
    if (!fault.empty()) b1tob2::fuzz::fail("record shape: " + fault);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const b1tob2::fuzz::Scenario scenario = b1tob2::fuzz::decodeScenario(std::span(data, size));
  const b1tob2::fuzz::DataDirectory directory = b1tob2::fuzz::layOut(scenario);
  b1tob2::fuzz::Check(scenario, directory).run();
  return 0;
}
