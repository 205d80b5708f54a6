// Feeds whole request messages to the supervisor's request service, in this process, against a
// station of its own in a temporary directory: a few requests per input, each with its command
// picked from the codes the supervisor serves, its words (raw, small or at the limits of their
// width), its list and object words (a list or entry the supervisor holds, or any value), and
// its buffers (texts, output areas, or descriptors that point anywhere). Nothing may crash,
// hang, allocate without bound or write outside the station's directory.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "supervisor/asc/asc.h"
#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/requests/requests.h"
#include "supervisor/core/life.h"
#include "fuzz_input.h"
#include "tasklib/request.h"
#include "tasklib/request_names.h"
#include "tasklib/task.h"
#include "yaro_nt.h"

namespace {

// The codes the supervisor serves, but those that stop it, and one it does not know.
std::vector<uint32_t> Commands() {
  std::vector<uint32_t> codes;
  for (const RequestName& row : RequestNames()) {
    const bool served = !row.port || std::strcmp(row.port, kSupervisorPortName) == 0;
    if (served && row.code != CMD_QUIT && row.code != SV_STOP) codes.push_back(row.code);
  }
  codes.push_back(0x13FFF);
  return codes;
}

constexpr intptr_t kLimits[] = {0,         1,          -1,         kEntryBaseSize,      INT32_MAX, INT32_MIN,
                                UINT32_MAX, INTPTR_MAX, INTPTR_MIN, 0x7FFFFFFFFFFFFFF8, 4199, 4200};

// Words mostly small or one of the limits above; texts of up to 47 bytes.
struct Input : fuzz::Input {
  intptr_t Word() { return fuzz::Input::Word(kLimits, {128, 192}); }
  std::string Text() { return fuzz::Input::Text(48); }
};

std::string TemporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/sv-requests-fuzz-XXXXXX";
  if (!mkdtemp(made.data())) std::abort();
  return made;
}

// The station: CART_INFO: in a temporary directory, a database group, a file group, a text-store
// group and a shift group, an empty database and index; its state this harness's own.
struct Station {
  Supervisor sv;
  _PORT* own = nullptr;
};

Station& StationOnce() {
  static Station* station = [] {
    static const std::string dir = TemporaryDirectory();
    auto* made = new Station;
    // The database closed as the supervisor closes it at shutdown, then the station removed.
    static Supervisor* const closed = &made->sv;
    std::atexit([] {
      CartDbClose(&closed->db);
      std::filesystem::remove_all(dir);
    });
    std::filesystem::create_directories(dir + "/files");
    const std::string yaro = "C::" + dir.substr(1) + "/";
    FileAssignSet("CART_INFO:", yaro.c_str());
    FileAssignSet("SHIFT_CFG:", yaro.c_str());
    FileAssignSet("AUTOCUE:", (yaro + "autocue/").c_str());
    std::ofstream(dir + "/station.cfg") << "Marvane ASC V1.0 SYSTEM\n"
                                           "TYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n"
                                           "TYPE GRUP\nNAME 0x8 {Category}{}{}\n_END\n"
                                           "TYPE GRUP\nNAME 0x201 {Files}{" << yaro << "files/}{}\n_END\n"
                                           "TYPE GRUP\nNAME 0x401 {Texts}{}{}\n_END\n"
                                           "TYPE GRUP\nNAME 0x4 {SHIFTS}{}{}\n_END\n";
    PublicSegmentAdd(64u << 20);
    Supervisor& sv = made->sv;
    GroupListsCreate(sv);
    IndexInit(&sv.index, kCartIndexMin, kArtistIndexMin);
    CartDbOpen(&sv.db, "CART_INFO:", "MARVANE3.db");
    ConfigFileRead(sv, kStationDir, kStationFile);
    ShiftStart(sv);
    made->own = PortFind(nullptr);
    return made;
  }();
  return *station;
}

// A list or entry the supervisor holds, or a raw word.
intptr_t ListWord(const Supervisor& sv, Input& in, intptr_t last_list) {
  switch (in.Byte() % 4) {
    case 0: return 0;
    case 1: return last_list;
    case 2: return in.Raw();
    default: {
      CartList* list = ListOf(sv, last_list);
      return list && !ListIsEmpty(&list->entries) ? reinterpret_cast<intptr_t>(list->entries.last) : last_list + 8;
    }
  }
}

