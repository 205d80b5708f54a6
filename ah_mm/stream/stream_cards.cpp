/*
 * Builds the handler's stream cards from the configuration and serves the main thread's side of
 * them. Open ties each stream's settings to the lowest bus its card enables and hands the card to
 * that bus. Start and Stop run the senders. Cue turns a starting cart into listener text on the
 * title board shared with every card. Report and DroppedMs gather what the cards logged and
 * dropped.
 */
#include "ah_mm/stream/stream_cards.h"

#include <algorithm>
#include <cstring>

#include "tasklib/station.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

// Empty when the cart has no fields or the index is outside both its field count and
// kCartUserFields. The value is read up to its first nul or the field's full size, so it need not
// be terminated.
std::string UserField(const CartEntry& cart, int field) {
  if (!cart.user_fields || field < 0 || static_cast<uint32_t>(field) >= std::min<uint32_t>(cart.user_field_count, kCartUserFields))
    return {};
  const CartUserField& f = cart.user_fields[field];
  return std::string(f.value, strnlen(f.value, sizeof f.value));
}

bool Utf8Valid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4; a continuation byte or 0xF8 and up gives 0. A lone Latin-1 0xE9 reads as a
    // 3-byte lead and runs past the end, so the text is not UTF-8.
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string ListenerText(std::string_view field) {
  std::string text;
  // Judged on the whole field: one stray byte makes every byte at 0x80 and up be taken as Latin-1.
  const bool utf8 = Utf8Valid(field);
  for (const char ch : field) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) continue;
    if (utf8 || c < 0x80) {
      text.push_back(ch);
    } else {
      // Latin-1 to two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  // Players read an ICY title up to "';": one inside the title would end it there.
  for (size_t at = text.find("';"); at != std::string::npos; at = text.find("';", at + 2)) text.insert(at + 1, " ");
  return text;
}

namespace {

// The lowest bus the card is enabled for, or -1.
int CardBus(const HandlerConfig& config, const StreamSettings& stream) {
  for (const CardEntry& card : config.cards) {
    // A card counts only when present and not recording; the first such card of the product that
    // enables any bus decides.
    if (card.product != stream.product || (card.flags & (kCardRecord | kCardPresent)) != kCardPresent) continue;
    for (int bus = 0; bus < kBusCount; ++bus)
      if (card.flags & (kCardBus0 << bus)) return bus;
  }
  return -1;
}

}  // namespace

void StreamCards::Open(const HandlerConfig& config, Engine& engine) {
  rate_ = config.rate;
  if (config.stream_lines_refused) Printf("Stream lines refused %d\n", config.stream_lines_refused);
  if (config.streams.empty()) return;
  std::vector<StreamSettings> streams = config.streams;
  bool tightened = false;
  // Without the password file the cards still open.
  if (!StreamPasswordsRead(streams, &tightened)) Printf("No stream password file ah_mm.pass\n");
  if (tightened) Printf("Stream password file ah_mm.pass made private (mode 0600)\n");
  for (const StreamSettings& stream : streams) {
    const int bus = CardBus(config, stream);
    if (bus < 0) continue;
    std::string why;
    std::unique_ptr<StreamEncoder> encoder = StreamEncoderOpen(stream.format, config.rate, stream.bitrate, &why);
    if (!encoder) {
      Printf("Stream card <%s> not opened: %s\n", stream.product.c_str(), why.c_str());
      continue;
    }
    // cards_ and buses_ grow together, so entry i of buses_ is card i's bus; the engine gets a
    // plain pointer while cards_ keeps ownership.
    cards_.push_back(std::make_unique<StreamCard>(stream, config.rate, config.period_frames, titles_, std::move(encoder)));
    buses_.push_back(bus);
    engine.BusTapAdd(bus, cards_.back().get());
    Printf("Stream card <%s> on bus %d: %s %d kbit/s to %s:%d%s\n", stream.product.c_str(), bus,
           StreamFormatName(stream.format), stream.bitrate, stream.host.c_str(), stream.port, stream.mount.c_str());
  }
}

void StreamCards::Start() {
  for (auto& card : cards_) card->Start();
  started_ = true;
}

void StreamCards::Stop() {
  // Report comes after the senders end, so lines they gave while stopping are printed too.
  for (auto& card : cards_) card->Stop();
  Report();
}

bool StreamCards::Serve(int bus) const { return std::find(buses_.begin(), buses_.end(), bus) != buses_.end(); }

uint32_t StreamCards::Cue(const CartEntry& cart) {
  if (cards_.empty() || (cart.flags & CART_INFO)) return 0;
  const GroupRecord* group = GroupFind(cart.resident_group);
  if (group && (group->flags & GI_NO_WEBPOST)) return 0;
  StreamTitle title{ListenerText(UserField(cart, kUserFieldArtist)), ListenerText(UserField(cart, kUserFieldTitle))};
  // rfind at 0 tests the prefix, after ListenerText, so a title "\x01**x" is stripped to "**x" and
  // still held back.
  if (title.title.rfind("**", 0) == 0 || (title.title.empty() && title.artist.empty())) return 0;
  return titles_->Post(title);
}

void StreamCards::Report() {
  for (auto& card : cards_)
    for (const std::string& line : card->TakeConsoleLines()) Printf("%s", line.c_str());
}

uint32_t StreamCards::DroppedMs() const {
  uint64_t frames = 0;
  for (const auto& card : cards_) frames += card->DroppedFrames();
  // 96000 dropped frames at 48000 Hz is 2000 ms; the sum is capped at UINT32_MAX rather than
  // wrapping.
  return static_cast<uint32_t>(std::min<uint64_t>(frames * 1000 / static_cast<uint64_t>(rate_), UINT32_MAX));
}

}  // namespace ah_mm
