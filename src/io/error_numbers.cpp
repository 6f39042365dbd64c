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

// Win32 keeps the DOS numbers below 19, and its codes 19 to 31 are the DOS
// device errors 0 to 12 in order, which the tool reports as 150 plus the
// device error. The numbers are Win32's own, so the table needs no Windows
// header and means the same in every build.
// clang-format off
IoError ioErrorFromWin32(std::uint32_t hostError, Direction direction) {
  switch (hostError) {
    case 2: return kFileNotFound;     // ERROR_FILE_NOT_FOUND
    case 3:                           // ERROR_PATH_NOT_FOUND
    case 123:                         // ERROR_INVALID_NAME
    case 206:                         // ERROR_FILENAME_EXCED_RANGE
    case 267:                         // ERROR_DIRECTORY (a file where a folder should be)
    case 1921: return kPathNotFound;  // ERROR_CANT_RESOLVE_FILENAME (a loop of links)
    case 4: return kTooManyOpenFiles; // ERROR_TOO_MANY_OPEN_FILES
    case 5:                           // ERROR_ACCESS_DENIED
    case 32:                          // ERROR_SHARING_VIOLATION
    case 33:                          // ERROR_LOCK_VIOLATION
    case 80:                          // ERROR_FILE_EXISTS
    case 183:                         // ERROR_ALREADY_EXISTS
    case 303:                         // ERROR_DELETE_PENDING
    case 1224:                        // ERROR_USER_MAPPED_FILE
    case 1314: return kAccessDenied;  // ERROR_PRIVILEGE_NOT_HELD
    case 6: return kInvalidHandle;    // ERROR_INVALID_HANDLE
    case 8:                           // ERROR_NOT_ENOUGH_MEMORY
    case 14: return kNotEnoughMemory;  // ERROR_OUTOFMEMORY
    case 17: return kNotSameDevice;   // ERROR_NOT_SAME_DEVICE
    case 39:                          // ERROR_HANDLE_DISK_FULL
    case 112:                         // ERROR_DISK_FULL
    case 223:                         // ERROR_FILE_TOO_LARGE
    case 1295: return kShortWrite;    // ERROR_DISK_QUOTA_EXCEEDED
    case 51:                          // ERROR_REM_NOT_LIST: a share that no longer answers
    case 53:                          // ERROR_BAD_NETPATH
    case 55:                          // ERROR_DEV_NOT_EXIST
    case 59:                          // ERROR_UNEXP_NET_ERR
    case 64:                          // ERROR_NETNAME_DELETED
    case 67:                          // ERROR_BAD_NET_NAME
    case 121:                         // ERROR_SEM_TIMEOUT
    case 1112:                        // ERROR_NO_MEDIA_IN_DRIVE
    case 1231:                        // ERROR_NETWORK_UNREACHABLE
    case 1236:                        // ERROR_CONNECTION_ABORTED
    case 2250: return kDriveNotReady; // ERROR_NOT_CONNECTED
    case 131:                         // ERROR_NEGATIVE_SEEK
    case 132: return kSeekError;      // ERROR_SEEK_ON_DEVICE
    case 109:                         // ERROR_BROKEN_PIPE
    case 232:                         // ERROR_NO_DATA (the pipe is being closed)
    case 1117: return deviceFault(direction);  // ERROR_IO_DEVICE
    default:
      // ERROR_WRITE_PROTECT (19) to ERROR_GEN_FAILURE (31): 150 to 162.
      if (hostError >= 19 && hostError <= 31) return deviceError(hostError - 19);
      return kGeneralFailure;
  }
}
// clang-format on

// The tool's numbers are DOS's own up to 18; above, DOS and Win32 share
// their codes (the device errors 19 to 31, sharing and lock violations,
// file exists, disk full), so the Win32 table goes on from there.
IoError ioErrorFromDos(std::uint16_t hostError, Direction direction) {
  if (hostError >= 1 && hostError <= 18) return static_cast<IoError>(hostError);
  return ioErrorFromWin32(hostError, direction);
}

const char* errorMessage(IoError error) {
  switch (error) {
    case kOk: return "No error";
    case kRefused: return "Refused";
    case kFileNotFound: return "File not found";
    case kPathNotFound: return "Path not found";
    case kTooManyOpenFiles: return "Too many open files";
    case kAccessDenied: return "Access denied";
    case kInvalidHandle: return "Invalid file handle";
    case kNotEnoughMemory: return "Not enough memory";
    case kInvalidDrive: return "Invalid drive";
    case kNotSameDevice: return "Not the same device";
    case kDataFileChanged: return "Changed by another program since the run opened it";
    case kShortWrite: return "Disk full";
    case kFileNotOpen: return "File not open";
    case kWriteProtected: return "Disk write-protected";
    case kDriveNotReady: return "Drive not ready";
    case kSeekError: return "Seek error";
    case kWriteFault: return "Write fault";
    case kReadFault: return "Read fault";
    default: return "General failure";
  }
}

}  // namespace b1tob2
