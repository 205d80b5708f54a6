// yaroctl: talks to the tasks of a running station from the shell. Sends one request or text
// command to a named port and prints the reply, lists the ports in use, prints the public
// memory statistics, lists and sets assigns, writes a task's window as a PNG file. Each sub-command is one entry of the command table.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "yaro/window.h"
#include "yaro_nt.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kDefaultOutputSize = 256;
constexpr int kPollMs = 10;

int Fail(const char* format, const std::string& detail) {
  std::fprintf(stderr, "yaroctl: ");
  std::fprintf(stderr, format, detail.c_str());
  std::fputc('\n', stderr);
  return kExitError;
}

bool ParseNumber(const char* text, intptr_t* value) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 0);
  if (errno == ERANGE || *end) {
    // Words are unsigned on the other side as often as not: 0xFFFFFFFF must be accepted too.
    errno = 0;
    const unsigned long long unsigned_value = std::strtoull(text, &end, 0);
    if (errno == ERANGE || *end || text[0] == '-') return false;
    *value = static_cast<intptr_t>(unsigned_value);
    return true;
  }
  *value = static_cast<intptr_t>(parsed);
  return true;
}

bool OwnerAlive(const _PORT* port, int32_t pid) {
  return (port->flags.load() & PORTF_IN_USE) && port->owner_pid == pid && (kill(pid, 0) == 0 || errno == EPERM);
}

void SleepMs(int ms) {
  timespec pause{0, ms * 1'000'000L};
  nanosleep(&pause, nullptr);
}

// Sends the message and waits for it to come back while its receiver lives.
int SendAndWait(const char* port_name, _MESSAGE* message, intptr_t timeout_ms) {
  _PORT* port = PortFind(port_name);
  if (!port) return Fail("no port named \"%s\"", port_name);
  _PORT* own = PortFind(nullptr);
  if (!own) return Fail("%s", "cannot attach to the runtime");
  const int32_t receiver = port->owner_pid;
  message->reply_port = own;
  if (!MsgSend(port, message)) return Fail("cannot send to \"%s\"", port_name);
  for (intptr_t waited = 0;; waited += kPollMs) {
    if (MsgGet(own, nullptr, 0, message, 0)) return 0;
    if (!OwnerAlive(port, receiver)) return Fail("\"%s\" went away without replying", port_name);
    if (timeout_ms >= 0 && waited >= timeout_ms) return Fail("no reply from \"%s\" in time", port_name);
    SleepMs(kPollMs);
  }
}

void PrintReply(const _MESSAGE* message, bool with_output) {
  std::printf("secondary %" PRIdPTR " (0x%" PRIxPTR ")\n", message->secondary,
              static_cast<uintptr_t>(message->secondary));
  std::printf("status %d\n", message->status);
  std::printf("arguments %" PRIdPTR " %" PRIdPTR " %" PRIdPTR " %" PRIdPTR "\n", message->argument[0],
              message->argument[1], message->argument[2], message->argument[3]);
  const MsgBuffer& output = message->buffer[2];
  if (with_output && output.pointer) {
    const auto* text = static_cast<const char*>(output.pointer);
    const size_t length = strnlen(text, output.capacity);
    if (length) std::printf("output %.*s\n", static_cast<int>(length), text);
  }
}

void CopyText(MsgBuffer& buffer, const std::string& text) {
  std::memcpy(buffer.pointer, text.data(), text.size());
}

