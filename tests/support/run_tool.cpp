#include "support/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#ifndef B1TOB2_BINARY
#error "B1TOB2_BINARY must name the built tool"
#endif

extern char** environ;

namespace b1tob2::test {
namespace {

Result failure(const char* what, int error) { return Result::failure(std::string(what) + ": " + std::strerror(error)); }

std::string nameOf(const std::string& setting) { return setting.substr(0, setting.find('=')); }

// The steps between fork and execve, as the child reports a failure of one.
enum ChildStep : int { kSetuid, kChdir, kSetrlimit, kSigaction, kDup2, kExecve };
const char* const kChildSteps[] = {"setuid", "chdir", "setrlimit", "sigaction", "dup2", "execve"};

// What the child tells the parent through the report pipe when it can't
// reach execve: the failing step and its errno.
struct ChildFailure {
  int step;
  int error;
};

// Turns the forked child into the tool; returns the step that failed.
// Only async-signal-safe calls from here on.
int execTool(const RunOptions& options, const char* directory, char* const* argv, char* const* envp, int input,
             int output, int errors) {
  if (options.user && (setgroups(options.user->groups.size(), options.user->groups.data()) != 0 ||
                       setgid(options.user->gid) != 0 || setuid(options.user->uid) != 0)) {
    return kSetuid;
  }
  if (chdir(directory) != 0) return kChdir;
  if (options.fileSizeLimit) {
    const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return kSetrlimit;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ}) {
    if (sigaction(number, &action, nullptr) != 0) return kSigaction;
  }
  if (options.ignoreFileSizeSignal) {
    action.sa_handler = SIG_IGN;
    if (sigaction(SIGXFSZ, &action, nullptr) != 0) return kSigaction;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // dup2 clears close-on-exec on the new descriptor; a descriptor that is
  // already in place keeps the flag, so clear it by hand.
  for (const auto& [from, to] : {std::pair{input, 0}, std::pair{output, 1}, std::pair{errors, 2}}) {
    if (from < 0) continue;  // standard error inherited
    if (from == to ? fcntl(to, F_SETFD, 0) != 0 : dup2(from, to) < 0) return kDup2;
  }
  execve(argv[0], argv, envp);
  return kExecve;
}

}  // namespace

std::filesystem::path toolBinary() {
  const char* named = std::getenv("B1TOB2_TOOL");
  return std::filesystem::absolute(named != nullptr && *named != '\0' ? named : B1TOB2_BINARY);
}

std::filesystem::path toolLauncher() {
  const char* named = std::getenv("B1TOB2_LAUNCHER");
  if (named == nullptr || *named == '\0') return {};
  const std::string launcher = named;
  if (launcher.find('/') != std::string::npos) return std::filesystem::absolute(launcher);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / launcher;
    if (access(candidate.c_str(), X_OK) == 0) return std::filesystem::absolute(candidate);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return launcher;  // not on PATH: starting it fails, and says so
}

bool toolIsWindowsBuild() {
  std::string name = toolBinary().extension().string();
  for (char& c : name) c = static_cast<char>(c | 0x20);
  return name == ".exe" && !toolIsDosBuild();
}

bool toolIsDosBuild() { return toolBinary().filename() == "B1TOB2.EXE" || toolLauncher().filename() == "dosbox-run"; }

std::string toolLineEnd() { return toolIsWindowsBuild() || toolIsDosBuild() ? "\r\n" : "\n"; }

std::string lockLine(const std::string& host, long pid, const std::string& started, const std::string& end) {
  return host + " " + std::to_string(pid) + " " + started + end;
}

std::optional<RunOptions::User> nobodyUser() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return RunOptions::User{nobody->pw_uid, nobody->pw_gid};
}

Result runAsUser(RunOptions& options, const RunOptions::User& user, const std::filesystem::path& copies) {
  const std::filesystem::path copy = copies / options.binary.filename();
  constexpr auto kOpenToAll = static_cast<std::filesystem::perms>(0755);
  std::error_code error;
  std::filesystem::copy_file(options.binary, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (!error) std::filesystem::permissions(copies, kOpenToAll, error);
  if (!error) std::filesystem::permissions(copy, kOpenToAll, error);
  if (error) return Result::failure("can't copy the tool to " + copy.string() + ": " + error.message());
  options.binary = copy;
  options.user = user;
  return Result::success();
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

pid_t pidNotRunning() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int ignored = 0;
  while (pid > 0 && waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

std::vector<std::string> tracedEnvironmentWith(std::vector<std::string> settings) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  settings.push_back(std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
  return environmentWith(settings);
}

std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    bool replaced = false;
    for (const auto& setting : settings) replaced = replaced || nameOf(setting) == nameOf(variable);
    if (!replaced) result.push_back(variable);
  }
  for (const auto& setting : settings) {
    if (setting.find('=') != std::string::npos) result.push_back(setting);
  }
  return result;
}

ChildProcess::~ChildProcess() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int ignored = 0;
  while (waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
  }
}

