// FileDB files byte for byte, record counts, and the conversions between field types.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files_fixture.h"

namespace {

// Little-endian words and text, as a reader of the format builds them by hand.
void PutWord(std::string& bytes, size_t at, int32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, '\0');
  const auto word = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(word >> (8 * i));
}
int32_t Word(const std::string& bytes, size_t at) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= uint32_t{static_cast<uint8_t>(bytes.at(at + i))} << (8 * i);
  return static_cast<int32_t>(word);
}
std::string Text(const std::string& bytes, size_t at, size_t max) {
  return std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, max));
}

constexpr size_t kSlot0 = 28, kSlotSize = 320, kArea = 81948;

FileDBField Field(const char* name, int32_t type, int32_t length, int32_t offset, int32_t stride,
                  const char* file_name = "") {
  FileDBField field{};
  std::snprintf(field.name, sizeof field.name, "%s", name);
  field.type = type;
  field.length = length;
  field.offset = offset;
  field.stride = stride;
  std::snprintf(field.file_name, sizeof field.file_name, "%s", file_name);
  return field;
}

FileDBRequest Request(int32_t index, int32_t type, int32_t length, int32_t offset = 0, void* address = nullptr) {
  FileDBRequest request{};
  request.index = index;
  request.type = type;
  request.length = length;
  request.offset = offset;
  request.address = address;
  return request;
}

class FileDBTest : public FilesTest {
 protected:
  static constexpr uint32_t kCreate = FILEF_READ | FILEF_WRITE | FILEF_OPEN_ALWAYS | FILEF_SHARE_ALL;
  static constexpr uint32_t kExisting = FILEF_READ | FILEF_WRITE | FILEF_SHARE_ALL;

  // A new database of the supervisor's shape: an int "ID" (4), a text "TITLE" (12).
  _FILEDB* Create(const char* name) {
    _FILEDB* db = FileDBOpen(OWNER_TASK, "T::", name, kCreate);
    if (!db) return nullptr;
    FileDBField id = Field("ID", FILEDB_INT32, 4, 0, 16);
    FileDBField title = Field("TITLE", FILEDB_TEXT, 12, 4, 16);
    EXPECT_EQ(FileDBFieldCreate(db, &id), 0);
    EXPECT_EQ(FileDBFieldCreate(db, &title), 1);
    EXPECT_EQ(id.base, kFileDBRecordArea);
    return db;
  }
  int WriteCart(_FILEDB* db, int32_t record, int32_t id, const char* title) {
    char text[12] = {};
    std::snprintf(text, sizeof text, "%s", title);
    FileDBRequest requests[] = {Request(0, FILEDB_INT32, 4, 0, &id), Request(1, FILEDB_TEXT, 12, 0, text)};
    return FileDBWriteRecord(db, record, nullptr, requests, 2);
  }
};

TEST_F(FileDBTest, EmptyFileGetsHeaderSlotsAndEndMarker) {
  WriteFileText("new.db", "");
  _FILEDB* db = Create("new.db");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(FileDBClose(db), 0);
  const std::string bytes = ReadFileText("new.db");
  ASSERT_EQ(bytes.size(), 81960u);
  const int32_t header[] = {28, 1, 0, 1, 2, 81948, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Word(bytes, 4 * i), header[i]) << "header word " << i;
  // Slot 1: TITLE.
  const size_t s1 = kSlot0 + kSlotSize;
  EXPECT_EQ(Word(bytes, s1), 320);
  EXPECT_EQ(Word(bytes, s1 + 4), 2);
  EXPECT_EQ(Word(bytes, s1 + 8), 0);
  EXPECT_EQ(Text(bytes, s1 + 12, 32), "TITLE");
  const int32_t title[] = {FILEDB_TEXT, 12, 4, 81948, 16};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Word(bytes, s1 + 44 + 4 * i), title[i]) << "slot word " << i;
  EXPECT_EQ(Text(bytes, s1 + 64, 256), "");
  // Every slot beyond the fields is empty.
  for (size_t slot = 2; slot < 256; ++slot) {
    const size_t at = kSlot0 + slot * kSlotSize;
    ASSERT_EQ(Word(bytes, at), 320);
    ASSERT_EQ(Word(bytes, at + 4), 2);
    ASSERT_EQ(bytes[at + 12], '\0');
    for (size_t w = 44; w < 64; w += 4) ASSERT_EQ(Word(bytes, at + w), 0);
  }
  EXPECT_EQ(Word(bytes, kArea), -1);
  EXPECT_EQ(Word(bytes, kArea + 4), 3);
  EXPECT_EQ(Word(bytes, kArea + 8), 0);
}

