// Ogg Opus for a stream, through libopus in 20 ms frames. A title change ends the link: its
// last frame is filled up with silence and its granule position tells decoders where the audio
// ends; the next link begins with headers whose comments carry the title.
#include <opus/opus.h>

#include <algorithm>
#include <cstring>

#include "ah_mm/stream/ogg_pages.h"
#include "ah_mm/stream/stream_codings.h"

namespace ah_mm {
namespace {

constexpr int kMaxPacket = 4000;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  Put32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

class OpusStreamEncoder final : public StreamEncoder {
 public:
  OpusStreamEncoder(OpusEncoder* encoder, int rate)
      : encoder_(encoder), rate_(rate), frame_(rate / 50), granule_scale_(48000 / rate) {
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
    pre_skip_ = lookahead * granule_scale_;
  }
  ~OpusStreamEncoder() override { opus_encoder_destroy(encoder_); }

  void Encode(std::span<const int16_t> frames, std::vector<uint8_t>& out) override {
    if (!open_) return;
    while (!frames.empty()) {
      const size_t take = std::min(frames.size(), static_cast<size_t>(frame_) * 2 - pending_.size());
      pending_.insert(pending_.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(take));
      frames = frames.subspan(take);
      input_ += static_cast<int64_t>(take / 2);
      if (pending_.size() < static_cast<size_t>(frame_) * 2) break;
      EncodeFrame(false, 0);
    }
    pages_.Take(out, false);
  }
  bool TitleInStream(const StreamTitle& title, std::vector<uint8_t>& out) override {
    if (open_) End(out);
    Begin(title, out);
    return true;
  }
  void Restart(const StreamTitle& title, std::vector<uint8_t>& out) override { Begin(title, out); }

 private:
  // Encodes the pending frame (filled up with silence); the last one of a link carries the
  // granule position of the link's real end.
  void EncodeFrame(bool last, int64_t end_granule) {
    pending_.resize(static_cast<size_t>(frame_) * 2, 0);
    const int n = opus_encode(encoder_, pending_.data(), frame_, packet_, kMaxPacket);
    pending_.clear();
    encoded_ += frame_;
    if (n < 0) return;
    const int64_t granule = last ? end_granule : encoded_ * granule_scale_;
    pages_.Add(std::span<const uint8_t>(packet_, static_cast<size_t>(n)), granule, last);
  }
  // The link's audio ends after `input_` frames; the encoder's look-ahead is fed silence first.
  void End(std::vector<uint8_t>& out) {
    const int64_t end = pre_skip_ + input_ * granule_scale_;
    while ((encoded_ + frame_) * granule_scale_ < end) EncodeFrame(false, 0);
    EncodeFrame(true, end);
    pages_.Take(out, true);
    open_ = false;
  }
  void Begin(const StreamTitle& title, std::vector<uint8_t>& out) {
    opus_encoder_ctl(encoder_, OPUS_RESET_STATE);
    pending_.clear();
    input_ = 0;
    encoded_ = 0;
    pages_.Begin();
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
    Put16(head, static_cast<uint32_t>(pre_skip_));
    Put32(head, static_cast<uint32_t>(rate_));
    Put16(head, 0);  // output gain
    head.push_back(0);  // channel mapping family: mono or stereo
    pages_.Add(head, 0, false);
    pages_.Take(out, true);
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    PutText(tags, opus_get_version_string());
    std::vector<std::string> comments;
    if (!title.artist.empty()) comments.push_back("ARTIST=" + title.artist);
    if (!title.title.empty()) comments.push_back("TITLE=" + title.title);
    Put32(tags, static_cast<uint32_t>(comments.size()));
    for (const std::string& c : comments) PutText(tags, c);
    pages_.Add(tags, 0, false);
    pages_.Take(out, true);
    open_ = true;
  }

  OpusEncoder* encoder_;
  int rate_;
  int frame_;           // frames of 20 ms at the station rate
  int granule_scale_;   // granule positions count 48 kHz samples
  int64_t pre_skip_ = 0;  // in 48 kHz samples
  int64_t input_ = 0;     // frames of the link given so far
  int64_t encoded_ = 0;   // frames of the link encoded (with the silence after its end)
  bool open_ = false;
  std::vector<int16_t> pending_;
  uint8_t packet_[kMaxPacket] = {};
  OggPages pages_{48000 / 4};
};

}  // namespace

std::unique_ptr<StreamEncoder> OpusStreamEncoderOpen(int rate, int bitrate, std::string* why) {
  if (rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000 && rate != 48000) {
    *why = "Opus takes 8, 12, 16, 24 or 48 kHz only";
    return nullptr;
  }
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(rate, 2, OPUS_APPLICATION_AUDIO, &error);
  if (!encoder || error != OPUS_OK) {
    *why = "Opus encoder refused the rate";
    return nullptr;
  }
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate * 1000));
  return std::make_unique<OpusStreamEncoder>(encoder, rate);
}

}  // namespace ah_mm
