// The one table from host error codes (errno) to the numbers the tool
// reports and exits with. The low numbers are the DOS error codes, 100 and
// up the run-time error numbers of a full disk and of device failures.
#include <cerrno>

#include "io/io_error.h"

namespace b1tob2 {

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
    case ENOMEM: return 8;                        //   8 not enough memory
    case EXDEV: return 17;                        //  17 not the same device
    case ENOSPC:                                  // 101 disk full, as a short write
    case EDQUOT:
    case EFBIG: return kShortWrite;
    case EROFS: return kWriteProtected;           // 150 write-protected
    case ENXIO:                                   // 152 drive not ready
    case ENODEV:
    case ENOMEDIUM: return 152;
    case ESPIPE: return 156;                      // 156 seek error
    case EIO:                                     // 160 write fault, 161 read fault
    case EPIPE:
      return direction == Direction::kWrite ? kWriteFault : kReadFault;
    default: return kGeneralFailure;              // 162 general failure
  }
}

}  // namespace b1tob2