TEST_F(FileDBTest, RecordsAreWrittenWhereTheLayoutSays) {
  _FILEDB* db = Create("carts.db");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(FileDBFlush(db), 0);
  EXPECT_EQ(Word(ReadFileText("carts.db"), kArea), -1);
  ASSERT_EQ(WriteCart(db, 0, 0x01020304, "Song A"), 0);  // overwrites the end marker
  ASSERT_EQ(WriteCart(db, 1, -2, "Song B"), 0);
  ASSERT_EQ(WriteCart(db, 2, 7, "Song C"), 0);
  EXPECT_EQ(db->record_count, 3);
  EXPECT_EQ(WriteCart(db, 7, 1, "x"), kFileErrSeekBeyond);
  EXPECT_EQ(WriteCart(db, -1, 1, "x"), kFileErrSeekNegative);
  ASSERT_EQ(FileDBClose(db), 0);

  const std::string bytes = ReadFileText("carts.db");
  ASSERT_EQ(bytes.size(), kArea + 3 * 16);
  EXPECT_EQ(Word(bytes, 24), 3);
  EXPECT_EQ(std::string(bytes, kArea, 16), std::string("\x04\x03\x02\x01Song A\0\0\0\0\0\0", 16));
  EXPECT_EQ(Word(bytes, kArea + 16), -2);
  EXPECT_EQ(Text(bytes, kArea + 36, 12), "Song C");

  // Appending: record 3 of 3 extends the file and the header.
  db = FileDBOpen(OWNER_TASK, "T::", "carts.db", kExisting);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->field_count, 2);
  EXPECT_EQ(db->record_count, 3);
  ASSERT_EQ(WriteCart(db, 3, 9, "Song D"), 0);
  EXPECT_EQ(Word(ReadFileText("carts.db"), 24), 4);
  FileDBClose(db);
  EXPECT_EQ(ReadFileText("carts.db").size(), kArea + 4 * 16);
}

TEST_F(FileDBTest, ClosingAfterWritingKeepsRecordZero) {
  // Fields created and a record written without a flush: the header written at close must not
  // put its end marker over the record.
  _FILEDB* db = Create("noflush.db");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(WriteCart(db, 0, 77, "Kept"), 0);
  ASSERT_EQ(FileDBClose(db), 0);
  const std::string bytes = ReadFileText("noflush.db");
  EXPECT_EQ(Word(bytes, kArea), 77);
  EXPECT_EQ(Text(bytes, kArea + 4, 12), "Kept");
  EXPECT_EQ(Word(bytes, 24), 1);
}

TEST_F(FileDBTest, ReadsAHandMadeFileWithConversions) {
  // Header, two slots (a 16-bit "Level" at offset 0 and a float "Speed" at 2, stride 6; a
  // custom record area), and three records.
  std::string bytes;
  const int32_t area = kArea + 100;
  for (int32_t w : {28, 1, 0, 1, 2, area, 3}) PutWord(bytes, bytes.size(), w);
  auto slot = [&](const char* name, int32_t type, int32_t length, int32_t offset) {
    const size_t at = bytes.size();
    PutWord(bytes, at, 320);
    PutWord(bytes, at + 4, 2);
    PutWord(bytes, at + 8, 0);
    bytes.resize(at + 320, '\0');
    std::memcpy(&bytes[at + 12], name, std::strlen(name));
    for (int32_t w : {type, length, offset, 0, 6}) PutWord(bytes, at + 44 + 4 * (&w - &w), w);
    PutWord(bytes, at + 44, type);
    PutWord(bytes, at + 48, length);
    PutWord(bytes, at + 52, offset);
    PutWord(bytes, at + 56, 12345);  // the base of a main-file field is the record area
    PutWord(bytes, at + 60, 6);
  };
  slot("Level", FILEDB_INT16 | 0x1234, 2, 0);  // the low 16 bits of a type are free
  slot("Speed", FILEDB_FLOAT, 4, 2);
  bytes.resize(area, '\0');
  for (const auto& [level, speed] : {std::pair<int16_t, float>{-300, 2.5f}, {12, -0.75f}, {1000, 1e20f}}) {
    const size_t at = bytes.size();
    bytes.resize(at + 6);
    std::memcpy(&bytes[at], &level, 2);
    std::memcpy(&bytes[at + 2], &speed, 4);
  }
  WriteFileText("hand.db", bytes);

  _FILEDB* db = FileDBOpen(OWNER_TASK, "T::", "hand.db", FILEF_READ);
  ASSERT_NE(db, nullptr);
  FileDBField found{};
  EXPECT_EQ(FileDBFieldFind(db, &found, "speed"), 1);
  EXPECT_EQ(found.base, area);
  EXPECT_EQ(found.offset, 2);
  std::snprintf(found.name, sizeof found.name, "LEVEL");
  EXPECT_EQ(FileDBFieldFind(db, &found, nullptr), 0);
  EXPECT_EQ(FileDBFieldFind(db, nullptr, "Missing"), kFileErrFailed);

  struct Record {
    int32_t level;
    char level_text[8];
    int16_t speed16;
    char speed_text[10];
    int8_t level8;
  } record{};
  FileDBRequest requests[] = {
      Request(0, FILEDB_INT32, 4, offsetof(Record, level)),
      Request(0, FILEDB_TEXT, 8, offsetof(Record, level_text)),
      Request(1, FILEDB_INT16, 2, offsetof(Record, speed16)),
      Request(1, FILEDB_TEXT, 10, offsetof(Record, speed_text)),
      Request(0, FILEDB_INT8, 1, offsetof(Record, level8)),
      Request(-1, FILEDB_INT32, 4, 0),  // skipped
  };
  ASSERT_EQ(FileDBReadRecord(db, 0, &record, requests, 6), 0);
  EXPECT_EQ(record.level, -300);
  EXPECT_STREQ(record.level_text, "-300");
  EXPECT_EQ(record.speed16, 2);
  EXPECT_STREQ(record.speed_text, "2.5");
  EXPECT_EQ(record.level8, static_cast<int8_t>(-300 & 0xFF));
  ASSERT_EQ(FileDBReadRecord(db, 1, &record, requests, 4), 0);
  EXPECT_EQ(record.speed16, 0);  // -0.75 truncated toward zero
  EXPECT_STREQ(record.speed_text, "-0.75");
  ASSERT_EQ(FileDBReadRecord(db, 2, &record, requests, 4), 0);
  EXPECT_STREQ(record.speed_text, "1e+20");

  // Reading beyond the records: nothing to read, and the count stays.
  EXPECT_EQ(FileDBReadRecord(db, 5, &record, requests, 1), kFileErrRead);
  EXPECT_EQ(db->record_count, 3);
  EXPECT_EQ(FileDBReadRecord(db, -1, &record, requests, 1), kFileErrSeekNegative);
  EXPECT_EQ(FileDBReadRecord(nullptr, 0, &record, requests, 1), kFileErrNullHandle);
  EXPECT_EQ(FileDBWriteRecord(db, 0, &record, requests, 1), kFileErrSystemBase - EACCES);  // opened for reading
  FileDBRequest bad = Request(9, FILEDB_INT32, 4);
  EXPECT_EQ(FileDBReadRecord(db, 0, &record, &bad, 1), kFileErrFailed);
  FileDBClose(db);
  EXPECT_EQ(ReadFileText("hand.db"), bytes);  // reading changes nothing
}

