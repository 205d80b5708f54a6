// Record summaries come from the head table kept beside the database, and a group is read many
// carts at a time: both must give exactly what a read of the file and a cart at a time give.
// Randomised: a library of a few thousand carts of one to three parts, then rounds of random
// changes (random_store.h); after every round each record's summary (one at a time and in
// batches of any size) is compared with one read from the file, and batches of identifiers read
// at once with the same carts read one by one.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "random_store.h"
#include "supervisor/requests/requests.h"
#include "tasklib/request.h"
#include "yaro/list_range.h"

namespace {

constexpr size_t kSummary = 88;

// The summary of a record as a read of its head fields from the file gives it: the error of the
// read, or 0 and the 88 bytes.
int SummaryFromFile(CartDb* db, int32_t record, std::vector<uint8_t>* summary) {
  summary->assign(kSummary, 0);
  DbRecord r{};
  static const int kFields[] = {kDbFieldIndex, kDbFieldCartId, kDbFieldUserId, kDbFieldGroup};
  if (const int error = CartDbRead(db, record, &r, kFields, 4); error < 0) return error;
  r.user_id[31] = r.group[31] = '\0';
  const int32_t kind = 1;
  std::memcpy(summary->data(), &kind, 4);
  std::memcpy(summary->data() + 4, &record, 4);
  std::memcpy(summary->data() + 8, &r.index, 4);
  std::memcpy(summary->data() + 12, r.cart_id, 12);
  std::memcpy(summary->data() + 24, r.user_id, 32);
  std::memcpy(summary->data() + 56, r.group, 32);
  return 0;
}

// What a test compares of an entry read: everything stored, nothing that lives only in memory.
std::string Stored(const CartEntry* e) {
  std::string text(reinterpret_cast<const char*>(e->created), sizeof e->created);
  text.append(reinterpret_cast<const char*>(&e->flags), sizeof e->flags);
  text.append(e->resident_group).append("|").append(e->archive_group).append("|");
  for (uint32_t i = 0; i < e->user_field_count; ++i) text.append(e->user_fields[i].label).append("=").append(e->user_fields[i].value).append("|");
  text.append(reinterpret_cast<const char*>(e->audio), sizeof *e->audio);
  PlayParams play = *e->play;
  play.audio_block = 0;
  text.append(reinterpret_cast<const char*>(&play), sizeof play);
  return text;
}

class RecordSummaryTest : public RandomStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Prepare({"Music", "Jingles", "Spots"}, 3000, 1216));
    list_ = Request(SV_CART_LIST_OPEN);
    list_->argument[1] = 1;
    ASSERT_EQ(Serve(list_), REQ_OK);
  }
  void TearDown() override {
    list_.reset();
    RandomStoreTest::TearDown();
  }

  // A request message in public memory, deleted with the returned owner (the test's public
  // memory is small).
  struct MessageDelete {
    void operator()(_MESSAGE* m) const { MsgDelete(m); }
  };
  using Message = std::unique_ptr<_MESSAGE, MessageDelete>;
  static Message Request(uint32_t command, uint32_t size0 = 0, uint32_t size1 = 0, uint32_t size2 = 0) {
    Message m(MsgCreate(MSG_REQUEST, size0, size1, size2, 0));
    m->command = command;
    return m;
  }
  int32_t Serve(const Message& m) { return Serve(m.get()); }
  int32_t Serve(_MESSAGE* m) {
    RequestServe(sv_, m);
    return static_cast<int32_t>(m->status);
  }
  intptr_t List() const { return list_->secondary; }

  // Every record's summary, one at a time, equals the file's; one past the end fails as the
  // file's read does. Returns them all.
  std::vector<uint8_t> ExpectSummariesFromFile() {
    std::vector<uint8_t> all;
    const int32_t count = CartDbCount(&sv_.db);
    Message m = Request(SV_RECORD_SUMMARY, kSummary, 0, kSummary);
    for (int32_t record = 0; record <= count; ++record) {
      std::vector<uint8_t> expected;
      const int error = SummaryFromFile(&sv_.db, record, &expected);
      std::memset(m->buffer[0].pointer, 0, kSummary);
      m->command = SV_RECORD_SUMMARY;
      m->argument[0] = record;
      const int32_t status = Serve(m);
      if (error < 0) {
        EXPECT_EQ(status, error) << "record " << record;
        EXPECT_EQ(m->secondary, -1) << "record " << record;
        continue;
      }
      EXPECT_EQ(status, REQ_OK) << "record " << record;
      EXPECT_EQ(m->secondary, record);
      const auto* got = static_cast<const uint8_t*>(m->buffer[2].pointer);
      EXPECT_EQ(std::vector<uint8_t>(got, got + kSummary), expected) << "record " << record;
      all.insert(all.end(), expected.begin(), expected.end());
    }
    return all;
  }

  // Batches of random sizes from random starts give the same bytes as the single summaries.
  void ExpectBatchesAgree(const std::vector<uint8_t>& singles) {
    const auto count = static_cast<int32_t>(singles.size() / kSummary);
    Message m = Request(SV_RECORD_SUMMARIES, kSummary, 0, kSummary * SV_SUMMARIES_PER_REQUEST);
    for (int32_t record = static_cast<int32_t>(random_() % 50);;) {
      const int32_t wanted = random_() % 4 == 0 ? SV_SUMMARIES_PER_REQUEST + 10 : 1 + static_cast<int32_t>(random_() % 700);
      std::memset(m->buffer[0].pointer, 0, kSummary);
      m->command = SV_RECORD_SUMMARIES;
      m->argument[0] = record;
      m->argument[1] = wanted;
      const int32_t status = Serve(m);
      if (record >= count) {
        EXPECT_EQ(status, kFileErrSeekBeyond);
        EXPECT_EQ(m->secondary, -1);
        return;
      }
      ASSERT_EQ(status, REQ_OK) << "from " << record;
      const int32_t expected = std::min({wanted, count - record, SV_SUMMARIES_PER_REQUEST});
      ASSERT_EQ(m->secondary, expected) << "from " << record;
      EXPECT_EQ(m->argument[1], expected);
      EXPECT_EQ(m->buffer[2].length, expected * kSummary);
      const auto* got = static_cast<const uint8_t*>(m->buffer[2].pointer);
      EXPECT_TRUE(std::equal(got, got + expected * kSummary, singles.begin() + record * static_cast<ptrdiff_t>(kSummary)))
          << "from " << record << ", " << expected << " summaries";
      record += expected;
    }
  }

  // The entries of the list, stored fields only, and the list emptied.
  std::vector<std::string> TakeList() {
    std::vector<std::string> entries;
    auto* list = reinterpret_cast<CartList*>(List());
    for (const CartEntry* entry : ListRange<const CartEntry>(&list->entries)) entries.push_back(Stored(entry));
    Message clear = Request(SV_CART_ENTRIES_FREE);
    clear->cart_list = List();
    EXPECT_EQ(Serve(clear), REQ_OK);
    return entries;
  }

  // Identifiers of the group (and some that are not: unknown, other groups, case changed) read
  // at once give the entries and counts of the same identifiers read one by one.
  void ExpectManyReadAsOneByOne(const char* group) {
    std::vector<std::string> ids;
    const int n = 1 + static_cast<int>(random_() % 300);
    for (int i = 0; i < n; ++i) ids.push_back(random_() % 10 == 0 ? "Nowhere" + std::to_string(i) : AnyId());
    ids.push_back("");
    ids.push_back(std::string(40, 'x'));  // cut to 31 characters as any identifier

    Message one = Request(SV_CART_READ, 64, 32);
    std::vector<int32_t> counts;
    for (const std::string& id : ids) {
      std::snprintf(static_cast<char*>(one->buffer[0].pointer), 64, "%.31s", id.c_str());
      std::snprintf(static_cast<char*>(one->buffer[1].pointer), 32, "%s", group);
      one->command = SV_CART_READ;
      one->cart_list = List();
      one->object = 0;
      Serve(one);
      counts.push_back(one->status == REQ_OK ? static_cast<int32_t>(one->secondary) : 0);
    }
    const std::vector<std::string> one_by_one = TakeList();

    Message many = Request(SV_CARTS_READ, 32 * static_cast<uint32_t>(ids.size()), 32, 4 * static_cast<uint32_t>(ids.size()));
    auto* names = static_cast<char*>(many->buffer[0].pointer);
    for (size_t i = 0; i < ids.size(); ++i) std::strncpy(names + i * 32, ids[i].c_str(), 32);
    std::snprintf(static_cast<char*>(many->buffer[1].pointer), 32, "%s", group);
    many->cart_list = List();
    many->argument[1] = static_cast<intptr_t>(ids.size());
    ASSERT_EQ(Serve(many), REQ_OK);
    EXPECT_EQ(many->argument[1], static_cast<intptr_t>(ids.size()));
    std::vector<int32_t> many_counts(ids.size());
    std::memcpy(many_counts.data(), many->buffer[2].pointer, 4 * ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(many_counts[i], counts[i]) << group << ": entries of <" << ids[i] << "> read at once and alone";
    int32_t total = 0;
    for (const int32_t c : counts) total += c;
    EXPECT_EQ(many->secondary, total);
    const std::vector<std::string> at_once = TakeList();
    EXPECT_EQ(at_once.size(), one_by_one.size()) << group;
    for (size_t i = 0; i < std::min(at_once.size(), one_by_one.size()); ++i)
      if (at_once[i] != one_by_one[i]) {
        ADD_FAILURE() << group << ": entry " << i << " differs: " << Printable(at_once[i]) << " against "
                      << Printable(one_by_one[i]);
        break;
      }
  }

  // An entry's stored fields for a message: the texts, without the binary blocks.
  static std::string Printable(const std::string& stored) {
    std::string text;
    for (const char c : stored.substr(0, 2600))
      if (c >= ' ' && c < 127) text += c;
    return text;
  }

  Message list_;
};

