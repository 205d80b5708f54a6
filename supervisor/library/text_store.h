// The per-cart text-file store: one file per cart under CART_INFO:DataBase/, named from the
// cart's creation stamp, cached in memory. Records of this store are positions in the cache.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tasklib/cart_entry.h"
#include "yaro/file.h"

struct Supervisor;

constexpr const char* kTextStoreDir = "CART_INFO:DataBase";

struct StoreNode {
  char file_name[32];
  char id[32];
  char group[32];
  int32_t stamp[3];
  FileStamp modified;
  bool changed;
  YaroList* entries;  // CartEntry, in public memory
};

struct TextStore {
  std::vector<std::unique_ptr<StoreNode>> nodes;
  bool loaded = false;       // a complete enumeration has been done
  bool in_use = false;       // the store serves carts (database kind 2 or a group of kind 0x400)
  _FILEFIND* scan = nullptr;  // the enumeration in progress
};

std::string StoreFileName(const int32_t stamp[3]);
int32_t StoreFind(TextStore* store, const char* id);  // the cart's position, -1 when unknown
// The store of the state given: writes changed carts and continues the enumeration within the
// time budget (ms); or completes the enumeration at once.
void StoreUpkeep(Supervisor& sv, int budget_ms);
void StoreLoadAll(Supervisor& sv);
// Operations with the database's results, keeping the state's index in step.
int StoreReadCart(Supervisor& sv, const char* id, YaroNode* after, size_t entry_size, uint32_t options);
int StoreWriteCart(Supervisor& sv, const char* id, const char* group, const CartEntry* first, int max);
int StoreDeleteCart(Supervisor& sv, const char* id);
int StoreRenameCart(Supervisor& sv, const char* old_id, const char* new_id);
int StoreMoveCart(Supervisor& sv, const char* id, const char* group);
void StoreNodeEntriesFree(StoreNode* node);
