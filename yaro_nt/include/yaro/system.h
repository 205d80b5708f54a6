// Attaching to the runtime, shared segments, and system information.
#pragma once
#include <cstddef>
#include <cstdint>

#include "yaro/tags.h"

// Fixed addresses of the public memory. Every process maps each segment at the base
// recorded in the chain; all of it lies below 4 GiB.
constexpr uintptr_t kAnchorBase = 0x20000000;
constexpr uintptr_t kFirstPublicBase = 0x21000000;
constexpr uintptr_t kPublicRangeEnd = 0x60000000;  // reserved in every process
constexpr size_t kSegmentHeaderSize = 96;
constexpr size_t kFirstPublicSize = 0x200000;
constexpr uint16_t kRuntimeVersion = 0x600;
constexpr int kProcessSlots = 256;

// The header in front of every shared segment. Its words are 32-bit: public addresses fit.
struct SegmentHeader {
  uint32_t next_base;     // header address of the next segment, 0 = none
  uint32_t next_handle;   // non-zero while the chain goes on
  uint32_t reserved0;
  uint32_t next_creator_pid;
  char next_name[32];
  uint32_t own_handle;
  uint32_t own_base;
  uint32_t own_size;  // including this header
  uint32_t reserved1;
  char own_name[32];
};
static_assert(sizeof(SegmentHeader) == kSegmentHeaderSize);

// Creates (size > 0) or opens (size 0) the shared segment `name` and maps it with its header;
// *address gives the user area wanted (required for a new segment) and receives the one mapped.
// 0 when created, 1 when it existed, -1 (with *address null) when it cannot be made, opened or
// mapped there.
int DosAllocSharedMem(void** address, const char* name, size_t size, uint32_t flags);
// Attaches the process to its instance's runtime (creating the public memory when it is the
// first) and makes the calling thread's task port named `port_name` (null: unnamed); close-down
// then runs at exit. Called again after attaching, it only renames the thread's task port. 1,
// or 0 when attaching fails (YaroAttachError says why) or the process has closed down already.
int YAROInitialize(const char* port_name);
// Detaches the process: frees its task resources, its ports (their queued messages settled as
// PortDelete does) and its process slot; the last process out removes the instance's shared
// objects. Once only: 1 the first time (also when never attached), 0 afterwards. Nothing of the
// runtime may be used afterwards.
int YAROCloseDown();
// Keeps, and hands back, one value for the process (its program's instance). Always 0.
int TaskSaveWinInstance(void* instance);
void* TaskGetWinInstance();

// Adds a public segment of the given size (rounded up to 64 KB, less its header) behind the
// last segment of the chain and gives its area to the public pool; returns the new user area or
// null. Processes attached already map it when they first need it: before they walk the pool
// (every allocation and free), send or take a message.
void* PublicSegmentAdd(size_t size);

// Why this process is not attached (a foreign or open shared object, a wake-up directory of
// the wrong owner or mode, a full process table ...); empty once attached.
const char* YaroAttachError();

// Clears what processes that died without closing down left behind: their process slots,
// their ports and wake-up channels; requests queued on their ports are replied with status -1,
// other messages queued there are freed. Returns the number of dead processes found.
int YaroReapDeadProcesses();

// The instance this process belongs to (YARO_INSTANCE, else the user's name).
const char* YaroInstanceName();

// SystemInfoGet tags.
constexpr uintptr_t SYSINFO_PLATFORM = 901;
constexpr uintptr_t SYSINFO_BUILD = 902;
constexpr uintptr_t SYSINFO_ARCHITECTURE = 903;
constexpr uintptr_t SYSINFO_PROCESSOR_LEVEL = 904;
constexpr uintptr_t SYSINFO_ATTACHED = 905;
constexpr uintptr_t SYSINFO_PHYS_TOTAL = 906;
constexpr uintptr_t SYSINFO_PHYS_AVAIL = 907;
constexpr uintptr_t SYSINFO_MEMORY_LOAD = 908;
constexpr uintptr_t SYSINFO_PAGE_TOTAL = 909;
constexpr uintptr_t SYSINFO_PAGE_AVAIL = 910;

// Overwrites the value word of every recognised tag of the list with its answer (platform 2,
// kernel build, architecture, processor level, attached processes, memory sizes in bytes and
// the memory load in percent); other tags are left alone. Always 0.
int SystemInfoGet(TagItem* tags);

// SystemVarableGet / Set codes.
constexpr int SYSVAR_ANCHOR = 950;
constexpr int SYSVAR_CREATOR_VERSION = 951;
constexpr int SYSVAR_OLDEST_VERSION = 952;
constexpr int SYSVAR_ATTACH_COUNT = 953;
constexpr int SYSVAR_PUBLIC_POOL = 954;
constexpr int SYSVAR_LOCAL_POOL = 955;
constexpr int SYSVAR_PUBLIC_SEMAPHORE = 956;
constexpr int SYSVAR_PORT_LIST = 957;
constexpr int SYSVAR_ASSIGN_LIST = 958;
constexpr int SYSVAR_LOCAL_GROWTH = 960;
constexpr int SYSVAR_SMALL_GROWTH = 961;
constexpr int SYSVAR_GLOBAL_GROWTH = 962;

// The value, or the address, the code names: the anchor, its versions and attach count, the
// addresses of the public and local pool lists, of the public semaphore, the port and assign
// lists, and of this process's three pool growth sizes. 0 for an unknown code, and for the
// anchor's values when the process is not attached.
uintptr_t SystemVarableGet(int code);
// Sets one of this process's pool growth sizes (SYSVAR_*_GROWTH) for big blocks made from now
// on. 0, or -1 for any other code.
int SystemVarableSet(int code, uintptr_t value);