TEST_F(FileDBTest, WritesConvertIntoTheStoredType) {
  _FILEDB* db = Create("conv.db");
  ASSERT_NE(db, nullptr);
  char id_text[16] = "123abc";
  float title_value = 2.5f;
  FileDBRequest requests[] = {Request(0, FILEDB_TEXT, 16, 0, id_text), Request(1, FILEDB_FLOAT, 4, 0, &title_value)};
  ASSERT_EQ(FileDBWriteRecord(db, 0, nullptr, requests, 2), 0);
  FileDBClose(db);
  const std::string bytes = ReadFileText("conv.db");
  EXPECT_EQ(Word(bytes, kArea), 123);
  EXPECT_EQ(Text(bytes, kArea + 4, 12), "2.5");  // 12 - 7 = 5 significant digits
  EXPECT_EQ(std::string(id_text), "123abc");  // the caller's text is left as it was
}

// Fields that follow one another on disk travel together: a record read from a file that ends
// inside it delivers the fields before the end and reports the failure.
TEST_F(FileDBTest, NeighbouringFieldsTravelTogetherUpToTheEndOfTheFile) {
  _FILEDB* db = Create("cut.db");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(WriteCart(db, 0, 5, "First"), 0);
  ASSERT_EQ(WriteCart(db, 1, 6, "Second"), 0);
  // Written in reverse order, the two fields go out separately and still land in place.
  int32_t id = 8;
  char text[12] = "Third";
  FileDBRequest reversed[] = {Request(1, FILEDB_TEXT, 12, 0, text), Request(0, FILEDB_INT32, 4, 0, &id)};
  ASSERT_EQ(FileDBWriteRecord(db, 1, nullptr, reversed, 2), 0);
  FileDBClose(db);
  EXPECT_EQ(Word(ReadFileText("cut.db"), kArea + 16), 8);
  EXPECT_EQ(Text(ReadFileText("cut.db"), kArea + 20, 12), "Third");

  std::filesystem::resize_file(Sys("cut.db"), kArea + 16 + 6);  // inside record 1's title
  db = FileDBOpen(OWNER_TASK, "T::", "cut.db", kExisting);
  ASSERT_NE(db, nullptr);
  struct {
    int32_t id;
    char title[12];
    float value;
  } got{};
  FileDBRequest requests[] = {Request(0, FILEDB_INT32, 4, offsetof(decltype(got), id)),
                              Request(1, FILEDB_TEXT, 12, offsetof(decltype(got), title)),
                              Request(0, FILEDB_FLOAT, 4, offsetof(decltype(got), value))};
  // ID, TITLE and ID again: one read for the first two, a second for the converted ID.
  ASSERT_EQ(FileDBReadRecord(db, 0, &got, requests, 3), 0);
  EXPECT_EQ(got.id, 5);
  EXPECT_STREQ(got.title, "First");
  EXPECT_EQ(got.value, 5.0f);
  got = {};
  EXPECT_EQ(FileDBReadRecord(db, 1, &got, requests, 2), kFileErrRead);
  EXPECT_EQ(got.id, 8);
  EXPECT_EQ(std::string(got.title, 2), "Th");
  FileDBClose(db);
}