TEST_F(RecordSummaryTest, HeadTableAndBatchesAgreeWithTheFileAndSingleReads) {
  for (int i = 0; i < 2500; ++i) ASSERT_NO_FATAL_FAILURE(WriteCart("Cart" + std::to_string(i), AnyGroup()));
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 150; ++step) ASSERT_NO_FATAL_FAILURE(RandomChange(AnyId()));
    const std::vector<uint8_t> singles = ExpectSummariesFromFile();
    ASSERT_FALSE(HasFailure()) << "round " << round;
    ASSERT_NO_FATAL_FAILURE(ExpectBatchesAgree(singles));
    for (const std::string& group : groups_) ASSERT_NO_FATAL_FAILURE(ExpectManyReadAsOneByOne(group.c_str()));
    ASSERT_FALSE(HasFailure()) << "round " << round;
  }
}

// Requests of the batch forms with absurd words and buffers are refused or cut, never followed.
TEST_F(RecordSummaryTest, BatchRequestsRefuseAbsurdCountsAndBuffers) {
  WriteCart("Only", "Music");
  struct Case {
    const char* name;
    uint32_t command;
    intptr_t first, count;
    uint32_t size0, size2;
    int32_t status;
    intptr_t secondary;
  };
  const Case cases[] = {
      {"summaries: none asked", SV_RECORD_SUMMARIES, 0, 0, 88, 880, REQ_BAD_ARGUMENT, 0},
      {"summaries: negative count", SV_RECORD_SUMMARIES, 0, -5, 88, 880, REQ_BAD_ARGUMENT, 0},
      {"summaries: no room for one", SV_RECORD_SUMMARIES, 0, 4, 88, 87, REQ_BAD_ARGUMENT, 0},
      {"summaries: count beyond 32 bits", SV_RECORD_SUMMARIES, 0, intptr_t{1} << 40, 88, 880, REQ_BAD_ARGUMENT, 0},
      {"summaries: negative record", SV_RECORD_SUMMARIES, -1, 3, 88, 880, kFileErrSeekBeyond, -1},
      {"summaries: the last record number", SV_RECORD_SUMMARIES, INT32_MAX, 3, 88, 880, kFileErrSeekBeyond, -1},
      {"summaries: more asked than the buffer holds", SV_RECORD_SUMMARIES, 0, 1000, 88, 880, REQ_OK, 1},
      {"reads: none asked", SV_CARTS_READ, 0, 0, 64, 64, REQ_BAD_ARGUMENT, 0},
      {"reads: more than the buffer names", SV_CARTS_READ, 0, 500, 32, 64, REQ_OK, 1},
      {"reads: a buffer too small for one name", SV_CARTS_READ, 0, 1, 16, 64, REQ_BAD_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    Message m = Request(c.command, c.size0, 32, c.size2);
    std::snprintf(static_cast<char*>(m->buffer[0].pointer), c.size0, "%s", c.command == SV_CARTS_READ ? "only" : "");
    if (c.command == SV_RECORD_SUMMARIES && c.size0 >= 4) std::memset(m->buffer[0].pointer, 0, 4);
    std::snprintf(static_cast<char*>(m->buffer[1].pointer), 32, "Music");
    m->cart_list = List();
    m->argument[0] = c.first;
    m->argument[1] = c.count;
    EXPECT_EQ(Serve(m), c.status) << c.name;
    EXPECT_EQ(m->secondary, c.secondary) << c.name;
    TakeList();
  }
  Message unknown_list = Request(SV_CARTS_READ, 32, 32);
  std::snprintf(static_cast<char*>(unknown_list->buffer[0].pointer), 32, "Only");
  unknown_list->cart_list = List() + 8;
  unknown_list->argument[1] = 1;
  EXPECT_EQ(Serve(unknown_list), REQ_BAD_ARGUMENT);
}

}  // namespace
