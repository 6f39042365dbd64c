// The runtime's self-test, run under DOSBox by check_runtime.sh. It writes
// a fixed line of bytes to the console, runs every check, prints
// "FAIL n: what" for each that fails and ends with the number of the first
// failing check (0 when all pass). A static object's destructor writes the
// last line after main returns. The files it makes in the current directory
// are deleted again.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "dos.h"

// 64-bit quotient and remainder at once (divide.cpp), as the compiler calls
// it for a / and a % of the same values.
extern "C" std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder);

namespace {

using namespace dos::checks;

// Static construction and destruction: the constructor runs before main,
// the destructor after it returns.
struct Lifetime {
  int state = 0;
  Lifetime() { state = 42; }
  ~Lifetime() { print("static destructor ran\r\n"); }
};
Lifetime lifetime;

// Values the compiler can't see through, so the divisions below are the
// runtime's helpers, not constants folded at compile time.
template <typename T>
T opaque(T value) {
  volatile T copy = value;
  return copy;
}

void checkMemoryFunctions() {
  // Sizes and offsets through opaque(), so these are calls of the
  // runtime's functions, not code the compiler expands in place.
  char buffer[16];
  const char* const kDigits = "0123456789ABCDEF";
  std::memcpy(buffer, kDigits, opaque<std::size_t>(16));
  std::memmove(buffer + opaque(3), buffer, opaque<std::size_t>(10));
  expect(std::memcmp(buffer, "0120123456789DEF", opaque<std::size_t>(16)) == 0,
         "memmove to a higher overlapping range");
  std::memmove(buffer, buffer + opaque(6), opaque<std::size_t>(10));
  expect(std::memcmp(buffer, "3456789DEF789DEF", opaque<std::size_t>(16)) == 0, "memmove to a lower overlapping range");
  std::memset(buffer + opaque(2), opaque('-'), opaque<std::size_t>(5));
  expect(std::memcmp(buffer, "34-----DEF789DEF", opaque<std::size_t>(16)) == 0, "memset fills just its range");
  expect(std::memcmp("ab\x01", "ab\xFF", opaque<std::size_t>(3)) < 0 &&
             std::memcmp("b", "a", opaque<std::size_t>(1)) > 0 && std::memcmp("a", "b", opaque<std::size_t>(0)) == 0,
         "memcmp compares unsigned bytes, up to its length");
  const char* const kFound = "a.b.c";
  expect(std::memchr(kFound, opaque('.'), opaque<std::size_t>(5)) == kFound + 1 &&
             std::memchr(kFound, opaque('c'), opaque<std::size_t>(4)) == nullptr &&
             std::memchr(kFound, opaque(0x100 | 'c'), opaque<std::size_t>(5)) == kFound + 4,
         "memchr finds the first match within its length, as an unsigned char");
  const char* const kText = "DOS";
  expect(std::strlen(opaque(kText)) == 3 && std::strlen(opaque(kText) + 3) == 0, "strlen");
}

void checkHeap() {
  const dos::HeapState before = dos::heapState();
  expect(before.freeBytes > 20000 && before.largestBlock == before.freeBytes,
         "the heap starts as one large free block");
  {
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t i = 0; i < 3000; ++i) numbers.push_back(i * 7);
    std::uint32_t sum = 0;
    for (const std::uint32_t n : numbers) sum += n;
    expect(numbers.size() == 3000 && sum == 7u * 2999u * 3000u / 2u, "a growing vector keeps its values");

    std::string text;
    for (int i = 0; i < 200; ++i) text += "abc";
    const std::string copy = text + std::string(50, 'x');
    expect(copy.size() == 650 && copy.substr(597, 4) == "abcx" && copy.back() == 'x',
           "std::string grows, copies and concatenates");

    // Every other block freed, then the rest: the free blocks must merge
    // back into one.
    std::vector<char*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(new char[100 + i * 13]);
    for (std::size_t i = 0; i < blocks.size(); i += 2) delete[] blocks[i];
    for (std::size_t i = 1; i < blocks.size(); i += 2) delete[] blocks[i];
    expect(dos::heapState().freeBytes < before.freeBytes, "the vectors and strings hold heap memory");
  }
  const dos::HeapState after = dos::heapState();
  expect(after.freeBytes == before.freeBytes && after.largestBlock == before.largestBlock,
         "freed memory merges back into one block");

