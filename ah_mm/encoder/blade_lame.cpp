// The MP3 encoder library behind the handler's encoder contract, on LAME: constant bit rate,
// with LAME's information frame so that decoders know the exact length.
#include <lame/lame.h>

#include <cstring>

#include "ah_mm/blade_encoder.h"

namespace {

lame_global_flags* Flags(HBE_STREAM stream) { return reinterpret_cast<lame_global_flags*>(stream); }

}  // namespace

extern "C" {

// Sets up one LAME stream for constant bit rate MP3 from the config. It reports the interleaved
// samples a chunk holds and the output room a chunk needs; the handle returned is the LAME context
// itself.
BE_ERR beInitStream(BE_CONFIG* config, uint32_t* samples, uint32_t* buffer_size, HBE_STREAM* stream) {
  if (!config || !samples || !buffer_size || !stream) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  if (config->config != BE_CONFIG_MP3) return BE_ERR_INVALID_FORMAT;
  // Every mode other than mono is coded with two channels.
  const int channels = config->mp3.mode == BE_MP3_MODE_MONO ? 1 : 2;
  lame_global_flags* gf = lame_init();
  if (!gf) return BE_ERR_NO_MORE_HANDLES;
  lame_set_num_channels(gf, channels);
  lame_set_in_samplerate(gf, static_cast<int>(config->mp3.sample_rate));
  // Input and output rates are set equal, so LAME does not resample.
  lame_set_out_samplerate(gf, static_cast<int>(config->mp3.sample_rate));
  // LAME has no dual-channel coding; two channels are coded as joint stereo.
  lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(gf, config->mp3.bit_rate);
  lame_set_VBR(gf, vbr_off);
  lame_set_error_protection(gf, config->mp3.crc ? 1 : 0);
  lame_set_copyright(gf, config->mp3.copyright ? 1 : 0);
  lame_set_original(gf, config->mp3.original ? 1 : 0);
  lame_set_extension(gf, config->mp3.private_bit ? 1 : 0);
  // Asks LAME for its information frame, which beInfoFrame fetches once encoding is done.
  lame_set_bWriteVbrTag(gf, 1);
  // A failed setup closes the context before returning, so no handle is left behind.
  if (lame_init_params(gf) < 0) {
    lame_close(gf);
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  // lame_get_framesize gives samples per channel in one MP3 frame; at 1152 in stereo a chunk is
  // 2304 samples and needs 1152 × 5 / 4 + 7200 = 8640 bytes.
  const uint32_t frame = static_cast<uint32_t>(lame_get_framesize(gf));
  *samples = frame * static_cast<uint32_t>(channels);
  *buffer_size = frame * 5 / 4 + 7200;  // LAME's worst case for one chunk
  *stream = reinterpret_cast<HBE_STREAM>(gf);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* input, uint8_t* output,
                     uint32_t* output_bytes) {
  lame_global_flags* gf = Flags(stream);
  if (!gf || !output_bytes) return BE_ERR_INVALID_HANDLE;
  const int channels = lame_get_num_channels(gf);
  // samples counts interleaved values, so frames is per channel; more than one MP3 frame's worth
  // is refused.
  const int frames = static_cast<int>(samples) / channels;
  if (frames > lame_get_framesize(gf)) return BE_ERR_INVALID_FORMAT_PARAMETERS;  // one chunk at most
  // The room LAME may use is worked out from this chunk's frames with the formula beInitStream
  // reported, so the caller's buffer must be at least that large.
  const int capacity = frames * 5 / 4 + 7200;
  // For mono the one buffer is passed as both left and right.
  const int n = channels == 1
                    ? lame_encode_buffer(gf, input, input, frames, output, capacity)
                    : lame_encode_buffer_interleaved(gf, const_cast<short*>(input), frames, output, capacity);
  if (n < 0) return BE_ERR_BUFFER_TOO_SMALL;
  *output_bytes = static_cast<uint32_t>(n);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* output_bytes) {
  lame_global_flags* gf = Flags(stream);
  if (!gf || !output_bytes) return BE_ERR_INVALID_HANDLE;
  // The flush may write up to 7200 bytes, which the caller's buffer must hold.
  const int n = lame_encode_flush(gf, output, 7200);
  if (n < 0) return BE_ERR_BUFFER_TOO_SMALL;
  *output_bytes = static_cast<uint32_t>(n);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beInfoFrame(HBE_STREAM stream, uint8_t* output, uint32_t size, uint32_t* output_bytes) {
  lame_global_flags* gf = Flags(stream);
  if (!gf || !output_bytes) return BE_ERR_INVALID_HANDLE;
  // LAME reports the size the frame needs; a number larger than size means the buffer was too
  // small.
  const size_t n = lame_get_lametag_frame(gf, output, size);
  if (n > size) return BE_ERR_BUFFER_TOO_SMALL;
  *output_bytes = static_cast<uint32_t>(n);
  return BE_ERR_SUCCESSFUL;
}

// The handle must not be used after this.
BE_ERR beCloseStream(HBE_STREAM stream) {
  lame_global_flags* gf = Flags(stream);
  if (!gf) return BE_ERR_INVALID_HANDLE;
  lame_close(gf);
  return BE_ERR_SUCCESSFUL;
}

// Reports this wrapper as 1.0, the LAME engine's version, the build date taken from the compiler
// and LAME's home page.
void beVersion(BE_VERSION* version) {
  if (!version) return;
  lame_version_t lame{};
  get_lame_version_numerical(&lame);
  *version = BE_VERSION{};
  version->dll_major = 1;
  version->dll_minor = 0;
  version->engine_major = static_cast<uint8_t>(lame.major);
  version->engine_minor = static_cast<uint8_t>(lame.minor);
  // The build date, from the compiler's "Mmm dd yyyy".
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;
  const char month[4] = {date[0], date[1], date[2], '\0'};
  const char* at = std::strstr(kMonths, month);
  // The month is found by its three letters in the table: "Mar" starts at index 6, giving 3, and
  // an unknown name gives 0.
  version->month = static_cast<uint8_t>(at ? (at - kMonths) / 3 + 1 : 0);
  // The day is space-padded when below ten, so the space counts as zero.
  version->day = static_cast<uint8_t>((date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0'));
  version->year = static_cast<uint16_t>((date[7] - '0') * 1000 + (date[8] - '0') * 100 + (date[9] - '0') * 10 + (date[10] - '0'));
  // At most size - 1 bytes are copied and the struct was zeroed above, so the text always ends
  // with a terminator.
  std::strncpy(version->homepage, get_lame_url(), sizeof version->homepage - 1);
}

}  // extern "C"
