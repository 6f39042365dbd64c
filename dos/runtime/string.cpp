// The memory and string functions the compiler and the C++ headers call.
// The copies and fills are single string instructions, so the compiler
// can't turn them back into calls to themselves. Pointers are offsets in
// the data segment (DS = ES); ESI, EDI and ECX are used whole.
#include <cstddef>

extern "C" {

// Copies `n` bytes from `source` to `target`; the ranges must not overlap.
void* memcpy(void* target, const void* source, std::size_t n) {
  void* d = target;
  asm volatile("addr32 rep movsb" : "+D"(d), "+S"(source), "+c"(n) : : "memory");
  return target;
}

// Copies `n` bytes from `source` to `target`; the ranges may overlap.
void* memmove(void* target, const void* source, std::size_t n) {
  if (target <= source || n == 0) return memcpy(target, source, n);
  // Backwards, from the last byte, when the target lies above the source.
  void* d = static_cast<char*>(target) + n - 1;
  const void* s = static_cast<const char*>(source) + n - 1;
  asm volatile("std\n\taddr32 rep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return target;
}

// Sets `n` bytes at `target` to the byte `value`.
void* memset(void* target, int value, std::size_t n) {
  void* d = target;
  asm volatile("addr32 rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return target;
}

// Compares `n` bytes as unsigned chars: <0, 0 or >0.
int memcmp(const void* left, const void* right, std::size_t n) {
  const auto* l = static_cast<const unsigned char*>(left);
  const auto* r = static_cast<const unsigned char*>(right);
  for (; n > 0; --n, ++l, ++r) {
    if (*l != *r) return *l - *r;
  }
  return 0;
}

// The first of `n` bytes at `text` equal to the byte `value`, or null.
void* memchr(const void* text, int value, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(text);
  for (; n > 0; --n, ++p) {
    if (*p == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p);
  }
  return nullptr;
}

// The number of bytes before the first NUL of `text`.
std::size_t strlen(const char* text) {
  const char* end = text;
  std::size_t n = ~std::size_t{0};
  asm volatile("addr32 repne scasb" : "+D"(end), "+c"(n) : "a"(0) : "memory");
  return static_cast<std::size_t>(end - text) - 1;
}

}  // extern "C"