  char* tooLarge = new (std::nothrow) char[before.largestBlock + 1];
  expect(tooLarge == nullptr, "a nothrow new larger than the heap gives null");
  char* whole = new (std::nothrow) char[before.largestBlock];
  expect(whole != nullptr && dos::heapState().freeBytes == 0, "a nothrow new can take the whole heap");
  delete[] whole;
  expect(dos::heapState().freeBytes == before.freeBytes, "the whole heap comes back");
}

void checkDivision() {
  struct Unsigned {
    std::uint64_t n, d, q, r;
  };
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  constexpr std::array<Unsigned, 12> kUnsigned{{
      {0, 1, 0, 0},
      {12345, 1, 12345, 0},
      {7, 9, 0, 7},
      {kMax, 10, 1844674407370955161u, 5},
      {kMax, 0xFFFFFFFFu, 0x100000001u, 0},
      {0x123456789ABCDEF0u, 0x10000u, 0x123456789ABCu, 0xDEF0u},
      {kMax, 0x100000000u, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {kMax, 0x8000000000000001u, 1, 0x7FFFFFFFFFFFFFFEu},
      {0x8000000000000000u, 0x8000000000000001u, 0, 0x8000000000000000u},
      {10000000000000000000u, 3000000000000u, 3333333, 1000000000000u},
      {0x100000000u, 0x100000000u, 1, 0},
      {0x2FFFFFFFFu, 0x100000000u, 2, 0xFFFFFFFFu},
  }};
  bool ok = true;
  for (const Unsigned& c : kUnsigned) {
    ok = ok && opaque(c.n) / opaque(c.d) == c.q && opaque(c.n) % opaque(c.d) == c.r;
  }
  expect(ok, "64-bit unsigned division and remainder");

  struct Signed {
    std::int64_t n, d, q, r;
  };
  constexpr std::int64_t kMin = -0x7FFFFFFFFFFFFFFF - 1;
  constexpr std::array<Signed, 8> kSigned{{
      {7, 2, 3, 1},
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-7, -2, 3, -1},
      {kMin, 1, kMin, 0},
      {kMin, 3, -3074457345618258602, -2},
      {kMin, kMin, 1, 0},
      {-10000000000000, 0x100000000, -2328, -1316134912},
  }};
  ok = true;
  for (const Signed& c : kSigned) {
    ok = ok && opaque(c.n) / opaque(c.d) == c.q && opaque(c.n) % opaque(c.d) == c.r;
  }
  expect(ok, "64-bit signed division and remainder");
}

// ESP around one call, kept in globals rather than in stack slots, which
// a wrong pop moves.
std::uint32_t espBefore = 0;
std::uint32_t espAfter = 0;

// Whether ESP is the same after `call()` as before. The convention
// (-mregparm=3 -mrtd) has the callee pop what its caller pushed; a caller
// and callee built to disagree leave ESP moved. ESP is then put back to
// what the compiled code here assumes, so a wrong pop fails this check
// rather than everything after it. Inlined, so the call is made between
// the two readings in this very frame.
template <typename Call>
[[gnu::always_inline]] inline bool keepsStackPointer(Call call) {
  asm volatile("movl %%esp, %0" : "=m"(espBefore) : : "memory");
  call();
  asm volatile("movl %%esp, %0\n\tmovl %1, %%esp" : "=m"(espAfter) : "m"(espBefore) : "memory");
  return espAfter == espBefore;
}

// Takes a call's result as used, so the call is not left out.
template <typename T>
void keep(T value) {
  asm volatile("" : : "g"(value));
}

char scratchBytes[8];

// Five arguments: the last two are on the stack.
[[gnu::noinline]] std::uint32_t mixFive(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                        std::uint32_t e) {
  return a + 3 * b + 5 * c + 7 * d + 11 * e;
}

// Two overrides, both made, so the compiler can't tell which one a call
// through a Mixer* reaches: it stays a virtual call.
struct Mixer {
  virtual ~Mixer() = default;
  // With `this`, two of its arguments are on the stack.
  virtual std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return mixFive(a, b, c, d, 0);
  }
};
struct ReversedMixer final : Mixer {
  std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) override {
    return mixFive(d, c, b, a, 0);
  }
};
Mixer mixer;
ReversedMixer reversedMixer;
Mixer* const kMixers[] = {&mixer, &reversedMixer};
// Called through its invoker, which takes the five arguments by reference
// after the stored target: three of them on the stack.
std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)> mixFunction =
    mixFive;