int Request(int argc, char** argv) {
  if (argc < 2) return kExitUsage;
  const char* port_name = argv[0];
  intptr_t command = 0;
  if (!ParseNumber(argv[1], &command)) return Fail("malformed command \"%s\"", argv[1]);
  intptr_t arguments[4] = {};
  intptr_t extra[10] = {};
  std::string texts[4];
  intptr_t output_size = kDefaultOutputSize;
  intptr_t timeout_ms = -1;
  int positional = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number_option = [&](intptr_t* into) {
      if (!ParseNumber(value, into)) return Fail("malformed value for %s", std::string(option));
      ++i;
      return 0;
    };
    int error = 0;
    if (option == "--buf0" || option == "--buf1" || option == "--buf3") {
      if (!value) return Fail("%s needs a text", std::string(option));
      texts[option[5] - '0'] = value;
      ++i;
    } else if (option == "--out") {
      error = number_option(&output_size);
      if (!error && (output_size < 0 || output_size > 1 << 20)) return Fail("%s", "output size out of range");
    } else if (option == "--timeout") {
      error = number_option(&timeout_ms);
    } else if (option == "--extra") {
      const char* equals = value ? std::strchr(value, '=') : nullptr;
      intptr_t word = 0, word_value = 0;
      if (!equals || !ParseNumber(std::string(value, equals).c_str(), &word) || word < 4 || word > 13 ||
          !ParseNumber(equals + 1, &word_value))
        return Fail("malformed extra word \"%s\" (want N=VALUE, N from 4 to 13)", value ? value : "");
      extra[word - 4] = word_value;
      ++i;
    } else if (positional < 4) {
      if (!ParseNumber(argv[i], &arguments[positional])) return Fail("malformed argument \"%s\"", argv[i]);
      ++positional;
    } else {
      return Fail("unexpected \"%s\"", argv[i]);
    }
    if (error) return error;
  }
  auto size_of = [&](int i) { return texts[i].empty() ? 0u : static_cast<uint32_t>(texts[i].size() + 1); };
  _MESSAGE* message = MsgCreate(MSG_REQUEST, size_of(0), size_of(1), static_cast<uint32_t>(output_size), size_of(3));
  if (!message) return Fail("%s", "out of public memory");
  for (int b : {0, 1, 3})
    if (!texts[b].empty()) CopyText(message->buffer[b], texts[b]);
  message->command = static_cast<uint32_t>(command);
  std::memcpy(message->argument, arguments, sizeof arguments);
  std::memcpy(message->extra, extra, sizeof extra);
  const int result = SendAndWait(port_name, message, timeout_ms);
  if (result == 0) {
    PrintReply(message, true);
    MsgDelete(message);
  }
  return result;
}

int Text(int argc, char** argv) {
  if (argc != 2) return kExitUsage;
  constexpr uint32_t kTextBuffer = 256;
  if (std::strlen(argv[1]) >= kTextBuffer) return Fail("text longer than %s characters", "255");
  _MESSAGE* message = MsgCreate(MSG_TEXT_COMMAND, kTextBuffer, 0, 0, 0);
  if (!message) return Fail("%s", "out of public memory");
  CopyText(message->buffer[0], argv[1]);
  const int result = SendAndWait(argv[0], message, -1);
  if (result == 0) {
    PrintReply(message, false);
    MsgDelete(message);
  }
  return result;
}

int Ports(int argc, char**) {
  if (argc != 0) return kExitUsage;
  std::printf("%-31s %8s %8s %6s %4s\n", "PORT", "PID", "THREAD", "QUEUED", "OPEN");
  for (_PORT* port = PortNext(nullptr); port; port = PortNext(port))
    std::printf("%-31.31s %8d %8d %6u %4u\n", port->name, port->owner_pid, port->owner_tid,
                static_cast<unsigned>(port->queued.load()), static_cast<unsigned>(port->open_count));
  return 0;
}

int Memory(int argc, char**) {
  if (argc != 0) return kExitUsage;
  MemStatsRecord stats{};
  if (MemStats(&stats, MEMF_PUBLIC) != 0) return Fail("%s", "no public memory statistics");
  TagItem attached[] = {{SYSINFO_ATTACHED, 0}, {TAG_DONE, 0}};
  SystemInfoGet(attached);
  const double mb = 1024.0 * 1024.0;
  std::printf("Total %.2fMB  Avail %.2fMB  In Use %.2fMB\n", stats.total / mb, stats.free / mb, stats.in_use / mb);
  std::printf("Big Blocks %u  Sub Blocks %u  Largest %u\n", stats.big_blocks, stats.free_blocks, stats.largest_free);
  std::printf("Attached %" PRIuPTR "\n", attached[0].value);
  return 0;
}

