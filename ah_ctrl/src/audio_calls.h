// What the control task asks of an entry's audio handler. The task uses the handler's requests
// through this interface, so the control pass runs the same over a list in a test's own memory.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"

namespace ah_ctrl {

class AudioCalls {
 public:
  virtual ~AudioCalls() = default;
  // Each returns the handler's result: positive on success, 0 or negative on failure.
  virtual intptr_t Load(CartEntry* e) = 0;
  virtual intptr_t Unload(CartEntry* e) = 0;
  virtual intptr_t Recue(CartEntry* e) = 0;
  // Starts the entry (a header or note is stamped playing, a note sends its command); its audio
  // reaches the air at the time of day `at` (ms, 0 = now).
  virtual intptr_t Start(CartEntry* e, int32_t at) = 0;
  // Stops the entry; a playing cart's audio leaves the air at `at` (0 = now).
  virtual intptr_t Stop(CartEntry* e, int32_t at) = 0;
  virtual intptr_t SetLevel(CartEntry* e, int16_t left, int16_t right) = 0;
  virtual intptr_t RecordPrepare(CartEntry* e) = 0;
  virtual intptr_t RecordStart(CartEntry* e) = 0;
};

// The real handlers, through the task library's cart commands.
AudioCalls& HandlerAudio();

}  // namespace ah_ctrl