// Many records read at once give what reading them one by one gives, whatever the fields, the
// requests (conversions, skipped and own-address requests, fields in a second file), staged
// writes of an open transaction and a file that ends inside a record: the same bytes in every
// record read, the count of records read up to the first a single read refuses, and the same
// record count afterwards.
TEST_F(FileDBTest, RecordsReadTogetherMatchReadsOneByOne) {
  std::mt19937 random(7);
  constexpr int32_t kTypes[] = {FILEDB_RAW, FILEDB_TEXT, FILEDB_INT8, FILEDB_INT16, FILEDB_INT32, FILEDB_FLOAT};
  constexpr int32_t kLengths[] = {0, 1, 2, 4, 7, 12, 40};
  for (int round = 0; round < 60; ++round) {
    const std::string name = "many" + std::to_string(round) + ".db";
    _FILEDB* db = FileDBOpen(OWNER_TASK, "T::", name.c_str(), kCreate);
    ASSERT_NE(db, nullptr);
    // Fields laid side by side (sometimes with a hole), some rounds with one in a file of its own.
    const int fields = 1 + static_cast<int>(random() % 6);
    int32_t offset = 0;
    std::vector<FileDBField> made;
    for (int i = 0; i < fields; ++i) {
      const int32_t type = kTypes[random() % std::size(kTypes)];
      const int32_t length = kLengths[1 + random() % (std::size(kLengths) - 1)];
      made.push_back(Field(("F" + std::to_string(i)).c_str(), type, length, offset, 0,
                           round % 4 == 3 && i == fields - 1 ? "side.dat" : ""));
      offset += length + (random() % 5 == 0 ? 3 : 0);
    }
    for (FileDBField& field : made) {
      field.stride = offset + static_cast<int32_t>(random() % 8);
      ASSERT_GE(FileDBFieldCreate(db, &field), 0);
    }
    const int32_t records = 1 + static_cast<int32_t>(random() % 150);
    std::vector<uint8_t> source(static_cast<size_t>(offset) + 64);
    for (int32_t record = 0; record < records; ++record) {
      for (uint8_t& byte : source) byte = static_cast<uint8_t>(random() % 4 == 0 ? '0' + random() % 10 : random());
      std::vector<FileDBRequest> writes;
      for (const FileDBField& field : made)
        writes.push_back(Request(field.index, field.type, field.length, field.offset));
      ASSERT_EQ(FileDBWriteRecord(db, record, source.data(), writes.data(), static_cast<int>(writes.size())), 0);
    }
    FileDBClose(db);
    if (round % 3 == 1) {  // the file ends inside a record
      const auto size = std::filesystem::file_size(Sys(name));
      std::filesystem::resize_file(Sys(name), size - 1 - random() % (static_cast<uintmax_t>(offset) * 3 + 1));
    }
    db = FileDBOpen(OWNER_TASK, "T::", name.c_str(), kExisting);
    ASSERT_NE(db, nullptr);
    const bool staged = round % 5 == 2 && round % 4 != 3;
    if (staged) {  // writes the reads must see before they reach the file
      ASSERT_EQ(FileDBTransactionBegin(db), 0);
      for (int n = 0; n < 5; ++n) {
        for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
        FileDBRequest write = Request(made[0].index, made[0].type, made[0].length, 0);
        ASSERT_EQ(FileDBWriteRecord(db, static_cast<int32_t>(random() % records), source.data(), &write, 1), 0);
      }
    }
    // Requests in any order, with any type and length, some skipped, some to an own address.
    std::vector<FileDBRequest> requests;
    const int asked = 1 + static_cast<int>(random() % 8);
    constexpr int32_t kWidth = 256;  // of the caller's record
    for (int i = 0; i < asked; ++i) {
      const FileDBField& field = made[random() % made.size()];
      const bool as_stored = random() % 2 == 0;
      const int32_t index = random() % 9 == 0 ? -1 : field.index;
      requests.push_back(Request(index, as_stored ? field.type : kTypes[random() % std::size(kTypes)],
                                 as_stored ? field.length : kLengths[random() % std::size(kLengths)],
                                 (i * 41) % (kWidth - 40)));
      if (random() % 6 == 0) requests.back().address = reinterpret_cast<void*>(1);  // set below
    }
    const int32_t first = static_cast<int32_t>(random() % (records + 2));
    const int32_t count = static_cast<int32_t>(random() % (records + 3));
    const int32_t count_before = db->record_count;
    std::vector<uint8_t> together(static_cast<size_t>(count) * kWidth + 1, 0xAA), own_together = together;
    std::vector<FileDBRequest> batch = requests;
    for (FileDBRequest& request : batch)
      if (request.address) request.address = own_together.data();
    const int read = FileDBReadRecords(db, first, count, together.data(), kWidth, batch.data(), asked);
    const int32_t count_after = db->record_count;

    db->record_count = count_before;
    std::vector<uint8_t> single(kWidth), own_single(kWidth);
    std::vector<FileDBRequest> one = requests;
    for (FileDBRequest& request : one)
      if (request.address) request.address = own_single.data();
    int32_t expected = count;
    for (int32_t n = 0; n < count; ++n) {
      std::fill(single.begin(), single.end(), 0xAA);
      std::fill(own_single.begin(), own_single.end(), 0xAA);
      if (FileDBReadRecord(db, first + n, single.data(), one.data(), asked) < 0) {
        expected = n;
        break;
      }
      SCOPED_TRACE("round " + std::to_string(round) + ", record " + std::to_string(first + n));
      ASSERT_EQ(0, std::memcmp(single.data(), together.data() + static_cast<size_t>(n) * kWidth, kWidth));
      ASSERT_EQ(0, std::memcmp(own_single.data(), own_together.data() + static_cast<size_t>(n) * kWidth, kWidth));
    }
    EXPECT_EQ(read, expected) << "round " << round;
    EXPECT_EQ(db->record_count, count_after) << "round " << round;
    if (staged) FileDBTransactionCancel(db);
    FileDBClose(db);
  }
}

