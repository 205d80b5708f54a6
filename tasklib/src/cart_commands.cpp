// Audio-handler commands for a cart, and the command text of notes.
#include <algorithm>
#include <cstring>
#include <string>

#include "tasklib/cart_commands.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"

namespace {

// The port name, the colon and the text share these 255 bytes, so the text is clipped to 255 −
// name length − 1; with "AH:..." that leaves 252 bytes of text.
constexpr size_t kCommandTextMax = 255;  // port name, colon and text together
constexpr size_t kCommandBuffer = 256;

// Every cart command below goes through here, passing the cart and the command to TaskRequest with
// unused arguments as 0 and returning its result unchanged.
intptr_t ToHandler(CartEntry* cart, uint32_t command, intptr_t a0 = 0, intptr_t a1 = 0, intptr_t a2 = 0,
                   intptr_t a3 = 0) {
  return TaskRequest(nullptr, nullptr, command, cart, a0, a1, a2, a3);
}

}  // namespace

intptr_t CartSeek(CartEntry* cart, int32_t position_ms) { return ToHandler(cart, AH_SEEK, position_ms); }

intptr_t CartLength(CartEntry* cart) { return ToHandler(cart, AH_LENGTH); }

intptr_t CartLoad(CartEntry* cart) { return ToHandler(cart, AH_LOAD); }

intptr_t CartUnload(CartEntry* cart) { return ToHandler(cart, AH_UNLOAD); }

intptr_t CartRecue(CartEntry* cart) { return ToHandler(cart, AH_RECUE); }

intptr_t CartStart(CartEntry* cart) { return CartStartAt(cart, 0); }

// Group headers and notes have no audio, so no handler is asked: they are stamped as started here
// and always return 1, a note also sending its command text. Other carts get AH_PLAY on their play
// bus, and the handler's answer says whether they started.
intptr_t CartStartAt(CartEntry* cart, int32_t time_of_day) {
  if (!cart) return 0;
  const uint32_t kind = cart->flags & CART_KIND_MASK;
  if (kind == CART_KIND_GROUP_HEADER || kind == CART_KIND_NOTE) {
    cart->start = TimeNow();
    cart->flags |= CART_STARTED;
    // Stamped as playing, so the control task runs its end and segue like a cart's.
    cart->audio_state = (cart->audio_state & ~CART_STATE_END_HANDLED) | CART_STATE_PLAYING;
    if (cart->play) cart->play->current_duck = 0;
    if (kind == CART_KIND_NOTE) CartCommandSend(cart);
    return 1;
  }
  // A cart whose handler cannot be reached has not started.
  intptr_t started = 0;
  // The request's own status only tells failure; whether the cart started comes from the result
  // the reply fills in.
  if (TaskRequest(nullptr, &started, AH_PLAY, cart, cart->play_bus, time_of_day, 0, 0) < 0) return 0;
  return started;
}

intptr_t CartPauseResume(CartEntry* cart) { return ToHandler(cart, AH_PAUSE, cart ? cart->play_bus : 0); }

intptr_t CartRecordPrepare(CartEntry* cart) { return ToHandler(cart, AH_RECORD_PREPARE); }

intptr_t CartRecordStart(CartEntry* cart) { return ToHandler(cart, AH_RECORD_START); }

intptr_t CartStop(CartEntry* cart) { return CartStopAt(cart, 0); }

// A recording cart is stopped with AH_RECORD_STOP, which ignores the time of day.
intptr_t CartStopAt(CartEntry* cart, int32_t time_of_day) {
  const bool recording = cart && (cart->flags & CART_RECORD);
  return recording ? ToHandler(cart, AH_RECORD_STOP) : ToHandler(cart, AH_STOP, time_of_day);
}

intptr_t CartSetLevel(CartEntry* cart, int32_t left, int32_t right) {
  return ToHandler(cart, AH_SET_LEVEL, 0, left, 0, right);
}

intptr_t CartBusRoute(CartEntry* cart, intptr_t a0, intptr_t a1) {
  const bool recording = cart && (cart->flags & CART_RECORD);
  return ToHandler(cart, recording ? AH_BUS_ROUTE_RECORD : AH_BUS_ROUTE_PLAY, a0, a1);
}

// The command reads "PORT:text": "AH:PLAY 3" sends "PLAY 3" to the port named AH. Nothing is sent,
// and 0 is returned, without a colon, with a name of zero or more than kPortNameMax characters, or
// when the port is not found. A message that cannot be sent is deleted here.
int CommandTextSend(const char* command) {
  if (!command) return 0;
  const char* colon = std::strchr(command, ':');
  const size_t name_length = colon ? static_cast<size_t>(colon - command) : 0;
  if (name_length < 1 || name_length > kPortNameMax) return 0;
  const std::string name(command, name_length);
  _PORT* port = PortFind(name.c_str());
  if (!port) return 0;
  _MESSAGE* message = MsgCreate(MSG_TEXT_COMMAND, kCommandBuffer, 0, 0, 0);
  if (!message) return 0;
  const char* text = colon + 1;
  const size_t length = std::min(std::strlen(text), kCommandTextMax - name_length - 1);
  std::memcpy(message->buffer[0].pointer, text, length);
  message->reply_port = PortFind(nullptr);
  if (!MsgSend(port, message)) {
    MsgDelete(message);
    return 0;
  }
  return 1;
}

int CartCommandSend(CartEntry* cart) {
  // The command field's value need not end in NUL, so strnlen bounds it by the field's size.
  if (!cart || !cart->user_fields || cart->user_field_count <= kUserFieldCommand) return 0;
  const CartUserField& field = cart->user_fields[kUserFieldCommand];
  const std::string command(field.value, strnlen(field.value, sizeof field.value));
  return CommandTextSend(command.c_str());
}
