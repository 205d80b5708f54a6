#pragma once

namespace yaro {
// Gives a public resource's block back to its section (ResourceDelete of flag 0x20).
void PublicResourceRelease(void* user);
}  // namespace yaro
