// System information answered from Linux, and the runtime's variables.
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "anchor.h"
#include "yaro/system.h"

namespace {

// Windows' architecture words, as callers of this interface expect them.
constexpr uintptr_t kArchitectureIntel = 0, kArchitectureArm64 = 12, kArchitectureAmd64 = 9;

// Packs the version as major*10000 + minor*100 + patch, so release 5.15.0 gives 51500; parts that
// fail to parse stay 0.
uintptr_t KernelBuild(const utsname& names) {
  unsigned major = 0, minor = 0, patch = 0;
  std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch);
  return major * 10000u + minor * 100u + patch;
}

uintptr_t Architecture(const utsname& names) {
  if (std::strcmp(names.machine, "x86_64") == 0) return kArchitectureAmd64;
  if (std::strcmp(names.machine, "aarch64") == 0) return kArchitectureArm64;
  // Any other machine, or a failed uname that left the name zeroed, reports the Intel value 0.
  return kArchitectureIntel;
}

// The processor's family, as the processor level means it (6 for most Intel processors, 25
// and 26 for recent AMD ones); 0 when the kernel does not say.
uintptr_t ProcessorLevel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  unsigned family = 0;
  // Reads only up to the first blank line, which ends the first processor's entry; the result is 0
  // if the file can't be read or has no family line.
  for (std::string line; std::getline(cpuinfo, line) && line != "";)
    std::sscanf(line.c_str(), "cpu family : %u", &family);
  return family;
}

uintptr_t MemAvailableBytes(const struct sysinfo& info) {
  std::ifstream meminfo("/proc/meminfo");
  // MemAvailable in kB, times 1024, is preferred; without it, the kernel's free RAM times mem_unit
  // is used.
  for (std::string line; std::getline(meminfo, line);) {
    unsigned long kilobytes;
    if (std::sscanf(line.c_str(), "MemAvailable: %lu kB", &kilobytes) == 1) return kilobytes * 1024;
  }
  return info.freeram * info.mem_unit;
}

}  // namespace

using namespace yaro;

// All figures are gathered once before the walk; each known tag's value is overwritten, unknown
// tags are left alone, and the result is always 0.
int SystemInfoGet(TagItem* tags) {
  utsname names{};
  const bool have_names = uname(&names) == 0;
  struct sysinfo info {};
  const bool have_info = sysinfo(&info) == 0;
  const uintptr_t total = have_info ? info.totalram * info.mem_unit : 0;
  const uintptr_t available = have_info ? MemAvailableBytes(info) : 0;
  const uintptr_t swap_total = have_info ? info.totalswap * info.mem_unit : 0;
  const uintptr_t swap_free = have_info ? info.freeswap * info.mem_unit : 0;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t& value) {
    switch (tag) {
      case SYSINFO_PLATFORM: value = have_names ? 2 : 0; break;
      case SYSINFO_BUILD: value = have_names ? KernelBuild(names) : 0; break;
      case SYSINFO_ARCHITECTURE: value = Architecture(names); break;
      case SYSINFO_PROCESSOR_LEVEL: value = ProcessorLevel(); break;
      case SYSINFO_ATTACHED: value = Attached() ? TheAnchor()->attach_count.load() : 0; break;
      case SYSINFO_PHYS_TOTAL: value = total; break;
      case SYSINFO_PHYS_AVAIL: value = available; break;
      // The used share in percent: 16 GiB total with 4 GiB available gives 12*100/16 = 75.
      case SYSINFO_MEMORY_LOAD: value = total ? (total - available) * 100 / total : 0; break;
      case SYSINFO_PAGE_TOTAL: value = total + swap_total; break;
      case SYSINFO_PAGE_AVAIL: value = available + swap_free; break;
      default: break;
    }
  });
  return 0;
}

uintptr_t SystemVarableGet(int code) {
  ProcessState& process = Process();
  auto address = [](auto* p) { return reinterpret_cast<uintptr_t>(p); };
  // Codes from SYSVAR_ANCHOR to SYSVAR_ASSIGN_LIST, except the local pool, give 0 when this
  // process is not attached.
  if (code >= SYSVAR_ANCHOR && code <= SYSVAR_ASSIGN_LIST && code != SYSVAR_LOCAL_POOL && !Attached()) return 0;
  Anchor* anchor = TheAnchor();
  switch (code) {
    case SYSVAR_ANCHOR: return address(anchor);
    case SYSVAR_CREATOR_VERSION: return anchor->creator_version;
    case SYSVAR_OLDEST_VERSION: return anchor->oldest_version;
    case SYSVAR_ATTACH_COUNT: return static_cast<uintptr_t>(anchor->attach_count.load());
    case SYSVAR_PUBLIC_POOL: return address(&anchor->public_pool);
    case SYSVAR_LOCAL_POOL: return address(&process.local_pool);
    case SYSVAR_PUBLIC_SEMAPHORE: return address(&anchor->public_semaphore);
    case SYSVAR_PORT_LIST: return address(&anchor->port_list);
    case SYSVAR_ASSIGN_LIST: return address(&anchor->assign_list);
    // The growth codes return the address of the process's value, not the value itself.
    case SYSVAR_LOCAL_GROWTH: return address(&process.local_growth);
    case SYSVAR_SMALL_GROWTH: return address(&process.small_growth);
    case SYSVAR_GLOBAL_GROWTH: return address(&process.global_growth);
    default: return 0;
  }
}

int SystemVarableSet(int code, uintptr_t value) {
  ProcessState& process = Process();
  // Only the three growth sizes can be set, cut to 32 bits; any other code gives -1.
  const auto size = static_cast<uint32_t>(value);
  switch (code) {
    case SYSVAR_LOCAL_GROWTH: process.local_growth = size; return 0;
    case SYSVAR_SMALL_GROWTH: process.small_growth = size; return 0;
    case SYSVAR_GLOBAL_GROWTH: process.global_growth = size; return 0;
    default: return -1;
  }
}
