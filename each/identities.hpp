// The files a run has treated, by identity, so that a file named twice is treated once: an
// open-addressing set that only grows. Its memory comes from the host, zeroed, through
// `allocate` (null when there is none) and goes back through `release`.
#pragma once

#include <stddef.h>

#include "lib/file.hpp"

struct IdentitySet {
    void* (*allocate)(size_t size);
    void (*release)(void* block);
    FileIdentity* slots;
    bool* used;
    size_t capacity;
    size_t count;
    bool out_of_memory; // the set could not grow: the run should stop
};

// Whether `identity` is in the IdentitySet `set`, added when it was not (the shape of
// EachSeen). When the set cannot grow, the file counts as seen, so that it cannot lose a
// second marker, and out_of_memory is set.
bool identity_set_seen(const FileIdentity* identity, void* set);