TEST_F(FileDBTest, RecordsReadTogetherRefuseBadArguments) {
  _FILEDB* db = Create("bad.db");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(WriteCart(db, 0, 5, "First"), 0);
  char record[16];
  FileDBRequest request = Request(0, FILEDB_INT32, 4);
  const struct {
    const char* what;
    _FILEDB* db;
    int32_t first, count, size;
    int expected;
  } cases[] = {
      {"no FileDB", nullptr, 0, 1, 16, kFileErrNullHandle},
      {"negative first record", db, -1, 1, 16, kFileErrSeekNegative},
      {"negative count", db, 0, -1, 16, kFileErrFailed},
      {"negative record size", db, 0, 1, -16, kFileErrFailed},
      {"nothing asked", db, 0, 0, 16, 0},
      {"the last record number, beyond the file", db, INT32_MAX, 1000, 0, 0},
      {"a count far beyond the file", db, 0, INT32_MAX, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileDBReadRecords(c.db, c.first, c.count, record, c.size, &request, 1), c.expected) << c.what;
  FileDBClose(db);
}

TEST_F(FileDBTest, OpenRefusesWhatIsNoFileDB) {
  EXPECT_EQ(FileDBOpen(OWNER_TASK, "T::", "missing.db", kExisting), nullptr);
  WriteFileText("short.db", "abc");
  EXPECT_EQ(FileDBOpen(OWNER_TASK, "T::", "short.db", kExisting), nullptr);
  std::string wrong;
  for (int32_t w : {28, 2, 0, 1, 0, 81948, 0}) PutWord(wrong, wrong.size(), w);
  WriteFileText("wrong.db", wrong);
  EXPECT_EQ(FileDBOpen(OWNER_TASK, "T::", "wrong.db", kCreate), nullptr);
  _FILEDB* empty = FileDBOpen(OWNER_TASK, "T::", "short.db", kCreate);  // too short with 0x100: empty
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->field_count, 0);
  EXPECT_EQ(FileDBClose(empty), 0);
  EXPECT_EQ(ReadFileText("short.db"), "abc");  // nothing created, nothing written
  EXPECT_EQ(FileDBClose(nullptr), 0);
  EXPECT_EQ(FileDBClose(reinterpret_cast<_FILEDB*>(FileLock("T::", "short.db"))), kFileErrFailed);
}

TEST_F(FileDBTest, FieldsInSeparateFiles) {
  _FILEDB* db = FileDBOpen(OWNER_TASK, "T::db", "main.db", kCreate);
  EXPECT_EQ(db, nullptr);  // no such directory
  std::filesystem::create_directories(root_ / "db");
  db = FileDBOpen(OWNER_TASK, "T::db", "main.db", kCreate);
  ASSERT_NE(db, nullptr);
  FileDBField notes = Field("NOTES", FILEDB_TEXT, 8, 0, 8, "notes.dat");
  ASSERT_EQ(FileDBFieldCreate(db, &notes), 0);
  EXPECT_NE(notes.file, db->file);
  char text[8] = "hello";
  FileDBRequest request = Request(0, FILEDB_TEXT, 8, 0, text);
  ASSERT_EQ(FileDBWriteRecord(db, 1, nullptr, &request, 1), kFileErrSeekBeyond);
  ASSERT_EQ(FileDBWriteRecord(db, 0, nullptr, &request, 1), 0);
  ASSERT_EQ(FileDBClose(db), 0);
  EXPECT_EQ(ReadFileText("db/notes.dat"), std::string("hello\0\0\0", 8));

  db = FileDBOpen(OWNER_TASK, "T::db", "main.db", kExisting);
  ASSERT_NE(db, nullptr);
  char back[8] = {};
  request.address = back;
  ASSERT_EQ(FileDBReadRecord(db, 0, nullptr, &request, 1), 0);
  EXPECT_STREQ(back, "hello");
  FileDBClose(db);

  // A stored file name that leads elsewhere is never followed.
  std::string bytes = ReadFileText("db/main.db");
  std::memcpy(&bytes[kSlot0 + 64], "../outside", 11);
  WriteFileText("db/main.db", bytes);
  WriteFileText("outside", "secret!");
  db = FileDBOpen(OWNER_TASK, "T::db", "main.db", kExisting);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->fields[0].file, nullptr);
  EXPECT_EQ(FileDBReadRecord(db, 0, nullptr, &request, 1), kFileErrFailed);
  FileDBClose(db);
}

TEST_F(FileDBTest, FieldLimitAndWrongKinds) {
  _FILEDB* db = FileDBOpen(OWNER_TASK, "T::", "many.db", kCreate);
  ASSERT_NE(db, nullptr);
  for (int i = 0; i < 256; ++i) {
    FileDBField field = Field(("F" + std::to_string(i)).c_str(), FILEDB_INT8, 1, i, 256);
    ASSERT_EQ(FileDBFieldCreate(db, &field), i);
  }
  FileDBField extra = Field("EXTRA", FILEDB_INT8, 1, 0, 256);
  EXPECT_EQ(FileDBFieldCreate(db, &extra), kFileErrFailed);
  EXPECT_EQ(FileDBClose(db), 0);
  EXPECT_EQ(ReadFileText("many.db").size(), 81960u);
  EXPECT_EQ(Text(ReadFileText("many.db"), kSlot0 + 255 * kSlotSize + 12, 32), "F255");
  EXPECT_EQ(FileDBFlush(nullptr), kFileErrFailed);
  EXPECT_EQ(FileDBQueryHeader(nullptr), kFileErrNullHandle);
}

