// The handler's format conversion, standing where the system's codec manager stood: one
// converter per converting stage, from a source wave format to 16-bit PCM.
#pragma once
#include <memory>

#include "ah_mm/codec_plugin.h"

namespace ah_mm {

constexpr uint16_t kWaveTagFloat = 0x0003;

// Error numbers of a conversion that cannot be opened.
constexpr int kConvertNotPossible = 512;
constexpr int kConvertNoLibrary = 513;

class Converter {
 public:
  virtual ~Converter() = default;
  // Input bytes that fill `destination_bytes` of output; 0 when it cannot tell.
  virtual int64_t SourceSizeFor(int destination_bytes) const = 0;
  // Converts from c.source (c.source_length bytes) into c.destination, setting c.source_used
  // and c.destination_used; `start` drops what the converter held from before (a
  // reposition). No input at all means the input has ended: hand out what is held back.
  // 0, or an error number.
  virtual int Convert(CodecConversion& c, bool start) = 0;
};

std::unique_ptr<Converter> ConverterOpen(const CodecWaveFormat& source,
                                         const CodecWaveFormat& destination, int& error);

// The kinds, chosen by ConverterOpen.
std::unique_ptr<Converter> MpegConverterOpen(const CodecWaveFormat& source,
                                             const CodecWaveFormat& destination, int& error);
std::unique_ptr<Converter> PcmConverterOpen(const CodecWaveFormat& source,
                                            const CodecWaveFormat& destination, int& error);
std::unique_ptr<Converter> SndfileConverterOpen(const CodecWaveFormat& source,
                                                const CodecWaveFormat& destination, int& error);

}  // namespace ah_mm
