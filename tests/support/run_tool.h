#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/file_descriptor.h"
#include "support/reference_model.h"
#include "support/result.h"

namespace b1tob2::test {

// The tool under test: the binary B1TOB2_TOOL names, else the built tool
// as the build names it; an absolute path.
std::filesystem::path toolBinary();
// The program the tool is started with, as B1TOB2_LAUNCHER names it (e.g.
// wine for a Windows build), searched on PATH; empty when it is started
// directly.
std::filesystem::path toolLauncher();
// Whether the tool under test is a Windows executable (its name ends in
// .exe, and it is no DOS build). Its standard output is a pipe, never a
// console, so it shows the code page 437 marker whatever the locale.
bool toolIsWindowsBuild();
// Whether the tool under test is the DOS build (B1TOB2.EXE, or started by
// the dosbox-run launcher). It always shows the code page 437 marker.
bool toolIsDosBuild();
// Why the tool under test can't show a case: `beyondWindows` for a Windows
// build, `beyondDos` for a DOS build (either may be nullptr: it can);
// nullptr where it can.
inline const char* beyondTheTool(const char* beyondWindows, const char* beyondDos) {
  if (toolIsWindowsBuild()) return beyondWindows;
  return toolIsDosBuild() ? beyondDos : nullptr;
}

// The line end of the tool's own texts (help, version, the check, a
// refusal, notes) on the host of the tool under test: "\r\n" for a Windows
// or DOS build, else "\n". The conversion run ends its lines CR LF on every
// host.
std::string toolLineEnd();

// What a lock file holds: one line `HOST PID STARTED` ending in `end`.
std::string lockLine(const std::string& host, long pid, const std::string& started, const std::string& end = "\n");
// This machine's host name, as a POSIX run names it in its lock file.
std::string hostName();
// The id of a process that has ended and been reaped: one that no running
// process has (until the system hands it out again, which it does last).
pid_t pidNotRunning();

// The current process's environment with each "NAME=value" of `settings`
// replacing any variable of that name, and each bare "NAME" removing it.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings);
// environmentWith(settings) for a run under strace: LeakSanitizer (a
// sanitizer build) can't work in a traced process, so it is told not to.
std::vector<std::string> tracedEnvironmentWith(std::vector<std::string> settings);

// How to start the tool.
struct RunOptions {
  std::filesystem::path binary = toolBinary();
  // When set, the program that starts `binary` (given as its one argument).
  std::filesystem::path launcher = toolLauncher();
  // The tool's arguments (none: a conversion).
  std::vector<std::string> arguments;
  // Working directory of the process.
  std::filesystem::path directory;
  // Its whole environment, one "NAME=value" each.
  std::vector<std::string> environment;
  // When set, standard output goes to this file (created if missing, e.g.
  // /dev/full) instead of being captured.
  std::optional<std::filesystem::path> stdoutFile;
  // When set, RLIMIT_FSIZE (soft and hard) in bytes.
  std::optional<rlim_t> fileSizeLimit;
  // SIGXFSZ ignored, so a write past the limit fails with EFBIG instead of
  // killing the process.
  bool ignoreFileSizeSignal = false;
  // When set, standard error is captured through a pipe
  // (ChildProcess::errorOutput(), ToolRun::errors) instead of inherited.
  bool captureStderr = false;
  // When set, the process runs as this user and group, with `groups` as
  // its supplementary groups (none unless told): root only.
  struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups = {};
  };
  std::optional<User> user;
  // When set, runTool kills a run still going after this long, and fails.
  std::optional<std::chrono::milliseconds> timeout;
};

// The user nobody, or none where the machine has no such user.
std::optional<RunOptions::User> nobodyUser();

// Makes `options` run the tool as `user`, from a copy in the directory
// `copies` (created by the caller, removed by it) that every user may
// execute: the build's own directory may be closed to other users (a clone
// in a private temporary directory). Root only. Fails, options untouched,
// when the copy can't be made.
Result runAsUser(RunOptions& options, const RunOptions::User& user, const std::filesystem::path& copies);

// How a process ended: its exit status, or the signal that killed it.
struct ProcessEnd {
  int exitStatus = -1;  // -1 when a signal killed it
  int signal = 0;       // 0 when it exited
};

// One started process of the tool. Standard input is /dev/null, standard
// error is inherited unless RunOptions::captureStderr captures it, standard
// output is captured through a pipe unless RunOptions::stdoutFile
// redirects it. The process starts with default
// dispositions for the signals a test may send or provoke and with no
// signal blocked, whatever the test runner inherited.
class ChildProcess {
 public:
  ChildProcess() = default;
  // A process still running is killed and reaped, so none outlives its test.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `options.binary` with `options.arguments` (through the
  // launcher, if any). Fails when a process is already running or the binary (the
  // launcher) can't be executed.
  Result start(const RunOptions& options);
  // Sends the signal `number` to the running process.
  Result kill(int number);
  // Blocks until more output arrives and appends it to output(); false at
  // the end of the output, or when output is not captured.
  bool readSome();
  // What readSomeFor found.
  enum class Read { kMore, kEnd, kTimedOut };
  // Like readSome, but waits at most `timeout` for more output.
  Read readSomeFor(std::chrono::milliseconds timeout);
  // Whether the process has ended; it stays unreaped until wait().
  bool hasEnded() const;
  // Reads output as it comes until the process has ended (true) or
  // `timeout` has passed (false).
  bool endsWithin(std::chrono::milliseconds timeout);
  // Everything captured so far.
  const Bytes& output() const { return output_; }
  // Everything captured of standard error so far (empty when it is not
  // captured), what the process has written until now included.
  const Bytes& errorOutput();
  // The process id; -1 when none is running.
  pid_t pid() const { return pid_; }
  // Reads the rest of the output, then reaps the process into `end`.
  Result wait(ProcessEnd& end);

 private:
  pid_t pid_ = -1;
  FileDescriptor outputFd_;
  Bytes output_;
  FileDescriptor errorFd_;  // non-blocking: a process that left may leave it open in another
  Bytes errors_;
};

// One whole run: how it ended and what it printed.
struct ToolRun {
  ProcessEnd end;
  Bytes output;
  Bytes errors;  // standard error, when RunOptions::captureStderr
};

// Runs the tool with `options` to its end (RunOptions::timeout: a run
// still going then is killed, and the failure says so).
Result runTool(const RunOptions& options, ToolRun& run);

}  // namespace b1tob2::test