// A damaged file may declare anything in its slots and header: fields longer than any record,
// negative lengths and offsets, a negative record count. The file opens, the sound fields read
// as before, the others are refused, and nothing is allocated or copied on their word.
TEST_F(FileDBTest, DamagedDeclarationsAreBoundedNotTrusted) {
  struct Slot {
    const char* name;
    int32_t type, length, offset, stride;
  } slots[] = {
      {"GOOD", FILEDB_INT32, 4, 0, 8},        {"HUGE", FILEDB_RAW, 1000000000, 4, 8},
      {"NEGATIVE", FILEDB_TEXT, -5, 4, 8},    {"BEHIND", FILEDB_INT32, 4, -4, 8},
      {"BACKWARDS", FILEDB_INT32, 4, 0, -8},  {"EMPTY", FILEDB_RAW, 0, 8, 8},
  };
  std::string bytes;
  for (int32_t w : {28, 1, 0, 1, 6, static_cast<int32_t>(kArea), -7}) PutWord(bytes, bytes.size(), w);
  for (const Slot& slot : slots) {
    const size_t at = bytes.size();
    for (int32_t w : {320, 2, 0}) PutWord(bytes, bytes.size(), w);
    bytes.resize(at + 320, '\0');
    std::memcpy(&bytes[at + 12], slot.name, std::strlen(slot.name));
    for (int32_t w : {slot.type, slot.length, slot.offset, 0, slot.stride}) PutWord(bytes, at + 44 + 4 * (&w - &w), w);
    PutWord(bytes, at + 44, slot.type);
    PutWord(bytes, at + 48, slot.length);
    PutWord(bytes, at + 52, slot.offset);
    PutWord(bytes, at + 60, slot.stride);
  }
  bytes.resize(kArea, '\0');
  for (int32_t value : {41, 0, 42, 0}) PutWord(bytes, bytes.size(), value);
  WriteFileText("damaged.db", bytes);

  _FILEDB* db = FileDBOpen(OWNER_TASK, "T::", "damaged.db", kExisting);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->record_count, 0);  // never below zero
  EXPECT_EQ(FileDBFieldFind(db, nullptr, "HUGE"), 1);  // still listed
  int32_t value = 0;
  FileDBRequest good = Request(0, FILEDB_INT32, 4, 0, &value);
  ASSERT_EQ(FileDBReadRecord(db, 1, nullptr, &good, 1), 0);
  EXPECT_EQ(value, 42);
  uint8_t destination[16] = {};
  for (int index = 1; index <= 4; ++index) {
    FileDBRequest bad = Request(index, FILEDB_RAW, sizeof destination, 0, destination);
    EXPECT_EQ(FileDBReadRecord(db, 0, nullptr, &bad, 1), kFileErrFailed) << slots[index].name;
    EXPECT_EQ(FileDBWriteRecord(db, 0, nullptr, &bad, 1), kFileErrFailed) << slots[index].name;
  }
  // A field of no bytes, inside and past the end of the file, reads nothing and fails nothing.
  FileDBRequest empty = Request(5, FILEDB_RAW, 4, 0, destination);
  EXPECT_EQ(FileDBReadRecord(db, 1, nullptr, &empty, 1), 0);
  EXPECT_EQ(FileDBReadRecord(db, 9, nullptr, &empty, 1), 0);
  // Nor may a program describe such fields.
  FileDBField huge = Field("HUGE2", FILEDB_RAW, (1 << 20) + 1, 0, 8);
  EXPECT_EQ(FileDBFieldCreate(db, &huge), kFileErrFailed);
  FileDBClose(db);
}

