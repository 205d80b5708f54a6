// The cart lists and their entries: lists opened and closed by the tasks that use them, entries
// made and freed. Every list and entry word a request names is looked up among the lists the
// supervisor holds, so that no request works on memory it does not own.
#include <algorithm>

#include "supervisor/core/supervisor.h"
#include "supervisor/library/cart_entries.h"
#include "supervisor/requests/requests.h"
#include "supervisor/requests/routes.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"

namespace {

// The largest base part a task may ask for in a cart entry: room for any work area, far from
// anything that could overflow an allocation size.
constexpr intptr_t kEntryBaseMax = 1 << 20;

// Takes the shared semaphore and unlinks and frees entries, starting at `from` or at the list's
// first entry. A positive count stops after that many entries. A count of 0 or less frees every
// entry up to the end of the list.
void EntriesFree(const Supervisor& sv, CartList* list, YaroNode* from, int count) {
  _SEMAPHORE* semaphore = &sv.cart_lists->semaphore;
  SemaphoreWaitFree(semaphore, 0, -1);
  int freed = 0;
  for (CartEntry* entry : ListRange<CartEntry>(from ? from : list->entries.first)) {
    if (count > 0 && freed == count) break;
    NodeRemove(&entry->link);
    CartEntryFree(entry);
    ++freed;
  }
  SemaphoreSignalFree(semaphore);
}

}  // namespace

bool EntrySize(intptr_t word, size_t* size) {
  // Sizes above 1 << 20 are refused. Zero and negative words are turned into 0, so -5 gives 0,
  // while 1,048,577 gives false.
  if (word > kEntryBaseMax) return false;
  *size = static_cast<size_t>(std::max<intptr_t>(word, 0));
  return true;
}

// The word is never dereferenced here. It is only compared against the address of each list the
// supervisor holds, so a stale or made-up word gives null. A word of 0 gives null without walking
// the lists.
CartList* ListOf(const Supervisor& sv, intptr_t word) {
  if (!word) return nullptr;
  for (CartList* list : ListRange<CartList>(&sv.cart_lists->lists))
    if (reinterpret_cast<intptr_t>(list) == word) return list;
  return nullptr;
}

// Searches every entry of every held list. On a match it sets *list and also returns that list.
// When nothing matches, both the result and *list are null.
CartList* ListOfEntry(const Supervisor& sv, intptr_t word, CartList** list) {
  *list = nullptr;
  if (!word) return nullptr;
  for (CartList* cart_list : ListRange<CartList>(&sv.cart_lists->lists))
    for (const CartEntry* entry : ListRange<const CartEntry>(&cart_list->entries))
      if (reinterpret_cast<intptr_t>(entry) == word) {
        *list = cart_list;
        return cart_list;
      }
  return nullptr;
}

void ListFree(const Supervisor& sv, CartList* list) {
  // EntriesFree takes and releases the semaphore by itself, so the list is unlinked and freed
  // under a second, separate hold.
  EntriesFree(sv, list, nullptr, 0);
  _SEMAPHORE* semaphore = &sv.cart_lists->semaphore;
  SemaphoreWaitFree(semaphore, 0, -1);
  NodeRemove(&list->link);
  MemFree(list);
  SemaphoreSignalFree(semaphore);
}

namespace {

// A cart_list of 0 creates a new list with the flags and users from arguments 0 and 1. A non-zero
// cart_list must name a list that is held, and then those bits are ORed into its flags and users.
// The list's address is returned both in cart_list and as the answer.
void ListOpen(Supervisor& sv, _MESSAGE* m) {
  const auto flags = static_cast<uint32_t>(m->argument[0]);
  const auto users = static_cast<uint32_t>(m->argument[1]);
  CartList* list = nullptr;
  if (m->cart_list) {
    list = ListOf(sv, m->cart_list);
    if (!list) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
    list->flags |= flags;
    list->users |= users;
  } else {
    // MEMF_CLEAR zeroes the new list, and the list is then added at the tail of the supervisor's
    // lists.
    list = static_cast<CartList*>(MemAlloc(OWNER_TASK, 0, sizeof(CartList), MEMF_PUBLIC | MEMF_CLEAR));
    if (!list) return RequestAnswer(m, 0, REQ_NO_MEMORY);
    ListNew(&list->entries);
    list->flags = flags;
    list->users = users;
    ListAddTail(&sv.cart_lists->lists, &list->link);
  }
  m->cart_list = reinterpret_cast<intptr_t>(list);
  RequestAnswer(m, m->cart_list, REQ_OK);
}

void ListClose(Supervisor& sv, _MESSAGE* m) {
  CartList* list = ListOf(sv, m->cart_list);
  if (!list) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  // Clears the caller's user bits from argument[1]. For example, users 0b101 closed with 0b001
  // leaves 0b100 and the list stays. When no bits remain the list is freed, and the answer of 0
  // tells the caller this happened.
  list->users &= ~static_cast<uint32_t>(m->argument[1]);
  const uint32_t remaining = list->users;
  if (!remaining) ListFree(sv, list);
  RequestAnswer(m, remaining, REQ_OK);
}

void EntryNew(Supervisor& sv, _MESSAGE* m) {
  CartList* list = nullptr;
  YaroNode* after = nullptr;
  // If object names an entry in any held list, the new entry goes right after it. Any other object
  // falls back without error to the head of the list in cart_list.
  if (m->object && ListOfEntry(sv, m->object, &list)) {
    after = reinterpret_cast<YaroNode*>(m->object);
  } else {
    list = ListOf(sv, m->cart_list);
    if (!list) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
    after = reinterpret_cast<YaroNode*>(&list->entries.first);
  }
  size_t size = 0;
  // A size beyond the limit is answered with REQ_NO_MEMORY, the same status as a failed
  // allocation.
  if (!EntrySize(m->argument[1], &size)) return RequestAnswer(m, 0, REQ_NO_MEMORY);
  CartEntry* entry = CartEntryCreate(sv.station, static_cast<int>(m->argument[0]), size);
  if (!entry) return RequestAnswer(m, 0, REQ_NO_MEMORY);
  NodeInsertAfter(after, &entry->link);
  // The new entry's address replaces object, so calls made one after another each insert after the
  // entry made just before.
  m->object = reinterpret_cast<intptr_t>(entry);
  RequestAnswer(m, m->object, REQ_OK);
}

void EntriesFreeRequest(Supervisor& sv, _MESSAGE* m) {
  CartList* list = nullptr;
  YaroNode* from = nullptr;
  // Frees from the given entry when object names one that is held, and otherwise from the first
  // entry of cart_list's list. Argument[0] is the count passed to EntriesFree.
  if (m->object && ListOfEntry(sv, m->object, &list)) {
    from = reinterpret_cast<YaroNode*>(m->object);
  } else {
    list = ListOf(sv, m->cart_list);
    if (!list) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  }
  EntriesFree(sv, list, from, static_cast<int>(m->argument[0]));
  RequestAnswer(m, 0, REQ_OK);
}

const RequestRoute<Supervisor> kListRoutes[] = {
    {SV_CART_LIST_OPEN, ListOpen, RW_A0 | RW_A1},
    {SV_CART_LIST_CLOSE, ListClose, RW_A1},
    {SV_CART_ENTRY_NEW, EntryNew, RW_A0},
    {SV_CART_ENTRIES_FREE, EntriesFreeRequest, RW_A0},
};

}  // namespace

std::span<const RequestRoute<Supervisor>> ListRoutes() { return kListRoutes; }
