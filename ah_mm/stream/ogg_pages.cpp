/*
 * Wraps libogg's stream state for one link at a time. Begin starts a link whose serial number is
 * one past the previous one, counting up from a random start. Add feeds packets with consecutive
 * packet numbers, marking the first as the beginning of the stream. Take moves finished pages into
 * a byte vector and forces a flush once the audio added since the last page that went out reaches
 * the limit. Add and Take need Begin first: Take does nothing before it.
 */
#include "ah_mm/stream/ogg_pages.h"

#include <random>

namespace ah_mm {

OggPages::OggPages(int64_t flush_granules)
    : serial_(static_cast<int>(std::random_device{}() & 0x7FFFFFFF)), flush_granules_(flush_granules) {}

OggPages::~OggPages() {
  if (open_) ogg_stream_clear(&stream_);
}

void OggPages::Begin() {
  if (open_) ogg_stream_clear(&stream_);
  ogg_stream_init(&stream_, ++serial_);
  packet_number_ = 0;
  granule_added_ = granule_paged_ = 0;
  open_ = true;
}

void OggPages::Add(std::span<const uint8_t> packet, int64_t granule, bool last) {
  ogg_packet p{};
  p.packet = const_cast<unsigned char*>(packet.data());
  p.bytes = static_cast<long>(packet.size());
  p.b_o_s = packet_number_ == 0;
  p.e_o_s = last;
  p.granulepos = granule;
  p.packetno = packet_number_++;
  // Header packets carry granule 0 and leave the count of audio added unchanged.
  if (granule > 0) granule_added_ = granule;
  ogg_stream_packetin(&stream_, &p);
}

void OggPages::Take(std::vector<uint8_t>& out, bool flush) {
  if (!open_) return;
  // With flush_granules 12000, 30000 granules added and 17000 paged, 13000 ≥ 12000, so every held
  // packet goes out now.
  flush = flush || granule_added_ - granule_paged_ >= flush_granules_;
  ogg_page page;
  while (flush ? ogg_stream_flush(&stream_, &page) : ogg_stream_pageout(&stream_, &page)) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
    // Only pages with a positive granule position move the paged mark.
    if (const int64_t g = ogg_page_granulepos(&page); g > 0) granule_paged_ = g;
  }
}

}  // namespace ah_mm
