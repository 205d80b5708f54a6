// SHIFT_CFG:<name>: reading it into the table, replacing it whole from the table, and noticing
// when another program rewrote it.
#include <cstring>
#include <string>
#include <string_view>

#include "supervisor/shift/shift.h"
#include "yaro/memory.h"
#include "yaro/window.h"

namespace {

void TakeName(ShiftConfig* config, const char* name) {
  if (!name || !*name) return;
  std::strncpy(config->file_name, name, kShiftFileNameMax);
  config->file_name[kShiftFileNameMax] = '\0';
}

// The stamp and size of the current file; false when it is not there.
bool FileFacts(const ShiftConfig* config, FileStamp* stamp, int64_t* size) {
  _FILELOCK* lock = FileLock(kShiftDirectory, config->file_name);
  if (!lock) return false;
  *stamp = lock->file.last_write;
  *size = static_cast<int64_t>((uint64_t{lock->file.size_high} << 32) | lock->file.size_low);
  FileUnLock(lock);
  return true;
}

void RememberStamp(ShiftConfig* config) {
  config->stamp_known = FileFacts(config, &config->stamp, &config->size);
}

// Replaces the file whole (the old file or the new one, never a part; see FileReplace).
// The runtime takes only a plain file name inside SHIFT_CFG:.
bool ReplaceFile(const char* name, const std::string& text) {
  return FileReplace(kShiftDirectory, name, text.data(), static_cast<long>(text.size())) == 0;
}

}  // namespace

int ShiftFileRead(ShiftConfig* config, const char* name) {
  TakeName(config, name);
  ShiftTableClear(config->slots);
  RememberStamp(config);
  AscReader reader;
  if (!AscOpenFile(&reader, kShiftDirectory, config->file_name)) return 0;
  ShiftSlotsRead(config->slots, &reader);
  return 1;
}

int ShiftFileWrite(ShiftConfig* config, const char* name) {
  TakeName(config, name);
  if (!ReplaceFile(config->file_name, ShiftSlotsText(config->slots))) {
    WindowBeep(1100, 330);
    return 0;
  }
  RememberStamp(config);
  return 1;
}

const char* ShiftFileName(const ShiftConfig* config) { return config->file_name; }

bool ShiftFileCheck(ShiftConfig* config) {
  FileStamp stamp{};
  int64_t size = 0;
  if (!FileFacts(config, &stamp, &size)) return false;
  if (config->stamp_known && stamp.day == config->stamp.day && stamp.milliseconds == config->stamp.milliseconds &&
      size == config->size)
    return false;
  ShiftFileRead(config, nullptr);
  return true;
}
