// What the sections of the request service share (requests/ only): each section's table of
// routes, and the list and entry helpers more than one section uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "tasklib/cart_entry.h"
#include "tasklib/request_service.h"

struct Supervisor;

std::span<const RequestRoute<Supervisor>> SystemRoutes();  // requests_system.cpp
std::span<const RequestRoute<Supervisor>> ListRoutes();    // requests_lists.cpp
std::span<const RequestRoute<Supervisor>> CartRoutes();    // requests_carts.cpp
std::span<const RequestRoute<Supervisor>> RecordRoutes();  // requests_records.cpp
std::span<const RequestRoute<Supervisor>> IndexRoutes();   // requests_index.cpp
std::span<const RequestRoute<Supervisor>> ShiftRoutes();   // requests_shift.cpp

// An entry size word: 0 or less asks for the smallest entry; false when it is beyond reason.
bool EntrySize(intptr_t word, size_t* size);
// Frees the list with its entries and takes it out of the supervisor's cart lists.
void ListFree(const Supervisor& sv, CartList* list);
