// Shared by the backends of hosts where other processes can hold a file (Linux, Windows).
#pragma once

#include <stdint.h>

// How long a read-write open waits in all for other holders of the file (a lock, a lease, a
// sharing mode) before it fails with a sharing violation. A concurrent run lets go within
// microseconds; flock(1), a stray descendant or an editor may never, so the wait is bounded.
inline constexpr uint32_t LOCK_WAIT_MS = 2000;
