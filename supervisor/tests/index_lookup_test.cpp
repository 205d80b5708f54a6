// The index look-ups against a plain linear search over the same arrays, after random appends,
// rotations (with and without packets), removals, renames, moves and check-pass endings.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "supervisor/index/cart_index.h"

namespace {

const IndexEntry* LinearFind(const CartIndex& index, const std::string& id) {
  if (id.empty()) return nullptr;
  for (int32_t i = 0; i < index.used; ++i)
    if (strncasecmp(index.carts[i].id, id.c_str(), 31) == 0) return &index.carts[i];
  return nullptr;
}

// The slot ArtistFindOrAdd must give: the lowest slot with the name, else the lowest free one.
int32_t LinearArtistSlot(const CartIndex& index, std::string name) {
  name.erase(0, name.find_first_not_of(' '));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() > 31) name.resize(31);
  if (name.empty()) return -1;
  int32_t free_slot = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(index.artists.size()); ++i) {
    const char* stored = index.artists[i].name;
    if (!stored[0]) {
      if (free_slot < 0) free_slot = i;
    } else if (std::strlen(stored) == name.size() && strncasecmp(stored, name.c_str(), name.size()) == 0) {
      return i;
    }
  }
  return free_slot;
}

std::string FlipCase(std::string text, std::mt19937& random) {
  for (char& c : text)
    if (random() % 2) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
  return text;
}

// Identifiers and artist names of every awkward kind: case twins, exactly 31 characters, longer
// than 31 (compared over 31), bytes above 127, control characters, empty, blanks around.
std::vector<std::string> Names(std::mt19937& random, int count, const char* prefix) {
  std::vector<std::string> names = {"", " ", "abc", "ABC", "aBc ", std::string(31, 'x'), std::string(31, 'X'),
                                    std::string(40, 'y'), std::string(31, 'y') + "Z", "\xe9t\xe9", "\xc9T\xc9",
                                    "\x80\xff\x01", std::string(31, '\xff')};
  while (static_cast<int>(names.size()) < count) {
    std::string name = prefix + std::to_string(random() % 100000);
    const int kind = static_cast<int>(random() % 5);
    if (kind == 1) name += std::string(1 + random() % 30, static_cast<char>('a' + random() % 26));
    if (kind == 2) name += static_cast<char>(0x80 + random() % 0x80);
    if (kind == 3) name = " " + name + "  ";
    names.push_back(FlipCase(name, random));
  }
  return names;
}

class IndexLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IndexInit(&index_, kCartIndexMin, kArtistIndexMin);
    ids_ = Names(random_, 4000, "CID_");
    artists_ = Names(random_, 5000, "Artist ");
  }

  const std::string& AnyId() { return ids_[random_() % ids_.size()]; }
  const std::string& AnyArtist() { return artists_[random_() % artists_.size()]; }

  void ExpectSameAsLinear(const std::string& id) {
    for (const std::string& query : {id, FlipCase(id, random_)})
      ASSERT_EQ(IndexFind(&index_, query.c_str()), LinearFind(index_, query)) << "identifier '" << query << "'";
  }

  void ExpectEveryEntryFound() {
    for (int32_t i = 0; i < index_.used; ++i)
      ASSERT_EQ(IndexFind(&index_, index_.carts[i].id), index_.carts[i].id[0] ? &index_.carts[i] : nullptr) << i;
    for (const std::string& id : ids_) ExpectSameAsLinear(id);
    // Each group's walk in rotation order starts where a plain walk from the front finds it.
    for (GroupRecord& group : groups_) {
      int32_t linear = -1;
      for (int32_t i = 0; i < index_.used && linear < 0; ++i)
        if (index_.carts[i].group == &group) linear = i;
      int32_t position = -1;
      const IndexEntry* next = IndexNextInGroup(&index_, &group, &position);
      ASSERT_EQ(next ? position : -1, linear) << "group " << &group - groups_;
    }
  }

  void ExpectArtistAsLinear(const std::string& name) {
    const int32_t expected = LinearArtistSlot(index_, name);
    ASSERT_EQ(ArtistFindOrAdd(&index_, name.c_str()), expected) << "artist '" << name << "'";
  }

  // What the end of a check pass does to artists no cart named any more.
  void FreeSomeArtists() {
    for (ArtistEntry& artist : index_.artists)
      if (artist.name[0] && random_() % 3 == 0) artist = ArtistEntry{};
    IndexLookupsRebuild(&index_);
  }

  std::mt19937 random_{20261215};
  CartIndex index_;
  GroupRecord groups_[3]{};
  std::vector<std::string> ids_;
  std::vector<std::string> artists_;
};

