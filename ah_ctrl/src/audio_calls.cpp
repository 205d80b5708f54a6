/*
 * Binds the AudioCalls interface to the task library's cart commands. Each override passes its
 * entry and arguments straight to one command and returns that command's result unchanged.
 * HandlerAudio hands every caller the same single instance.
 */
#include "audio_calls.h"

#include "tasklib/cart_commands.h"

namespace ah_ctrl {
namespace {

class Handlers final : public AudioCalls {
 public:
  intptr_t Load(CartEntry* e) override { return CartLoad(e); }
  intptr_t Unload(CartEntry* e) override { return CartUnload(e); }
  intptr_t Recue(CartEntry* e) override { return CartRecue(e); }
  intptr_t Start(CartEntry* e, int32_t at) override { return CartStartAt(e, at); }
  intptr_t Stop(CartEntry* e, int32_t at) override { return CartStopAt(e, at); }
  intptr_t SetLevel(CartEntry* e, int16_t left, int16_t right) override { return CartSetLevel(e, left, right); }
  intptr_t RecordPrepare(CartEntry* e) override { return CartRecordPrepare(e); }
  intptr_t RecordStart(CartEntry* e) override { return CartRecordStart(e); }
};

}  // namespace

AudioCalls& HandlerAudio() {
  // A function-local static is built once, on the first call, and lives until the program exits.
  static Handlers handlers;
  return handlers;
}

}  // namespace ah_ctrl
