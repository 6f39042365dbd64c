#pragma once

#include <cstdint>

namespace b1tob2 {

// The result of every file and console operation: kOk, or the failure
// with the number the tool reports and exits with. A type of its own, so
// that a result can't be dropped unseen or mixed up with a count. Host
// error codes are turned into these numbers in one place
// (error_numbers.cpp): the low numbers are the DOS error codes, 100 and up
// the run-time error numbers of the tool's own and of device failures.
// clang-format off
enum class [[nodiscard]] IoError : std::uint16_t {
  kOk = 0,
  kRefused = 1,             // the tool refuses the request (--backup over a kept original)
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kInvalidDrive = 15,
  kNotSameDevice = 17,
  kShortRead = 100,         // fewer bytes than one record
  kDataFileChanged = 100,   // something else wrote the data file meanwhile
  kShortWrite = 101,        // fewer bytes stored: a full disk
  kFileNotOpen = 103,       // the RecordFile is closed
  kWriteProtected = 150,    // device errors: 150 plus the device's code
  kDriveNotReady = 152,
  kSeekError = 156,
  kWriteFault = 160,
  kReadFault = 161,
  kGeneralFailure = 162,
};
// clang-format on
using enum IoError;

// The number `error` stands for.
constexpr unsigned errorNumber(IoError error) { return static_cast<unsigned>(error); }

// The device error `code` (0 write-protected to 12 general failure).
constexpr IoError deviceError(unsigned code) { return static_cast<IoError>(150 + code); }

// Which way an operation moves data: a device error (EIO) that doesn't say
// which way is a write fault (160) when the call writes, a read fault (161)
// when it reads.
enum class Direction : std::uint8_t { kRead, kWrite };

// Maps a host error code (errno) to the IoError the tool reports.
IoError ioErrorFromErrno(int hostError, Direction direction);
// Maps a Win32 error code (GetLastError) to the IoError the tool reports:
// the same number as the errno of the same failure.
IoError ioErrorFromWin32(std::uint32_t hostError, Direction direction);
// Maps a DOS error code (int 21h, or the device error that the extended
// error gives after a critical error) to the IoError the tool reports.
IoError ioErrorFromDos(std::uint16_t hostError, Direction direction);

// The tool's own words for `error` ("Access denied", "Disk full"): what a
// report says where no host call gave the failure, or the host has no text.
const char* errorMessage(IoError error);

}  // namespace b1tob2
