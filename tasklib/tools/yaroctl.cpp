// yaroctl: talks to the tasks of a running station from the shell. Sends one request or text
// command to a named port and prints the reply, reads, changes, lists and creates carts through
// the supervisor, lists the ports in use, prints the public memory statistics, lists and sets
// assigns, writes a task's window as a PNG file. Each sub-command is one entry of the command
// table.
#include <signal.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "tasklib/cart_entry.h"
#include "tasklib/onair_snapshot.h"
#include "tasklib/request.h"
#include "tasklib/request_names.h"
#include "yaro/list_range.h"
#include "yaro/window.h"
#include "yaro_nt.h"

namespace {

// Exit 1 follows any failure reported through Fail. Exit 2 marks wrong usage, and main then prints
// the sub-command's usage line.
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// Output buffer size for a request without --out, and for every request of a cart conversation.
constexpr uint32_t kDefaultOutputSize = 256;
// SendAndWait checks for a reply once per step of this length and counts its timeout in these
// steps.
constexpr int kPollMs = 10;
constexpr intptr_t kNeverAskedToQuit = 256;  // shutdown order: the supervisor never waits for yaroctl

// The detail is passed as the single %s of the format. Returning kExitError lets every caller
// write "return Fail(...)".
int Fail(const char* format, const std::string& detail) {
  std::fprintf(stderr, "yaroctl: ");
  std::fprintf(stderr, format, detail.c_str());
  std::fputc('\n', stderr);
  return kExitError;
}

// Base 0 reads decimal, 0x hexadecimal and leading-0 octal. Null, empty text and any trailing
// character are refused, e.g. "12x" stops at 'x' and fails both passes.
bool ParseNumber(const char* text, intptr_t* value) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 0);
  // The second pass takes values that overflow signed long long, up to the unsigned maximum, which
  // the cast then wraps into intptr_t.
  if (errno == ERANGE || *end) {
    // Words are unsigned on the other side as often as not: 0xFFFFFFFF must be accepted too.
    errno = 0;
    const unsigned long long unsigned_value = std::strtoull(text, &end, 0);
    // Negative text is refused in this pass because strtoull would accept "-1" and negate it.
    if (errno == ERANGE || *end || text[0] == '-') return false;
    *value = static_cast<intptr_t>(unsigned_value);
    return true;
  }
  *value = static_cast<intptr_t>(parsed);
  return true;
}

// A request code: a number, or the name of one (SV_CART_READ, AH_PLAY, ...).
bool ParseCommand(const char* text, intptr_t* value) {
  // A known request name wins; only text that names no request is parsed as a number.
  if (const RequestName* named = RequestNameFind(text)) {
    *value = named->code;
    return true;
  }
  return ParseNumber(text, value);
}

bool OwnerAlive(const _PORT* port, int32_t pid) {
  // The port counts as alive only while it is still in use by the same process that owned it at
  // send time. kill with signal 0 probes that process, and EPERM still means it exists.
  return (port->flags.load() & PORTF_IN_USE) && port->owner_pid == pid && (kill(pid, 0) == 0 || errno == EPERM);
}

void SleepMs(int ms) {
  // tv_nsec must stay below one second, so ms must be under 1000; the only caller passes kPollMs.
  timespec pause{0, ms * 1'000'000L};
  nanosleep(&pause, nullptr);
}

// Sends the message and waits for it to come back while its receiver lives.
int SendAndWait(const char* port_name, _MESSAGE* message, intptr_t timeout_ms) {
  // The receiving port is looked up by name on every send, so a missing port fails before any
  // message is sent.
  _PORT* port = PortFind(port_name);
  if (!port) return Fail("no port named \"%s\"", port_name);
  // The caller's own port, used as the reply port.
  _PORT* own = PortFind(nullptr);
  if (!own) return Fail("%s", "cannot attach to the runtime");
  // The receiver's pid is taken before sending, so a port later taken over by another process
  // counts as gone.
  const int32_t receiver = port->owner_pid;
  message->reply_port = own;
  if (!MsgSend(port, message)) return Fail("cannot send to \"%s\"", port_name);
  // Each step checks for the reply first, then whether the receiver still lives, then the timeout.
  // A negative timeout waits as long as the receiver lives. The time is the sum of the sleeps, not
  // a clock reading.
  for (intptr_t waited = 0;; waited += kPollMs) {
    if (MsgGet(own, nullptr, 0, message, 0)) return 0;
    if (!OwnerAlive(port, receiver)) return Fail("\"%s\" went away without replying", port_name);
    if (timeout_ms >= 0 && waited >= timeout_ms) return Fail("no reply from \"%s\" in time", port_name);
    SleepMs(kPollMs);
  }
}

