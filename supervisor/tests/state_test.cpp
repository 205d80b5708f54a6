// Each supervisor state is its own: two states in one process read their own station text and
// index, and neither sees the other's groups, defaults, carts or index reading.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "supervisor/asc/asc.h"
#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/index/index_file.h"
#include "yaro_nt.h"

namespace {

// Sets up a whole supervisor state from station text. The group lists and the index are made
// first, and ConfigRead then fills them from an ASC reader opened on that text.
struct OwnState {
  Supervisor sv;
  explicit OwnState(std::string_view station) {
    GroupListsCreate(sv);
    IndexInit(&sv.index, kCartIndexMin, kArtistIndexMin);
    AscReader reader;
    EXPECT_TRUE(AscOpenText(&reader, station));
    ConfigRead(sv, &reader, nullptr);
  }
  ~OwnState() { GroupListsFree(sv); }
};

TEST(SupervisorState, TwoStatesKeepTheirOwnStationAndIndex) {
  OwnState a("Marvane ASC V1.0 SYSTEM\nTYPE SITE 3\n_END\nTYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n"
             "TYPE CIDX\nCART 5 {Song1}\nC_GP {Music} 180000\n_END\n");
  OwnState b("Marvane ASC V1.0 SYSTEM\nTYPE GRUP\nNAME 0x1 {Jingles}{}{}\n_END\n");
  EXPECT_NE(GroupLookup(a.sv, "Music"), nullptr);
  EXPECT_EQ(GroupLookup(a.sv, "Jingles"), nullptr);
  EXPECT_NE(GroupLookup(b.sv, "Jingles"), nullptr);
  EXPECT_EQ(GroupLookup(b.sv, "Music"), nullptr);
  EXPECT_EQ(a.sv.station.site, 3);
  EXPECT_EQ(b.sv.station.site, 1);

  // The C_GP line under CART 5 gives Song1 the Music group of station a and a length of 180000. A
  // lookup of the same name in b's index must find nothing.
  const IndexEntry* song = IndexFind(&a.sv.index, "Song1");
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->group, GroupLookup(a.sv, "Music"));
  EXPECT_EQ(song->length, 180000);
  EXPECT_EQ(IndexFind(&b.sv.index, "Song1"), nullptr);
  EXPECT_NE(IndexFileText(a.sv.index), IndexFileText(b.sv.index));
  // Neither state is still reading an index once its constructor has returned.
  EXPECT_FALSE(IndexLoading(a.sv));
  EXPECT_FALSE(IndexLoading(b.sv));
}

}  // namespace
