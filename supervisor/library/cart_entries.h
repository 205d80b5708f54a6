// Cart entries in public memory: creation with the station's defaults, copying, creation
// stamps, lengths and the day-parting text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "tasklib/cart_entry.h"
#include "tasklib/request_words.h"

struct StationDefaults;

// A new entry of the kind (kEntry*) with a base part of at least base_size bytes, in public memory: a new
// cart takes the station's defaults and a fresh creation stamp. Null without memory.
CartEntry* CartEntryCreate(const StationDefaults& station, int kind, size_t base_size);
void CartEntryFree(CartEntry* entry);  // null is ignored
void CartEntryCopy(CartEntry* to, const CartEntry* from);  // the stored content only
// A creation stamp later than any this process gave before, with the station's site.
void CreationStampNew(const StationDefaults& station, int32_t stamp[3]);
int32_t CartLength(const CartEntry* entry);  // ms from the first play point to the last used
// A day-parting value (80 characters) in its fixed layout: only the counter and cell characters
// kept, blanks everywhere else.
void DayPartingNormalise(char* value);
void UserLabelsFix(CartEntry* entry);  // the fixed labels of a cart (not of an information entry)
// Fields 13-19 labelled from TYPE CUST, else FIELD_n.
void UserTemplateLabels(const StationDefaults& station, CartEntry* entry);

// Makes the entries a reader of cart texts creates: kind and base size as CartEntryCreate.
using CartEntryMaker = std::function<CartEntry*(int kind, size_t base_size)>;
// CartEntryCreate with the station's defaults; the defaults must outlive the maker.
CartEntryMaker StationEntryMaker(const StationDefaults& station);
