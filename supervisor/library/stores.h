// The cart operations of the database store (the text stores are in text_store.h and
// cart_text.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tasklib/cart_entry.h"

struct Supervisor;

struct DbCartHead {
  int32_t record = -1;
  uint32_t index = 0;
  int32_t stamp[3] = {};
  char id[32] = {};
  char group[32] = {};
};

// Each works on the state's database and keeps the state's index in step.
// Reads the cart's parts as new entries after `after` (base parts of at least entry_size bytes;
// CTO_ALL_FLAGS in options keeps every flag the masks allow): from its indexed first record, or
// from record hint when that is 0 or more; with an empty identifier the cart at the hint record,
// and nothing without a hint. The entries read, 0 for none or without a database; head, when
// given, receives the first part's facts.
int DbReadCart(Supervisor& sv, const char* id, int32_t hint, YaroNode* after, size_t entry_size, uint32_t options,
               DbCartHead* head);
// Reads the carts of many identifiers one after the other after `after`, each as DbReadCart
// reads it without a hint, the records of neighbouring carts coming in from the file together.
// read[i] receives the entries read for ids[i]. Returns the entries read in all.
intptr_t DbReadCarts(Supervisor& sv, std::span<const std::string> ids, YaroNode* after, size_t entry_size,
                     uint32_t options, std::span<int32_t> read);
// Writes the entries from first on (up to max, 0: all) as the cart's parts in the group, all
// or nothing, and refreshes its index entry: the parts written, REQ_NOT_FOUND without a
// database, or the FileDB error after which the file is as before.
int DbWriteCart(Supervisor& sv, const CartEntry* first, int max, const char* id, const char* group_name);
// Frees the cart's records and takes it out of the index: 1 when a record was freed, else 0.
int DbDeleteCart(Supervisor& sv, const char* id);
// Gives the cart's records and index entry the new identifier: the records changed.
int DbRenameCart(Supervisor& sv, const char* old_id, const char* new_id);
// Moves the cart's records to the group, its index entry and both groups' totals with them:
// the records changed.
int DbMoveCart(Supervisor& sv, const char* id, const char* group_name);
// True when a record in use carries the identifier (in that group unless group_name is null);
// its group is copied to group_out when given.
bool DbCartExists(Supervisor& sv, const char* id, const char* group_name, char* group_out, size_t group_size);

// Cart identifiers of the database store (cart_store_db.cpp).
// A plain name: never empty, never a path or one with "..", a colon or a control character.
bool SafeCartName(const char* identifier);
// A new identifier "CID_site.day.n" that neither the index, the text store nor the database
// knows; "" when none is found.
std::string GeneratedIdentifier(Supervisor& sv);
