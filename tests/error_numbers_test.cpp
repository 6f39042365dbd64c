// The error-number table: the host's errno, Win32 and DOS codes of a
// failure as the tool's own numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "io/io_error.h"

namespace b1tob2 {
namespace {

TEST(ErrorNumbers, HostErrorsMapToTheToolsNumbers) {
  const struct {
    int host;
    Direction direction;
    unsigned expected;
  } cases[] = {
      {ENOENT, Direction::kRead, 2},    {ENOTDIR, Direction::kRead, 3},     {EMFILE, Direction::kRead, 4},
      {ENFILE, Direction::kWrite, 4},   {EACCES, Direction::kRead, 5},      {EPERM, Direction::kWrite, 5},
      {ENOSPC, Direction::kWrite, 101},
#ifdef EDQUOT
      {EDQUOT, Direction::kWrite, 101},
#endif
      {EFBIG, Direction::kWrite, 101},  {EROFS, Direction::kWrite, 150},    {EIO, Direction::kWrite, 160},
      {EIO, Direction::kRead, 161},     {EOVERFLOW, Direction::kRead, 162},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorNumber(ioErrorFromErrno(c.host, c.direction)), c.expected) << "errno " << c.host;
  }
}

// The Win32 codes of the failures above give the same numbers; the DOS
// device errors (Win32 19 to 31) give 150 and up in order.
TEST(ErrorNumbers, Win32ErrorsMapToTheSameNumbersAsTheirErrno) {
  const struct {
    std::uint32_t win32;
    int host;  // the errno of the same failure, or 0
    Direction direction;
    unsigned expected;
  } cases[] = {
      {2, ENOENT, Direction::kRead, 2},         {3, ENOTDIR, Direction::kRead, 3},
      {206, ENAMETOOLONG, Direction::kRead, 3}, {4, EMFILE, Direction::kRead, 4},
      {5, EACCES, Direction::kWrite, 5},        {32, EBUSY, Direction::kRead, 5},
      {183, EEXIST, Direction::kWrite, 5},      {6, EBADF, Direction::kWrite, 6},
      {8, ENOMEM, Direction::kRead, 8},         {17, EXDEV, Direction::kWrite, 17},
      {39, ENOSPC, Direction::kWrite, 101},     {112, ENOSPC, Direction::kWrite, 101},
      {223, EFBIG, Direction::kWrite, 101},     {19, EROFS, Direction::kWrite, 150},
      {21, ENXIO, Direction::kRead, 152},       {132, ESPIPE, Direction::kRead, 156},
      {1117, EIO, Direction::kWrite, 160},      {1117, EIO, Direction::kRead, 161},
      {109, EPIPE, Direction::kWrite, 160},     {232, EPIPE, Direction::kWrite, 160},
      {25, 0, Direction::kRead, 156},           {23, 0, Direction::kRead, 154},
      {29, 0, Direction::kRead, 160},           {30, 0, Direction::kWrite, 161},
      {31, 0, Direction::kWrite, 162},          {18, 0, Direction::kRead, 162},
      {1392, 0, Direction::kRead, 162},         {87, EOVERFLOW, Direction::kRead, 162},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorNumber(ioErrorFromWin32(c.win32, c.direction)), c.expected) << "Win32 error " << c.win32;
    if (c.host != 0) {
      EXPECT_EQ(errorNumber(ioErrorFromErrno(c.host, c.direction)), c.expected) << "errno " << c.host;
    }
  }
}

// DOS codes up to 18 are the tool's own numbers; above, the codes DOS
// shares with Win32 give what they give there: the device errors of a
// critical error 150 and up, sharing, lock and exists 5, the rest 162.
TEST(ErrorNumbers, DosErrorsAreTheToolsNumbersUpTo18AndMapAsWin32Above) {
  const struct {
    std::uint16_t dos;
    Direction direction;
    unsigned expected;
  } cases[] = {
      {2, Direction::kRead, 2},       {3, Direction::kRead, 3},     {4, Direction::kRead, 4},
      {5, Direction::kWrite, 5},      {6, Direction::kWrite, 6},    {8, Direction::kRead, 8},
      {15, Direction::kRead, 15},     {16, Direction::kWrite, 16},  {17, Direction::kWrite, 17},
      {18, Direction::kRead, 18},     {19, Direction::kWrite, 150}, {21, Direction::kRead, 152},
      {25, Direction::kRead, 156},    {29, Direction::kWrite, 160}, {30, Direction::kRead, 161},
      {31, Direction::kWrite, 162},   {32, Direction::kRead, 5},    {33, Direction::kWrite, 5},
      {39, Direction::kWrite, 101},   {80, Direction::kWrite, 5},   {83, Direction::kRead, 162},
      {0x100, Direction::kRead, 162},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorNumber(ioErrorFromDos(c.dos, c.direction)), c.expected) << "DOS error " << c.dos;
  }
}

}  // namespace
}  // namespace b1tob2
