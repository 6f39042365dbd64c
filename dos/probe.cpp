// A DOS program for the launcher's checks: does what the file PROBE.TXT in
// the current directory says, after printing it as "probe WHAT" and CR LF.
//   a number 0..255  ends with that status, returned from main
//   hang             never ends
//   heap             allocates until the heap is exhausted (status 203)
//   at               calls vector::at out of range (status 204)
//   pure             calls a pure virtual function (status 204)
//   break            makes D: the current drive (C: noted to come back,
//                    dos::keepDirectories), then raises Ctrl-C (int 23h)
//                    itself: DOSBox passes no Ctrl-C on (status 255)
// Anything else, or no file, ends with status 1.
#include <charconv>
#include <string_view>
#include <vector>

#include "dos.h"

namespace {

void print(std::string_view text) { dos::writeAll(dos::kStdout, text.data(), text.size()); }

// Where results go that the compiler must not drop.
volatile int sinkValue = 0;
char* volatile sinkPointer = nullptr;

// In its constructor the object is still a Base, so a virtual call there
// reaches the pure function. Built with -fno-devirtualize: the compiler
// would otherwise drop the call as undefined.
struct Base {
  Base() { sinkValue = callValue(); }
  int callValue() { return value(); }
  virtual ~Base() = default;
  virtual int value() = 0;
};
struct Derived : Base {
  int value() override { return 1; }
};

}  // namespace

int main() {
  char text[16];
  dos::Handle file = 0;
  std::uint16_t got = 0;
  if (dos::open("PROBE.TXT", dos::kReadOnly, file) != 0) return 1;
  if (dos::read(file, text, sizeof text, got) != 0 || dos::close(file) != 0) return 1;
  std::string_view what(text, got);
  while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.remove_suffix(1);
  print("probe ");
  print(what);
  print("\r\n");

  if (what == "hang") {
    for (volatile bool forever = true; forever;) {
    }
  }
  if (what == "heap") {
    for (;;) sinkPointer = new char[1024];
  }
  if (what == "at") return std::vector<int>(3).at(static_cast<std::size_t>(got));
  if (what == "pure") return Derived().value();
  if (what == "break") {
    constexpr std::uint8_t kDriveD = 3;
    if (dos::keepDirectories(kDriveD) != 0 || !dos::setCurrentDrive(kDriveD)) return 1;
    asm volatile("int $0x23");
    return 2;  // not reached: the handler ends the process
  }
  unsigned status = 0;
  const auto parsed = std::from_chars(what.data(), what.data() + what.size(), status);
  if (parsed.ec != std::errc() || parsed.ptr != what.data() + what.size() || status > 255) return 1;
  return static_cast<int>(status);
}
