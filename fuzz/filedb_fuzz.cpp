// Opens arbitrary bytes as a FileDB file and reads the first fields of a few records in every
// type and several lengths, each into a buffer of exactly the requested size, and a few records
// at once, which must read as the records read one by one (else the target aborts), then writes a
// record back (inside a transaction for inputs of odd length, read back before the commit) and
// closes. Inputs that begin with the journal's magic "YJNL" are instead the journal left beside
// a small sound FileDB, replayed when it is opened. Nothing may crash, hang or touch memory
// outside those buffers.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "yaro_nt.h"

namespace {

// Made once, removed at exit.
const std::string& Directory() {
  static const testsupport::TempDir temp("yaro-fuzz");
  static const std::string directory = temp.path().string();
  return directory;
}

// The same file as a YARO path: C: is the system's root.
std::string YaroDirectory() { return testsupport::YaroPath(Directory()) + "/"; }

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

// Records from `first` on read at once and one by one, every field as stored and then every
// field as text: the same bytes up to the same record.
void ReadTogether(_FILEDB* db, int32_t first) {
  constexpr int32_t kCount = 4;
  const int fields = std::min(db->field_count, kFieldsInDepth);
  for (const bool as_text : {false, true}) {
    std::vector<FileDBRequest> requests(static_cast<size_t>(fields));
    int32_t width = 0;
    for (int i = 0; i < fields; ++i) {
      requests[i].index = i;
      requests[i].type = as_text ? FILEDB_TEXT : db->fields[i].type;
      requests[i].length = as_text ? 24 : std::clamp(db->fields[i].length, 0, 1024);
      requests[i].offset = width;
      width += requests[i].length;
    }
    std::vector<uint8_t> together(static_cast<size_t>(width) * kCount + 1), single(static_cast<size_t>(width) + 1);
    const int32_t count_before = db->record_count;
    const int read = FileDBReadRecords(db, first, kCount, together.data(), width, requests.data(), fields);
    const int32_t count_after = db->record_count;
    db->record_count = count_before;
    int32_t expected = kCount;
    for (int32_t n = 0; n < kCount && int64_t{first} + n <= INT32_MAX; ++n) {
      std::fill(single.begin(), single.end(), 0);
      if (FileDBReadRecord(db, first + n, single.data(), requests.data(), fields) < 0) {
        expected = n;
        break;
      }
      if (std::memcmp(single.data(), together.data() + static_cast<size_t>(n) * width, static_cast<size_t>(width)))
        std::abort();
    }
    if (int64_t{first} + kCount - 1 > INT32_MAX) expected = std::min<int32_t>(expected, INT32_MAX - first + 1);
    if (read != expected || db->record_count != count_after) std::abort();
  }
}

void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

// A FileDB of three records of two fields, as the supervisor's files are laid out.
const std::vector<uint8_t>& SoundFile() {
  static const std::vector<uint8_t>* bytes = [] {
    const std::string path = Directory() + "/sound.db";
    _FILEDB* db = FileDBOpen(OWNER_NONE, YaroDirectory().c_str(), "sound.db", FILEF_READ | FILEF_WRITE | FILEF_OPEN_ALWAYS);
    if (!db) std::abort();
    FileDBField fields[2] = {};
    std::snprintf(fields[0].name, sizeof fields[0].name, "DB_INDEX");
    fields[0].type = FILEDB_INT32;
    fields[0].length = 4;
    fields[0].stride = 36;
    std::snprintf(fields[1].name, sizeof fields[1].name, "DB_USER_ID");
    fields[1].type = FILEDB_TEXT;
    fields[1].length = 32;
    fields[1].offset = 4;
    fields[1].stride = 36;
    for (FileDBField& field : fields) FileDBFieldCreate(db, &field);
    for (int32_t record = 0; record < 3; ++record) {
      char id[32] = "CART";
      FileDBRequest requests[2] = {};
      requests[0].index = 0;
      requests[0].type = FILEDB_INT32;
      requests[0].length = 4;
      requests[0].address = &record;
      requests[1].index = 1;
      requests[1].type = FILEDB_TEXT;
      requests[1].length = 32;
      requests[1].address = id;
      FileDBWriteRecord(db, record, nullptr, requests, 2);
    }
    FileDBClose(db);
    std::ifstream in(path, std::ios::binary);
    return new std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return *bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Directory() + "/input.db";
  const bool journal = size >= 4 && std::memcmp(data, "YJNL", 4) == 0;
  if (journal) {
    WriteWhole(path, SoundFile().data(), SoundFile().size());
    WriteWhole(path + ".journal", data, size);
  } else {
    std::remove((path + ".journal").c_str());
    WriteWhole(path, data, size);
  }

  const std::string directory = YaroDirectory();
  _FILEDB* db = FileDBOpen(OWNER_NONE, directory.c_str(), "input.db", FILEF_READ | FILEF_WRITE);
  if (!db) return 0;
  const int64_t count = db->record_count;
  for (int64_t record : {int64_t{0}, int64_t{1}, count - 1, count, count + 1, int64_t{INT32_MAX}}) {
    if (record >= 0 && record <= INT32_MAX) {
      ReadEverything(db, static_cast<int32_t>(record));
      ReadTogether(db, static_cast<int32_t>(record));
    }
  }
  // Writing record 0 back converts every field into its stored type from a text.
  const bool transaction = size % 2 == 1 && FileDBTransactionBegin(db) == 0;
  for (int index = 0; index < db->field_count; ++index) {
    char text[16] = "-12.5e1";
    FileDBRequest request{};
    request.index = index;
    request.type = FILEDB_TEXT;
    request.length = sizeof text;
    request.address = text;
    FileDBWriteRecord(db, 0, nullptr, &request, 1);
  }
  if (transaction) {
    ReadEverything(db, 0);
    FileDBTransactionCommit(db);
  }
  FileDBQueryHeader(db);
  FileDBClose(db);
  return 0;
}
