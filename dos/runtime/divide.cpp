// The 64-bit division helpers the compiler calls for 64-bit / and %.
// Division by zero traps (int 0) like the hardware division does.
#include <cstdint>

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// EDX:EAX / divisor, for a high half below the divisor: one DIV.
u32 divide64by32(u32 high, u32 low, u32 divisor, u32& remainder) {
  u32 quotient = 0;
  asm("divl %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(divisor));
  return quotient;
}

// Unsigned 64-bit quotient and remainder, without a 64-bit division.
u64 divide(u64 n, u64 d, u64& remainder) {
  const auto dHigh = static_cast<u32>(d >> 32);
  if (dHigh == 0) {
    // Two DIVs: the high half, then the remainder with the low half.
    const auto dLow = static_cast<u32>(d);
    u32 r = 0;
    const u32 qHigh = divide64by32(0, static_cast<u32>(n >> 32), dLow, r);
    const u32 qLow = divide64by32(r, static_cast<u32>(n), dLow, r);
    remainder = r;
    return u64{qHigh} << 32 | qLow;
  }
  // A divisor of 2^32 or more gives a quotient below 2^32: shift and
  // subtract, one bit at a time.
  u64 r = 0;
  u32 q = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = r << 1 | (n >> bit & 1);  // r < 2^(64 - bit) before the shift: no overflow
    if (r >= d) {
      r -= d;
      if (bit < 32) q |= u32{1} << bit;
    }
  }
  remainder = r;
  return q;
}

u64 magnitude(std::int64_t v) { return v < 0 ? ~static_cast<u64>(v) + 1 : static_cast<u64>(v); }

std::int64_t withSign(u64 v, bool negative) { return static_cast<std::int64_t>(negative ? ~v + 1 : v); }

}  // namespace

extern "C" {

// n / d, unsigned.
u64 __udivdi3(u64 n, u64 d) {
  u64 r = 0;
  return divide(n, d, r);
}

// n % d, unsigned.
u64 __umoddi3(u64 n, u64 d) {
  u64 r = 0;
  divide(n, d, r);
  return r;
}

// n / d, unsigned, and n % d in *remainder when it isn't null.
u64 __udivmoddi4(u64 n, u64 d, u64* remainder) {
  u64 r = 0;
  const u64 q = divide(n, d, r);
  if (remainder != nullptr) *remainder = r;
  return q;
}

// n / d, rounded towards zero.
std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
  u64 r = 0;
  return withSign(divide(magnitude(n), magnitude(d), r), (n < 0) != (d < 0));
}

// n % d, with the sign of n.
std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
  u64 r = 0;
  divide(magnitude(n), magnitude(d), r);
  return withSign(r, n < 0);
}

}  // extern "C"
