/*
 * Tests tagged resources, which hang from an owner resource, from the task list or from nothing.
 * Deleting an owner deletes its children, and each resource's free callback logs its name in
 * g_events, so the tests read the deletion order from that list. Other tests cover tag parsing,
 * reserved owners, and a peer process whose task list must be freed when it closes down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "peer_process.h"
#include "yaro_nt.h"

namespace {

std::vector<std::string> g_events;

// The free callback receives the user area, which Named filled with the name.
void Record(void* user) { g_events.push_back(static_cast<const char*>(user)); }

// Each resource is 32 bytes, and the name is copied into it, so names must be shorter than 32
// bytes.
void* Named(void* owner, const char* name, long id) {
  auto* user = static_cast<char*>(ResourceCreate(owner, 0, 32, RES_TAG_ID, id, RES_TAG_FREE_CALLBACK, &Record));
  std::strcpy(user, name);
  return user;
}

TEST(Resource, ChildrenGoFirstButNegativeIdsAfterTheParentsCallback) {
  g_events.clear();
  void* parent = Named(OWNER_NONE, "parent", 5);
  Named(parent, "positive-old", 1);
  void* negative = Named(parent, "negative", -3);
  Named(parent, "positive-new", 2);
  Named(negative, "grandchild", 4);
  // A negative id sets RESF_NEGATIVE_ID in the flags byte five below the user area.
  EXPECT_EQ(static_cast<unsigned char*>(negative)[-5] & RESF_NEGATIVE_ID, RESF_NEGATIVE_ID);
  ResourceDelete(parent);
  // Child lists are newest first; the negative child's own subtree goes before its callback.
  EXPECT_EQ(g_events, (std::vector<std::string>{"positive-new", "positive-old", "parent", "grandchild", "negative"}));
}

TEST(Resource, DeletingAChildUnlinksItFromItsOwner) {
  g_events.clear();
  void* parent = Named(OWNER_NONE, "parent", 1);
  void* child = Named(parent, "child", 1);
  ResourceDelete(child);
  ResourceDelete(parent);
  EXPECT_EQ(g_events, (std::vector<std::string>{"child", "parent"}));
}

TEST(Resource, TagsSetFlagsIdAndContinue) {
  TagItem more[] = {{RES_TAG_ID, 77}, {TAG_DONE, 0}};
  void* user = ResourceCreate(OWNER_NONE, 0, 10, RES_TAG_FLAGS, MEMF_LOCAL, TAG_MORE, more);
  ASSERT_NE(user, nullptr);
  auto* header = reinterpret_cast<ResourceHeader*>(static_cast<char*>(user) - sizeof(ResourceHeader));
  // TAG_MORE carries parsing on into the more array, which supplies id 77; a RES_TAG_FLAGS of
  // MEMF_LOCAL leaves the header flags at 0.
  EXPECT_EQ(header->id, 77);
  EXPECT_EQ(header->flags, 0);
  EXPECT_EQ(ResourceSet(nullptr, RES_TAG_FREE_CALLBACK, &Record), 1);
  ResourceDelete(user);
  // ResourceSet with a null resource returns 1, and ResourceDelete(nullptr) returns 0.
  EXPECT_EQ(ResourceDelete(nullptr), 0);
}

TEST(Resource, ReservedOwnersLinkNowhereAndNegativeSizesCountAsZero) {
  // Owner 5 is reserved and links nowhere. Size -10 counts as zero and gives a 64-byte block, and
  // id -1 is stored as 0xFFFF with the negative flag.
  void* user = __ResourceCreate(reinterpret_cast<void*>(5), -10, MEMF_PUBLIC, -1);
  ASSERT_NE(user, nullptr);
  auto* header = reinterpret_cast<ResourceHeader*>(static_cast<char*>(user) - sizeof(ResourceHeader));
  EXPECT_EQ(header->size, 64u);
  EXPECT_EQ(header->flags, RESF_NEGATIVE_ID);
  EXPECT_EQ(header->id, 0xFFFF);
  ResourceDelete(user);
}

TEST(Resource, TaskListIsFreedByFreeAll) {
  g_events.clear();
  Named(OWNER_TASK, "one", 1);
  Named(OWNER_TASK, "two", 1);
  ResourceFreeAll();
  // Resources on the task list are freed newest first.
  EXPECT_EQ(g_events, (std::vector<std::string>{"two", "one"}));
}

TEST(Resource, CloseDownFreesTheTaskListOfAnotherProcess) {
  MemStatsRecord before{}, after{};
  MemStats(&before, MEMF_PUBLIC);
  PeerProcess peer({"task-alloc", "100000"});
  // The peer must print a line beginning "block 0x", exit with 0, and leave public free at its
  // earlier value, which shows its task list was freed.
  EXPECT_EQ(peer.ReadLine().rfind("block 0x", 0), 0u);
  EXPECT_EQ(peer.Wait(), 0);
  MemStats(&after, MEMF_PUBLIC);
  EXPECT_EQ(after.free, before.free);
}

}  // namespace
