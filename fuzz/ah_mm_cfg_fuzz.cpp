// Reads arbitrary bytes as ah_mm.cfg, writes the configuration back and reads that again, then
// matches a few sound devices to its card table (stream cards among them). Nothing may crash or leak; what the reader
// keeps stays inside its limits; a written file reads back to the same configuration.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ah_mm/handler/config.h"

namespace {

void CheckLimits(const ah_mm::HandlerConfig& config) {
  if (config.cards.size() > static_cast<size_t>(ah_mm::kCardsMax)) std::abort();
  for (const ah_mm::CardEntry& card : config.cards)
    if (card.max_opens < 1 || card.max_opens > 10 || card.product.size() > 31 || (card.flags & ah_mm::kCardPresent))
      std::abort();
  for (const ah_mm::MediaEntry& media : config.media)
    if (media.name.empty() || media.name.size() > 31 || media.path.size() > 255) std::abort();
  if (config.rate < 16000 || config.rate > 192000) std::abort();
  if (config.period_frames < 32 || config.period_frames > 16384) std::abort();
  if (config.queued_periods < 2 || config.queued_periods > 64) std::abort();
  if (!(config.limiter.attack > 0 && config.limiter.attack <= 1)) std::abort();
  if (!(config.limiter.decay > 0 && config.limiter.decay <= 1)) std::abort();
  if (config.streams.size() > ah_mm::kStreamCardsMax || config.stream_lines_refused < 0) std::abort();
  for (const ah_mm::StreamSettings& stream : config.streams)
    if (stream.product.empty() || stream.host.empty() || stream.host.size() > 253 || stream.port < 1 ||
        stream.port > 65535 || stream.mount.empty() || stream.mount[0] != '/' || stream.bitrate < 6 ||
        stream.bitrate > 510 || !stream.password.empty())
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ah_mm::HandlerConfig config = ah_mm::ConfigParse(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckLimits(config);
  const std::string written = ah_mm::ConfigFormat(config);
  const ah_mm::HandlerConfig reread = ah_mm::ConfigParse(written);
  CheckLimits(reread);
  if (ah_mm::ConfigFormat(reread) != written) std::abort();

  const std::vector<ah_mm::DeviceInfo> devices = {
      {"Virtual Play", false, true, ""}, {"Virtual Record", true, true, ""}, {"Virtual Play", false, true, ""}};
  const int channels = ah_mm::CardsMatch(config, devices);
  if (channels < 0 || channels > 10 * ah_mm::kCardsMax || config.cards.size() > static_cast<size_t>(ah_mm::kCardsMax))
    std::abort();
  ah_mm::MediaByName(config, "A");
  return 0;
}
