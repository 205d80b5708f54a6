// The file API's error codes from system errors, and file stamps.
#include <cerrno>

#include "files/files_internal.h"
#include "yaro/file.h"

namespace yaro {

FileStamp StampOf(os::Time time) {
  const os::LocalTime t = os::ToLocal(time);
  static constexpr int kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // The year is counted from 1980 on top of the calendar year, as the runtime always has;
  // stamps are only compared with stamps, so the offset does no harm.
  const int y = t.year + 1980;
  int day = y * 365 + (y + 3) / 4 + kMonthStart[(t.month - 1) % 12] + t.day - 1;
  if (y % 4 == 0 && t.month >= 3) ++day;
  return {day, ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond};
}

}  // namespace yaro

int FileErrorOS2Convert(int system_error) {
  switch (system_error) {
    case 0: return 0;
    case ENOENT: return kFileErrNotFound;
    case ENOTDIR: return kFileErrPathNotFound;
    case ENODEV: return kFileErrInvalidDrive;
    case ENOMEDIUM: return kFileErrNotReady;
    case ESPIPE: return kFileErrSeek;
    case ENOSPC:
    case EDQUOT: return kFileErrDiskFull;
    case EEXIST: return kFileErrExists;
    default: return kFileErrSystemBase - system_error;
  }
}

int FileErrorClear(void* handle) { return handle ? kFileErrFailed : kFileErrNullHandle; }
