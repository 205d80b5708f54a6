// The cart text exchange format: an ASC file ("Marvane ASC V1.0", optionally TEMPLATE and SHIFT
// on the header line) holding one block per cart entry and, for the per-cart store, a _DB_
// block with the cart's identifier, group and creation stamp.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "supervisor/library/cart_entries.h"
#include "tasklib/cart_entry.h"

// The options of the cart requests pass through as they came.
constexpr uint32_t CTO_ALL_FLAGS = SV_OPT_ALL_FLAGS;  // keep every flag bit the masks allow
constexpr uint32_t CTO_AS_INFO = SV_OPT_AS_INFO;      // every entry read becomes an information entry
constexpr uint32_t CTO_TEMPLATES = SV_OPT_TEMPLATES;  // the caller wants to know about templates
constexpr uint32_t kReadFlagMask = 0x1000FFCF;
constexpr uint32_t kReadFlagMaskAll = 0x1001FFFF;

struct CartTextInfo {
  bool is_template = false;
  bool is_shift = false;
  bool has_db = false;  // a _DB_ block was read
  char id[32] = {};
  char group[32] = {};
  int32_t stamp[3] = {};
  bool master = false;  // the writer met an entry with MAST and without BLNK
};

// Creates entries for each block and inserts them after `after` (a node of the list), up to
// max entries (0: all). Returns the number of entries inserted; file_name serves CTO_AS_INFO.
int CartTextRead(std::string_view text, YaroNode* after, size_t entry_size, int max, uint32_t options,
                 const char* file_name, CartTextInfo* info, const CartEntryMaker& make);
// The text of entries from the first on (up to max, 0: all). With db the _DB_ block is written
// first. file_name is written as the CART value of entries flagged F_ID, except in shift files,
// where every cart keeps its own identifier.
std::string CartTextWrite(const CartEntry* first, int max, uint32_t options, bool shift, const CartTextInfo* db,
                          const char* file_name, bool* master);

// Files: through the assigns; the write goes to a temporary file renamed over the old one.
int CartFileRead(const char* directory, const char* name, YaroNode* after, size_t entry_size, int max,
                 uint32_t options, CartTextInfo* info, const CartEntryMaker& make);
int FileWriteAtomic(const char* directory, const char* name, std::string_view content);