void PrintReply(const _MESSAGE* message, bool with_output) {
  // The secondary word is shown both in decimal and in hexadecimal, e.g. "secondary 34 (0x22)".
  std::printf("secondary %" PRIdPTR " (0x%" PRIxPTR ")\n", message->secondary,
              static_cast<uintptr_t>(message->secondary));
  std::printf("status %d\n", message->status);
  std::printf("arguments %" PRIdPTR " %" PRIdPTR " %" PRIdPTR " %" PRIdPTR "\n", message->argument[0],
              message->argument[1], message->argument[2], message->argument[3]);
  // The cart list and object words are printed only when they are nonzero.
  if (message->cart_list) std::printf("list 0x%" PRIxPTR "\n", static_cast<uintptr_t>(message->cart_list));
  if (message->object) std::printf("object 0x%" PRIxPTR "\n", static_cast<uintptr_t>(message->object));
  // Buffer 2 is the output buffer. strnlen stops at its capacity, so text without a terminator is
  // cut there, and an empty output prints no line.
  const MsgBuffer& output = message->buffer[2];
  if (with_output && output.pointer) {
    const auto* text = static_cast<const char*>(output.pointer);
    const size_t length = strnlen(text, output.capacity);
    if (length) std::printf("output %.*s\n", static_cast<int>(length), text);
  }
}

void CopyText(MsgBuffer& buffer, const std::string& text) {
  // Copies the bytes without a terminator. Callers size buffers one byte longer than the text, and
  // this call never writes that last byte.
  std::memcpy(buffer.pointer, text.data(), text.size());
}

