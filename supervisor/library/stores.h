// The cart operations of the database store (the text stores are in text_store.h and
// cart_text.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tasklib/cart_entry.h"

struct DbCartHead {
  int32_t record = -1;
  uint32_t index = 0;
  int32_t stamp[3] = {};
  char id[32] = {};
  char group[32] = {};
};

// Reads a cart's entries after `after`: the cart of the identifier (found through the index, or
// from the record hint on), or with an empty identifier the cart at the hint record; nothing for
// an empty identifier without a hint. The entries read, 0 for none.
int DbReadCart(const char* id, int32_t hint, YaroNode* after, size_t entry_size, uint32_t options, DbCartHead* head);
// Reads the carts of many identifiers one after the other after `after`, each as DbReadCart
// reads it without a hint, the records of neighbouring carts coming in from the file together.
// read[i] receives the entries read for ids[i]. Returns the entries read in all.
intptr_t DbReadCarts(std::span<const std::string> ids, YaroNode* after, size_t entry_size, uint32_t options,
                     std::span<int32_t> read);
int DbWriteCart(const CartEntry* first, int max, const char* id, const char* group_name);
int DbDeleteCart(const char* id);
int DbRenameCart(const char* old_id, const char* new_id);
int DbMoveCart(const char* id, const char* group_name);
bool DbCartExists(const char* id, const char* group_name, char* group_out, size_t group_size);
