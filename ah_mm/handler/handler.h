// The audio handler's own state: its configuration, the engine, the streams of the carts it
// serves and the play slots, and the request service over cart entries.
#pragma once
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ah_mm/audio_stream.h"
#include "ah_mm/codec_chain.h"
#include "ah_mm/device/input_device.h"
#include "ah_mm/engine/engine.h"
#include "ah_mm/handler/config.h"
#include "ah_mm/handler/media.h"
#include "ah_mm/handler/mixers.h"
#include "ah_mm/stream/stream_cards.h"
#include "tasklib/cart_entry.h"
#include "tasklib/station.h"
#include "yaro/port.h"

namespace ah_mm {

constexpr int kPlaySlots = 8;
constexpr int32_t kMissingFileLength = 86400000;

// Further stream state bits of the engine (beside those of the codec layer).
constexpr uint32_t kStreamCommand = 0x00020;  // on command media: no file, no device
constexpr uint32_t kStreamPositioned = 0x01000;
constexpr uint32_t kStreamLevelSet = 0x02000;
constexpr uint32_t kStreamExhausted = 0x08000;
constexpr uint32_t kStreamStarted = 0x20000;
constexpr uint32_t kStreamClosing = 0x40000;

struct HandlerStream : AudioStream {
  CartEntry* cart = nullptr;
  int ring = -1;             // −1: no output attached
  int slot = -1;
  int bus = 0;
  int16_t level[2] = {};     // dB × 256
  int ring_start_ms = 0;     // the audio position of the ring's first frame
  bool stop_pending = false; // a stop at a station time is waiting for its frame
  MixerLineRef command;      // command media: the line the cart switches (none when another has it)
  // Recording: the wave input (none when recording from the mix), its card, its buffer.
  std::unique_ptr<InputDevice> input;
  int input_card = -1;
  bool from_mix = false;
  bool input_running = false;
  std::vector<int16_t> buffer;
};

// Lists the sound devices once a second on a thread of its own, at normal priority, so the
// thread that feeds the rings never waits for the system's listing.
class DeviceWatcher {
 public:
  ~DeviceWatcher() { Stop(); }
  // Lists the system's devices and the configured stream cards.
  void Start(std::vector<StreamSettings> streams);
  void Stop();
  // The newest listing not yet taken; none while the watcher is busy with it.
  std::optional<std::vector<DeviceInfo>> Take();

 private:
  std::thread thread_;
  std::vector<StreamSettings> streams_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::optional<std::vector<DeviceInfo>> listed_;
};

struct HandlerOptions {
  int byte_rate = 128000;
  int channels = 0;
  bool hide = false;
  bool play_meters = false;
  bool record_meters = false;
  int buffers = 32;
  int buffer_size = 16384;
  int play_scale = 6;
  int record_scale = 6;
  int record_gate = 7680;
};

class Handler {
 public:
  Handler() = default;
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  HandlerOptions options;
  HandlerConfig config;
  Engine engine;
  CodecRegistry* codecs = nullptr;
  HandlerRecord* record = nullptr;
  CartListHeader* cart_lists = nullptr;
  int max_channels = 0;
  std::vector<DeviceInfo> devices;
  MixerTable mixers;
  std::shared_ptr<VirtualMeters> virtual_meters = std::make_shared<VirtualMeters>();
  StreamCards stream_cards;

  // A device for the bus on the first present card enabled for it with an open to spare
  // (counted as taken); null when none opens, with the card's reason on the console unless
  // `quiet`.
  std::unique_ptr<OutputDevice> BusDevice(int bus, bool quiet = false);
  // Serves one request from the table of requests.cpp: the task loop's result, TASK_MSG_DONE
  // when it went to the media thread, which replies.
  int Serve(_MESSAGE* m);
  // Starts the media thread.
  bool MediaStart() { return media_.Start(codecs); }
  // Changes the media entries while the media thread serves no request.
  template <typename Change>
  void MediaEdit(Change change) {
    media_.Exclusive(change);
  }
  // The 200 ms timer: feeds the rings and finishes what the buses ended, and takes the
  // watcher's listing of the sound devices.
  void Feed();
  // Starts listing the sound devices once a second.
  void DevicesWatchStart() { device_watcher_.Start(config.streams); }
  // Takes the watcher's listing, when there is a new one: matches the card table again if the
  // devices of the system changed, and reopens failed buses.
  void DevicesWatch();
  uint32_t Underruns() const;
  uint32_t RingUnderruns() const;
  // Stops every stream and the buses.
  void Shutdown();

