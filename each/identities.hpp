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
// entry is the number of an identity (plus one), written before the entry is taken with one
// compare-and-swap, so no process waits on another and one stopped at any point leaves the
// set whole. The slot's hash, its lowest bit set, is written after the entry: 0 until then.
// Each process writes its identities into pages of its own, a block at a time, so that it
// does not fault in every page of the set.
struct SharedIdentitySet {
    IdentitySlot* slots;      // `capacity` of them, a power of two at least twice the names
    FileIdentity* identities; // in blocks, each taken by one process
    uint32_t* blocks_taken;
    uint32_t capacity;
    uint32_t next; // this process's next identity; `end` when it has no block
    uint32_t end;
};

// The size of the shared memory for `names` names treated by up to `processes` processes,
// and how it is laid out in `memory`.
size_t shared_identity_set_size(uint32_t names, uint32_t processes);
void shared_identity_set_place(SharedIdentitySet* set, void* memory, uint32_t names);

// As identity_set_seen, across every process sharing the set.
bool shared_identity_set_seen(const FileIdentity* identity, void* set);
