// The supervisor's state, the re-reading of its configuration and the ordered shutdown.
#include <unistd.h>

#include <cstdlib>

#include "supervisor/scheduler/scheduler.h"
#include "supervisor/core/supervisor.h"
#include "tasklib/request.h"
#include "tasklib/task.h"
#include "yaro_nt.h"

namespace {

constexpr const char* kCartInfo = "CART_INFO:";

[[noreturn]] void End() {
  Supervisor& sv = Sv();
  if (StoreInUse()) StoreUpkeep(&sv.store, 60000);  // changed carts reach their files
  IndexLoadFinish();
  IndexSaveCollect(true);
  if (sv.index_save && sv.index.dirty) IndexFileWrite();
  CartDbClose(&sv.db);
  YAROCloseDown();
  std::exit(0);
}

}  // namespace

bool StoreInUse() {
  Supervisor& sv = Sv();
  if (sv.station.db_kind == 2) return true;
  for (const GroupRecord* group : ListRange<const GroupRecord>(sv.groups))
    if ((group->flags & GI_STORAGE_MASK) == GI_TEXT_STORE) return true;
  return false;
}

void IndexReread() {
  IndexLoadFinish();
  IndexSaveCollect(true);
  Printf("Read  MARVANE3.idx\n");
  ConfigFileRead(Sv(), kCartInfo, "MARVANE3.idx");
  IndexFileStamp(&Sv().index_stamp);
}

Supervisor& Sv() {
  static Supervisor supervisor;
  return supervisor;
}

bool ConfigReread() {
  Supervisor& sv = Sv();
  const bool read = ConfigFileRead(sv, sv.station_dir.c_str(), sv.station_name.c_str());
  ShiftStart();
  CartDbOpen(&sv.db, kCartInfo, "MARVANE3.db");
  IndexReread();
  Printf("SV_READ_CONFIG_FILE\n");
  IndexCheck(2);
  return read;
}

void ShutdownStep() {
  Supervisor& sv = Sv();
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
    if (!waiting) End();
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
      Unregister(slot.bit);
      ShutdownStep();
      return;
    }
  }
  usleep(200000);
}

