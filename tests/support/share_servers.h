#pragma once

// Real servers and FUSE mounts on 127.0.0.1 for the tests of the tool on
// shares: an sshd with sshfs mounts of its export, bindfs over a local
// directory, an smbd with an smbnetfs mount of its share, and a watch of a
// directory's names through inotify. Every server and mount is a child
// process of the test, stopped and unmounted when its object goes, also
// when the test fails half-way.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/file_descriptor.h"
#include "support/result.h"

namespace b1tob2::test {

// The program `name` as found on PATH or in the system directories (where
// sshd and smbd live), or empty.
std::filesystem::path findProgram(const std::string& name);

// Why this machine can't run a FUSE file system for a test, or empty: it
// needs root (for the mounts and the servers' logins) and /dev/fuse.
std::string whyNoFuse();

// The first of `programs` that is not installed, as "no NAME (Debian:
// PACKAGE)"; empty when all are. Each is "name" or "name:package".
std::string whyMissing(const std::vector<std::string>& programs);

// Whether `ready` holds within `timeout`, asked about every 10 ms.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// A TCP port of 127.0.0.1 that nothing listened on a moment ago.
int freeLoopbackPort();

// Whether statfs() of `path` shows a FUSE file system.
bool isFuseMount(const std::filesystem::path& path);

// One helper program (a server, a FUSE daemon) as a child process: its
// standard output and error appended to a log file, standard input from a
// file or /dev/null. When the object goes, a process still running gets
// SIGTERM, then SIGKILL after a second, and is reaped.
class Daemon {
 public:
  Daemon() = default;
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Starts `argv` (argv[0] an absolute path) with `environment` ("NAME=value"
  // each; empty: this process's own).
  Result start(const std::vector<std::string>& argv, const std::filesystem::path& log,
               const std::vector<std::string>& environment = {},
               const std::optional<std::filesystem::path>& input = std::nullopt);
  // Whether it still runs; an ended process is reaped here.
  bool running();
  // Ends it (SIGTERM, then SIGKILL) and reaps it; nothing when it is not running.
  void stop();
  // Waits up to `timeout` for it to end by itself; its exit status, or -1
  // (killed by a signal, or still running: then it is stopped).
  int waitForExit(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// Runs `argv` to its end, output to `log`; its exit status, or -1.
int runToEnd(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const std::vector<std::string>& environment = {},
             const std::optional<std::filesystem::path>& input = std::nullopt);

// The last `count` bytes of the file `path`, for failure messages.
std::string tailOf(const std::filesystem::path& path, std::size_t count = 2000);

// Writes `body` as the executable shell script `path`.
void writeScript(const std::filesystem::path& path, const std::string& body);

// Writes an executable shell script `path`: `prelude` (lines of sh), then
// `exec "$@"` with `redirection` (e.g. "2>>FILE") after it. As the tool's
// launcher (RunOptions::launcher) it starts the tool after the prelude.
void writeLauncher(const std::filesystem::path& path, const std::string& prelude, const std::string& redirection = {});

// `text` quoted for sh.
std::string quotedForShell(const std::string& text);

// An sshd of its own on 127.0.0.1: own host key, own configuration, no PAM,
// only root may log in, and only with the one key the server made for its
// clients. Its files live in `work`.
class SshServer {
 public:
  // Why it can't run here, or empty once it accepts connections.
  std::string start(const std::filesystem::path& work);
  int port() const { return port_; }
  const std::filesystem::path& clientKey() const { return clientKey_; }
  const std::filesystem::path& log() const { return log_; }

 private:
  std::filesystem::path clientKey_;
  std::filesystem::path log_;
  int port_ = 0;
  Daemon sshd_;
};

// An smbd of its own on 127.0.0.1 with one writable share "data" of `share`,
// its private, lock, pid, state and cache directories under `work`, and
// the Samba user root with password(). Listens on a free port (not 445).
class SambaServer {
 public:
  // Why it can't run here, or empty once it accepts connections.
  std::string start(const std::filesystem::path& work, const std::filesystem::path& share);
  int port() const { return port_; }
  static const char* password() { return "share-test"; }
  static const char* shareName() { return "data"; }
  const std::filesystem::path& log() const { return log_; }

 private:
  std::filesystem::path log_;
  int port_ = 0;
  Daemon smbd_;
};

// A FUSE file system mounted by a daemon running in the foreground as the
// test's child. Unmounted (lazily, so a process still in it can't keep it)
// and its daemon stopped when the object goes.
class FuseMount {
 public:
  FuseMount() = default;
  ~FuseMount() { unmount(); }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Starts `argv` (which mounts at `where`, created if missing) and waits
  // until `where` shows a FUSE file system; why it didn't, or empty.
  std::string mount(const std::vector<std::string>& argv, const std::filesystem::path& where,
                    const std::filesystem::path& log, const std::vector<std::string>& environment = {});
  void unmount();
  // Whether the daemon still runs (a dead connection may end it).
  bool daemonRunning() { return daemon_.running(); }
  const std::filesystem::path& path() const { return where_; }
  const std::filesystem::path& log() const { return log_; }

 private:
  std::filesystem::path where_;
  std::filesystem::path log_;
  bool mounted_ = false;
  Daemon daemon_;
};

// An sshfs mount of `exportDir` on `server` at `where`, non-interactive
// and without caches (each mount sees the server's state at once, as two
// machines sharing an export do). The ssh process of its connection
// records its pid in `work`, so a test can cut the connection.
class SshfsMount {
 public:
  std::string mount(const SshServer& server, const std::filesystem::path& exportDir, const std::filesystem::path& where,
                    const std::filesystem::path& work);
  // Kills the ssh process of the connection (SIGKILL), as a network that
  // goes away does.
  Result cutConnection();
  FuseMount& fuse() { return fuse_; }
  const std::filesystem::path& path() const { return fuse_.path(); }

 private:
  std::filesystem::path sshPidFile_;
  FuseMount fuse_;
};

// An smbnetfs mount of all SMB hosts at `where` with its own HOME (config
// and client smb.conf) under `work`, logging in as root to `server`;
// share() is the server's share through it.
class SmbnetfsMount {
 public:
  std::string mount(const SambaServer& server, const std::filesystem::path& where, const std::filesystem::path& work);
  const std::filesystem::path& share() const { return share_; }
  const std::filesystem::path& log() const { return fuse_.log(); }

 private:
  std::filesystem::path share_;
  FuseMount fuse_;
};

// The names created, deleted and moved in one directory, from the moment
// the object is made (inotify; the directory itself, not its subdirectories).
class DirectoryWatch {
 public:
  struct Event {
    std::uint32_t mask = 0;    // IN_CREATE, IN_DELETE, IN_MOVED_FROM or IN_MOVED_TO
    std::uint32_t cookie = 0;  // pairs a MOVED_FROM with its MOVED_TO
    std::string name;

    bool isCreate() const;
    bool isMovedTo() const;
    // Whether the name went from the directory (deleted or moved away).
    bool takesNameAway() const;
  };

  explicit DirectoryWatch(const std::filesystem::path& dir);
  // Why no watch could be set, or empty.
  const std::string& error() const { return error_; }
  // Waits up to `timeout` for an event `pick` picks, collecting every event
  // read on the way into events(); whether one came.
  bool waitFor(const std::function<bool(const Event&)>& pick, std::chrono::milliseconds timeout);
  // Every event so far, reading what has queued up without waiting.
  const std::vector<Event>& events();
  // Whether the kernel dropped events (its queue overflowed).
  bool overflowed() const { return overflowed_; }

 private:
  // Reads the events queued now, waiting up to `timeout` for the first;
  // the index of the first new one.
  std::size_t readEvents(std::chrono::milliseconds timeout);

  FileDescriptor fd_;
  std::vector<Event> events_;
  std::string error_;
  bool overflowed_ = false;
};

// The event as inotifywait prints it ("MOVED_FROM ZAVAREAS.DAT").
std::string describe(const DirectoryWatch::Event& event);

}  // namespace b1tob2::test