// A transaction's writes are seen by its own reads, reach the file only on commit, and vanish
// with a cancel; the journal beside the file lives while the file is open.
TEST_F(FileDBTest, TransactionReachesTheFileOnlyOnCommit) {
  _FILEDB* db = Create("tx.db");
  ASSERT_NE(db, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WriteCart(db, i, i, ("old" + std::to_string(i)).c_str()), 0);
  ASSERT_EQ(FileDBFlush(db), 0);
  const std::string before = ReadFileText("tx.db");
  struct Back {
    int32_t id;
    char title[12];
  };
  auto read = [&](int32_t record) {
    Back back{};
    FileDBRequest requests[] = {Request(0, FILEDB_INT32, 4, 0, &back.id), Request(1, FILEDB_TEXT, 12, 0, back.title)};
    EXPECT_EQ(FileDBReadRecord(db, record, nullptr, requests, 2), 0) << record;
    return std::to_string(back.id) + back.title;
  };
  for (const bool commit : {false, true}) {
    ASSERT_EQ(FileDBTransactionBegin(db), 0);
    EXPECT_EQ(FileDBTransactionBegin(db), kFileErrFailed);  // one at a time
    ASSERT_EQ(WriteCart(db, 1, 11, "new1"), 0);
    ASSERT_EQ(WriteCart(db, 3, 33, "new3"), 0);
    EXPECT_EQ(db->record_count, 4);
    EXPECT_EQ(read(1), "11new1");
    EXPECT_EQ(read(3), "33new3");
    EXPECT_EQ(ReadFileText("tx.db"), before);
    if (!commit) {
      ASSERT_EQ(FileDBTransactionCancel(db), 0);
      EXPECT_EQ(db->record_count, 3);
      EXPECT_EQ(read(1), "1old1");
      EXPECT_EQ(ReadFileText("tx.db"), before);
      EXPECT_FALSE(std::filesystem::exists(root_ / "tx.db.journal"));
      continue;
    }
    ASSERT_EQ(FileDBTransactionCommit(db), 0);
    EXPECT_TRUE(std::filesystem::exists(root_ / "tx.db.journal"));
    EXPECT_EQ(Word(ReadFileText("tx.db"), 24), 4);
  }
  EXPECT_EQ(FileDBTransactionCommit(db), kFileErrFailed);  // none open
  EXPECT_EQ(FileDBClose(db), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "tx.db.journal"));
  db = FileDBOpen(OWNER_TASK, "T::", "tx.db", kExisting);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(read(1), "11new1");
  EXPECT_EQ(read(3), "33new3");
  EXPECT_EQ(read(2), "2old2");
  FileDBClose(db);
  _FILEDB* reader = FileDBOpen(OWNER_TASK, "T::", "tx.db", FILEF_READ | FILEF_SHARE_ALL);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(FileDBTransactionBegin(reader), kFileErrFailed);  // no write access
  FileDBClose(reader);
}