TEST_F(IndexLookupTest, RandomChangesAgreeWithALinearSearch) {
  const char* packets[] = {"", "", "", "PK01", "pk01", "PK02"};
  for (int step = 0; step < 6000; ++step) {
    const std::string& id = AnyId();
    switch (random_() % 8) {
      case 0:
      case 1:
      case 2:
        if (IndexEntry* e = IndexAddOrRefresh(&index_, &groups_[random_() % 3], step, id.c_str())) {
          e->packet = PacketCode(packets[random_() % std::size(packets)]);
          IndexSetArtists(&index_, e, AnyArtist().c_str(), ("=x," + AnyArtist() + ", " + AnyArtist()).c_str());
        }
        break;
      case 3:
        if (index_.used) IndexRotate(&index_, &index_.carts[random_() % index_.used], random_() % 2);
        break;
      case 4:
        IndexRemove(&index_, random_() % 2 ? id.c_str() : FlipCase(id, random_).c_str());
        break;
      case 5: {
        const std::string to = random_() % 4 ? AnyId() : FlipCase(id, random_);
        IndexRename(&index_, id.c_str(), to.c_str());
        break;
      }
      case 6:
        if (IndexEntry* e = IndexFind(&index_, id.c_str())) IndexSetGroup(&index_, e, &groups_[random_() % 3]);  // a move
        break;
      default:
        ExpectArtistAsLinear(AnyArtist());
        if (random_() % 200 == 0) FreeSomeArtists();
        break;
    }
    ExpectSameAsLinear(id);
    ExpectSameAsLinear(AnyId());
    if (step % 500 == 0) ExpectEveryEntryFound();
  }
  ExpectEveryEntryFound();
  EXPECT_GT(index_.used, 1000);
  for (const std::string& name : artists_) ExpectArtistAsLinear(name);
}

TEST_F(IndexLookupTest, OneEntryPerIdentifier) {
  // Entries written straight into the array, as the index file is read: a repeated identifier
  // (whatever its case) keeps only its first entry, in rotation order.
  for (const char* id : {"One", "two", "ONE", "Three", "TWO"}) {
    IndexEntry& e = index_.carts[index_.used++];
    e = IndexEntry{};
    std::strcpy(e.id, id);
  }
  IndexLookupsRebuild(&index_);
  ASSERT_EQ(index_.used, 3);
  EXPECT_STREQ(index_.carts[0].id, "One");
  EXPECT_STREQ(index_.carts[1].id, "two");
  EXPECT_STREQ(index_.carts[2].id, "Three");
  EXPECT_EQ(index_.carts[3].id[0], '\0');
  EXPECT_EQ(IndexFind(&index_, "three"), &index_.carts[2]);

  // Renaming onto another cart's identifier leaves that cart alone and drops the renamed one;
  // renaming to the same identifier in another case keeps the entry.
  index_.carts[1].group = &groups_[0];
  index_.carts[1].length = 500;
  IndexGroupTotalsAdd(&groups_[0], 500, 1);
  IndexRename(&index_, "TWO", "one");
  EXPECT_EQ(index_.used, 2);
  EXPECT_EQ(groups_[0].cart_count, 0u);
  EXPECT_EQ(IndexFind(&index_, "two"), nullptr);
  IndexRename(&index_, "one", "oNE");
  EXPECT_STREQ(IndexFind(&index_, "One")->id, "oNE");
  EXPECT_EQ(index_.used, 2);
}

}  // namespace