int Assigns(int argc, char**) {
  if (argc != 0) return kExitUsage;
  for (_ASSIGN* entry = FileAssignNext(nullptr); entry; entry = FileAssignNext(entry))
    std::printf("%-31s %s\n", entry->name, entry->target);
  return 0;
}

// Sets one assign; the runtime also keeps it in the registry for the next run.
int Assign(int argc, char** argv) {
  if (argc != 2) return kExitUsage;
  const std::string_view name = argv[0];
  if (name.size() < 2 || name.back() != ':' || name.size() > kAssignTextMax)
    return Fail("an assign name ends in ':' (got \"%s\")", argv[0]);
  if (!*argv[1]) return Fail("%s", "an assign needs a target");
  if (std::strlen(argv[1]) > kAssignTextMax) return Fail("target longer than %s characters", "255");
  _ASSIGN* entry = FileAssignSet(argv[0], argv[1]);
  if (!entry) return Fail("could not set %s", argv[0]);
  std::printf("%s %s\n", entry->name, entry->target);
  return 0;
}

// Asks the task on the port to write one of its windows as a PNG file (the window with the
// given title, else its first top-level window); succeeds only when the file was written.
int Screenshot(int argc, char** argv) {
  if (argc != 2 && argc != 3) return kExitUsage;
  std::error_code error;
  const std::filesystem::path file = std::filesystem::absolute(argv[1], error);
  if (error) return Fail("bad file name \"%s\"", argv[1]);
  const std::string path = file.string();
  const std::string title = argc == 3 ? argv[2] : "";
  std::filesystem::remove(file, error);
  _MESSAGE* message = MsgCreate(MSG_WINDOW_CONTROL, static_cast<uint32_t>(path.size() + 1),
                                title.empty() ? 0 : static_cast<uint32_t>(title.size() + 1), 0, 0);
  if (!message) return Fail("%s", "out of public memory");
  CopyText(message->buffer[0], path);
  if (!title.empty()) CopyText(message->buffer[1], title);
  message->command = WINDOW_CONTROL_SCREENSHOT;
  message->status = -1;
  const int result = SendAndWait(argv[0], message, -1);
  if (result != 0) return result;
  const bool written = message->status == 0 && std::filesystem::file_size(file, error) > 0 && !error;
  MsgDelete(message);
  if (!written) return Fail("\"%s\" wrote no such window", argv[0]);
  std::printf("%s\n", path.c_str());
  return 0;
}

struct SubCommand {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
};

const SubCommand kCommands[] = {
    {"request", Request,
     "request PORT COMMAND [A0 [A1 [A2 [A3]]]] [--extra N=VALUE]... [--buf0 TEXT] [--buf1 TEXT]\n"
     "                [--buf3 TEXT] [--out SIZE] [--timeout MS]"},
    {"text", Text, "text PORT TEXT"},
    {"ports", Ports, "ports"},
    {"mem", Memory, "mem"},
    {"assigns", Assigns, "assigns"},
    {"assign", Assign, "assign NAME: TARGET"},
    {"screenshot", Screenshot, "screenshot PORT FILE.png [WINDOW-TITLE]"},
};

int Usage() {
  std::fprintf(stderr, "usage:\n");
  for (const SubCommand& command : kCommands) std::fprintf(stderr, "  yaroctl %s\n", command.usage);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (const SubCommand& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    const int result = command.run(argc - 2, argv + 2);
    if (result == kExitUsage) std::fprintf(stderr, "usage: yaroctl %s\n", command.usage);
    return result;
  }
  return Usage();
}
