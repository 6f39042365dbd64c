#include "support/syscall_trace.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string_view>

namespace b1tob2::test {
namespace {

constexpr std::string_view kUnfinished = " <unfinished ...>";
constexpr std::string_view kDetached = " <detached ...>";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The index just past the quoted string that starts at `at` ('"').
std::size_t pastString(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The index of the ')' that closes the '(' just before `from`, skipping
// strings and nested brackets (a -y path "<...>" included); npos if none.
std::size_t closingParenthesis(std::string_view text, std::size_t from) {
  int depth = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = pastString(text, i) - 1;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == ']' || c == '}' || c == '>') {
      --depth;
    } else if (c == ')') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return std::string_view::npos;
}

std::vector<std::string> splitArguments(std::string_view text) {
  std::vector<std::string> arguments;
  int depth = 0;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = pastString(text, i) - 1;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}' || c == '>') {
      --depth;
    } else if (c == ',' && depth == 0) {
      arguments.emplace_back(text.substr(begin, i - begin));
      begin = i + 2;  // ", "
    }
  }
  if (begin < text.size()) arguments.emplace_back(text.substr(begin));
  return arguments;
}

// The path -y shows in "N<path>" or "N<path>(deleted)"; empty if none.
std::string pathIn(std::string_view text) {
  const std::size_t open = text.find('<');
  const std::size_t close = text.rfind('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

// The descriptor number a "N<path>" argument names; -1 when it is no such.
int descriptorNumber(std::string_view argument) {
  std::size_t digits = 0;
  while (digits < argument.size() && std::isdigit(static_cast<unsigned char>(argument[digits]))) ++digits;
  if (digits == 0 || (digits < argument.size() && argument[digits] != '<')) return -1;
  return std::atoi(std::string(argument.substr(0, digits)).c_str());
}

// Reads "name(arguments) = result" into `call`; false if it is no call.
bool readCall(std::string_view text, SystemCall& call) {
  std::size_t name = 0;
  while (name < text.size() && (std::isalnum(static_cast<unsigned char>(text[name])) || text[name] == '_')) {
    ++name;
  }
  if (name == 0 || name >= text.size() || text[name] != '(') return false;
  const std::size_t close = closingParenthesis(text, name + 1);
  if (close == std::string_view::npos) return false;
  std::string_view result = text.substr(close + 1);
  const std::size_t equals = result.find("= ");
  if (equals == std::string_view::npos) return false;
  result.remove_prefix(equals + 2);

  call.name = std::string(text.substr(0, name));
  call.arguments = splitArguments(text.substr(name + 1, close - name - 1));
  if (startsWith(result, "?")) {  // the process ended inside the call
    call.value = -1;
    call.errorName = "?";
    return true;
  }
  std::istringstream in{std::string(result)};
  std::string number;
  in >> number;
  char* after = nullptr;
  call.value = std::strtoll(number.c_str(), &after, 0);
  if (after != nullptr && *after == '<') call.returnedPath = pathIn(number);
  std::string error;
  if (call.value < 0 && in >> error) call.errorName = error;
  if (call.value < 0 && call.errorName.empty()) call.errorName = "?";
  return true;
}

bool opensDescriptor(const std::string& name) {
  return name == "open" || name == "openat" || name == "openat2" || name == "creat";
}

// The value of "key=value" inside a printed structure, e.g. openat2's how.
std::string fieldOf(const std::string& structure, const std::string& key) {
  const std::size_t at = structure.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t begin = at + key.size() + 1;
  return structure.substr(begin, structure.find_first_of(",}", begin) - begin);
}

TracedDescriptor descriptorOpenedBy(const SystemCall& call, std::size_t index) {
  TracedDescriptor descriptor;
  descriptor.path = call.returnedPath;
  descriptor.openedBy = index;
  const auto& args = call.arguments;
  const auto at = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
  if (call.name == "openat") {
    descriptor.flags = at(2);
    descriptor.mode = at(3);
  } else if (call.name == "open") {
    descriptor.flags = at(1);
    descriptor.mode = at(2);
  } else if (call.name == "creat") {
    descriptor.flags = "O_WRONLY|O_CREAT|O_TRUNC";
    descriptor.mode = at(1);
  } else {  // openat2(dirfd, path, {flags=..., mode=..., resolve=...}, size)
    descriptor.flags = fieldOf(at(2), "flags");
    descriptor.mode = fieldOf(at(2), "mode");
  }
  return descriptor;
}

// Gives each call the descriptor it names or returns, following the
// descriptor table through the trace: a number is taken at the entry of a
// close, handed out at the return of an open.
void followDescriptors(SyscallTrace& trace) {
  struct Event {
    std::size_t line;
    bool isReturn;
    std::size_t call;
  };
  std::vector<Event> events;
  for (std::size_t i = 0; i < trace.calls.size(); ++i) {
    events.push_back({trace.calls[i].start, false, i});
    events.push_back({trace.calls[i].end, true, i});
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.line != b.line ? a.line < b.line : a.isReturn < b.isReturn;
  });
  std::map<int, int> open;  // number -> index into trace.descriptors
  for (const Event& event : events) {
    SystemCall& call = trace.calls[event.call];
    if (opensDescriptor(call.name)) {
      if (!event.isReturn || !call.succeeded()) continue;
      call.descriptor = static_cast<int>(trace.descriptors.size());
      trace.descriptors.push_back(descriptorOpenedBy(call, event.call));
      open[static_cast<int>(call.value)] = call.descriptor;
      continue;
    }
    if (event.isReturn || call.arguments.empty()) continue;
    const int number = descriptorNumber(call.arguments[0]);
    const auto found = open.find(number);
    if (found == open.end()) continue;  // inherited (standard output) or no descriptor
    call.descriptor = found->second;
    if (call.name == "close") {
      trace.descriptors[static_cast<std::size_t>(found->second)].closedBy = event.call;
      open.erase(found);
    }
  }
}

}  // namespace

