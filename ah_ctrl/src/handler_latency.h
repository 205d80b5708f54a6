// The output latency of the station's audio handlers, read from their identity banners
// ("latency %d ms"): how long before its air time a play or stop must reach a handler.
#pragma once
#include <cstdint>
#include <string_view>

namespace ah_ctrl {

// The number after "latency " in a banner; -1 when there is none or it is absurd.
int32_t BannerLatencyMs(std::string_view banner);
// The largest latency of the handlers in the handler list that answer; -1 when none answers.
int32_t HandlersLatencyMs();

}  // namespace ah_ctrl
