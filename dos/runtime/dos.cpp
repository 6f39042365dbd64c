#include "dos.h"

namespace dos {
namespace {

// The registers of one int 21h call, in and out.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
};

// Calls int 21h; true when DOS reports failure (carry set), with the error
// code in ax. DS = ES = the data segment, so a near pointer is its offset.
// Inlined: each call site then sets the registers straight from its values
// and keeps only those it reads, with no Registers in memory.
[[gnu::always_inline]] inline bool call(Registers& r) {
  bool carry = false;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
               :
               : "memory");
  return carry;
}

std::uint16_t offsetOf(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

std::uint16_t function(std::uint8_t number, std::uint8_t al = 0) {
  return static_cast<std::uint16_t>(number << 8 | al);
}

// A call that returns nothing but its result.
Error simple(Registers r) { return call(r) ? r.ax : 0; }

// A call that returns a handle in ax.
Error openLike(Registers r, Handle& handle) {
  if (call(r)) return r.ax;
  handle = r.ax;
  return 0;
}

// Points the disk transfer area, where find-first and find-next write, at `entry` (1Ah).
void setTransferArea(FindData& entry) {
  Registers r;
  r.ax = function(0x1A);
  r.dx = offsetOf(&entry);
  call(r);
}

}  // namespace

Error open(const char* name, std::uint8_t mode, Handle& handle) {
  Registers r;
  r.ax = function(0x3D, mode);
  r.dx = offsetOf(name);
  return openLike(r, handle);
}

namespace {

// Create (3Ch) or create new (5Bh): the same registers in and out.
Error createBy(std::uint8_t call, const char* name, std::uint16_t attributes, Handle& handle) {
  Registers r;
  r.ax = function(call);
  r.cx = attributes;
  r.dx = offsetOf(name);
  return openLike(r, handle);
}

}  // namespace

Error create(const char* name, std::uint16_t attributes, Handle& handle) {
  return createBy(0x3C, name, attributes, handle);
}

Error createNew(const char* name, std::uint16_t attributes, Handle& handle) {
  return createBy(0x5B, name, attributes, handle);
}

Error read(Handle handle, void* data, std::uint16_t size, std::uint16_t& got) {
  Registers r;
  r.ax = function(0x3F);
  r.bx = handle;
  r.cx = size;
  r.dx = offsetOf(data);
  if (call(r)) return r.ax;
  got = r.ax;
  return 0;
}

Error write(Handle handle, const void* data, std::uint16_t size, std::uint16_t& put) {
  Registers r;
  r.ax = function(0x40);
  r.bx = handle;
  r.cx = size;
  r.dx = offsetOf(data);
  if (call(r)) return r.ax;
  put = r.ax;
  return 0;
}

Error seek(Handle handle, std::int32_t offset, Origin origin, std::uint32_t& position) {
  const auto bits = static_cast<std::uint32_t>(offset);
  Registers r;
  r.ax = function(0x42, static_cast<std::uint8_t>(origin));
  r.bx = handle;
  r.cx = static_cast<std::uint16_t>(bits >> 16);
  r.dx = static_cast<std::uint16_t>(bits);
  if (call(r)) return r.ax;
  position = static_cast<std::uint32_t>(r.dx) << 16 | r.ax;
  return 0;
}

Error close(Handle handle) {
  Registers r;
  r.ax = function(0x3E);
  r.bx = handle;
  return simple(r);
}

Error commit(Handle handle) {
  Registers r;
  r.ax = function(0x68);
  r.bx = handle;
  return simple(r);
}

Error remove(const char* name) {
  Registers r;
  r.ax = function(0x41);
  r.dx = offsetOf(name);
  return simple(r);
}

Error rename(const char* from, const char* to) {
  Registers r;
  r.ax = function(0x56);
  r.dx = offsetOf(from);
  r.di = offsetOf(to);  // ES:DI
  return simple(r);
}

Error getAttributes(const char* name, std::uint16_t& attributes) {
  Registers r;
  r.ax = function(0x43, 0);
  r.dx = offsetOf(name);
  if (call(r)) return r.ax;
  attributes = r.cx;
  return 0;
}

Error freeSpace(std::uint8_t drive, std::uint32_t& freeClusters, std::uint32_t& clusterBytes) {
  Registers r;
  r.ax = function(0x36);
  r.dx = drive;
  (void)call(r);  // no carry: AX = FFFFh says the drive is invalid
  if (r.ax == 0xFFFF) return 15;
  freeClusters = r.bx;
  clusterBytes = std::uint32_t{r.ax} * r.cx;
  return 0;
}

Error setAttributes(const char* name, std::uint16_t attributes) {
  Registers r;
  r.ax = function(0x43, 1);
  r.cx = attributes;
  r.dx = offsetOf(name);
  return simple(r);
}

Error getFileTime(Handle handle, std::uint16_t& time, std::uint16_t& date) {
  Registers r;
  r.ax = function(0x57, 0);
  r.bx = handle;
  if (call(r)) return r.ax;
  time = r.cx;
  date = r.dx;
  return 0;
}

Error deviceInfo(Handle handle, std::uint16_t& info) {
  Registers r;
  r.ax = function(0x44, 0);
  r.bx = handle;
  if (call(r)) return r.ax;
  info = r.dx;
  return 0;
}

Error trueName(const char* name, char* path) {
  Registers r;
  r.ax = function(0x60);
  r.si = offsetOf(name);
  r.di = offsetOf(path);  // ES:DI
  return simple(r);
}

Error findFirst(const char* pattern, std::uint16_t attributes, FindData& entry) {
  FindData found;
  setTransferArea(found);
  Registers r;
  r.ax = function(0x4E);
  r.cx = attributes;
  r.dx = offsetOf(pattern);
  if (call(r)) return r.ax;
  entry = found;
  return 0;
}