// argv[0] is the port and argv[1] the command. The remaining words mix options, each taking the
// word after it, with up to four positional argument words.
int Request(int argc, char** argv) {
  if (argc < 2) return kExitUsage;
  const char* port_name = argv[0];
  intptr_t command = 0;
  if (!ParseCommand(argv[1], &command)) return Fail("malformed command \"%s\"", argv[1]);
  intptr_t arguments[4] = {};
  intptr_t extra[10] = {};
  std::string texts[4];
  intptr_t output_size = kDefaultOutputSize;
  // -1 means no timeout: SendAndWait waits as long as the receiver lives.
  intptr_t timeout_ms = -1;
  intptr_t list = 0, object = 0;
  int positional = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    // The word after the option, or null when the option is last; an option that uses it steps i
    // past it.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Returns Fail's exit code or 0; the result is checked after the branch chain.
    auto number_option = [&](intptr_t* into) {
      if (!ParseNumber(value, into)) return Fail("malformed value for %s", std::string(option));
      ++i;
      return 0;
    };
    int error = 0;
    if (option == "--buf0" || option == "--buf1" || option == "--buf3") {
      if (!value) return Fail("%s needs a text", std::string(option));
      // option[5] is the digit of "--bufN", so the texts land in slots 0, 1 and 3; slot 2 is the
      // output buffer.
      texts[option[5] - '0'] = value;
      ++i;
    } else if (option == "--out") {
      error = number_option(&output_size);
      // The output size must lie between 0 and 1 MiB.
      if (!error && (output_size < 0 || output_size > 1 << 20)) return Fail("%s", "output size out of range");
    } else if (option == "--timeout") {
      error = number_option(&timeout_ms);
    } else if (option == "--list") {
      error = number_option(&list);
    } else if (option == "--object") {
      error = number_option(&object);
    } else if (option == "--extra") {
      const char* equals = value ? std::strchr(value, '=') : nullptr;
      intptr_t word = 0, word_value = 0;
      // The value must have the form N=VALUE with N from 4 to 13, which fills extra[N - 4]; e.g.
      // "5=7" sets extra[1] to 7, and "3=1" is refused.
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
  // The text's length plus its terminator, or 0 so an empty text gets no buffer.
  auto size_of = [&](int i) { return texts[i].empty() ? 0u : static_cast<uint32_t>(texts[i].size() + 1); };
  // MsgCreate takes the sizes of buffers 0 to 3 in order; buffer 2 receives the reply's output.
  _MESSAGE* message = MsgCreate(MSG_REQUEST, size_of(0), size_of(1), static_cast<uint32_t>(output_size), size_of(3));
  if (!message) return Fail("%s", "out of public memory");
  for (int b : {0, 1, 3})
    if (!texts[b].empty()) CopyText(message->buffer[b], texts[b]);
  message->command = static_cast<uint32_t>(command);
  message->cart_list = list;
  message->object = object;
  std::memcpy(message->argument, arguments, sizeof arguments);
  std::memcpy(message->extra, extra, sizeof extra);
  // After the reply has arrived, the message holds the reply, which PrintReply then prints.
  const int result = SendAndWait(port_name, message, timeout_ms);
  if (result == 0) {
    PrintReply(message, true);
    MsgDelete(message);
  }
  return result;
}

int Text(int argc, char** argv) {
  // Takes exactly the port and the text.
  if (argc != 2) return kExitUsage;
  constexpr uint32_t kTextBuffer = 256;
  // The text may be at most 255 characters, so its terminator fits the fixed 256-byte buffer.
  if (std::strlen(argv[1]) >= kTextBuffer) return Fail("text longer than %s characters", "255");
  _MESSAGE* message = MsgCreate(MSG_TEXT_COMMAND, kTextBuffer, 0, 0, 0);
  if (!message) return Fail("%s", "out of public memory");
  CopyText(message->buffer[0], argv[1]);
  // Waits without a timeout. The reply is printed without output, since the message has no output
  // buffer.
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
  // Walks the ports from PortNext(nullptr) until it returns null; each name is cut to 31
  // characters.
  for (_PORT* port = PortNext(nullptr); port; port = PortNext(port))
    std::printf("%-31.31s %8d %8d %6u %4u\n", port->name, port->owner_pid, port->owner_tid,
                static_cast<unsigned>(port->queued.load()), static_cast<unsigned>(port->open_count));
  return 0;
}

int Memory(int argc, char**) {
  if (argc != 0) return kExitUsage;
  MemStatsRecord stats{};
  // Reads the public memory statistics; their byte counts are printed below in MiB.
  if (MemStats(&stats, MEMF_PUBLIC) != 0) return Fail("%s", "no public memory statistics");
  // SystemInfoGet fills the value of each tag in this TAG_DONE-terminated list, here the attached
  // count.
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
  // Lists the assigns from FileAssignNext(nullptr) on, one name and target per line.
  for (_ASSIGN* entry = FileAssignNext(nullptr); entry; entry = FileAssignNext(entry))
    std::printf("%-31s %s\n", entry->name, entry->target);
  return 0;
}

// Sets one assign; the runtime also keeps it in the registry for the next run.
int Assign(int argc, char** argv) {
  if (argc != 2) return kExitUsage;
  const std::string_view name = argv[0];
  // The name needs at least one character before its trailing colon: "NOCOLON" and ":" alone are
  // refused, as is a name longer than kAssignTextMax.
  if (name.size() < 2 || name.back() != ':' || name.size() > kAssignTextMax)
    return Fail("an assign name ends in ':' (got \"%s\")", argv[0]);
  if (!*argv[1]) return Fail("%s", "an assign needs a target");
  if (std::strlen(argv[1]) > kAssignTextMax) return Fail("target longer than %s characters", "255");
  _ASSIGN* entry = FileAssignSet(argv[0], argv[1]);
  if (!entry) return Fail("could not set %s", argv[0]);
  // Printed before the registry check, so a refused save still shows the assign as set.
  std::printf("%s %s\n", entry->name, entry->target);
  // Set for this run only: the next one would not have it.
  if (*FileRegistryRefusal()) return Fail("the assign is not saved: %s", FileRegistryRefusal());
  return 0;
}

// ---- carts through the supervisor -----------------------------------------------------------

// One conversation with the supervisor as a registered task: its cart list carries this task's
// bit and goes with its unregistering when the conversation ends.
class CartSession {
 public:
  CartSession() = default;
  CartSession(const CartSession&) = delete;
  CartSession& operator=(const CartSession&) = delete;
  // Unregisters only after a successful registration, while the last message is still available
  // for reuse by Ask. Ask deletes the previous reply, and the reply to the unregistration is
  // deleted after it.
  ~CartSession() {
    if (bit_) Ask(SV_UNREGISTER, {0, 0, bit_});
    if (message_) MsgDelete(message_);
  }

  // Registers and opens a cart list: 0, or the exit code after a message.
  int Open() {
    // Registration returns this task's bit in the secondary word; the cart list is then opened for
    // that bit.
    const _MESSAGE* reply = Ask(SV_REGISTER, {0, kNeverAskedToQuit});
    if (!reply) return kExitError;
    if (reply->status != REQ_OK) return Fail("%s", "the supervisor has no free registration slot");
    bit_ = reply->secondary;
    reply = Ask(SV_CART_LIST_OPEN, {0, bit_});
    if (!reply) return kExitError;
    if (reply->status != REQ_OK) return Fail("%s", "the supervisor could not open a cart list");
    // The list's address comes back in the reply and goes into the cart_list word of every later
    // request.
    list_ = reinterpret_cast<CartList*>(reply->cart_list);
    return 0;
  }

  // Sends one request of this conversation and waits: the reply (valid until the next
  // request), or null after a message.
  _MESSAGE* Ask(uint32_t command, std::initializer_list<intptr_t> arguments, const char* text0 = nullptr,
                const char* text1 = nullptr) {
    // Each request deletes the previous reply, so a pointer returned by an earlier Ask must not be
    // used after the next one.
    if (message_) MsgDelete(message_);
    auto size = [](const char* text) { return text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0u; };
    message_ = MsgCreate(MSG_REQUEST, size(text0), size(text1), kDefaultOutputSize, 0);
    if (!message_) {
      Fail("%s", "out of public memory");
      return nullptr;
    }
    // The copy includes the terminator, as the buffer is sized strlen + 1.
    if (text0) CopyText(message_->buffer[0], std::string(text0, size(text0)));
    if (text1) CopyText(message_->buffer[1], std::string(text1, size(text1)));
    message_->command = command;
    // Null until Open has received the list.
    message_->cart_list = reinterpret_cast<intptr_t>(list_);
    std::copy(arguments.begin(), arguments.end(), message_->argument);
    // On a failed send or wait, message_ is left null, so neither a later Ask nor the destructor
    // deletes it again.
    if (SendAndWait(kSupervisorPortName, message_, -1) != 0) {
      MsgDelete(message_);
      message_ = nullptr;
    }
    return message_;
  }

  // Reads a cart into the list: its number of entries, or -1 after a message.
  int Read(const char* id, const char* group) {
    const _MESSAGE* reply = Ask(SV_CART_READ, {0, 0, 0, 0}, id, group);
    if (!reply) return -1;
    // The secondary word of the reply is the entry count, so a read with status OK but no entries
    // still counts as no cart.
    if (reply->status != REQ_OK || reply->secondary <= 0) {
      Fail("no cart \"%s\"", id);
      return -1;
    }
    return static_cast<int>(reply->secondary);
  }

  CartList* list() const { return list_; }

 private:
  intptr_t bit_ = 0;
  CartList* list_ = nullptr;
  _MESSAGE* message_ = nullptr;
};

// The user fields an entry holds, never more than a cart has.
int FieldCount(const CartEntry* entry) {
  // Caps the count an entry claims at kCartUserFields, so loops over user_fields stay inside the
  // array.
  return static_cast<int>(std::min<uint32_t>(entry->user_field_count, kCartUserFields));
}

CartEntry* FirstEntry(const CartList* list) {
  return ListIsEmpty(&list->entries) ? nullptr : reinterpret_cast<CartEntry*>(list->entries.first);
}

// A user field by its label (without regard to case) or its number 0-23; -1 when none.
int FieldOf(const CartEntry* entry, const char* field) {
  intptr_t number = -1;
  // Text that parses as a number is taken only as a field number below FieldCount, never as a
  // label. Any other text is compared with each label, ignoring case, up to the label's size.
  if (ParseNumber(field, &number)) return number >= 0 && number < FieldCount(entry) ? static_cast<int>(number) : -1;
  for (int i = 0; i < FieldCount(entry); ++i)
    if (strncasecmp(entry->user_fields[i].label, field, sizeof entry->user_fields[i].label) == 0) return i;
  return -1;
}

int CartRead(int argc, char** argv) {
  if (argc < 1 || argc > 2) return kExitUsage;
  CartSession session;
  if (const int error = session.Open()) return error;
  if (session.Read(argv[0], argc > 1 ? argv[1] : nullptr) < 0) return kExitError;
  int part = 0;
  // Each entry of the list is one part of the cart.
  for (const CartEntry* entry : ListRange<const CartEntry>(&session.list()->entries)) {
    // A part's length runs from its first play point to its last used one, capped at the eighth.
    // With 3 points it is points[2] - points[0]; with none it is 0.
    std::printf("part %d flags 0x%08X length %d ms\n", part, entry->flags,
                entry->play->points_used ? entry->play->points[std::min<int>(entry->play->points_used, 8) - 1].position_ms -
                                               entry->play->points[0].position_ms
                                         : 0);
    for (int i = 0; i < FieldCount(entry); ++i) {
      const CartUserField& field = entry->user_fields[i];
      int length = static_cast<int>(strnlen(field.value, sizeof field.value));
      while (length > 0 && field.value[length - 1] == ' ') --length;
      if (length) std::printf("  %2d %-19.19s %.*s\n", i, field.label, length, field.value);
    }
    ++part;
  }
  return 0;
}

int CartSet(int argc, char** argv) {
  if (argc != 4) return kExitUsage;
  const char* id = argv[0];
  const char* group = argv[1];
  CartSession session;
  if (const int error = session.Open()) return error;
  if (session.Read(id, group) < 0) return kExitError;
  // Only the first entry of the cart is changed. It is edited in place in the list, and the write
  // below sends that list back under the same id and group.
  CartEntry* entry = FirstEntry(session.list());
  const int field = FieldOf(entry, argv[2]);
  if (field < 0) return Fail("no field \"%s\" in the cart", argv[2]);
  // The value must fit the field together with its terminator.
  if (std::strlen(argv[3]) >= sizeof entry->user_fields[field].value) return Fail("value longer than %s characters", "79");
  std::snprintf(entry->user_fields[field].value, sizeof entry->user_fields[field].value, "%s", argv[3]);
  const _MESSAGE* reply = session.Ask(SV_CART_WRITE, {0, 0, 0, 0}, id, group);
  if (!reply) return kExitError;
  if (reply->status != REQ_OK) return Fail("the cart was not written (status %s)", std::to_string(reply->status));
  std::printf("%s %s = %s\n", id, entry->user_fields[field].label, entry->user_fields[field].value);
  return 0;
}

int CartList_(int argc, char** argv) {
  if (argc != 1) return kExitUsage;
  CartSession session;
  if (const int error = session.Open()) return error;
  int count = 0;
  // Position -1 asks for the group's first cart. Each reply gives the next position in argument 0
  // and the record in its secondary word. The loop ends at the first reply whose status is not OK.
  for (intptr_t position = -1;;) {
    const _MESSAGE* next = session.Ask(SV_GROUP_NEXT_CART, {position}, nullptr, argv[0]);
    if (!next) return kExitError;
    if (next->status != REQ_OK) break;
    // Both words are copied out before the summary request, because that request deletes this
    // reply.
    position = next->argument[0];
    const intptr_t record = next->secondary;
    const _MESSAGE* summary = session.Ask(SV_RECORD_SUMMARY, {record});
    if (!summary) return kExitError;
    const auto* bytes = static_cast<const char*>(summary->buffer[2].pointer);
    // On success the name is read from offset 24 of the summary's output and cut to 31 characters;
    // otherwise "?" is shown.
    std::printf("%8" PRIdPTR "  %.31s\n", record, summary->status == REQ_OK ? bytes + 24 : "?");
    ++count;
  }
  std::printf("%d carts\n", count);
  return 0;
}

int CartNew(int argc, char** argv) {
  if (argc < 1 || argc > 3) return kExitUsage;
  CartSession session;
  if (const int error = session.Open()) return error;
  // The supervisor makes a new entry and returns its address in the object word.
  const _MESSAGE* made = session.Ask(SV_CART_ENTRY_NEW, {kEntryNewCart, 0});
  if (!made) return kExitError;
  if (made->status != REQ_OK) return Fail("%s", "the supervisor could not make a cart");
  auto* entry = reinterpret_cast<CartEntry*>(made->object);
  // Only the title field is filled, and only when a title is given.
  if (argc > 1) std::snprintf(entry->user_fields[kUserFieldTitle].value, sizeof entry->user_fields[kUserFieldTitle].value, "%s", argv[1]);
  // Without an ID argument, the write is sent with an empty identifier.
  const char* id = argc > 2 ? argv[2] : "";
  const _MESSAGE* reply = session.Ask(SV_CART_WRITE, {0, 0, 0, 0}, id, argv[0]);
  if (!reply) return kExitError;
  if (reply->status != REQ_OK) return Fail("the cart was not written (status %s)", std::to_string(reply->status));
  // Prints the cart identifier that the list holds after the write.
  std::printf("%.31s\n", session.list()->cart_id);
  return 0;
}

// Asks the task on the port to write one of its windows as a PNG file (the window with the
// given title, else its first top-level window); succeeds only when the file was written.
int Screenshot(int argc, char** argv) {
  if (argc != 2 && argc != 3) return kExitUsage;
  std::error_code error;
  // The path is made absolute, so it does not depend on the receiving task's working directory.
  const std::filesystem::path file = std::filesystem::absolute(argv[1], error);
  if (error) return Fail("bad file name \"%s\"", argv[1]);
  const std::string path = file.string();
  const std::string title = argc == 3 ? argv[2] : "";
  // An older file is removed first, so a stale file cannot pass the size check below.
  std::filesystem::remove(file, error);
  _MESSAGE* message = MsgCreate(MSG_WINDOW_CONTROL, static_cast<uint32_t>(path.size() + 1),
                                title.empty() ? 0 : static_cast<uint32_t>(title.size() + 1), 0, 0);
  if (!message) return Fail("%s", "out of public memory");
  CopyText(message->buffer[0], path);
  if (!title.empty()) CopyText(message->buffer[1], title);
  message->command = WINDOW_CONTROL_SCREENSHOT;
  // Status is preset to -1, so a reply that leaves it unchanged counts as a failure.
  message->status = -1;
  const int result = SendAndWait(argv[0], message, -1);
  if (result != 0) return result;
  // Success needs status 0 and a non-empty file at the path.
  const bool written = message->status == 0 && std::filesystem::file_size(file, error) > 0 && !error;
  MsgDelete(message);
  if (!written) return Fail("\"%s\" wrote no such window", argv[0]);
  std::printf("%s\n", path.c_str());
  return 0;
}

// ---- the on-air list ---------------------------------------------------------------------------

constexpr intptr_t kAnnouncerTimeoutMs = 10000;
// The snapshot's output buffer is sized for this many entries; the announcer may hold more.
constexpr size_t kSnapshotEntries = 1000;

// One request to the announcer: its reply (deleted by the caller), or null after a message.
_MESSAGE* AskAnnouncer(uint32_t command, intptr_t a0, intptr_t a1, const char* b0, const char* b1, uint32_t out) {
  // A text's length plus its terminator, or 0 when there is no text.
  const auto size = [](const char* t) { return t ? static_cast<uint32_t>(std::strlen(t) + 1) : 0u; };
  _MESSAGE* m = MsgCreate(MSG_REQUEST, size(b0), size(b1), out, 0);
  if (!m) return nullptr;
  m->command = command;
  m->argument[0] = a0;
  m->argument[1] = a1;
  if (b0) CopyText(m->buffer[0], b0);
  if (b1) CopyText(m->buffer[1], b1);
  // Every announcer request gives up after ten seconds, or sooner when the announcer goes away.
  if (SendAndWait(kAnnouncerPortName, m, kAnnouncerTimeoutMs) != 0) {
    MsgDelete(m);
    return nullptr;
  }
  return m;
}

std::string Clock(int32_t ms) {
  // Negative times show as 00:00:00. Hours are taken modulo 100 so they stay two digits; e.g.
  // 3723000 ms shows as 01:02:03.
  if (ms < 0) ms = 0;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", ms / 3600000 % 100, ms / 60000 % 60, ms / 1000 % 60);
  return text;
}

std::string JsonText(const char* text, size_t size) {
  std::string out = "\"";
  for (size_t i = 0; i < size && text[i]; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* StateName(const OnAirSnapshotEntry& e) {
  // The state bits are tested in this order, so a paused entry shows as paused even while it is
  // also playing. The CART_STARTED flag is used only when no state bit is set.
  if (e.state & CART_STATE_PAUSED) return "paused";
  if (e.state & CART_STATE_PLAYING) return "playing";
  if (e.state & CART_STATE_CUED) return "cued";
  if (e.state & CART_STATE_CUEING) return "cueing";
  if (e.state & CART_STATE_ERRORS) return "error";
  if (e.flags & CART_STARTED) return "played";
  return "waiting";
}

int OnAir(int argc, char** argv) {
  // Takes no words or exactly "--json"; anything else is a usage error.
  const bool json = argc == 1 && std::strcmp(argv[0], "--json") == 0;
  if (argc > 1 || (argc == 1 && !json)) return kExitUsage;
  _MESSAGE* m = AskAnnouncer(ANN_SNAPSHOT, 0, 0, nullptr, nullptr, OnAirSnapshotSize(kSnapshotEntries));
  if (!m) return kExitError;
  const auto* s = static_cast<const OnAirSnapshot*>(m->buffer[2].pointer);
  // The reply must have status 0, hold at least the snapshot header, and claim no more entries
  // than the buffer has room for. Only then are the entries read.
  if (m->status != 0 || m->buffer[2].length < OnAirSnapshotSize(0) ||
      static_cast<size_t>(s->count) > kSnapshotEntries) {
    MsgDelete(m);
    return Fail("%s", "the announcer sent no list");
  }
  const bool failsafe = s->failsafe > 0;
  if (json) {
    std::printf("{\"clock\": \"%s\", \"failsafe\": %s, \"total\": %d, \"current\": %d, \"selected\": %d, "
                "\"entries\": [",
                Clock(s->clock.ms).c_str(), failsafe ? "true" : "false", s->total, s->current, s->selected);
  } else {
    std::printf("clock %s  fail-safe %s  %d entries\n", Clock(s->clock.ms).c_str(), failsafe ? "on" : "off", s->total);
  }
  for (int i = 0; i < s->count; ++i) {
    const OnAirSnapshotEntry& e = s->entries[i];
    // An entry that went to air shows when it did: the schedule's estimate of an entry above the
    // current one is the current entry's start, the same for every one of them.
    const bool started = (e.flags & CART_STARTED) && e.start.day > 0;
    const int32_t shown_start = started ? e.start.ms : e.estimated_start.ms;
    const bool active = e.state & CART_STATE_ACTIVE;
    // An active entry shows its position past its start point and the time to its end point. Any
    // other entry shows its whole length as remaining.
    const int32_t elapsed = active ? e.position_ms - e.start_point_ms : 0;
    const int32_t remaining = active ? e.end_point_ms - e.position_ms : e.end_point_ms - e.start_point_ms;
    if (json) {
      std::printf("%s\n  {\"index\": %d, \"serial\": %u, \"id\": %s, \"title\": %s, \"artist\": %s, \"group\": %s, "
                  "\"state\": \"%s\", \"current\": %s, \"link\": %s, \"timed\": %s, \"estimated_start\": \"%s\", "
                  "\"started\": %s, \"elapsed_ms\": %d, \"remaining_ms\": %d}",
                  i ? "," : "", i, e.serial, JsonText(e.id, sizeof e.id).c_str(), JsonText(e.title, sizeof e.title).c_str(),
                  JsonText(e.artist, sizeof e.artist).c_str(), JsonText(e.group, sizeof e.group).c_str(), StateName(e),
                  i == s->current ? "true" : "false", (e.flags & CART_LINK) ? "true" : "false",
                  (e.flags & CART_TEON) ? "true" : "false", Clock(e.estimated_start.ms).c_str(),
                  started ? ("\"" + Clock(e.start.ms) + "\"").c_str() : "null", elapsed, remaining);
      // The JSON form ends here; the text columns below are not printed.
      continue;
    }
    // '>' marks the current entry and '*' the selected one.
    std::printf("%c%c %3d %s %-8s %-16.31s %-30.79s %-20.79s", i == s->current ? '>' : ' ', i == s->selected ? '*' : ' ', i,
                Clock(shown_start).c_str(), StateName(e), e.id, e.title, e.artist);
    if (active) std::printf("  elapsed %s remaining %s", Clock(elapsed).c_str(), Clock(remaining).c_str());
    std::printf("\n");
  }
  if (json) std::printf("\n]}\n");
  else if (s->count < s->total) std::printf("... %d more\n", s->total - s->count);
  MsgDelete(m);
  return 0;
}

// A request without words beyond its command: 0 when the announcer did it.
int AnnouncerSimple(uint32_t command, intptr_t a0, intptr_t a1, const char* what) {
  // No output buffer is asked for; only the status is read.
  _MESSAGE* m = AskAnnouncer(command, a0, a1, nullptr, nullptr, 0);
  if (!m) return kExitError;
  const int32_t status = m->status;
  MsgDelete(m);
  // Exit 0 only for status 0; any other status is reported as a refusal.
  return status == 0 ? 0 : Fail("the announcer refused to %s", what);
}

int PlayNext(int argc, char**) { return argc ? kExitUsage : AnnouncerSimple(ANN_PLAY_NEXT, 0, 0, "play"); }
int Fade(int argc, char**) { return argc ? kExitUsage : AnnouncerSimple(ANN_FADE_STOP_SKIP, 0, 0, "fade"); }

int FailSafe(int argc, char** argv) {
  if (argc != 1) return kExitUsage;
  // "on" and "off" are matched case-insensitively; any other word is a usage error.
  const bool on = strcasecmp(argv[0], "on") == 0;
  if (!on && strcasecmp(argv[0], "off") != 0) return kExitUsage;
  return AnnouncerSimple(ANN_FAILSAFE, on ? 1 : 0, 0, "switch fail-safe");
}

int Insert(int argc, char** argv) {
  if (argc != 2) return kExitUsage;
  if (std::strlen(argv[0]) > 255 || std::strlen(argv[1]) > 255) return Fail("%s", "names are at most 255 characters");
  // The words are given as GROUP then ID, but the message carries the ID in buffer 0 and the group
  // in buffer 1.
  _MESSAGE* m = AskAnnouncer(ANN_INSERT, 0, 0, argv[1], argv[0], 0);
  if (!m) return kExitError;
  const intptr_t inserted = m->secondary;
  MsgDelete(m);
  // A secondary word of 0 or less means nothing was inserted, and the value is shown in the
  // message.
  if (inserted <= 0) return Fail("nothing inserted (%s)", std::to_string(inserted));
  std::printf("%" PRIdPTR "\n", inserted);
  return 0;
}

struct SubCommand {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
};

// main matches names exactly. The order here is the order of the usage and help listings, and each
// usage string follows "yaroctl ".
const SubCommand kCommands[] = {
    {"request", Request,
     "request PORT COMMAND [A0 [A1 [A2 [A3]]]] [--extra N=VALUE]... [--buf0 TEXT] [--buf1 TEXT]\n"
     "                [--buf3 TEXT] [--out SIZE] [--list WORD] [--object WORD] [--timeout MS]"},
    {"text", Text, "text PORT TEXT"},
    {"cart-read", CartRead, "cart-read ID [GROUP]"},
    {"cart-set", CartSet, "cart-set ID GROUP FIELD VALUE    (FIELD: a label such as TITLE, or 0-23)"},
    {"cart-list", CartList_, "cart-list GROUP"},
    {"cart-new", CartNew, "cart-new GROUP [TITLE [ID]]      (prints the new cart's identifier)"},
    {"ports", Ports, "ports"},
    {"mem", Memory, "mem"},
    {"assigns", Assigns, "assigns"},
    {"assign", Assign, "assign NAME: TARGET"},
    {"screenshot", Screenshot, "screenshot PORT FILE.png [WINDOW-TITLE]"},
    {"onair", OnAir, "onair [--json]                   (the on-air list as the announcer holds it)"},
    {"play-next", PlayNext, "play-next"},
    {"fade", Fade, "fade                             (fade/stop what plays, skip when nothing does)"},
    {"failsafe", FailSafe, "failsafe on|off"},
    {"insert", Insert, "insert GROUP ID                  (a cart, or a shift file with GROUP SHIFTS)"},
};

// Lists every usage line on stderr and returns the usage exit code.
int Usage() {
  std::fprintf(stderr, "usage:\n");
  for (const SubCommand& command : kCommands) std::fprintf(stderr, "  yaroctl %s\n", command.usage);
  std::fprintf(stderr, "  yaroctl --help\n");
  return kExitUsage;
}

// Goes to stdout with exit 0. The request-code lines use the exact format the help test rebuilds.
int Help() {
  std::printf("yaroctl talks to the tasks of the station named by YARO_INSTANCE.\n\nusage:\n");
  for (const SubCommand& command : kCommands) std::printf("  yaroctl %s\n", command.usage);
  std::printf("\nA request's COMMAND is a number or one of the names below. The cart commands talk to\n"
              "\"%s\" as a registered task; their cart list goes when they end.\n\nports:\n",
              kSupervisorPortName);
  for (const char* port : kStationPortNames) std::printf("  %s\n", port);
  std::printf("\nrequest codes:\n");
  for (const RequestName& named : RequestNames())
    std::printf("  %-26s %6u  0x%05X  %s\n", named.name, named.code, named.code, named.help);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is answered before the runtime attach check, so it works without a running station.
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) return Help();
  // A non-empty attach error stops every sub-command before it runs.
  if (*YaroAttachError()) {
    std::fprintf(stderr, "yaroctl: cannot attach to the YARO runtime (instance %s): %s\n", YaroInstanceName(),
                 YaroAttachError());
    return kExitError;
  }
  for (const SubCommand& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    const int result = command.run(argc - 2, argv + 2);
    // Only a sub-command that returns kExitUsage gets its usage line; failures reported through
    // Fail print just their message.
    if (result == kExitUsage) std::fprintf(stderr, "usage: yaroctl %s\n", command.usage);
    return result;
  }
  // A word that names no sub-command gets the full usage listing.
  return Usage();
}
