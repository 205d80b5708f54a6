// The handler's stream of one cart: its open audio file, its state bits and its chain of up to
// 4 codec stages. The engine adds the rest (device, ring, bus); the codec layer needs only this.
#pragma once
#include <cstdint>

#include "ah_mm/audio_file.h"
#include "ah_mm/codec_plugin.h"

namespace ah_mm {

constexpr int kStageRooms = 4;

// Stream state bits the codec layer reads.
constexpr uint32_t kStreamPlay = 0x00001;
constexpr uint32_t kStreamRecord = 0x00002;
constexpr uint32_t kStreamRepositionPending = 0x04000;

}  // namespace ah_mm

struct AudioStream {
  ah_mm::AudioFile* file = nullptr;  // held by the stream (one reference)
  uint32_t state = 0;
  CodecStage rooms[ah_mm::kStageRooms] = {};
  uint32_t rooms_used = 0;  // bit n: room n holds a stage
  CodecStage* top = nullptr;
};
