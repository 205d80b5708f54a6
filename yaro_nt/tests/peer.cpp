// A second task for the runtime's multi-process tests. It attaches to the instance named by
// YARO_INSTANCE, does what its arguments say, and reports on standard output, one line each.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "yaro_nt.h"

namespace {

void Say(const char* format, auto... values) {
  std::printf(format, values...);
  std::printf("\n");
  std::fflush(stdout);
}

[[noreturn]] void SleepForEver() {
  for (;;) pause();
}

// Serves requests on a named port: command 1 adds argument words 0 and 1 into the secondary
// result; command 2 writes "pong <extra 4>" into buffer 0; command 3 replies and quits.
int Serve(const char* name) {
  // Like every task, it names the task port that loading the runtime gave its thread.
  YAROInitialize(name);
  _PORT* port = PortFind(nullptr);
  if (!port) return 2;
  Say("ready %p", static_cast<void*>(port));
  for (;;) {
    _MESSAGE* message = MsgWait(port, 0, nullptr);
    if (!message) continue;
    const uint32_t command = message->command;
    if (command == 1) {
      message->secondary = message->argument[0] + message->argument[1];
      message->status = 0;
    } else if (command == 2 && message->buffer[0].pointer) {
      std::snprintf(static_cast<char*>(message->buffer[0].pointer), message->buffer[0].capacity, "pong %ld",
                    static_cast<long>(message->extra[0]));
      message->status = 0;
    } else if (command != 3) {
      message->status = 2;
    }
    MsgReply(nullptr, message);
    if (command == 3) return 0;
  }
}

// Sends `count` requests of command 1 to the named port and checks each answer.
int Client(const char* name, int count) {
  _PORT* target = PortFind(name);
  _PORT* own = PortFind(nullptr);
  _MESSAGE* message = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  if (!target || !own || !message) return 2;
  for (int i = 0; i < count; ++i) {
    message->command = 1;
    message->argument[0] = i;
    message->argument[1] = 1000;
    message->reply_port = own;
    if (!MsgSend(target, message) || MsgWait(own, 0, message) != message) return 3;
    if (message->secondary != i + 1000) return 4;
  }
  MsgDelete(message);
  Say("done %d", count);
  return 0;
}

// A receiver that never answers: it dies (SIGKILL) or closes down with the request still
// queued, or dies after taking it.
int Mute(const char* name, const std::string& how) {
  YAROInitialize(name);
  _PORT* port = PortFind(nullptr);
  if (!port) return 2;
  Say("ready");
  if (how == "kill-taken") {
    while (!MsgWait(port, 0, nullptr)) {
    }
    raise(SIGKILL);
  }
  // Until the request is queued, and a little longer for its sender to be waiting.
  while (port->queued.load() == 0) usleep(1000);
  usleep(50000);
  if (how == "kill-queued") raise(SIGKILL);
  return 0;  // "exit-queued": the runtime closes down at exit
}

// Sends one request to the named port and tells what came of it.
int RequestOnce(const char* name) {
  _PORT* target = nullptr;
  for (int i = 0; i < 500 && !(target = PortFind(name)); ++i) usleep(10000);
  _PORT* own = PortFind(nullptr);
  _MESSAGE* message = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  if (!target || !own || !message) return 2;
  message->command = 1;
  message->status = 99;
  message->reply_port = own;
  if (!MsgSend(target, message)) return 3;
  if (MsgWait(own, 0, message) == message)
    Say("status %d", static_cast<int>(message->status));
  else
    Say("none");
  return 0;
}

// Sends a request with a buffer to the named port and dies before any reply.
int SendAndDie(const char* name) {
  _PORT* target = PortFind(name);
  _MESSAGE* message = MsgCreate(MSG_REQUEST, 4000, 0, 0, 0);
  if (!target || !message) return 2;
  message->command = 1;
  message->reply_port = PortFind(nullptr);
  if (!MsgSend(target, message)) return 3;
  raise(SIGKILL);
  return 0;
}

// Adds a public segment while others are attached, then leaves a mark in a block that only
// the new segment can hold.
int Grow(long megabytes) {
  void* area = PublicSegmentAdd(static_cast<size_t>(megabytes) << 20);
  Say("added %d", area ? 1 : 0);
  void* block = area ? MemAlloc(OWNER_NONE, 0, 3u << 20, MEMF_PUBLIC | MEMF_CLEAR) : nullptr;
  if (block) std::strcpy(static_cast<char*>(block), "written by the peer");
  Say("block %p", block);
  std::getchar();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string what = argv[1];
  if (what == "serve" && argc == 3) return Serve(argv[2]);
  if (what == "client" && argc == 4) return Client(argv[2], std::atoi(argv[3]));
  if (what == "mute" && argc == 4) return Mute(argv[2], argv[3]);
  if (what == "request" && argc == 3) return RequestOnce(argv[2]);
  if (what == "send-die" && argc == 3) return SendAndDie(argv[2]);
  if (what == "grow" && argc == 3) return Grow(std::atol(argv[2]));
  if (what == "attach") {
    // Attach, tell the public addresses, then wait to be killed or let go.
    Say("attached %d", static_cast<int>(SystemVarableGet(SYSVAR_ATTACH_COUNT)));
    std::getchar();
    return 0;
  }
  if (what == "alloc" && argc == 3) {
    // Allocate in the public pool and leave a mark the test reads back at that address.
    void* block = MemAlloc(OWNER_NONE, 0, std::atol(argv[2]), MEMF_PUBLIC | MEMF_CLEAR);
    if (!block) return 3;
    std::strcpy(static_cast<char*>(block), "written by the peer");
    Say("block %p", block);
    std::getchar();
    MemFree(block);
    return 0;
  }
  if (what == "task-alloc" && argc == 3) {
    // Leave an allocation on the task resource list and end without freeing it.
    Say("block %p", MemAlloc(OWNER_TASK, 0, std::atol(argv[2]), MEMF_PUBLIC));
    return 0;
  }
  if (what == "stats") {
    MemStatsRecord stats{};
    MemStats(&stats, MEMF_PUBLIC);
    Say("in_use %u free %u attached %d", stats.in_use, stats.free, static_cast<int>(SystemVarableGet(SYSVAR_ATTACH_COUNT)));
    return 0;
  }
  if (what == "hold" && argc == 3) {
    // Take a named semaphore and keep it until killed.
    _SEMAPHORE* semaphore = SemaphoreCreate(nullptr, 0, argv[2]);
    if (!semaphore || SemaphoreWaitFree(semaphore, 42, -1) != SEMAPHORE_OK) return 3;
    Say("holding");
    SleepForEver();
  }
  if (what == "hold-pools") {
    // Take the public-memory lock itself and die with it.
    auto* semaphore = reinterpret_cast<_SEMAPHORE*>(SystemVarableGet(SYSVAR_PUBLIC_SEMAPHORE));
    if (SemaphoreWaitFree(semaphore, 7, -1) != SEMAPHORE_OK) return 3;
    Say("holding");
    SleepForEver();
  }
  if (what == "try" && argc == 3) {
    _SEMAPHORE* semaphore = SemaphoreCreate(nullptr, 0, argv[2]);
    if (!semaphore) return 3;
    Say("result %d", SemaphoreWaitFree(semaphore, 1, 0));
    return 0;
  }
  if (what == "signal" && argc == 4) {
    _PORT* port = PortFind(argv[2]);
    if (!port) return 3;
    Say("signalled %d", PortSignal(port, static_cast<uint32_t>(std::atoi(argv[3]))));
    return 0;
  }
  return 2;
}
