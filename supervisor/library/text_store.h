// The per-cart text-file store: one file per cart under CART_INFO:DataBase/, named from the
// cart's creation stamp, cached in memory. Records of this store are positions in the cache.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tasklib/cart_entry.h"
#include "yaro/file.h"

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
int32_t StoreFind(TextStore* store, const char* id);
// Writes changed carts and continues the enumeration within the time budget (ms).
void StoreUpkeep(TextStore* store, int budget_ms);
void StoreLoadAll(TextStore* store);
// Operations with the database's results.
int StoreReadCart(TextStore* store, const char* id, YaroNode* after, size_t entry_size, uint32_t options);
int StoreWriteCart(TextStore* store, const char* id, const char* group, const CartEntry* first, int max);
int StoreDeleteCart(TextStore* store, const char* id);
int StoreRenameCart(TextStore* store, const char* old_id, const char* new_id);
int StoreMoveCart(TextStore* store, const char* id, const char* group);
void StoreNodeEntriesFree(StoreNode* node);
