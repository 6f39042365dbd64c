// The program between start-up and exit: dos_main, which runs the static
// constructors, then main with the words of its command line as
// arguments, then the functions registered for static destructors. Built
// without link-time optimization: main's declaration here need not match
// the program's own, which may take no parameters.
#include <cstddef>
#include <cstdint>

#include "dos.h"

int main(int argc, char** argv);

namespace {

// Functions registered with __cxa_atexit, run in reverse at the end of main.
struct ExitFunction {
  void (*function)(void*);
  void* argument;
};
constexpr std::size_t kMaxExitFunctions = 32;
ExitFunction exitFunctions[kMaxExitFunctions];
std::size_t exitFunctionCount = 0;

// The arguments main gets: the program's name, then the words of the
// command tail (split at blanks and tabs, as DOS programs split it; no
// quoting), each ended by a NUL written over the blank after it.
constexpr int kMaxArguments = 32;
char programName[] = "B1TOB2";
char* arguments[kMaxArguments + 1];

int splitCommandTail(char* tail) {
  const auto length = static_cast<unsigned char>(tail[0]);
  char* text = tail + 1;
  const int end = length < 127 ? length : 127;
  text[end] = '\0';  // replaces the CR that ends the tail
  int count = 0;
  arguments[count++] = programName;
  for (char* at = text; *at != '\0' && count < kMaxArguments;) {
    while (*at == ' ' || *at == '\t') *at++ = '\0';
    if (*at == '\0' || *at == '\r') break;
    arguments[count++] = at;
    while (*at != '\0' && *at != ' ' && *at != '\t' && *at != '\r') ++at;
    if (*at == '\r') *at = '\0';
  }
  arguments[count] = nullptr;
  return count;
}

}  // namespace

extern "C" {

void* __dso_handle = &__dso_handle;

// Registers `function(argument)` to run when main returns; nonzero when the
// table is full.
int __cxa_atexit(void (*function)(void*), void* argument, void*) {
  if (exitFunctionCount == kMaxExitFunctions) return -1;
  exitFunctions[exitFunctionCount++] = ExitFunction{function, argument};
  return 0;
}

// The PSP's command tail, copied here by the start-up.
char dos_command_tail[128];

extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

// Runs the static constructors, main and the registered exit functions,
// then ends the process with main's status. Called once, by the start-up.
[[noreturn]] void dos_main() {
  for (auto** constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
    (*constructor)();
  }
  const int argc = splitCommandTail(dos_command_tail);
  // main may be declared without parameters: argc and argv come in
  // registers (-mregparm=3), so nothing is on the stack to pop (-mrtd).
  const int status = main(argc, arguments);
  while (exitFunctionCount > 0) {
    const ExitFunction& last = exitFunctions[--exitFunctionCount];
    last.function(last.argument);
  }
  dos::exit(static_cast<std::uint8_t>(status));
}

}  // extern "C"