bool TracedDescriptor::hasFlag(const std::string& flag) const {
  std::size_t begin = 0;
  for (;;) {
    const std::size_t bar = flags.find('|', begin);
    if (flags.compare(begin, bar == std::string::npos ? std::string::npos : bar - begin, flag) == 0) {
      return true;
    }
    if (bar == std::string::npos) return false;
    begin = bar + 1;
  }
}

SyscallTrace parseSyscallTrace(const std::string& text) {
  SyscallTrace trace;
  struct Pending {
    std::string text;
    std::size_t line;
  };
  std::map<long, Pending> pending;  // by thread
  std::istringstream lines(text);
  std::string raw;
  for (std::size_t line = 0; std::getline(lines, raw); ++line) {
    std::string_view rest = raw;
    long thread = 0;
    if (startsWith(rest, "[pid ")) rest.remove_prefix(5);
    while (startsWith(rest, " ")) rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    if (digits > 0) {
      thread = std::atol(std::string(rest.substr(0, digits)).c_str());
      rest.remove_prefix(digits);
      if (startsWith(rest, "]")) rest.remove_prefix(1);
    }
    while (startsWith(rest, " ")) rest.remove_prefix(1);
    // Signal and exit notes, and calls strace never saw entered (named
    // "???", of threads the end of the process cut).
    if (rest.empty() || startsWith(rest, "---") || startsWith(rest, "+++") || startsWith(rest, "?\?\?(")) {
      continue;
    }

    std::string whole;
    std::size_t start = line;
    if (startsWith(rest, "<... ")) {
      const std::size_t resumed = rest.find(" resumed>");
      const auto entered = pending.find(thread);
      if (resumed == std::string_view::npos || entered == pending.end()) {
        trace.unreadable.push_back(raw);
        continue;
      }
      whole = entered->second.text + std::string(rest.substr(resumed + 9));
      start = entered->second.line;
      pending.erase(entered);
    } else if (rest.ends_with(kUnfinished)) {
      pending[thread] = {std::string(rest.substr(0, rest.size() - kUnfinished.size())), line};
      continue;
    } else if (rest.ends_with(kDetached)) {
      // The process ended while the thread was inside the call.
      whole = std::string(rest.substr(0, rest.size() - kDetached.size())) + ") = ?";
    } else {
      whole = std::string(rest);
    }
    SystemCall call;
    if (!readCall(whole, call)) {
      trace.unreadable.push_back(raw);
      continue;
    }
    call.start = start;
    call.end = line;
    trace.calls.push_back(std::move(call));
  }
  // Calls still unfinished when the trace ended never returned.
  for (const auto& [thread, entered] : pending) {
    SystemCall call;
    if (!readCall(entered.text + ") = ?", call)) {
      trace.unreadable.push_back(entered.text);
      continue;
    }
    call.start = entered.line;
    call.end = entered.line;
    trace.calls.push_back(std::move(call));
  }
  std::stable_sort(trace.calls.begin(), trace.calls.end(),
                   [](const SystemCall& a, const SystemCall& b) { return a.end < b.end; });
  followDescriptors(trace);
  return trace;
}

std::string shownPath(const std::string& argument) { return pathIn(argument); }

std::string unquoted(const std::string& argument) {
  if (argument.size() < 2 || argument.front() != '"') return {};
  std::string text;
  for (std::size_t i = 1; i < argument.size() && argument[i] != '"'; ++i) {
    if (argument[i] == '\\' && i + 1 < argument.size()) ++i;  // \" and \\; octal escapes stay
    text += argument[i];
  }
  return text;
}

std::string pathNamed(const SystemCall& call, int directoryArgument, std::size_t nameArgument,
                      const std::string& workingDirectory) {
  if (nameArgument >= call.arguments.size()) return {};
  const std::string name = unquoted(call.arguments[nameArgument]);
  if (name.starts_with("/")) return name;
  const std::string base =
      directoryArgument < 0 ? workingDirectory : shownPath(call.arguments[static_cast<std::size_t>(directoryArgument)]);
  return name == "." ? base : base + "/" + name;
}

std::string renamedFrom(const SystemCall& call, const std::string& workingDirectory) {
  return call.name == "rename" ? pathNamed(call, -1, 0, workingDirectory) : pathNamed(call, 0, 1, workingDirectory);
}

std::string renamedTo(const SystemCall& call, const std::string& workingDirectory) {
  return call.name == "rename" ? pathNamed(call, -1, 1, workingDirectory) : pathNamed(call, 2, 3, workingDirectory);
}

std::string unlinked(const SystemCall& call, const std::string& workingDirectory) {
  return call.name == "unlink" ? pathNamed(call, -1, 0, workingDirectory) : pathNamed(call, 0, 1, workingDirectory);
}

}  // namespace b1tob2::test
