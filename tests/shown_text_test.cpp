// What the tool shows of a text that came from outside: control characters
// and broken UTF-8 escaped, everything else as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "run/console.h"

namespace b1tob2 {
namespace {

struct ShownCase {
  const char* what;
  std::string text;
  bool utf8;
  std::string shown;
};

TEST(ShownText, EscapesWhatATerminalWouldTakeForACommand) {
  const ShownCase cases[] = {
      {"plain text", "ZAVBBS.DAT: 849 bytes", true, "ZAVBBS.DAT: 849 bytes"},
      {"a backslash of a DOS path", "C:\\DATA", false, "C:\\DATA"},
      {"a window title, a cleared screen, colours", "\033]0;pwned\007\033[2J\033[31mFAKE", true,
       "\\033]0;pwned\\007\\033[2J\\033[31mFAKE"},
      {"line ends and a tab", "a\r\nb\tc", true, "a\\015\\012b\\011c"},
      {"a NUL and DEL", std::string("x\0y\177", 4), true, "x\\000y\\177"},
      {"UTF-8 letters and the marker", "Ω \xE2\x96\xA0 \xF0\x9F\x98\x80", true, "Ω \xE2\x96\xA0 \xF0\x9F\x98\x80"},
      {"C1 control CSI, as UTF-8",
       "\xC2\x9B"
       "2J",
       true, "\\302\\2332J"},
      {"the first character past C1", "\xC2\xA0", true, "\xC2\xA0"},
      {"a lone byte of the upper half", "caf\xE9", true, "caf\\351"},
      {"a sequence cut short at the end", "\xE2\x96", true, "\\342\\226"},
      {"a lead byte before a plain character",
       "\xE2"
       "A",
       true, "\\342A"},
      {"an overlong slash", "\xC0\xAF", true, "\\300\\257"},
      {"an overlong three-byte form", "\xE0\x80\xAF", true, "\\340\\200\\257"},
      {"a surrogate", "\xED\xA0\x80", true, "\\355\\240\\200"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", true, "\\364\\220\\200\\200"},
      {"code page 437: its upper half is characters", "\xFE caf\x82 \x9B", false, "\xFE caf\x82 \x9B"},
      {"code page 437: ESC and DEL still escaped", "\033[2J\177", false, "\\033[2J\\177"},
  };
  for (const ShownCase& c : cases) EXPECT_EQ(shownText(c.text, c.utf8), c.shown) << c.what;
}

// The numbers of the tool's texts (lengths, record counts, identities in a
// commit record, process numbers) at the edges of their digits.
TEST(Decimal, WritesEveryNumberInItsShortestDigits) {
  const struct {
    std::uint64_t value;
    const char* digits;
  } cases[] = {{0, "0"},
               {7, "7"},
               {10, "10"},
               {4294967295u, "4294967295"},
               {4294967296u, "4294967296"},
               {UINT64_MAX, "18446744073709551615"}};
  for (const auto& c : cases) EXPECT_EQ(decimal(c.value), c.digits) << c.digits;
}

}  // namespace
}  // namespace b1tob2
