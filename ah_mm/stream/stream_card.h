// A stream card: listens to one bus and sends its air to an Icecast server. The bus thread
// only copies each period into a bounded queue (a full queue drops the period and counts it);
// a thread of the card's own encodes and sends, connects and reconnects, so a slow or lost
// server never holds up the bus or the other cards on it. The title changes when a cart's
// first frame reaches the card.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ah_mm/engine/engine.h"
#include "ah_mm/stream/stream_encoder.h"
#include "ah_mm/stream/stream_settings.h"
#include "ah_mm/stream/title_board.h"

struct shout;

namespace ah_mm {

class StreamCard final : public BusTap {
 public:
  // The card for the settings at the station rate, taking periods of `period_frames`; it starts
  // connecting at Start.
  StreamCard(const StreamSettings& settings, int rate, int period_frames, std::shared_ptr<const TitleBoard> titles,
             std::unique_ptr<StreamEncoder> encoder);
  ~StreamCard() override;
  StreamCard(const StreamCard&) = delete;
  StreamCard& operator=(const StreamCard&) = delete;

  void Start();
  // Ends the sender and the connection; what is queued is dropped. Called after the bus
  // stopped.
  void Stop();
  void Period(std::span<const int16_t> frames, double air_ms, std::span<const RingStart> starts) override;
  // Frames of the bus that never reached the server: the queue was full, the server away or
  // the connection too slow.
  uint64_t DroppedFrames() const { return dropped_.load(); }
  // The console lines the sender has for the main thread, in order; taken once.
  std::vector<std::string> TakeConsoleLines();
  const StreamSettings& settings() const { return settings_; }

 private:
  struct Slot {
    std::vector<int16_t> samples;
    size_t count = 0;  // samples held
    RingStart starts[kRingCount] = {};
    int start_count = 0;
  };
  void Run();
  bool Prepare();
  bool Connect();
  std::string Where() const;
  void Disconnect();
  void Serve(Slot& slot);
  // Sends what the encoder gave; false when the connection failed.
  bool Send();
  void TitleChange(uint32_t cue);
  void SendMetadata();
  void Say(std::string line);

  StreamSettings settings_;
  std::shared_ptr<const TitleBoard> titles_;
  std::unique_ptr<StreamEncoder> encoder_;
  std::vector<Slot> slots_;
  std::atomic<uint64_t> put_{0};    // the bus thread's
  std::atomic<uint64_t> taken_{0};  // the sender's
  std::atomic<uint32_t> dropped_cue_{0};  // the latest start in a period the queue dropped
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> quit_{false};
  std::thread sender_;
  std::mutex console_lock_;
  std::vector<std::string> console_;
  // The sender's own.
  ::shout* record_ = nullptr;  // the connection record, kept for every try
  ::shout* shout_ = nullptr;   // the record while connected
  bool ever_connected_ = false;
  bool outage_told_ = false;
  double pause_s_ = 0;
  double next_try_ = 0;  // steady seconds
  StreamTitle title_;
  bool title_known_ = false;
  bool metadata_refused_ = false;  // told once per connection
  std::vector<uint8_t> out_;
  int64_t backlog_limit_ = 0;
  int64_t send_bytes_ = 0;  // encoded bytes gathered before they are sent
  int64_t unsent_ = 0;     // bytes the connection held at the last send
  double progress_ = 0;    // steady seconds when the server last took bytes  // bytes the connection may hold unsent before audio is dropped
};

}  // namespace ah_mm