// The power goes at every write of a commit, the write at the cut torn in half or lost whole,
// and again at every write of the recovery that follows: the file, opened again, holds the
// transaction before (A) or the one being committed (B), never a mix, and a commit that
// returned success always survives.
TEST_F(FileDBTest, CommitIsAllOrNothingWhereverThePowerGoes) {
  struct Back {
    int32_t id;
    char title[12];
  };
  auto state = [](_FILEDB* db) {
    std::string text = std::to_string(db->record_count) + ":";
    for (int32_t record = 0; record < db->record_count; ++record) {
      Back back{};
      FileDBRequest requests[] = {Request(0, FILEDB_INT32, 4, 0, &back.id), Request(1, FILEDB_TEXT, 12, 0, back.title)};
      if (FileDBReadRecord(db, record, nullptr, requests, 2) != 0) return text + "unreadable";
      text += std::to_string(back.id) + back.title + " ";
    }
    return text;
  };
  const std::string after_a = "4:0old0 11A1 2old2 33A3 ";
  const std::string after_b = "5:100B0 101B1 2old2 33A3 104B4 ";
  int cuts_seen = 0;
  for (const int torn : {0, 1}) {
    for (long cut = 0; cut < 8; ++cut) {
      for (long recovery_cut = -1; recovery_cut < 3; ++recovery_cut) {
        std::filesystem::remove(root_ / "cut.db");
        std::filesystem::remove(root_ / "cut.db.journal");
        _FILEDB* db = Create("cut.db");
        ASSERT_NE(db, nullptr);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(WriteCart(db, i, i, ("old" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(FileDBClose(db), 0);
        db = FileDBOpen(OWNER_TASK, "T::", "cut.db", kExisting);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(FileDBTransactionBegin(db), 0);
        ASSERT_EQ(WriteCart(db, 1, 11, "A1"), 0);
        ASSERT_EQ(WriteCart(db, 3, 33, "A3"), 0);
        ASSERT_EQ(FileDBTransactionCommit(db), 0);
        // Bytes of an older generation lie beyond the newest frame, as in a reused journal.
        std::ofstream(root_ / "cut.db.journal", std::ios::app | std::ios::binary) << std::string(4096, '\0');

        FileWriteCut(cut, torn);
        ASSERT_EQ(FileDBTransactionBegin(db), 0);
        ASSERT_EQ(WriteCart(db, 1, 101, "B1"), 0);
        ASSERT_EQ(WriteCart(db, 4, 104, "B4"), 0);
        ASSERT_EQ(WriteCart(db, 0, 100, "B0"), 0);
        const int committed = FileDBTransactionCommit(db);
        MemFree(db);  // the process ends with the power: no close
        cuts_seen += committed != 0;

        // Recovery, itself cut short once, then complete.
        FileWriteCut(recovery_cut, torn);
        db = FileDBOpen(OWNER_TASK, "T::", "cut.db", kExisting);
        if (db) MemFree(db);
        FileWriteCut(-1, 0);
        db = FileDBOpen(OWNER_TASK, "T::", "cut.db", kExisting);
        ASSERT_NE(db, nullptr);
        const std::string found = state(db);
        if (committed == 0) {
          EXPECT_EQ(found, after_b) << "cut " << cut << " torn " << torn << " recovery cut " << recovery_cut;
        } else {
          EXPECT_TRUE(found == after_a || found == after_b)
              << found << " cut " << cut << " torn " << torn << " recovery cut " << recovery_cut;
        }
        FileDBClose(db);
      }
    }
  }
  EXPECT_GT(cuts_seen, 8);  // the cuts met the commit's writes
}

TEST(FileDBConvert, Table) {
  auto convert = [](int32_t to_type, int32_t to_length, int32_t from_type, const void* from, int32_t from_length) {
    std::vector<uint8_t> out(static_cast<size_t>(to_length) + 4, 0xAA);
    EXPECT_EQ(FileDBDataConvert(out.data(), to_length, to_type, from, from_length, from_type), 0);
    for (size_t i = static_cast<size_t>(to_length); i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << "written past the end";
    return out;
  };
  auto text = [&](int32_t length, int32_t from_type, const void* from, int32_t from_length) {
    auto out = convert(FILEDB_TEXT, length, from_type, from, from_length);
    return std::string(reinterpret_cast<char*>(out.data()));
  };
  auto integer = [&](int32_t type, int32_t from_type, const void* from, int32_t from_length) -> int32_t {
    const int32_t width = type == FILEDB_INT8 ? 1 : type == FILEDB_INT16 ? 2 : 4;
    auto out = convert(type, width, from_type, from, from_length);
    if (width == 1) return static_cast<int8_t>(out[0]);
    if (width == 2) return static_cast<int16_t>(out[0] | out[1] << 8);
    int32_t value;
    std::memcpy(&value, out.data(), 4);
    return value;
  };
  const int32_t i32 = -123456, big = 70000;
  const int16_t i16 = -2;
  const int8_t i8 = -5;
  const float f = 2.5f, neg = -7.9f, huge = 3e9f;
  const char digits[] = "123abc", spaced[] = "  -42", decimal[] = "1.5e2";

  EXPECT_EQ(text(12, FILEDB_INT32, &i32, 4), "-123456");
  EXPECT_EQ(text(4, FILEDB_INT32, &i32, 4), "-12");  // cut inside the destination
  EXPECT_EQ(text(8, FILEDB_INT16, &i16, 2), "-2");
  EXPECT_EQ(text(8, FILEDB_INT8, &i8, 1), "-5");
  EXPECT_EQ(text(10, FILEDB_FLOAT, &f, 4), "2.5");
  EXPECT_EQ(text(7, FILEDB_FLOAT, &f, 4), "");  // no digits to spare
  EXPECT_EQ(text(4, FILEDB_TEXT, "abcdef", 7), "abc");
  EXPECT_EQ(text(16, FILEDB_TEXT, "abcdef", 4), "abc");  // the source ends inside its length

  EXPECT_EQ(integer(FILEDB_INT32, FILEDB_TEXT, digits, 7), 123);
  EXPECT_EQ(integer(FILEDB_INT32, FILEDB_TEXT, spaced, 6), -42);
  EXPECT_EQ(integer(FILEDB_INT32, FILEDB_TEXT, "99999999999", 12), INT32_MAX);
  EXPECT_EQ(integer(FILEDB_INT8, FILEDB_TEXT, "300", 4), 44);
  EXPECT_EQ(integer(FILEDB_INT16, FILEDB_TEXT, "70000", 6), 4464);
  EXPECT_EQ(integer(FILEDB_INT8, FILEDB_INT32, &big, 4), static_cast<int8_t>(70000 & 0xFF));
  EXPECT_EQ(integer(FILEDB_INT16, FILEDB_INT32, &big, 4), 4464);
  EXPECT_EQ(integer(FILEDB_INT16, FILEDB_INT8, &i8, 1), -5);
  EXPECT_EQ(integer(FILEDB_INT8, FILEDB_INT16, &i16, 2), -2);
  EXPECT_EQ(integer(FILEDB_INT32, FILEDB_INT8, &i8, 1), -5);
  EXPECT_EQ(integer(FILEDB_INT8, FILEDB_INT8, &i8, 1), -5);
  EXPECT_EQ(integer(FILEDB_INT32, FILEDB_INT16, &i16, 2), -2);
  EXPECT_EQ(integer(FILEDB_INT16, FILEDB_FLOAT, &f, 4), 2);
  EXPECT_EQ(integer(FILEDB_INT32, FILEDB_FLOAT, &neg, 4), -7);
  EXPECT_EQ(integer(FILEDB_INT8, FILEDB_FLOAT, &neg, 4), -7);
  EXPECT_EQ(integer(FILEDB_INT32, FILEDB_FLOAT, &huge, 4), INT32_MIN);
  EXPECT_EQ(integer(FILEDB_INT32 | 0x77, FILEDB_INT16 | 0x1, &i16, 2), -2);

  auto real = [&](int32_t from_type, const void* from, int32_t length) {
    auto out = convert(FILEDB_FLOAT, 4, from_type, from, length);
    float value;
    std::memcpy(&value, out.data(), 4);
    return value;
  };
  EXPECT_EQ(real(FILEDB_TEXT, decimal, 6), 150.0f);
  EXPECT_EQ(real(FILEDB_INT32, &i32, 4), -123456.0f);
  EXPECT_EQ(real(FILEDB_INT8, &i8, 1), -5.0f);
  EXPECT_EQ(real(FILEDB_INT16, &i16, 2), -2.0f);
  EXPECT_EQ(real(FILEDB_FLOAT, &f, 4), 2.5f);

  // Unknown types convert nothing.
  const auto untouched = convert(0x50000, 4, FILEDB_INT32, &i32, 4);
  EXPECT_EQ(untouched[0], 0xAA);
  EXPECT_EQ(convert(FILEDB_INT32, 4, FILEDB_RAW, &i32, 4)[0], 0xAA);
}

}  // namespace
