// Ogg Vorbis for a stream, through libvorbis at about the configured bit rate. A title change
// ends the link (the last page's granule position tells decoders where its audio ends) and
// begins one whose comments carry the title.
#include <vorbis/vorbisenc.h>

#include <algorithm>

#include "ah_mm/stream/ogg_pages.h"
#include "ah_mm/stream/stream_codings.h"

namespace ah_mm {
namespace {

class VorbisStreamEncoder final : public StreamEncoder {
 public:
  VorbisStreamEncoder(int rate, int bitrate) : rate_(rate), bitrate_(bitrate) {}
  ~VorbisStreamEncoder() override { Clear(); }

  // This is a trial setup, cleared at once: it only tells whether libvorbis takes the rate and bit
  // rate. The working state is built in Begin.
  bool Setup() {
    vorbis_info_init(&info_);
    // Two channels with only a nominal bit rate. A null RATEMANAGE2_SET turns bit-rate management
    // off, so the rate is a target, not a limit.
    const bool ok = vorbis_encode_setup_managed(&info_, 2, rate_, -1, bitrate_ * 1000L, -1) == 0 &&
                    vorbis_encode_ctl(&info_, OV_ECTL_RATEMANAGE2_SET, nullptr) == 0 &&
                    vorbis_encode_setup_init(&info_) == 0;
    vorbis_info_clear(&info_);
    return ok;
  }

  void Encode(std::span<const int16_t> frames, std::vector<uint8_t>& out) override {
    // Before the first Restart or TitleInStream nothing is set up, so frames are dropped.
    if (!open_ || frames.empty()) return;
    const int count = static_cast<int>(frames.size() / 2);
    float** buffer = vorbis_analysis_buffer(&dsp_, count);
    for (int i = 0; i < count; ++i) {
      // Scaled to floats in [-1, 1): 16384 becomes 0.5.
      buffer[0][i] = frames[2 * static_cast<size_t>(i)] / 32768.0f;
      buffer[1][i] = frames[2 * static_cast<size_t>(i) + 1] / 32768.0f;
    }
    vorbis_analysis_wrote(&dsp_, count);
    Drain(out, false);
  }
  bool TitleInStream(const StreamTitle& title, std::vector<uint8_t>& out) override {
    if (open_) {
      // Writing zero samples ends the link, so Drain gets the last packets with their end flag and
      // final granule position. They are flushed out ahead of the new link's headers.
      vorbis_analysis_wrote(&dsp_, 0);
      Drain(out, true);
    }
    Begin(title, out);
    return true;
  }
  void Restart(const StreamTitle& title, std::vector<uint8_t>& out) override { Begin(title, out); }

 private:
  void Begin(const StreamTitle& title, std::vector<uint8_t>& out) {
    // Frees the old link's state first.
    Clear();
    vorbis_info_init(&info_);
    vorbis_encode_setup_managed(&info_, 2, rate_, -1, bitrate_ * 1000L, -1);
    vorbis_encode_ctl(&info_, OV_ECTL_RATEMANAGE2_SET, nullptr);
    vorbis_encode_setup_init(&info_);
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block_);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    if (!title.artist.empty()) vorbis_comment_add_tag(&comment, "ARTIST", title.artist.c_str());
    if (!title.title.empty()) vorbis_comment_add_tag(&comment, "TITLE", title.title.c_str());
    ogg_packet id, comments, codebooks;
    // The three header packets carry granule position 0 and go out ahead of any audio.
    vorbis_analysis_headerout(&dsp_, &comment, &id, &comments, &codebooks);
    pages_.Begin();
    for (ogg_packet* p : {&id, &comments, &codebooks})
      pages_.Add(std::span<const uint8_t>(p->packet, static_cast<size_t>(p->bytes)), 0, false);
    pages_.Take(out, true);
    vorbis_comment_clear(&comment);
    open_ = true;
  }
  void Drain(std::vector<uint8_t>& out, bool flush) {
    // A block comes out only once enough samples are in. Each packet it yields goes to the pages
    // with its granule position and end flag.
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
      vorbis_analysis(&block_, nullptr);
      vorbis_bitrate_addblock(&block_);
      ogg_packet p;
      while (vorbis_bitrate_flushpacket(&dsp_, &p))
        pages_.Add(std::span<const uint8_t>(p.packet, static_cast<size_t>(p.bytes)), p.granulepos, p.e_o_s);
    }
    pages_.Take(out, flush);
  }
  void Clear() {
    // open_ keeps the destructor or a first Begin from clearing state that was never set up.
    if (!open_) return;
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_info_clear(&info_);
    open_ = false;
  }

  int rate_;
  int bitrate_;
  bool open_ = false;
  vorbis_info info_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  // rate_ is declared before pages_, so it is already set when pages_ is built.
  OggPages pages_{rate_ / 4};
};

}  // namespace

std::unique_ptr<StreamEncoder> VorbisStreamEncoderOpen(int rate, int bitrate, std::string* why) {
  auto encoder = std::make_unique<VorbisStreamEncoder>(rate, bitrate);
  if (!encoder->Setup()) {
    *why = "Vorbis encoder refused the rate or bit rate";
    return nullptr;
  }
  return encoder;
}

}  // namespace ah_mm
