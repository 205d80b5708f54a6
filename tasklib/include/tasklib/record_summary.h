// The record summary: what SV_RECORD_SUMMARY and SV_RECORD_SUMMARIES write into buffer 2 for
// each record of the cart store, and the bits of its DB_INDEX word (the word that opens every
// record of the cart database).
#pragma once
#include <cstddef>
#include <cstdint>

// DB_INDEX word.
constexpr uint32_t DBI_IN_USE = 0x80000000u;  // the record holds a cart part
constexpr uint32_t DBI_FIRST = 0x40000000u;   // the first part of its cart
constexpr uint32_t DBI_FOLLOWING = 0xFFFF;    // the parts of the cart after this one

// Store kinds of a summary (and of its template in buffer 0).
constexpr int32_t kSummaryDatabase = 1;   // the cart database
constexpr int32_t kSummaryTextStore = 2;  // the text-file store

// One record's summary, as the request writes it byte for byte.
struct RecordSummary {
  int32_t kind;      // kSummary*
  int32_t record;    // the record number
  uint32_t index;    // DB_INDEX: DBI_* bits
  int32_t stamp[3];  // creation stamp: day, milliseconds, origin
  char id[32];       // the cart identifier
  char group[32];    // the cart's group
};
static_assert(sizeof(RecordSummary) == 88);
static_assert(offsetof(RecordSummary, index) == 8 && offsetof(RecordSummary, stamp) == 12);
static_assert(offsetof(RecordSummary, id) == 24 && offsetof(RecordSummary, group) == 56);
