// The supervisor's life after start-up: the shift table's start and check, the re-reading of
// its configuration, and its ordered shutdown.
#include <unistd.h>

#include <cstdlib>

#include "supervisor/core/life.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/index/index_file.h"
#include "supervisor/requests/requests.h"
#include "tasklib/request.h"
#include "tasklib/task.h"
#include "yaro/console.h"
#include "yaro_nt.h"

namespace {

constexpr const char* kCartInfo = "CART_INFO:";

// After the store upkeep, a running load is finished and a save in progress is collected before
// the final index write. That write happens only with index saving on and changes pending; then
// the database and the runtime close.
[[noreturn]] void End(Supervisor& sv) {
  if (StoreInUse(sv)) StoreUpkeep(sv, 60000);  // changed carts reach their files
  IndexLoadFinish(sv);
  IndexSaveCollect(sv, true);
  if (sv.index_save && sv.index.dirty) IndexFileWrite(sv);
  CartDbClose(&sv.db);
  YAROCloseDown();
  std::exit(0);
}

}  // namespace

bool StoreInUse(const Supervisor& sv) {
  if (sv.station.db_kind == 2) return true;
  for (const GroupRecord* group : ListRange<const GroupRecord>(sv.groups))
    if ((group->flags & GI_STORAGE_MASK) == GI_TEXT_STORE) return true;
  return false;
}

// The stamp is taken after the read, so Housekeeping does not take this read for another program's
// change.
void IndexReread(Supervisor& sv) {
  IndexLoadFinish(sv);
  IndexSaveCollect(sv, true);
  Printf("Read  MARVANE3.idx\n");
  ConfigFileRead(sv, kCartInfo, "MARVANE3.idx");
  IndexFileStamp(&sv.index_stamp);
}

// The station file is read without script actions, so its CLI: block runs nothing; the steps after
// it run even when that read fails.
bool ConfigReread(Supervisor& sv) {
  const bool read = ConfigFileRead(sv, sv.station_dir.c_str(), sv.station_name.c_str());
  ShiftStart(sv);
  CartDbOpen(&sv.db, kCartInfo, "MARVANE3.db");
  IndexReread(sv);
  Printf("SV_READ_CONFIG_FILE\n");
  IndexCheck(sv, 2);
  return read;
}

void ShiftStart(Supervisor& sv) {
  if (!sv.shift.slots && !ShiftConfigCreate(&sv.shift, OWNER_TASK)) {
    Printf("No memory for the shift table\n");
    return;
  }
  ShiftFileRead(&sv.shift, nullptr);
}

void ShiftHousekeeping(Supervisor& sv) {
  if (sv.shift.slots) ShiftFileCheck(&sv.shift);
}

// Tasks not yet asked are candidates, and those asked already are waited for. A task that cannot
// be sent CMD_QUIT is unregistered and the next one is asked at once; otherwise the supervisor
// sleeps 200 ms before going on.
void ShutdownStep(Supervisor& sv) {
  sv.stopping = true;
  int32_t orders[kRegistrationSlots];
  uint32_t candidates = 0;
  bool waiting = false;
  for (int slot = 0; slot < kRegistrationSlots; ++slot) {
    orders[slot] = sv.slots[slot].shutdown_order;
    if (!(sv.registered & (1u << slot))) continue;
    if (sv.slots[slot].quit_requested)
      waiting = true;
    else
      candidates |= 1u << slot;
  }
  const int pick = TaskShutdownPick(orders, candidates);
  if (pick < 0) {
    if (!waiting) End(sv);
    return;
  }
  Registration& slot = sv.slots[pick];
  slot.quit_requested = true;
  _MESSAGE* quit = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  if (quit) {
    quit->command = CMD_QUIT;
    quit->reply_port = PortFind(nullptr);
    if (!slot.reply_port || !MsgSend(slot.reply_port, quit)) {
      MsgDelete(quit);
      Unregister(sv, slot.bit);
      ShutdownStep(sv);
      return;
    }
  }
  usleep(200000);
}

