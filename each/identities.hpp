// The files a run has treated, by identity, so that a file named twice is treated once: an
// open-addressing set that only grows. Its memory comes from the host, zeroed, through
// `allocate` (null when there is none) and goes back through `release`.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/file.hpp"

// A slot of a set: the identity's hash, and which identity it is (plus one), 0 when free. A
// probe reads only slots, eight bytes each; an identity is compared only when the hash is
// its own.
struct IdentitySlot {
    uint32_t entry;
    uint32_t hash;
};

struct IdentitySet {
    void* (*allocate)(size_t size);
    void (*release)(void* block);
    IdentitySlot* slots;      // `capacity` of them
    FileIdentity* identities; // `capacity` / 2 of them, in the order they were added
    size_t capacity;
    size_t count;
    bool out_of_memory; // the set could not grow: the run should stop
};

// Whether `identity` is in the IdentitySet `set`, added when it was not (the shape of
// EachSeen). When the set cannot grow, the file counts as seen, so that it cannot lose a
// second marker, and out_of_memory is set.
bool identity_set_seen(const FileIdentity* identity, void* set);

// The set that several processes share, each treating its own part of a known list of names:
// the host gives it memory that all of them map, zeroed, sized before they start. A slot's
// entry is the number of a name (plus one) whose file's identity is in `identities`, written
// before the entry is taken with one compare-and-swap, so no process waits on another and one
// stopped at any point leaves the set whole. The slot's hash, its lowest bit set, is written
// after the entry: 0 until then.
struct SharedIdentitySet {
    IdentitySlot* slots;      // `capacity` of them, a power of two at least twice the names
    FileIdentity* identities; // one per name
    uint32_t capacity;
    uint32_t current; // the number of the name being treated by this process
};

// The size of the shared memory for `names` names, and how it is laid out in `memory`.
size_t shared_identity_set_size(uint32_t names);
void shared_identity_set_place(SharedIdentitySet* set, void* memory, uint32_t names);

// As identity_set_seen, for the name `set->current`, across every process sharing the set.
bool shared_identity_set_seen(const FileIdentity* identity, void* set);
