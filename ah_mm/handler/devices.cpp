// The sound devices of this system and the watch on them: cards that appear are entered in the
// card table (and ah_mm.cfg, so the operator can enable them), cards that go are shown absent.
// A bus plays on through such changes; only a failure of its own card closes it. The devices
// are listed once a second on a thread of their own, and the feed timer takes each new list.
#include <algorithm>
#include <chrono>

#include "ah_mm/device/alsa_output.h"
#include "ah_mm/handler/handler.h"
#include "yaro/console.h"
#include "yaro/thread_priority.h"

namespace ah_mm {
namespace {

constexpr const char* kVirtualPlayName = "Marvane Virtual Play";
constexpr const char* kVirtualRecordName = "Marvane Virtual Record";

bool SameDevice(const DeviceInfo& a, const DeviceInfo& b) {
  return a.product == b.product && a.record == b.record && a.alsa_name == b.alsa_name;
}

bool Listed(const std::vector<DeviceInfo>& devices, const DeviceInfo& device) {
  for (const DeviceInfo& d : devices)
    if (SameDevice(d, device)) return true;
  return false;
}

}  // namespace

std::vector<DeviceInfo> DevicesFind(const std::vector<StreamSettings>& streams) {
  std::vector<DeviceInfo> devices;
  for (const AlsaDevice& alsa : AlsaDevicesListed(false)) devices.push_back({alsa.product, false, false, alsa.name});
  for (const AlsaDevice& alsa : AlsaDevicesListed(true)) devices.push_back({alsa.product, true, false, alsa.name});
  devices.push_back({kVirtualPlayName, false, true, {}});
  devices.push_back({kVirtualRecordName, true, true, {}});
  for (const StreamSettings& s : streams) devices.push_back({s.product, false, true, {}, true});
  return devices;
}

void DeviceWatcher::Start(std::vector<StreamSettings> streams) {
  streams_ = std::move(streams);
  thread_ = std::thread([this] {
    // Listing the devices may read the system's configuration files: never at the feeder's
    // real-time priority, which a thread inherits from its creator.
    ThreadPolicySet(THREAD_NORMAL, 0);
    std::unique_lock hold(lock_);
    while (!wake_.wait_for(hold, std::chrono::seconds(1), [this] { return quit_; })) {
      hold.unlock();
      std::vector<DeviceInfo> found = DevicesFind(streams_);
      hold.lock();
      listed_ = std::move(found);
    }
  });
}

void DeviceWatcher::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard hold(lock_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::optional<std::vector<DeviceInfo>> DeviceWatcher::Take() {
  std::unique_lock hold(lock_, std::try_to_lock);
  if (!hold.owns_lock() || !listed_) return std::nullopt;
  std::optional<std::vector<DeviceInfo>> taken = std::move(listed_);
  listed_.reset();
  return taken;
}

std::unique_ptr<OutputDevice> Handler::BusDevice(int bus, bool quiet) {
  const OutputSettings output{config.rate, config.period_frames, config.queued_periods};
  for (CardEntry& card : config.cards) {
    if ((card.flags & (kCardRecord | kCardPresent)) != kCardPresent) continue;
    if (!(card.flags & (kCardBus0 << bus)) || card.opens >= card.max_opens || card.device < 0) continue;
    const DeviceInfo& device = devices[static_cast<size_t>(card.device)];
    if (device.is_stream) continue;  // listens to the bus, takes no device
    std::unique_ptr<OutputDevice> opened;
    if (device.is_virtual) {
      VirtualPlaySettings play = config.virtual_play;
      play.air_wave = SystemPath(play.air_wave);
      play.silence_log = SystemPath(play.silence_log);
      play.meters = virtual_meters;
      opened = VirtualPlayOpen(output, play);
    } else {
      opened = AlsaPlayOpen(device.alsa_name, output, quiet);
    }
    if (!opened) continue;
    ++card.opens;
    bus_cards_[bus] = card.product;
    return opened;
  }
  // A bus only streamed still plays at the station clock's pace, on a virtual card of its own.
  if (stream_cards.Serve(bus)) return VirtualPlayOpen(output, VirtualPlaySettings{});
  return nullptr;
}

void Handler::BusesReopen() {
  for (int bus = 0; bus < kBusCount; ++bus) {
    if (!engine.BusFailed(bus)) continue;
    // The first try after the failure says why it failed; the tries that follow, once a
    // second for as long as the card is away, stay off the console.
    const bool first_try = !bus_cards_[bus].empty();
    if (first_try) {
      Printf("Sound card failed on bus %d <%s>\n", bus, bus_cards_[bus].c_str());
      for (CardEntry& card : config.cards)
        if (card.product == bus_cards_[bus] && !(card.flags & kCardRecord) && card.opens > 0) {
          --card.opens;
          break;
        }
      bus_cards_[bus].clear();
    }
    if (std::unique_ptr<OutputDevice> device = BusDevice(bus, !first_try);
        device && engine.BusReopen(bus, std::move(device)))
      Printf("Sound card reopened on bus %d <%s>\n", bus, bus_cards_[bus].c_str());
  }
}

void Handler::DevicesWatch() {
  std::optional<std::vector<DeviceInfo>> listed = device_watcher_.Take();
  if (!listed) return;
  DevicesMatch(*listed);
  BusesReopen();
}

void Handler::DevicesMatch(std::vector<DeviceInfo>& found) {
  if (found.size() == devices.size() &&
      std::equal(found.begin(), found.end(), devices.begin(), SameDevice))
    return;
  for (const DeviceInfo& d : found)
    if (!Listed(devices, d)) Printf("Sound card found <%s>\n", d.product.c_str());
  for (const DeviceInfo& d : devices)
    if (!Listed(found, d)) Printf("Sound card gone <%s>\n", d.product.c_str());
  const size_t known = config.cards.size();
  for (CardEntry& card : config.cards) {
    card.flags &= ~kCardPresent;
    card.device = -1;
  }
  devices = std::move(found);
  max_channels = CardsMatch(config, devices);
  if (config.cards.size() != known && !ConfigWrite(config)) Printf("Failed to open ah_mm.cfg\n");
}

}  // namespace ah_mm
