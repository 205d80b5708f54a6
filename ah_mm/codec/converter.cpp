/*
 * Opens a converter from a source wave format to 16-bit PCM. It first refuses any destination that
 * is not 16-bit PCM with one or two channels, and any implausible rate or channel count on either
 * side. The source tag then picks an MPEG, PCM or libsndfile converter.
 */
#include "converter.h"

#include "ah_mm/wave_format.h"

namespace ah_mm {

std::unique_ptr<Converter> ConverterOpen(const CodecWaveFormat& source,
                                         const CodecWaveFormat& destination, int& error) {
  error = 0;
  // Only 16-bit PCM is made, and rates and channel counts no audio has are refused, whatever a
  // header says.
  const bool destination_ok = destination.tag == CODEC_WAVE_TAG_PCM && destination.bits_per_sample == 16 &&
                              destination.channels >= 1 && destination.channels <= 2 &&
                              AudioShapePlausible(destination.samples_per_second, destination.channels);
  // The source is checked only for rate and channels; its tag decides the kind below.
  const bool source_ok = AudioShapePlausible(source.samples_per_second, source.channels);
  if (!destination_ok || !source_ok) {
    error = kConvertNotPossible;
    return nullptr;
  }
  switch (source.tag) {
    case kWaveTagMpeg:
    case kWaveTagMpegLayer3:
      return MpegConverterOpen(source, destination, error);
    case kWaveTagPcm:
    case kWaveTagFloat:
      return PcmConverterOpen(source, destination, error);
    // Any tag not named above goes to libsndfile.
    default:
      return SndfileConverterOpen(source, destination, error);
  }
}

}  // namespace ah_mm