 private:
  friend struct HandlerRequests;  // the rows of the request table run the operations below
  struct Slot {
    HandlerStream* stream = nullptr;
    uint32_t sequence = 0;
  };

  bool CartLive(const CartEntry* cart) const;
  HandlerStream* StreamOf(CartEntry* cart);
  HandlerStream* StreamNew(CartEntry* cart);
  void StreamRelease(HandlerStream* s);
  bool StreamActive(const HandlerStream* s) const;
  AudioFile* AudioOpen(CartEntry* cart, bool skip_prefix, int mode);
  bool OutputAttach(HandlerStream* s, bool preempt);
  void OutputDetach(HandlerStream* s);
  void SlotRenew(HandlerStream* s);
  void Position(HandlerStream* s, int ms);
  int FeedRing(int ring, int max_blocks);
  void FormatCopy(CartEntry* cart, const AudioFile& file);
  int StartPoint(const CartEntry* cart) const;
  void LevelApply(HandlerStream* s, int left, int right);
  double NextStartTime(int bus) const;
  int64_t StationTimeOfDay(intptr_t ms_of_day) const;
  int PlayedMs(const HandlerStream* s) const;
  void StopNow(HandlerStream* s);

  intptr_t Load(CartEntry* cart, bool preempt);
  intptr_t CommandLoad(CartEntry* cart, const MediaEntry& media);
  // Gives the stream the media's mixer line unless another command stream has it.
  void CommandLineClaim(HandlerStream* s, const MediaEntry& media);
  intptr_t CommandPlay(HandlerStream* s);
  intptr_t Unload(CartEntry* cart);
  // The bus comes from the bus word the load copied; `at` is a time of day (0: now).
  intptr_t Play(CartEntry* cart, intptr_t at);
  intptr_t Stop(CartEntry* cart, intptr_t at);
  intptr_t Seek(CartEntry* cart, intptr_t position);
  intptr_t Pause(CartEntry* cart);
  intptr_t Recue(CartEntry* cart);
  intptr_t Level(CartEntry* cart, intptr_t left, intptr_t right);
  intptr_t Length(CartEntry* cart, int32_t* status);
  intptr_t Meters(_MESSAGE* m);
  intptr_t RecordPrepare(CartEntry* cart);
  intptr_t CommandRecordPrepare(CartEntry* cart, const MediaEntry& media);
  intptr_t RecordStart(CartEntry* cart);
  void RecordServe(HandlerStream* s, bool final);
  void RecordBuffer(HandlerStream* s, std::span<int16_t> samples);
  void RecordFinish(HandlerStream* s);
  void PointsFinalise(CartEntry* cart, const AudioFile& file);
  intptr_t Identity(_MESSAGE* m);
  intptr_t FormatStep(_MESSAGE* m);

  intptr_t Verify(CartEntry* cart);
  // Matches the card table to a new listing of the system's devices.
  void DevicesMatch(std::vector<DeviceInfo>& found);
  // A bus whose card failed (unplugged, or its driver gave up) gives its open back and is
  // opened again once a card enabled for it opens; the watcher's listing, once a second,
  // paces the tries.
  void BusesReopen();

  MediaThread media_{config};
  std::vector<std::unique_ptr<HandlerStream>> all_;
  std::vector<HandlerStream*> active_;
  std::vector<HandlerStream*> free_;
  Slot slots_[kPlaySlots];
  uint32_t sequence_ = 0;
  int record_peak_[2] = {};
  uint32_t ring_underruns_ = 0;  // of the rings already closed, and added when each closes
  bool meters_from_record_ = false;
  DeviceWatcher device_watcher_;
  std::string bus_cards_[kBusCount];  // the product name of each open bus's card
};

// The sound devices of this system: the ALSA playback and capture devices, then the virtual
// cards, then the stream cards of the configuration.
std::vector<DeviceInfo> DevicesFind(const std::vector<StreamSettings>& streams);

// The bus of a bus word: the lowest of bits 16 … 19, bus 0 when none is set.
int BusOfWord(uint32_t word);

}  // namespace ah_mm