// ESP across calls into the code built apart from the link-time
// optimization and within it. The memory functions take at most three
// arguments, all in registers: their callee must pop nothing. The 64-bit
// division helpers and the calls after them have arguments on the stack.
// Not here: the runtime's one variadic function
// (std::__throw_out_of_range_fmt) and the functions start.S calls
// (dos_main, dos_interrupted) never return, and no code calls into
// start.S.
void checkCallingConvention() {
  constexpr std::uint64_t kLarge = std::uint64_t{1} << 40;
  constexpr std::int64_t kNegative = -(std::int64_t{1} << 40);
  expect(keepsStackPointer([] { keep(std::memcpy(scratchBytes, "ABCDEFGH", opaque(8u))); }), "ESP after memcpy");
  expect(keepsStackPointer([] { keep(std::memmove(scratchBytes + 1, scratchBytes, opaque(7u))); }),
         "ESP after memmove");
  expect(keepsStackPointer([] { keep(std::memset(scratchBytes, opaque('-'), opaque(2u))); }), "ESP after memset");
  expect(keepsStackPointer([] { keep(std::memcmp(scratchBytes, "--BCDEFG", opaque(8u))); }), "ESP after memcmp");
  expect(keepsStackPointer([] { keep(std::memchr(scratchBytes, opaque('G'), opaque(8u))); }), "ESP after memchr");
  expect(keepsStackPointer([] { keep(std::strlen(opaque("text"))); }), "ESP after strlen");
  expect(keepsStackPointer([] { keep(opaque(kLarge) / opaque<std::uint64_t>(3)); }), "ESP after __udivdi3");
  expect(keepsStackPointer([] { keep(opaque(kLarge) % opaque<std::uint64_t>(3)); }), "ESP after __umoddi3");
  expect(keepsStackPointer([] { keep(opaque(kNegative) / opaque<std::int64_t>(3)); }), "ESP after __divdi3");
  expect(keepsStackPointer([] { keep(opaque(kNegative) % opaque<std::int64_t>(3)); }), "ESP after __moddi3");
  expect(keepsStackPointer([] {
           static std::uint64_t remainder = 0;
           keep(__udivmoddi4(opaque(kLarge), opaque<std::uint64_t>(3), &remainder));
         }),
         "ESP after __udivmoddi4");
  expect(keepsStackPointer([] { keep(mixFive(opaque(1u), 2, 3, 4, 5)); }), "ESP after a direct call");
  expect(keepsStackPointer([] { keep(opaque(&mixFive)(opaque(1u), 2, 3, 4, 5)); }),
         "ESP after a call through a pointer");
  expect(keepsStackPointer([] { keep(kMixers[opaque(1)]->mix(opaque(1u), 2, 3, 4)); }), "ESP after a virtual call");
  expect(keepsStackPointer([] { keep(mixFunction(opaque(1u), 2, 3, 4, 5)); }), "ESP after a std::function call");
}

// A pattern that tells each byte's offset apart.
std::uint8_t patternAt(std::uint32_t offset) { return static_cast<std::uint8_t>(offset * 31 + offset / 251); }

