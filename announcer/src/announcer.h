// The announcer's state and operations: the four cart lists it holds for its whole life, the
// on-air list's work area, the loaded-shift table, fail-safe, and every operation the window,
// other tasks and operators trigger. All of it runs on the task's one message loop.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "log_lines.h"
#include "rules.h"
#include "tasklib/onair_list.h"
#include "tasklib/request_words.h"

namespace announcer {

constexpr uint32_t kPreviewPlayBus = PLAY_BUS_OUTPUT << 1;  // the preview plays on output bus 1

// The display flags (ANN_DISPLAY_FLAGS) the announcer starts with.
constexpr uint32_t kDisplayInitial = 0xB0;

constexpr int kLoadedShiftSlots = 32;
constexpr int kShiftNameSize = 32;

struct Announcer {
  Options options;
  uint32_t registration = 0;
  CartList* onair = nullptr;
  CartList* clipboard = nullptr;
  CartList* hot = nullptr;
  CartList* preview = nullptr;
  uint32_t display_flags = kDisplayInitial;
  FailSafeClock failsafe;
  int32_t idle_count = 0;
  int32_t last_second = -1;
  int32_t last_date = -1;
  int32_t last_slot = -1;
  std::array<std::array<char, kShiftNameSize>, kLoadedShiftSlots> loaded_shifts{};
  bool clipboard_full = false;  // the paste button's image

  OnAirListWork& work() const { return *OnAirWork(onair); }
  bool condensed() const { return !(display_flags & DISPLAY_GROUPS_EXPANDED); }
};

// ---- list primitives (no request: the links in public memory) ----
CartEntry* FirstEntry(CartList* list);
CartEntry* LastEntry(CartList* list);
CartEntry* NextEntry(CartEntry* entry);
CartEntry* PreviousEntry(CartEntry* entry);
bool OnList(CartList* list, const CartEntry* entry);
int CountEntries(CartList* list);
bool IsGroupHeader(const CartEntry* entry);
bool IsNote(const CartEntry* entry);
bool IsMember(const CartEntry* entry);
bool IsActive(const CartEntry* entry);
bool IsPlaying(const CartEntry* entry);

// The work area's current and selected entries, dropped when they are not on the list (another
// task may have written anything there).
CartEntry* Current(Announcer& a);
CartEntry* Selected(Announcer& a);
void SelectEntry(Announcer& a, CartEntry* entry);
void MarkRedraw(Announcer& a);

// ---- requests to the supervisor ----
// Reads a cart or a file into the list after the entry (null: at the end): the number of
// entries inserted, or a negative code (-1 when the supervisor could not be asked).
intptr_t ListRead(Announcer& a, CartList* list, CartEntry* after, std::string_view assign, std::string_view name);
void EntriesFree(CartList* list, CartEntry* first, intptr_t count);

// ---- list operations ----
void Relink(Announcer& a);
// Relinks when the chain is not as the last relink left it (another task or a fault changed
// links), so that no operation works on a damaged chain.
void LinksCheck(Announcer& a);
void AdvancePast(Announcer& a, CartEntry* entry);
void MakeCurrent(Announcer& a, CartEntry* entry);
intptr_t InsertAtSelection(Announcer& a, std::string_view assign, std::string_view name);
intptr_t InsertWithId(Announcer& a, std::string_view assign, std::string_view name, uint32_t serial);
bool MoveSelected(Announcer& a, int direction);
bool CutSelected(Announcer& a);
bool Paste(Announcer& a);
// Clears the on-air list (refused on the operator's request while an entry plays, forced at
// the stop); the hot list is emptied either way. True when the on-air list was cleared.
bool ClearList(Announcer& a, bool forced);
void HistoryTrim(Announcer& a);
void StopEntry(Announcer& a, CartEntry* entry);
void LogRemoved(Announcer& a, CartEntry* entry);
void SendEvent(Announcer& a, Event event, const std::string& subject = {}, const std::string& data = {});
// Removes the entry from its list, logs it and frees it.
void RemoveAndFree(Announcer& a, CartList* list, CartEntry* entry);
void ToggleLink(Announcer& a, CartEntry* entry);

// Loaded-shift table.
bool ShiftLoaded(const Announcer& a, std::string_view name);
void ShiftRecord(Announcer& a, std::string_view name);
void ShiftForget(Announcer& a, std::string_view name);
void ShiftForgetBefore(Announcer& a, std::string_view name);

// ---- automation ----
void Tick(Announcer& a);
void SecondStep(Announcer& a);
intptr_t LoadNextShift(Announcer& a, bool manual);
bool FailSafeCheck(Announcer& a);
intptr_t FailSafeInsert(Announcer& a, bool play, CartEntry* after);
void PlayNext(Announcer& a);
void FadeStopSkip(Announcer& a);
bool Pause(Announcer& a, CartEntry* entry);
void FailSafeSwitch(Announcer& a, bool on, bool with_event);
void RemoteStart(Announcer& a, CartEntry* entry);
void PlayBySerial(Announcer& a, uint32_t serial);
void StopBySerial(Announcer& a, uint32_t serial);
void StopEverything(Announcer& a);
intptr_t ScheduleCart(Announcer& a);
// The redraw check after every message: history trim when a change mask carries our bit.
void RedrawCheck(Announcer& a);

// The local station time, to the hundredth.
TimeStamp Now();

}  // namespace announcer
