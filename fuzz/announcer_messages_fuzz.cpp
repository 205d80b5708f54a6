// Feeds messages to the announcer's port service, in this process, over an on-air list built
// from the input: entries of every kind and state, links that may be damaged (back links
// pointing anywhere in the list, a current or selected entry that is not on it), then a few
// messages per input with codes and commands picked from those the announcer serves, words
// raw or at the limits of their width, entries named by pointer or serial, and texts of any
// length. No supervisor, handler or logging task runs: every request to them fails, as when
// they are away. Nothing may crash, hang or allocate without bound.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "announcer/src/announcer.h"
#include "announcer/src/messages.h"
#include "fuzz_input.h"
#include "tasklib/request.h"
#include "tasklib/request_names.h"
#include "yaro_nt.h"

namespace {

constexpr uint32_t kCodes[] = {MSG_TEXT_COMMAND, MSG_WINDOW_CONTROL, MSG_REQUEST, MSG_SYSTEM, MSG_PLAY_COMMANDS,
                               MSG_CART_HANDOVER, MSG_TIMER,         MSG_KEY,     0x1234,     0x80000006};
// The small command words of the other message kinds (window control, play commands, hand-overs),
// every code the announcer serves, and one nobody knows.
std::vector<uint32_t> Commands() {
  std::vector<uint32_t> codes = {0, 1, 2, 3, 4, 5, HANDOVER_FILE};
  for (const RequestName& row : RequestNames())
    if (row.port && std::strcmp(row.port, kAnnouncerPortName) == 0) codes.push_back(row.code);
  codes.push_back(0xFFFFFFFF);
  return codes;
}
constexpr intptr_t kLimits[] = {0, 1, -1, 2, 3, INT32_MAX, INT32_MIN, UINT32_MAX, INTPTR_MAX, INTPTR_MIN};
constexpr uint32_t kFlags[] = {0, CART_LINK, CART_CHLD, CART_TEON, CART_STARTED, CART_INFO, CART_KIND_GROUP_HEADER,
                               CART_RECORD};
constexpr uint32_t kStates[] = {0, CART_STATE_PLAYING, CART_STATE_ENDING | CART_STATE_PLAYING, CART_STATE_PAUSED,
                                CART_STATE_CUED, 0x10000, CART_STATE_ERRORS};
constexpr size_t kEntriesMax = 24;
constexpr int kMessagesMax = 12;

// Words mostly small or one of the limits above; texts of up to 63 bytes.
struct Input : fuzz::Input {
  intptr_t Word() { return fuzz::Input::Word(kLimits, {160, 224}); }
  std::string Text() { return fuzz::Input::Text(64); }
};

// An entry the announcer can read: fields, points and the announcer's own part.
struct Entry {
  CartEntry cart{};
  CartUserField fields[kCartUserFields]{};
  PlayParams play{};
};

struct Station {
  CartList lists[4]{};
  std::vector<std::unique_ptr<Entry>> entries;
  announcer::Announcer a;
  Station() {
    for (CartList& list : lists) ListNew(&list.entries);
    a.onair = &lists[0];
    a.clipboard = &lists[1];
    a.hot = &lists[2];
    a.preview = &lists[3];
    a.registration = 1;
    for (uint8_t& option : OnAirWork(a.onair)->options) option = 1;
  }
};

intptr_t EntryWord(Input& in, Station& s) {
  const uint8_t pick = in.Byte();
  if (pick < 128 && !s.entries.empty()) return reinterpret_cast<intptr_t>(&s.entries[pick % s.entries.size()]->cart);
  if (pick < 160) return 0;
  if (pick < 192) return reinterpret_cast<intptr_t>(&s.lists[0].entries);
  return in.Word();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (*YaroAttachError()) return 0;
  static const std::vector<uint32_t> commands = Commands();
  Input in{{data, size}};
  Station s;
  const size_t count = in.Byte() % (kEntriesMax + 1);
  for (size_t i = 0; i < count; ++i) {
    auto e = std::make_unique<Entry>();
    e->cart.user_fields = (in.Byte() & 0x7) ? e->fields : nullptr;
    e->cart.user_field_count = kCartUserFields;
    e->cart.play = &e->play;
    e->cart.flags = kFlags[in.Byte() % std::size(kFlags)] | kFlags[in.Byte() % std::size(kFlags)];
    e->cart.audio_state = kStates[in.Byte() % std::size(kStates)];
    e->cart.serial = in.Byte() % 8;
    e->play.points_used = in.Byte() % 12;
    for (PlayPoint& point : e->play.points) point.position_ms = static_cast<int32_t>(in.Word());
    e->cart.position.ms = static_cast<int32_t>(in.Word());
    const std::string title = in.Text();
    std::memcpy(e->fields[kUserFieldTitle].value, title.data(), std::min(title.size(), sizeof e->fields[kUserFieldTitle].value - 1));
    ListAddTail(&s.lists[in.Byte() % 3 == 0 ? 1 : 0].entries, &e->cart.link);
    s.entries.push_back(std::move(e));
  }
  // Damage on the on-air list, the one other tasks share: back links pointing at any entry.
  std::vector<Entry*> onair;
  for (auto& e : s.entries)
    if (announcer::OnList(s.a.onair, &e->cart)) onair.push_back(e.get());
  for (int damage = in.Byte() % 4; damage > 0 && !onair.empty(); --damage) {
    Entry& victim = *onair[in.Byte() % onair.size()];
    victim.cart.link.prev = &onair[in.Byte() % onair.size()]->cart.link;
  }
  OnAirListWork& work = s.a.work();
  work.current = reinterpret_cast<CartEntry*>(EntryWord(in, s));
  work.selected = reinterpret_cast<CartEntry*>(EntryWord(in, s));
  s.a.display_flags = in.Byte();
  s.a.failsafe.state = static_cast<int8_t>(in.Byte()) % 4;

  for (int n = in.Byte() % kMessagesMax; n >= 0 && in.size; --n) {
    const std::string b0 = in.Text();
    const std::string b1 = in.Text();
    const uint32_t b2 = in.Byte() & 1 ? static_cast<uint32_t>(in.Byte()) * 64 : 0;
    _MESSAGE* m = MsgCreate(0, b0.size(), b1.size(), b2, 0);
    if (!m) break;
    m->code = kCodes[in.Byte() % std::size(kCodes)];
    m->command = in.Byte() & 0x80 ? static_cast<uint32_t>(in.Word()) : commands[in.Byte() % commands.size()];
    m->object = EntryWord(in, s);
    m->cart_list = EntryWord(in, s);
    for (intptr_t& word : m->argument) word = in.Word();
    for (intptr_t& word : m->extra) word = in.Word();
    if (!b0.empty()) std::memcpy(m->buffer[0].pointer, b0.data(), b0.size());
    if (!b1.empty()) std::memcpy(m->buffer[1].pointer, b1.data(), b1.size());
    announcer::MessageServe(s.a, m);
    MsgDelete(m);
  }
  // The lists' memory is this input's: unlink everything before it goes.
  for (CartList& list : s.lists) ListNew(&list.entries);
  return 0;
}