void checkFiles() {
  const char* const kName = "RTTEST.DAT";
  dos::Handle file = 0;
  expect(dos::createNew(kName, 0, file) == 0, "create-new makes a file that is not there");

  std::vector<std::uint8_t> data(3000);
  for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = patternAt(i);
  std::uint16_t put = 0;
  expect(dos::write(file, data.data(), 1000, put) == 0 && put == 1000, "a write stores its bytes");
  expect(dos::write(file, data.data() + 1000, 2000, put) == 0 && put == 2000, "a second write appends");
  expect(dos::commit(file) == 0, "commit succeeds on an open file");

  std::uint32_t position = 0;
  expect(dos::seek(file, 0, dos::Origin::kEnd, position) == 0 && position == 3000, "seek to the end gives the length");
  expect(dos::seek(file, 100, dos::Origin::kStart, position) == 0 && position == 100, "seek from the start");
  std::array<std::uint8_t, 50> part{};
  std::uint16_t got = 0;
  bool same = dos::read(file, part.data(), part.size(), got) == 0 && got == part.size();
  for (std::uint32_t i = 0; same && i < part.size(); ++i) same = part[i] == patternAt(100 + i);
  expect(same, "a read after a seek gives the bytes written there");
  expect(dos::seek(file, -150, dos::Origin::kCurrent, position) == 0 && position == 0,
         "seek back from the current position");
  expect(dos::seek(file, 0x12345, dos::Origin::kStart, position) == 0 && position == 0x12345 &&
             dos::seek(file, -0x10000, dos::Origin::kCurrent, position) == 0 && position == 0x2345,
         "seek past 64 KiB, and back by 64 KiB");
  expect(dos::seek(file, 0, dos::Origin::kEnd, position) == 0 && dos::read(file, part.data(), 10, got) == 0 && got == 0,
         "a read at the end gives 0 bytes");
  expect(dos::seek(file, 1000, dos::Origin::kStart, position) == 0 && dos::write(file, data.data(), 0, put) == 0 &&
             dos::seek(file, 0, dos::Origin::kEnd, position) == 0 && position == 1000,
         "a write of 0 bytes truncates the file there");
  expect(dos::close(file) == 0, "close");
  expect(dos::close(file) == 6, "a second close of a handle fails with 6");

  dos::Handle again = 0;
  expect(dos::createNew(kName, 0, again) == 80, "create-new fails with 80 on an existing file");
  expect(dos::open(kName, dos::kReadOnly | dos::kDenyWrite, again) == 0 &&
             dos::read(again, part.data(), part.size(), got) == 0 && got == part.size() && part[49] == patternAt(49) &&
             dos::close(again) == 0,
         "open with a sharing mode and read the start again");

  std::uint16_t attributes = 0;
  expect(dos::getAttributes(kName, attributes) == 0 && attributes == dos::kAttrArchive,
         "a new file has only the archive attribute");
  // DOSBox takes the read-only attribute but keeps showing 0x20, so only
  // the calls' results are checked, not that the attribute sticks.
  expect(dos::setAttributes(kName, dos::kAttrReadOnly) == 0 && dos::setAttributes(kName, dos::kAttrArchive) == 0,
         "set the attributes of a file");
  expect(dos::getAttributes("RTNONE.DAT", attributes) == 2 && dos::setAttributes("RTNONE.DAT", 0) == 2,
         "the attributes of a missing file fail with 2");

  dos::FindData entry{};
  expect(dos::findFirst("RTTEST.*", 0, entry) == 0 && std::string_view(entry.name) == kName && entry.size == 1000,
         "find-first finds the file with its name and size");
  expect(dos::findNext(entry) == 18, "find-next ends with 18");

  const char* const kOther = "RTOTHER.DAT";
  dos::Handle other = 0;
  expect(dos::create(kOther, 0, other) == 0 && dos::close(other) == 0, "create a second file");
  expect(dos::rename(kName, kOther) == 5, "rename onto an existing file fails with 5");
  expect(dos::rename(kName, "RTTEST.NEW") == 0 && dos::open(kName, dos::kReadOnly, other) == 2 &&
             dos::open("RTTEST.NEW", dos::kReadOnly, other) == 0 && dos::close(other) == 0,
         "rename to a free name moves the file");
  expect(dos::remove("RTTEST.NEW") == 0 && dos::remove(kOther) == 0, "delete both files");
  expect(dos::open(kOther, dos::kReadOnly, other) == 2 && dos::extendedError().code == 2,
         "a deleted file is not found, and the extended error says so");
  expect(dos::remove(kOther) == 2, "deleting a missing file fails with 2");
  expect(dos::findFirst("RT*.*", 0, entry) == 18, "no file of the test is left");
}

}  // namespace

int main() {
  print(std::string_view("bytes: \x00\x1A\xFE\xFF\r\n", 13));
  expect(lifetime.state == 42, "a static constructor runs before main");
  expect(dos::version().major >= 3, "DOS is version 3 or later");
  checkMemoryFunctions();
  checkHeap();
  checkDivision();
  checkCallingConvention();
  checkFiles();
  if (firstFailure == 0) print("all checks passed\r\n");
  return firstFailure;
}