// Buffers the service must refuse: outside the public memory, or running past a segment's end.
// A descriptor that lies inside the public memory can only be believed (every task may write
// there), so such lies point into a scratch block of this harness, never at its own records.
void Buffer(Input& in, _MESSAGE* m, int i, const std::string& text) {
  constexpr uint32_t kScratchSize = 1 << 16;
  static auto* scratch = static_cast<uint8_t*>(MemAlloc(OWNER_NONE, 0, kScratchSize, MEMF_PUBLIC | MEMF_CLEAR));
  MsgBuffer& b = m->buffer[i];
  if (b.pointer) std::memcpy(b.pointer, text.data(), std::min<size_t>(text.size(), b.capacity));
  switch (in.Byte() % 8) {
    case 0: {
      const auto address = static_cast<uintptr_t>(in.Raw());
      if (address < kAnchorBase || address >= kPublicRangeEnd) {
        b.pointer = reinterpret_cast<void*>(address);  // anywhere outside
      } else {
        const uint32_t offset = static_cast<uint32_t>(address % kScratchSize);
        b.pointer = scratch + offset;
        b.capacity = std::min(b.capacity, kScratchSize - offset);
        b.length = std::min(b.length, b.capacity);
      }
      break;
    }
    case 1: b.capacity = static_cast<uint32_t>(in.Raw()) | 0x80000000u; break;  // far too large
    case 2: b.length = static_cast<uint32_t>(in.Raw()) | 0x80000000u; break;
    case 3:  // past the first segment's end
      b.pointer = reinterpret_cast<void*>(kFirstPublicBase + kFirstPublicSize - 8);
      b.capacity = std::max<uint32_t>(b.capacity, 16);
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint32_t> commands = Commands();
  Station& station = StationOnce();
  Supervisor& sv = station.sv;
  _PORT* own = station.own;
  Input in{{data, size}};
  intptr_t last_list = 0;
  for (int request = 0; request < 6 && in.size; ++request) {
    const uint32_t command = commands[in.Byte() % commands.size()];
    const std::string texts[2] = {in.Text(), in.Text()};
    const uint32_t out_size = in.Byte() * 4u, data_size = in.Byte() * 4u;
    _MESSAGE* m = MsgCreate(MSG_REQUEST, static_cast<uint32_t>(texts[0].size() + 1),
                            static_cast<uint32_t>(texts[1].size() + 1), out_size, data_size);
    if (!m) break;
    MsgBuffer saved[4];
    std::memcpy(saved, m->buffer, sizeof saved);
    m->command = command;
    m->reply_port = own;
    m->cart_list = ListWord(sv, in, last_list);
    m->object = ListWord(sv, in, last_list);
    // Now and then a reply port that is no port of the runtime.
    const bool bogus_reply = command != SV_UNREGISTER && in.Byte() % 16 == 0;
    if (bogus_reply) m->reply_port = reinterpret_cast<_PORT*>(in.Raw());
    for (intptr_t& word : m->argument) word = in.Word();
    m->extra[0] = in.Word();
    m->extra[1] = in.Word();
    Buffer(in, m, 0, texts[0]);
    Buffer(in, m, 1, texts[1]);
    if (in.Byte() % 4 == 0) Buffer(in, m, 2, "");
    const int outcome = RequestServe(sv, m);
    if (outcome == TASK_MSG_DONE && MsgGet(own, nullptr, 0, m, 0) != m) std::abort();
    if (m->status == REQ_OK && (command == SV_CART_LIST_OPEN)) last_list = m->cart_list;
    std::memcpy(m->buffer, saved, sizeof saved);  // the message's own buffers, for its deletion
    MsgDelete(m);
  }
  // Every list this input opened goes again, with its entries.
  while (!ListIsEmpty(&sv.cart_lists->lists)) {
    _MESSAGE* close = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
    close->command = SV_CART_LIST_CLOSE;
    close->cart_list = reinterpret_cast<intptr_t>(sv.cart_lists->lists.first);
    close->argument[1] = UINT32_MAX;
    RequestServe(sv, close);
    MsgDelete(close);
  }
  return 0;
}
