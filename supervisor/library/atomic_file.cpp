// Whole-file rewrites of the supervisor's files (station file, index, text stores, file-group
// carts): through the runtime's FileReplace, so that a reader or a power cut finds the old file
// or the new one, and a link planted beside the target is never followed.
#include "supervisor/library/cart_text.h"
#include "yaro/file.h"

int FileWriteAtomic(const char* directory, const char* name, std::string_view content) {
  return FileReplace(directory, name, content.data(), static_cast<long>(content.size()));
}
