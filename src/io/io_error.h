#pragma once

#include <cstdint>

namespace b1tob2 {

// The result of every file and console operation: 0 is success, anything
// else names the failure with the number the tool reports and exits with.
// Host error codes are turned into these numbers in one place
// (error_numbers.cpp); the numbers of the tool's own are below.
using IoError = std::uint16_t;

inline constexpr IoError kOk = 0;
inline constexpr IoError kFileNotFound = 2;
inline constexpr IoError kPathNotFound = 3;
inline constexpr IoError kTooManyOpenFiles = 4;
inline constexpr IoError kAccessDenied = 5;
inline constexpr IoError kInvalidHandle = 6;
inline constexpr IoError kShortRead = 100;    // fewer bytes than one record
// The data file changed while it was converted: something else writes it.
inline constexpr IoError kDataFileChanged = 100;
inline constexpr IoError kShortWrite = 101;   // fewer bytes stored: a full disk
inline constexpr IoError kFileNotOpen = 103;  // the RecordFile is closed
inline constexpr IoError kWriteProtected = 150;
inline constexpr IoError kWriteFault = 160;
inline constexpr IoError kReadFault = 161;
inline constexpr IoError kGeneralFailure = 162;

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

}  // namespace b1tob2
