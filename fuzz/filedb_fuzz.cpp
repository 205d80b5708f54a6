// Opens arbitrary bytes as a FileDB file and reads the first fields of a few records in every
// type and several lengths, each into a buffer of exactly the requested size, then writes a
// record back and closes. Nothing may crash, hang or touch memory outside those buffers.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "yaro_nt.h"

namespace {

// Made once, kept until exit (never destroyed, so the removal at exit can still read it).
const std::string& Directory() {
  static const std::string* directory = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* made = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/yaro-fuzz-XXXXXX");
    if (!mkdtemp(made->data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(Directory()); });
    return made;
  }();
  return *directory;
}

// The same file as a YARO path: C: is the system's root.
std::string YaroDirectory() { return "C::" + Directory().substr(1) + "/"; }

constexpr int32_t kTypes[] = {FILEDB_RAW, FILEDB_TEXT, FILEDB_INT8, FILEDB_INT16, FILEDB_INT32, FILEDB_FLOAT};
constexpr int32_t kLengths[] = {0, 1, 2, 4, 7, 12, 64, 1024};

constexpr int kFieldsInDepth = 8;

void ReadEverything(_FILEDB* db, int32_t record) {
  for (int index = 0; index < db->field_count && index < kFieldsInDepth; ++index) {
    FileDBField field{};
    FileDBFieldFind(db, &field, db->fields[index].name);
    for (int32_t type : kTypes) {
      for (int32_t length : kLengths) {
        std::vector<uint8_t> destination(static_cast<size_t>(length));
        FileDBRequest request{};
        request.index = index;
        request.type = type;
        request.length = length;
        request.address = destination.empty() ? nullptr : destination.data();
        FileDBReadRecord(db, record, nullptr, &request, 1);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Directory() + "/input.db";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);

  const std::string directory = YaroDirectory();
  _FILEDB* db = FileDBOpen(OWNER_NONE, directory.c_str(), "input.db", FILEF_READ | FILEF_WRITE);
  if (!db) return 0;
  const int64_t count = db->record_count;
  for (int64_t record : {int64_t{0}, int64_t{1}, count - 1, count, count + 1, int64_t{INT32_MAX}}) {
    if (record >= 0 && record <= INT32_MAX) ReadEverything(db, static_cast<int32_t>(record));
  }
  // Writing record 0 back converts every field into its stored type from a text.
  for (int index = 0; index < db->field_count; ++index) {
    char text[16] = "-12.5e1";
    FileDBRequest request{};
    request.index = index;
    request.type = FILEDB_TEXT;
    request.length = sizeof text;
    request.address = text;
    FileDBWriteRecord(db, 0, nullptr, &request, 1);
  }
  FileDBQueryHeader(db);
  FileDBClose(db);
  return 0;
}
