// The serving side of requests: a task that answers requests on its port describes them as a
// table of routes, one row per request code, and hands each message to RequestServe. The
// service checks what a row says its handler reads (integer words, buffers, the object word)
// before the handler runs, so that a request from a damaged or hostile task touches nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tasklib/task.h"
#include "yaro/port.h"

// The words a route reads, checked before its handler runs (RequestRoute::words).
constexpr uint8_t RW_A0 = 0x01;      // argument word 0 holds a 32-bit value, signed or not
constexpr uint8_t RW_A1 = 0x02;      // argument word 1, as RW_A0
constexpr uint8_t RW_A2 = 0x04;      // argument word 2, as RW_A0
constexpr uint8_t RW_A3 = 0x08;      // argument word 3, as RW_A0
constexpr uint8_t RW_E4 = 0x10;      // extra word 4, as RW_A0
constexpr uint8_t RW_E5 = 0x20;      // extra word 5, as RW_A0
constexpr uint8_t RW_OBJECT = 0x40;  // the object word names something the serving task holds
                                     // (RequestService::object_sound)

// One request code and its handler. The handler fills in the results (RequestAnswer); the
// service replies, unless the row says the handler replies itself (it may then keep working
// after the reply, or hand the message on to another port).
template <class State>
struct RequestRoute {
  uint32_t code;
  void (*serve)(State& state, _MESSAGE* message);
  uint8_t words;                // RW_* bits
  bool replies_itself = false;  // true: the handler replies, RequestServe returns TASK_MSG_DONE
};

// How a task serves its table.
template <class State>
struct RequestService {
  std::span<const RequestRoute<State>> routes;
  int32_t unknown_status;  // a code no row names: answered with it, secondary 0
  int32_t refused_status;  // a checked word, buffer or object unsound: answered with it, secondary 0
  // Non-zero: every buffer a request carries must lie inside the public memory and span at
  // most this many bytes, else the request is refused. 0: buffers are not checked.
  uint64_t buffer_max = 0;
  // For rows with RW_OBJECT: true when the object word names something the task holds. Null:
  // such rows are refused.
  bool (*object_sound)(State& state, intptr_t object) = nullptr;
};

// Sets the request's results: the secondary word and the status.
void RequestAnswer(_MESSAGE* message, intptr_t secondary, int32_t status);

// True when the word holds a 32-bit value, signed or not (the width of every integer the
// station's records keep).
bool RequestWordFits(intptr_t word);

// True when each argument and extra word named by words (RW_A0..RW_E5) fits 32 bits.
// RW_OBJECT is not looked at here.
bool RequestWordsSound(const _MESSAGE* message, uint8_t words);

// True when every buffer given (non-null pointer) lies wholly inside a segment of the public
// memory after the anchor's and spans (the larger of length and capacity) at most max bytes.
// Only segments this process has mapped are known; a server that adds segments while others
// run must map them first.
bool RequestBuffersSound(const _MESSAGE* message, uint64_t max);

// True when the port is one of the runtime's ports (a bounded walk of the port list): a reply
// sent to any other address would be written wherever it points. Null is not a port.
bool RequestPortKnown(const _PORT* port);

// The text at the start of buffer index (0-3): up to its first NUL, at most max bytes, never
// past the buffer's extent (the larger of length and capacity). Empty when the buffer is not
// given or the index is out of range. The buffer must be readable (RequestBuffersSound).
std::string RequestBufferText(const _MESSAGE* message, int index, size_t max);

// As RequestBufferText, into out (size bytes, at least 1): at most size - 1 characters and a
// NUL. Returns out, or null (out untouched) when the buffer is not given.
const char* RequestBufferText(const _MESSAGE* message, int index, char* out, size_t size);

// Copies size bytes into buffer index and sets its length: false (nothing written) when the
// buffer is not given or its capacity is smaller.
bool RequestBufferWrite(_MESSAGE* message, int index, const void* data, size_t size);

// Writes the text and its NUL into buffer index, as RequestBufferWrite.
bool RequestBufferTextWrite(_MESSAGE* message, int index, std::string_view text);

// The row of the code, or null.
template <class State>
const RequestRoute<State>* RequestRouteFind(std::span<const RequestRoute<State>> routes, uint32_t code) {
  for (const RequestRoute<State>& route : routes)
    if (route.code == code) return &route;
  return nullptr;
}

// Serves a request by the row given (null: the code is unknown): checks the buffers, the words
// and the object the row reads, runs its handler, and returns the task loop's result:
// TASK_MSG_DONE when the handler replied itself, else TASK_MSG_REPLY (the loop replies).
template <class State>
int RequestServeRoute(const RequestService<State>& service, const RequestRoute<State>* route, State& state,
                      _MESSAGE* message) {
  if (!route) {
    RequestAnswer(message, 0, service.unknown_status);
    return TASK_MSG_REPLY;
  }
  const bool sound = (!service.buffer_max || RequestBuffersSound(message, service.buffer_max)) &&
                     RequestWordsSound(message, route->words) &&
                     (!(route->words & RW_OBJECT) ||
                      (service.object_sound && service.object_sound(state, message->object)));
  if (!sound) {
    RequestAnswer(message, 0, service.refused_status);  // nothing is touched
    return TASK_MSG_REPLY;
  }
  route->serve(state, message);
  return route->replies_itself ? TASK_MSG_DONE : TASK_MSG_REPLY;
}

// Serves a request by the service's own table, as RequestServeRoute.
template <class State>
int RequestServe(const RequestService<State>& service, State& state, _MESSAGE* message) {
  return RequestServeRoute(service, RequestRouteFind(service.routes, message->command), state, message);
}
