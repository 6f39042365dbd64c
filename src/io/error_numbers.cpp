// The tables from host error codes (errno, Win32) to the numbers the tool
// reports and exits with. The low numbers are the DOS error codes, 100 and
// up the run-time error numbers of a full disk and of device failures. The
// same failure gives the same number on every host.
#include <cerrno>

#include "io/io_error.h"

namespace b1tob2 {
namespace {

// A device error that doesn't say which way: a write fault when the call
// writes, a read fault when it reads.
IoError deviceFault(Direction direction) { return direction == Direction::kWrite ? kWriteFault : kReadFault; }

}  // namespace

// clang-format off
IoError ioErrorFromErrno(int hostError, Direction direction) {
  switch (hostError) {
    case ENOENT: return kFileNotFound;            //   2 file not found
    case ENOTDIR:                                 //   3 path not found
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:                                  //   4 too many open files
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:                                  //   5 access denied
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST: return kAccessDenied;
    case EBADF: return kInvalidHandle;            //   6 invalid handle
    case ENOMEM: return kNotEnoughMemory;         //   8 not enough memory
    case EXDEV: return kNotSameDevice;            //  17 not the same device
#ifdef EDQUOT
    case EDQUOT:
#endif
    case ENOSPC:                                  // 101 disk full, as a short write
    case EFBIG: return kShortWrite;
    case EROFS: return kWriteProtected;           // 150 write-protected
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
    case ENXIO:                                   // 152 drive not ready, also a share
    case ENODEV:                                  // or mount that no longer answers
#ifdef ENOTCONN
    case ENOTCONN:
#endif
#ifdef ESTALE
    case ESTALE:
#endif
#ifdef ETIMEDOUT
    case ETIMEDOUT:
#endif
#ifdef ECONNABORTED
    case ECONNABORTED:
#endif
#ifdef ECONNRESET
    case ECONNRESET:
#endif
#ifdef ECONNREFUSED
    case ECONNREFUSED:
#endif
#ifdef EHOSTDOWN
    case EHOSTDOWN:
#endif
#ifdef EHOSTUNREACH
    case EHOSTUNREACH:
#endif
#ifdef ENETDOWN
    case ENETDOWN:
#endif
#ifdef ENETUNREACH
    case ENETUNREACH:
#endif
#ifdef ENOLINK
    case ENOLINK:
#endif
#ifdef EREMOTEIO
    case EREMOTEIO:
#endif
      return kDriveNotReady;
    case ESPIPE: return kSeekError;               // 156 seek error
    case EIO:                                     // 160 write fault, 161 read fault
    case EPIPE: return deviceFault(direction);
    default: return kGeneralFailure;              // 162 general failure
  }
}
// clang-format on

namespace {

// Win32 keeps the DOS numbers below 19, and its codes 19 to 31 are the DOS
// device errors 0 to 12 in order, which the tool reports as 150 plus the
// device error. The numbers are Win32's own, so the table needs no Windows
// header and means the same in every build.
struct Win32Error {
  std::uint16_t code;
  IoError error;
};
// clang-format off
constexpr Win32Error kWin32Errors[] = {
    {2, kFileNotFound},       // ERROR_FILE_NOT_FOUND
    {3, kPathNotFound},       // ERROR_PATH_NOT_FOUND
    {123, kPathNotFound},     // ERROR_INVALID_NAME
    {206, kPathNotFound},     // ERROR_FILENAME_EXCED_RANGE
    {267, kPathNotFound},     // ERROR_DIRECTORY (a file where a folder should be)
    {1921, kPathNotFound},    // ERROR_CANT_RESOLVE_FILENAME (a loop of links)
    {4, kTooManyOpenFiles},   // ERROR_TOO_MANY_OPEN_FILES
    {5, kAccessDenied},       // ERROR_ACCESS_DENIED
    {32, kAccessDenied},      // ERROR_SHARING_VIOLATION
    {33, kAccessDenied},      // ERROR_LOCK_VIOLATION
    {80, kAccessDenied},      // ERROR_FILE_EXISTS
    {183, kAccessDenied},     // ERROR_ALREADY_EXISTS
    {303, kAccessDenied},     // ERROR_DELETE_PENDING
    {1224, kAccessDenied},    // ERROR_USER_MAPPED_FILE
    {1314, kAccessDenied},    // ERROR_PRIVILEGE_NOT_HELD
    {6, kInvalidHandle},      // ERROR_INVALID_HANDLE
    {8, kNotEnoughMemory},    // ERROR_NOT_ENOUGH_MEMORY
    {14, kNotEnoughMemory},   // ERROR_OUTOFMEMORY
    {17, kNotSameDevice},     // ERROR_NOT_SAME_DEVICE
    {39, kShortWrite},        // ERROR_HANDLE_DISK_FULL
    {112, kShortWrite},       // ERROR_DISK_FULL
    {223, kShortWrite},       // ERROR_FILE_TOO_LARGE
    {1295, kShortWrite},      // ERROR_DISK_QUOTA_EXCEEDED
    {51, kDriveNotReady},     // ERROR_REM_NOT_LIST: a share that no longer answers
    {53, kDriveNotReady},     // ERROR_BAD_NETPATH
    {55, kDriveNotReady},     // ERROR_DEV_NOT_EXIST
    {59, kDriveNotReady},     // ERROR_UNEXP_NET_ERR
    {64, kDriveNotReady},     // ERROR_NETNAME_DELETED
    {67, kDriveNotReady},     // ERROR_BAD_NET_NAME
    {121, kDriveNotReady},    // ERROR_SEM_TIMEOUT
    {1112, kDriveNotReady},   // ERROR_NO_MEDIA_IN_DRIVE
    {1231, kDriveNotReady},   // ERROR_NETWORK_UNREACHABLE
    {1236, kDriveNotReady},   // ERROR_CONNECTION_ABORTED
    {2250, kDriveNotReady},   // ERROR_NOT_CONNECTED
    {131, kSeekError},        // ERROR_NEGATIVE_SEEK
    {132, kSeekError},        // ERROR_SEEK_ON_DEVICE
};
// Device errors that don't say which way (deviceFault).
constexpr std::uint16_t kWin32DeviceFaults[] = {
    109,   // ERROR_BROKEN_PIPE
    232,   // ERROR_NO_DATA (the pipe is being closed)
    1117,  // ERROR_IO_DEVICE
};
// clang-format on

}  // namespace

IoError ioErrorFromWin32(std::uint32_t hostError, Direction direction) {
  for (const Win32Error& known : kWin32Errors) {
    if (known.code == hostError) return known.error;
  }
  for (const std::uint16_t code : kWin32DeviceFaults) {
    if (code == hostError) return deviceFault(direction);
  }
  // ERROR_WRITE_PROTECT (19) to ERROR_GEN_FAILURE (31): 150 to 162.
  if (hostError >= 19 && hostError <= 31) return deviceError(hostError - 19);
  return kGeneralFailure;
}

// The tool's numbers are DOS's own up to 18; above, DOS and Win32 share
// their codes (the device errors 19 to 31, sharing and lock violations,
// file exists, disk full), so the Win32 table goes on from there.
IoError ioErrorFromDos(std::uint16_t hostError, Direction direction) {
  if (hostError >= 1 && hostError <= 18) return static_cast<IoError>(hostError);
  return ioErrorFromWin32(hostError, direction);
}

namespace {

// The message of each error the tool names; every other one is a general
// failure.
constexpr struct {
  IoError error;
  const char* message;
} kMessages[] = {
    {kOk, "No error"},
    {kRefused, "Refused"},
    {kFileNotFound, "File not found"},
    {kPathNotFound, "Path not found"},
    {kTooManyOpenFiles, "Too many open files"},
    {kAccessDenied, "Access denied"},
    {kInvalidHandle, "Invalid file handle"},
    {kNotEnoughMemory, "Not enough memory"},
    {kInvalidDrive, "Invalid drive"},
    {kNotSameDevice, "Not the same device"},
    {kDataFileChanged, "Changed by another program since the run opened it"},
    {kShortWrite, "Disk full"},
    {kFileNotOpen, "File not open"},
    {kWriteProtected, "Disk write-protected"},
    {kDriveNotReady, "Drive not ready"},
    {kSeekError, "Seek error"},
    {kWriteFault, "Write fault"},
    {kReadFault, "Read fault"},
};

}  // namespace

const char* errorMessage(IoError error) {
  for (const auto& known : kMessages) {
    if (known.error == error) return known.message;
  }
  return "General failure";
}

}  // namespace b1tob2
