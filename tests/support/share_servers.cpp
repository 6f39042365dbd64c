/*
 * Runs sshd and smbd on loopback ports, mounts their exports through sshfs and smbnetfs, and
 * watches directories with inotify, so that tests can work on network shares within one machine.
 * Daemon is the base: it forks a program, appends its output to a log and reaps it, and the
 * servers, FuseMount and runToEnd build on it. A server's start() must have succeeded before a
 * mount uses its port and credentials. The start() functions of the servers and the mount()
 * functions return why they failed, or an empty string on success.
 */
#include "support/share_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/run_tool.h"

extern char** environ;

namespace b1tob2::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long kFuseMagic = 0x65735546;  // statfs f_type of every FUSE mount

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

void writeText(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(path, mode);
}

// Whether something accepts TCP connections on 127.0.0.1:`port`.
bool acceptsConnections(int port) {
  const FileDescriptor socketFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return socketFd.valid() && connect(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Waits until `daemon` accepts connections on `port`; why it didn't, or empty.
std::string awaitListening(Daemon& daemon, int port, const std::string& what, const std::filesystem::path& log) {
  // The wait ends early when the daemon dies. running() is asked again afterwards because another
  // program could be the one accepting on the port.
  if (waitUntil([&] { return acceptsConnections(port) || !daemon.running(); }, 20s) && daemon.running()) {
    return {};
  }
  return what + " does not accept connections on 127.0.0.1:" + std::to_string(port) + ": " + tailOf(log);
}

// Runs `argv`; why it failed (with the end of its log), or empty.
std::string runStep(const std::vector<std::string>& argv, const std::filesystem::path& log,
                    const std::optional<std::filesystem::path>& input = std::nullopt) {
  if (runToEnd(argv, log, {}, input) == 0) return {};
  return std::filesystem::path(argv[0]).filename().string() + " failed: " + tailOf(log);
}

}  // namespace

std::filesystem::path findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Servers such as sshd live in the sbin directories, which a user's PATH often lacks, so these
  // are searched last. Empty PATH entries, which a shell takes as the current directory, are
  // skipped.
  std::istringstream dirs(std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string whyNoFuse() {
  if (geteuid() != 0) return "the share tests need root: they mount FUSE file systems and log in as root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  return {};
}

std::string whyMissing(const std::vector<std::string>& programs) {
  for (const std::string& program : programs) {
    // For "sshd:openssh-server" the colon is at 4, the name is "sshd" and the message ends in
    // "(Debian: openssh-server)". Without a colon the whole entry serves as both program and
    // package.
    const std::size_t colon = program.find(':');
    const std::string name = program.substr(0, colon);
    if (findProgram(name).empty()) {
      return "no " + name + " (Debian: " + (colon == std::string::npos ? name : program.substr(colon + 1)) + ")";
    }
  }
  return {};
}

// Asks `ready` at least once, even with a zero timeout. A running call of `ready` is not
// interrupted, so a slow one can stretch the wait past `timeout`.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

int freeLoopbackPort() {
  const FileDescriptor socketFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zero port in `address` makes the kernel choose an unused one, and getsockname overwrites
  // `address` with that choice. The port is not reserved after the return, so a server should take
  // it soon.
  if (!socketFd.valid() || bind(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      getsockname(socketFd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool isFuseMount(const std::filesystem::path& path) {
  struct statfs info {};
  return statfs(path.c_str(), &info) == 0 && info.f_type == kFuseMagic;
}

// Success means only that the fork worked: a failed exec shows later as exit status 127, a failed
// redirection as 126. argv[0] must be a path, since execve does not search PATH. An empty
// `environment` hands on this process's own.
Result Daemon::start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                     const std::vector<std::string>& environment, const std::optional<std::filesystem::path>& input) {
  if (running()) return Result::failure("a process is already running");
  // Everything the child needs is prepared here: after fork it may not allocate.
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& setting : environment) envp.push_back(const_cast<char*>(setting.c_str()));
  envp.push_back(nullptr);
  char* const* env = environment.empty() ? environ : envp.data();
  const FileDescriptor in(open(input ? input->c_str() : "/dev/null", O_RDONLY | O_CLOEXEC));
  const FileDescriptor out(open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!in.valid() || !out.valid()) return Result::failure(failure("open the input or the log of " + argv[0], errno));

  const pid_t pid = fork();
  if (pid < 0) return Result::failure(failure("fork", errno));
  if (pid == 0) {
    // Killed with the test process, so no server outlives a crashed test;
    // in a process group of its own, so a server that signals its group
    // (smbd does at its end) can't reach the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    // A signal mask survives exec, so a SIGTERM blocked in the test would stay blocked in the
    // server and stop() would have to kill it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies dup2 makes lack the close-on-exec flag, so 0 to 2 stay open in the program while
    // `in` and `out` themselves close.
    if (dup2(in.get(), 0) < 0 || dup2(out.get(), 1) < 0 || dup2(out.get(), 2) < 0) _exit(126);
    execve(args[0], args.data(), env);
    _exit(127);
  }
  pid_ = pid;
  return Result::success();
}

// This query also changes state: it reaps a process that has ended, moves its status to status_
// and sets pid_ to -1, so that no later signal goes to a pid the system may have reused.
bool Daemon::running() {
  if (pid_ < 0) return false;
  int status = 0;
  const pid_t reaped = waitpid(pid_, &status, WNOHANG);
  if (reaped == 0 || (reaped < 0 && errno == EINTR)) return true;
  status_ = status;
  pid_ = -1;
  return false;
}

void Daemon::stop() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  // If SIGTERM was enough, running() has reaped the process during the wait. Otherwise SIGKILL,
  // which can't be caught, lets the blocking waitpid below finish; its loop repeats a wait that a
  // signal interrupted.
  if (waitUntil([&] { return !running(); }, 1000ms)) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  pid_ = -1;
}

// Gives the exit code, such as 3 after exit(3). Death by a signal gives -1, and so does outlasting
// `timeout`, even if the process then exits with 0 on the SIGTERM from stop().
int Daemon::waitForExit(std::chrono::milliseconds timeout) {
  if (!waitUntil([&] { return !running(); }, timeout)) {
    stop();
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int runToEnd(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const std::vector<std::string>& environment, const std::optional<std::filesystem::path>& input) {
  Daemon program;
  if (!program.start(argv, log, environment, input).ok()) return -1;
  return program.waitForExit(60s);
}

// Keeps the last `count` bytes: with a count of 4, "abcdef" becomes "...cdef". A file that can't
// be opened gives an empty string.
std::string tailOf(const std::filesystem::path& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return text.size() > count ? "..." + text.substr(text.size() - count) : text;
}

// Within single quotes only the single quote itself is special, so it closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quotedForShell(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void writeScript(const std::filesystem::path& path, const std::string& body) {
  writeText(path, "#!/bin/sh\n" + body + "\n", std::filesystem::perms::owner_all);
}

// exec puts the program in the shell's place, so it keeps the launcher's pid and gets the signals
// sent to it. `prelude` and `redirection` are inserted as shell code, so paths in them need
// quotedForShell first.
void writeLauncher(const std::filesystem::path& path, const std::string& prelude, const std::string& redirection) {
  writeScript(path, prelude + "\nexec \"$@\" " + redirection);
}

std::string SshServer::start(const std::filesystem::path& work) {
  if (std::string why = whyMissing({"sshd:openssh-server", "ssh:openssh-client", "ssh-keygen:openssh-client"});
      !why.empty()) {
    return why;
  }
  // sshd started by root insists on its privilege separation directory,
  // which the Debian service makes at boot.
  std::error_code ignored;
  std::filesystem::create_directories("/run/sshd", ignored);
  const std::filesystem::path hostKey = work / "ssh_host_key";
  clientKey_ = work / "client_key";
  log_ = work / "sshd.log";
  // ssh-keygen asks before it replaces a key and gets no answer from /dev/null, so `work` must not
  // hold keys of an earlier start.
  for (const auto& key : {hostKey, clientKey_}) {
    const std::string why =
        runStep({findProgram("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-C", "share test", "-f", key}, log_);
    if (!why.empty()) return why;
  }
  std::filesystem::copy_file(work / "client_key.pub", work / "authorized_keys",
                             std::filesystem::copy_options::overwrite_existing);
  port_ = freeLoopbackPort();
  // Root may log in with the one key above and nothing else. StrictModes
  // would refuse the key file under the world-writable temporary directory.
  writeText(work / "sshd_config",
            "ListenAddress 127.0.0.1:" + std::to_string(port_) + "\nHostKey " + hostKey.string() +
                "\nPidFile none\nAuthorizedKeysFile " + (work / "authorized_keys").string() +
                "\nPermitRootLogin prohibit-password\nAllowUsers root\nPubkeyAuthentication yes\n"
                "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                "X11Forwarding no\nAllowTcpForwarding no\nSubsystem sftp internal-sftp\nLogLevel VERBOSE\n",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // -D keeps sshd in the foreground, so the pid Daemon holds is the server's own; -e sends its
  // messages to standard error and so to the log that awaitListening quotes.
  if (Result started = sshd_.start({findProgram("sshd"), "-D", "-e", "-f", work / "sshd_config"}, log_);
      !started.ok()) {
    return started.what();
  }
  return awaitListening(sshd_, port_, "sshd", log_);
}

std::string SambaServer::start(const std::filesystem::path& work, const std::filesystem::path& share) {
  if (std::string why = whyMissing({"smbd:samba", "smbpasswd:samba-common-bin"}); !why.empty()) return why;
  // Every file of the server's own under `work`, none in the system's directories.
  std::string directories;
  // Each pair becomes one line of the [global] section, such as "  pid directory = WORK/pid" for a
  // `work` of WORK, which is why the text is inserted before the share's own section begins.
  for (const auto& [setting, name] : {std::pair{"private dir", "private"},
                                      {"lock directory", "lock"},
                                      {"pid directory", "pid"},
                                      {"state directory", "state"},
                                      {"cache directory", "cache"},
                                      {"ncalrpc dir", "ncalrpc"}}) {
    std::filesystem::create_directories(work / name);
    directories += std::string("  ") + setting + " = " + (work / name).string() + "\n";
  }
  port_ = freeLoopbackPort();
  log_ = work / "smbd.log";
  const std::filesystem::path config = work / "smb.conf";
  writeText(config,
            "[global]\n  server role = standalone server\n  interfaces = 127.0.0.1\n"
            "  bind interfaces only = yes\n  smb ports = " +
                std::to_string(port_) + "\n  disable netbios = yes\n" + directories +
                "  passdb backend = tdbsam\n"
                "  load printers = no\n  printcap name = /dev/null\n  disable spoolss = yes\n"
                "  map archive = no\n  log level = 1\n[" +
                shareName() + "]\n  path = " + share.string() + "\n  read only = no\n  valid users = root\n",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // smbpasswd -s reads the new password twice from its standard input.
  const std::filesystem::path passwords = work / "passwords";
  writeText(passwords, std::string(password()) + "\n" + password() + "\n",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The account goes into the database that the configuration above places under `work`, so this
  // step needs that file and comes before smbd starts.
  if (std::string why = runStep({findProgram("smbpasswd"), "-c", config, "-s", "-a", "root"}, log_, passwords);
      !why.empty()) {
    return why;
  }
  if (Result started = smbd_.start(
          {findProgram("smbd"), "--foreground", "--no-process-group", "--debug-stdout", "-s", config}, log_);
      !started.ok()) {
    return started.what();
  }
  return awaitListening(smbd_, port_, "smbd", log_);
}

std::string FuseMount::mount(const std::vector<std::string>& argv, const std::filesystem::path& where,
                             const std::filesystem::path& log, const std::vector<std::string>& environment) {
  unmount();
  where_ = where;
  log_ = log;
  std::filesystem::create_directories(where);
  if (Result started = daemon_.start(argv, log, environment); !started.ok()) return started.what();
  // Set before the mount is confirmed, so that after a failure or timeout unmount() still detaches
  // the path and ends the daemon.
  mounted_ = true;
  // The wait also ends when the daemon dies, so the mount itself is checked once more to tell the
  // two outcomes apart.
  if (waitUntil([&] { return isFuseMount(where) || !daemon_.running(); }, 20s) && isFuseMount(where)) return {};
  return std::filesystem::path(argv[0]).filename().string() + " did not mount " + where.string() + ": " + tailOf(log);
}

// A lazy detach works even while files there are open. A FUSE daemon normally exits once its file
// system is gone; waitForExit stops one that has not after 2 s. A second call does nothing.
void FuseMount::unmount() {
  if (!mounted_) return;
  // A daemon that lost its connection may have unmounted already (EINVAL).
  umount2(where_.c_str(), MNT_DETACH);
  mounted_ = false;
  daemon_.waitForExit(2000ms);
}

std::string SshfsMount::mount(const SshServer& server, const std::filesystem::path& exportDir,
                              const std::filesystem::path& where, const std::filesystem::path& work) {
  if (std::string why = whyMissing({"sshfs:sshfs"}); !why.empty()) return why;
  const std::string name = where.filename().string();
  sshPidFile_ = work / ("ssh-" + name + ".pid");
  // A pid left by an earlier mount would make cutConnection() signal a process unrelated to this
  // one.
  std::filesystem::remove(sshPidFile_);
  const std::filesystem::path ssh = work / ("ssh-" + name);
  // The shell writes its own pid and then becomes ssh through exec, so the file names the ssh
  // process itself, whose death breaks the connection.
  writeScript(ssh,
              "echo $$ > " + quotedForShell(sshPidFile_) + "\nexec " + quotedForShell(findProgram("ssh")) + " \"$@\"");
  // The zero timeouts and the disabled directory cache let changes made on the server side show at
  // once. BatchMode keeps ssh from waiting for typed input.
  const std::string options = "port=" + std::to_string(server.port()) + ",IdentityFile=" + server.clientKey().string() +
                              ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,"
                              "LogLevel=ERROR,ssh_command=" +
                              ssh.string() + ",dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0";
  return fuse_.mount({findProgram("sshfs"), "-f", "root@127.0.0.1:" + exportDir.string(), where, "-o", options}, where,
                     work / ("sshfs-" + name + ".log"));
}

Result SshfsMount::cutConnection() {
  std::ifstream in(sshPidFile_);
  pid_t pid = 0;
  // A missing or empty file fails the read. Zero and negative numbers are refused because kill
  // would take them as process groups.
  if (!(in >> pid) || pid <= 0) return Result::failure("the ssh process of " + path().string() + " left no pid");
  if (::kill(pid, SIGKILL) != 0) return Result::failure(failure("kill the ssh process " + std::to_string(pid), errno));
  return Result::success();
}

std::string SmbnetfsMount::mount(const SambaServer& server, const std::filesystem::path& where,
                                 const std::filesystem::path& work) {
  if (std::string why = whyMissing({"smbnetfs:smbnetfs"}); !why.empty()) return why;
  // Its HOME holds the client's smb.conf (so the system's is not read) and
  // the configuration with the password, which smbnetfs reads only when
  // nobody else may.
  const std::filesystem::path home = work / "home";
  const std::filesystem::path dotSmb = home / ".smb";
  std::filesystem::create_directories(dotSmb);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  std::filesystem::permissions(dotSmb, std::filesystem::perms::owner_all);
  const auto privateFile = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  writeText(dotSmb / "smb.conf", "[global]\n  disable netbios = yes\n", privateFile);
  writeText(dotSmb / "smbnetfs.conf",
            std::string("auth \"root\" \"") + SambaServer::password() +
                "\"\nsmb_query_browsers \"false\"\nuse_libsecret \"false\"\n",
            privateFile);
  // libsmbclient takes the server's port from the host part of the path.
  share_ = where / ("127.0.0.1:" + std::to_string(server.port())) / SambaServer::shareName();
  std::string why =
      fuse_.mount({findProgram("smbnetfs"), where, "-f", "-o", "config=" + (dotSmb / "smbnetfs.conf").string()}, where,
                  work / "smbnetfs.log", environmentWith({"HOME=" + home.string()}));
  if (!why.empty()) return why;
  std::error_code error;
  // The mount can be up before the share answers, so the path is tried until it is a directory.
  // `error` keeps the outcome of the last try for the message.
  if (waitUntil([&] { return std::filesystem::is_directory(share_, error); }, 20s)) return {};
  return "the share is not reachable at " + share_.string() + " (" + error.message() + "): " + tailOf(log());
}

// Watches the entries directly in `dir`, not those in subdirectories. A failure is kept in error_,
// after which readEvents returns at once with nothing new. IN_NONBLOCK lets readEvents empty the
// queue without blocking on the last read.
DirectoryWatch::DirectoryWatch(const std::filesystem::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!fd_.valid() ||
      inotify_add_watch(fd_.get(), dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    error_ = failure("inotify on " + dir.string(), errno);
  }
}

// Returns the index in events_ of the first event this call added. With 5 events stored and 2 new
// ones it returns 5, and the new ones are at 5 and 6; a result equal to events_.size() means none
// came.
std::size_t DirectoryWatch::readEvents(std::chrono::milliseconds timeout) {
  const std::size_t first = events_.size();
  pollfd ready{fd_.get(), POLLIN, 0};
  if (!error_.empty() || poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return first;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd_.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_Q_OVERFLOW) != 0) overflowed_ = true;
      // Events without a name, such as a queue overflow, are not stored. IN_ISDIR is cleared so
      // that the mask holds just the kind of change.
      if (event->len > 0) events_.push_back({event->mask & ~std::uint32_t{IN_ISDIR}, event->cookie, event->name});
      // Records vary in length: a 16-byte header, then `len` bytes of NUL-padded name. With a
      // `len` of 16 the next record starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return first;
}

// `pick` sees only events read during this call; those already stored by events() or an earlier
// wait are passed over. The queue is read at least once, even with a zero timeout.
bool DirectoryWatch::waitFor(const std::function<bool(const Event&)>& pick, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left can have turned negative, which poll would take as no limit at all, hence the
    // floor of 0.
    for (std::size_t i = readEvents(std::max(left, 0ms)); i < events_.size(); ++i) {
      if (pick(events_[i])) return true;
    }
  } while (Clock::now() < deadline);
  return false;
}

// The list only grows, but a later read may move its elements, so pointers and iterators into it
// don't last.
const std::vector<DirectoryWatch::Event>& DirectoryWatch::events() {
  readEvents(0ms);
  return events_;
}

bool DirectoryWatch::Event::isCreate() const { return (mask & IN_CREATE) != 0; }
bool DirectoryWatch::Event::isMovedTo() const { return (mask & IN_MOVED_TO) != 0; }
// A rename counts too, as the old name is gone from the directory wherever the entry went.
bool DirectoryWatch::Event::takesNameAway() const { return (mask & (IN_DELETE | IN_MOVED_FROM)) != 0; }

std::string describe(const DirectoryWatch::Event& event) {
  // The watch asks for four kinds of change, so a stored event that is none of the first three is
  // a MOVED_TO.
  const char* kind = (event.mask & IN_CREATE) != 0       ? "CREATE"
                     : (event.mask & IN_DELETE) != 0     ? "DELETE"
                     : (event.mask & IN_MOVED_FROM) != 0 ? "MOVED_FROM"
                                                         : "MOVED_TO";
  return std::string(kind) + " " + event.name;
}

}  // namespace b1tob2::test
