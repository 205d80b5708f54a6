// The Ogg pages of a stream card's Vorbis or Opus stream: one logical stream (a link) at a time,
// each new link with a serial number of its own, so that a title change is a new link whose
// comments carry the new title.
#pragma once
#include <ogg/ogg.h>

#include <cstdint>
#include <span>
#include <vector>

namespace ah_mm {

class OggPages {
 public:
  // Pages go out once they hold `flush_granules` of audio at the latest, so that quiet audio,
  // which fills pages slowly, still reaches listeners promptly.
  explicit OggPages(int64_t flush_granules);
  ~OggPages();
  OggPages(const OggPages&) = delete;
  OggPages& operator=(const OggPages&) = delete;

  // Begins a new link (a fresh serial number); what the old one still held is dropped.
  void Begin();
  // Adds a packet of the link; `last` ends the link.
  void Add(std::span<const uint8_t> packet, int64_t granule, bool last);
  // Pages that are complete go to `out`; with `flush` every packet held goes out.
  void Take(std::vector<uint8_t>& out, bool flush);

 private:
  ogg_stream_state stream_{};
  int serial_ = 0;
  int64_t packet_number_ = 0;
  int64_t flush_granules_;
  int64_t granule_added_ = 0;  // of the latest packet
  int64_t granule_paged_ = 0;  // of the latest page that went out
  bool open_ = false;
};

}  // namespace ah_mm
