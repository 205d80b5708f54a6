// The lock and event beneath a semaphore record, for the runtime's own use.
#pragma once
#include "yaro/semaphore.h"

namespace yaro {

bool SemaphoreCoreInit(SemaphoreCore* core);
void SemaphoreCoreDestroy(SemaphoreCore* core);
int SemaphoreCoreLock(SemaphoreCore* core, int milliseconds);  // SEM_* result
bool SemaphoreCoreUnlock(SemaphoreCore* core);
void SemaphoreCoreSetEvent(SemaphoreCore* core);
void SemaphoreCoreResetEvent(SemaphoreCore* core);
int SemaphoreCoreWaitEvent(SemaphoreCore* core, int milliseconds);

// Clears the slots a process that died holds in the record, giving back its use of a named
// semaphore's lock and signal.
void SemaphoreSlotsOfDeadRelease(_SEMAPHORE* record, int32_t pid);

// This process's slot in the record, claimed on first use; null when none can be had.
SemaphoreSlot* SemaphoreFindSlot(_SEMAPHORE* record);

}  // namespace yaro
