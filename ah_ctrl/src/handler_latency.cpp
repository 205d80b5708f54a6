/*
 * Finds the largest output latency reported by the station's audio handlers. HandlersLatencyMs
 * sends each handler that has a port a status-text request and frees each message afterwards.
 * BannerLatencyMs reads the number from the returned text.
 */
#include "handler_latency.h"

#include <algorithm>
#include <cstring>

#include "tasklib/request.h"
#include "tasklib/station.h"
#include "yaro/list_range.h"

namespace ah_ctrl {

namespace {
constexpr uint32_t kBannerSize = 512;
constexpr int32_t kLatencyMaxMs = 10000;
}  // namespace

int32_t BannerLatencyMs(std::string_view banner) {
  constexpr std::string_view kKey = "latency ";
  const size_t at = banner.find(kKey);
  if (at == std::string_view::npos) return -1;
  int64_t value = 0;
  size_t i = at + kKey.size();
  const size_t digits_from = i;
  // Digits are read only while the value stays at 10000 or below, so it cannot overflow. For
  // example, "latency 250 ms" gives 250, "latency 99999" stops at 99990 and gives -1, and "latency
  // ms" has no digits and gives -1.
  for (; i < banner.size() && banner[i] >= '0' && banner[i] <= '9' && value <= kLatencyMaxMs; ++i)
    value = value * 10 + (banner[i] - '0');
  if (i == digits_from || value > kLatencyMaxMs) return -1;
  return static_cast<int32_t>(value);
}

int32_t HandlersLatencyMs() {
  YaroList* handlers = StationHandlerList();
  if (!handlers) return -1;
  int32_t latency = -1;
  int walked = 0;
  for (HandlerRecord* handler : ListRange<HandlerRecord>(handlers)) {
    if (++walked > 64) break;
    if (!handler->port) continue;
    _MESSAGE* m = MsgCreate(MSG_REQUEST, 0, 0, kBannerSize, 0);
    if (!m) continue;
    m->command = CMD_STATUS_TEXT;
    if (TaskSendWait(handler->port, m) && m->buffer[2].pointer) {
      const auto* text = static_cast<const char*>(m->buffer[2].pointer);
      // strnlen keeps the read inside the 512-byte buffer. Taking the maximum starting from -1
      // means a handler with no latency text never lowers the result.
      latency = std::max(latency, BannerLatencyMs({text, strnlen(text, kBannerSize)}));
    }
    MsgDelete(m);
  }
  return latency;
}

}  // namespace ah_ctrl
