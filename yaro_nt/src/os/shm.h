// Shared memory objects of this instance, mapped at fixed addresses inside the public range
// that every process reserves at load.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace yaro::os {

// "/yaro.<uid>.<instance>.<name>": the system name of one of this instance's objects; the
// user's numeric id keeps the objects of users with the same instance name apart.
std::string ObjectName(const char* name);

// Creates the object with mode 0600 and the given size. Returns the descriptor, or -1; sets
// existed when an object of that name was there already (it is then opened, not resized).
// An existing object is used only when it is this user's with no group or other access;
// otherwise -1 with errno EACCES.
int ShmCreate(const char* name, size_t size, bool* existed);
int ShmOpen(const char* name);  // -1 when there is none
size_t ShmSize(int fd);
// Why the calling thread's last ShmCreate or ShmOpen failed: names the object and, when
// another user holds it or it is open to others, its owner or its mode.
const char* ShmLastTrouble();
void ShmUnlink(const char* name);
// Removes every object of this instance but the one named `keep`.
void ShmUnlinkInstance(const char* keep);

// Reserves the public range in this process (once); false when something else holds it.
bool ReservePublicRange();
// Maps the object at exactly base; null when the address is not free for it.
void* MapFixed(int fd, uintptr_t base, size_t size);
// True when this process has a segment mapped at base.
bool MappedAt(uintptr_t base);
// Gives a fixed mapping back to the reservation.
void UnmapFixed(uintptr_t base, size_t size);
void* MapAnywhere(int fd, size_t size);
void UnmapAnywhere(void* address, size_t size);

// Private pages for the local pools.
void* PrivatePages(size_t size);

}  // namespace yaro::os
