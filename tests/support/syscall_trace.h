#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace b1tob2::test {

// One system call as `strace -f -y` recorded it, its entry and its return
// joined even when other threads' calls came between them.
struct SystemCall {
  std::string name;
  std::vector<std::string> arguments;  // as printed, split at the top-level commas
  long long value = 0;                 // the returned number; -1 on failure
  std::string errorName;               // e.g. "ENOENT"; empty on success
  std::string returnedPath;            // the path -y shows for a returned descriptor
  std::size_t start = 0;               // the trace line where the call was entered
  std::size_t end = 0;                 // the trace line where it returned
  // The descriptor (index into SyscallTrace::descriptors) its first
  // argument names, or that an open returned; -1 when none.
  int descriptor = -1;

  bool succeeded() const { return errorName.empty() && value >= 0; }
  // Whether this call returned before `later` was entered.
  bool before(const SystemCall& later) const { return end < later.start; }
};

// One descriptor from the open that returned it to its close: the number
// alone means nothing, as closed numbers are handed out again.
struct TracedDescriptor {
  std::string path;                     // as the kernel named the file at the open
  std::string flags;                    // e.g. "O_RDWR|O_CREAT|O_EXCL"
  std::string mode;                     // e.g. "0600"; empty when the open gave none
  std::size_t openedBy = 0;             // index of the opening call
  std::optional<std::size_t> closedBy;  // index of the close, if any

  bool hasFlag(const std::string& flag) const;
};

// A whole trace of one process and its threads, in the order the kernel
// saw the calls. The traced process must not fork: its threads share one
// table of descriptors.
struct SyscallTrace {
  std::vector<SystemCall> calls;  // in the order they returned
  std::vector<TracedDescriptor> descriptors;
  // Lines that look like calls but could not be read; a sound trace has none.
  std::vector<std::string> unreadable;
};

// Reads what `strace -f -qq -y -o FILE` wrote (each line led by a thread
// id, or "[pid N]"; calls split by other threads' as "<unfinished ...>" and
// "<... name resumed>"). Signal and exit notes are skipped.
SyscallTrace parseSyscallTrace(const std::string& text);

// The path -y shows for a descriptor argument ("3</dir/ZAVBBS.DAT>" or
// "AT_FDCWD</dir>" give the path); empty when it shows none.
std::string shownPath(const std::string& argument);

// The text of a quoted string argument ("ZAVBBS.DAT" gives ZAVBBS.DAT),
// with strace's escapes undone; empty when `argument` is not one.
std::string unquoted(const std::string& argument);

// The path the name argument `nameArgument` of `call` stands for: itself
// where absolute, else in the directory its argument `directoryArgument`
// shows (-1: `workingDirectory`); empty where the call has no such
// argument.
std::string pathNamed(const SystemCall& call, int directoryArgument, std::size_t nameArgument,
                      const std::string& workingDirectory);
// The paths a rename or renameat(2) takes a file from and gives it, and the
// one an unlink or unlinkat removes, with `workingDirectory` for names
// relative to it.
std::string renamedFrom(const SystemCall& call, const std::string& workingDirectory);
std::string renamedTo(const SystemCall& call, const std::string& workingDirectory);
std::string unlinked(const SystemCall& call, const std::string& workingDirectory);

}  // namespace b1tob2::test