Error findNext(FindData& entry) {
  FindData found = entry;
  setTransferArea(found);
  Registers r;
  r.ax = function(0x4F);
  if (call(r)) return r.ax;
  entry = found;
  return 0;
}

Date date() {
  Registers r;
  r.ax = function(0x2A);
  call(r);
  return Date{r.cx, static_cast<std::uint8_t>(r.dx >> 8), static_cast<std::uint8_t>(r.dx)};
}

Time time() {
  Registers r;
  r.ax = function(0x2C);
  call(r);
  return Time{static_cast<std::uint8_t>(r.cx >> 8), static_cast<std::uint8_t>(r.cx),
              static_cast<std::uint8_t>(r.dx >> 8), static_cast<std::uint8_t>(r.dx)};
}

std::uint32_t biosTicks() {
  // 0040:006C, one 32-bit read: the timer interrupt can't split it.
  std::uint32_t ticks = 0;
  asm volatile(
      "pushw %%es\n\t"
      "movw $0x40, %%ax\n\t"
      "movw %%ax, %%es\n\t"
      "movl %%es:0x6C, %0\n\t"
      "popw %%es"
      : "=r"(ticks)
      :
      : "ax", "memory");
  return ticks;
}

void checkBreak() {
  Registers r;
  r.ax = function(0x0B);
  call(r);
}

std::uint8_t currentDrive() {
  Registers r;
  r.ax = function(0x19);
  call(r);
  return static_cast<std::uint8_t>(r.ax);
}

bool setCurrentDrive(std::uint8_t drive) {
  Registers r;
  r.ax = function(0x0E);
  r.dx = drive;
  call(r);  // says nothing of success: the current drive does
  return currentDrive() == drive;
}

Error currentDirectory(std::uint8_t drive, char* path) {
  Registers r;
  r.ax = function(0x47);
  r.dx = drive;
  r.si = offsetOf(path);
  return simple(r);
}

Error changeDirectory(const char* name) {
  Registers r;
  r.ax = function(0x3B);
  r.dx = offsetOf(name);
  return simple(r);
}

namespace {

// A drive's current directory as a path that makes it current again:
// "C:\DATA".
struct KeptDirectory {
  char path[3 + 64 + 1];
};

// What keepDirectories noted: the drive current at that time, and the
// directories of it and of the drive named then (the same drive: once).
bool kept = false;
std::uint8_t keptDrive = 0;
KeptDirectory keptDirectories[2];
std::size_t keptCount = 0;

Error keep(std::uint8_t drive, KeptDirectory& directory) {
  directory.path[0] = static_cast<char>('A' + drive);
  directory.path[1] = ':';
  directory.path[2] = '\\';
  return currentDirectory(static_cast<std::uint8_t>(drive + 1), directory.path + 3);
}

// Makes what keepDirectories noted current again.
void restoreDirectories() {
  if (!kept) return;
  for (std::size_t i = 0; i < keptCount; ++i) changeDirectory(keptDirectories[i].path);
  setCurrentDrive(keptDrive);
}

}  // namespace

Error keepDirectories(std::uint8_t drive) {
  if (kept) return 0;
  const std::uint8_t current = currentDrive();
  if (const Error error = keep(current, keptDirectories[0]); error != 0) return error;
  if (drive != current) {
    if (const Error error = keep(drive, keptDirectories[1]); error != 0) return error;
    keptCount = 2;
  } else {
    keptCount = 1;
  }
  keptDrive = current;
  kept = true;
  return 0;
}

Error machineName(char* name, bool& named) {
  Registers r;
  r.ax = function(0x5E, 0x00);
  r.cx = 0;  // a DOS that doesn't know the call leaves CH 0: no name
  r.dx = offsetOf(name);
  if (call(r)) return r.ax;
  named = (r.cx >> 8) != 0;
  return 0;
}

std::uint16_t programSegment() {
  Registers r;
  r.ax = function(0x62);
  call(r);
  return r.bx;
}

Version version() {
  Registers r;
  r.ax = function(0x30);
  call(r);
  return Version{static_cast<std::uint8_t>(r.ax), static_cast<std::uint8_t>(r.ax >> 8)};
}

ExtendedError extendedError() {
  // 59h overwrites CL, DX, SI, DI, BP, DS and ES: those are saved around it.
  std::uint16_t ax = function(0x59);
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushl %%esi\n\t"
      "pushl %%edi\n\t"
      "pushl %%edx\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%edx\n\t"
      "popl %%edi\n\t"
      "popl %%esi\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "=c"(cx)
      :
      : "memory");
  return ExtendedError{ax, static_cast<std::uint8_t>(bx >> 8), static_cast<std::uint8_t>(bx),
                       static_cast<std::uint8_t>(cx >> 8)};
}

bool writeAll(Handle handle, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const auto chunk = static_cast<std::uint16_t>(size > 0xFFF0u ? 0xFFF0u : size);
    std::uint16_t put = 0;
    if (write(handle, bytes, chunk, put) != 0 || put == 0) return false;
    bytes += put;
    size -= put;
  }
  return true;
}

void exit(std::uint8_t status) {
  restoreDirectories();
  asm volatile("int $0x21" : : "a"(function(0x4C, status)));
  __builtin_unreachable();
}

}  // namespace dos

// Ctrl-C or Ctrl-Break (int 23h, through the start-up's handler, on the
// data segment and a stack of its own): the process ends with
// kExitInterrupted, its drive and directories put back first.
extern "C" [[noreturn]] void dos_interrupted() { dos::exit(dos::kExitInterrupted); }