Result ChildProcess::start(const RunOptions& options) {
  if (pid_ >= 0) return Result::failure("a process is already running");

  // Everything the child needs is prepared here: after fork it may not allocate.
  const std::string binary = options.binary.string();
  const std::string launcher = options.launcher.string();
  const std::string directory = options.directory.string();
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  if (!launcher.empty()) argv.insert(argv.begin(), const_cast<char*>(launcher.c_str()));
  std::vector<char*> envp;
  for (const auto& setting : options.environment) envp.push_back(const_cast<char*>(setting.c_str()));
  envp.push_back(nullptr);

  FileDescriptor input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return failure("open /dev/null", errno);

  FileDescriptor readEnd;
  FileDescriptor writeEnd;
  if (options.stdoutFile) {
    writeEnd = FileDescriptor(open(options.stdoutFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!writeEnd.valid()) return failure("open the output file", errno);
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return failure("pipe", errno);
    readEnd = FileDescriptor(ends[0]);
    writeEnd = FileDescriptor(ends[1]);
  }

  FileDescriptor errorRead;
  FileDescriptor errorWrite;
  if (options.captureStderr) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return failure("pipe", errno);
    errorRead = FileDescriptor(ends[0]);
    errorWrite = FileDescriptor(ends[1]);
    if (fcntl(errorRead.get(), F_SETFL, O_NONBLOCK) != 0) return failure("fcntl", errno);
  }

  int reportEnds[2];
  if (pipe2(reportEnds, O_CLOEXEC) != 0) return failure("pipe", errno);
  FileDescriptor reportRead(reportEnds[0]);
  FileDescriptor reportWrite(reportEnds[1]);

  const pid_t pid = fork();
  if (pid < 0) return failure("fork", errno);
  if (pid == 0) {
    const ChildFailure failed{
        execTool(options, directory.c_str(), argv.data(), envp.data(), input.get(), writeEnd.get(), errorWrite.get()),
        errno};
    [[maybe_unused]] const ssize_t ignored = write(reportWrite.get(), &failed, sizeof failed);
    _exit(127);
  }
  pid_ = pid;
  outputFd_ = std::move(readEnd);
  output_.clear();
  errorFd_ = std::move(errorRead);
  errors_.clear();
  writeEnd.reset();
  errorWrite.reset();
  reportWrite.reset();

  // The report pipe closes at the child's execve; anything in it means the
  // child never got there.
  ChildFailure failed{};
  ssize_t got = 0;
  do {
    got = read(reportRead.get(), &failed, sizeof failed);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return Result::success();
  ProcessEnd ignored;
  (void)wait(ignored);
  if (got != static_cast<ssize_t>(sizeof failed) || failed.step < kSetuid || failed.step > kExecve) {
    return Result::failure("the child reported an unreadable failure");
  }
  return failure(kChildSteps[failed.step], failed.error);
}

Result ChildProcess::kill(int number) {
  if (pid_ < 0) return Result::failure("no process is running");
  if (::kill(pid_, number) != 0) return failure("kill", errno);
  return Result::success();
}

bool ChildProcess::readSome() {
  if (!outputFd_.valid()) return false;
  std::uint8_t chunk[4096];
  ssize_t got = 0;
  do {
    got = read(outputFd_.get(), chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    outputFd_.reset();
    return false;
  }
  output_.insert(output_.end(), chunk, chunk + got);
  return true;
}

ChildProcess::Read ChildProcess::readSomeFor(std::chrono::milliseconds timeout) {
  if (!outputFd_.valid()) return Read::kEnd;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{outputFd_.get(), POLLIN, 0};
    const int got = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return Read::kTimedOut;
    return readSome() ? Read::kMore : Read::kEnd;
  }
}

bool ChildProcess::endsWithin(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!hasEnded()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto slice = std::min(left, std::chrono::milliseconds(20));
    // Without captured output (or after its end) there is nothing to wait on.
    if (readSomeFor(slice) == Read::kEnd) std::this_thread::sleep_for(slice);
  }
  return true;
}

const Bytes& ChildProcess::errorOutput() {
  if (!errorFd_.valid()) return errors_;
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t got = read(errorFd_.get(), chunk, sizeof chunk);
    if (got > 0) {
      errors_.insert(errors_.end(), chunk, chunk + got);
    } else if (got == 0) {
      errorFd_.reset();
      break;
    } else if (errno != EINTR) {
      break;  // EAGAIN: nothing more for now
    }
  }
  return errors_;
}

bool ChildProcess::hasEnded() const {
  if (pid_ < 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the process to wait(), which reaps it.
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid_;
}

Result ChildProcess::wait(ProcessEnd& end) {
  if (pid_ < 0) return Result::failure("no process is running");
  while (readSome()) {
  }
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return failure("waitpid", errno);
  pid_ = -1;
  // Everything the process wrote is in the pipe now; a process it left
  // behind may hold the pipe open, so no waiting for its end.
  errorOutput();
  errorFd_.reset();
  end = WIFEXITED(status) ? ProcessEnd{WEXITSTATUS(status), 0} : ProcessEnd{-1, WTERMSIG(status)};
  return Result::success();
}

Result runTool(const RunOptions& options, ToolRun& run) {
  ChildProcess child;
  if (Result started = child.start(options); !started.ok()) return started;
  Result inTime = Result::success();
  if (options.timeout && !child.endsWithin(*options.timeout)) {
    inTime = Result::failure("still running after " + std::to_string(options.timeout->count()) + " ms: killed");
    (void)child.kill(SIGKILL);
  }
  Result reaped = child.wait(run.end);
  run.output = child.output();
  run.errors = child.errorOutput();
  return inTime.ok() ? reaped : inTime;
}

}  // namespace b1tob2::test
