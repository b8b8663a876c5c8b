/*
 * Remembers which file identities have been met, in two hash tables with linear probing: one that
 * grows inside a process, and one of fixed size in memory that several processes map. Slots refer
 * to identities kept in a separate array, so zeroed memory is an empty table. Capacities are
 * powers of two and slots stay at most about half used, so a mask can wrap the probe and a free
 * slot ends it. The shared table is sized, then placed, then used.
 */
#include "each/identities.hpp"

#include <stdint.h>

// Eight bytes at a time.
static uint32_t identity_hash(const FileIdentity* identity) {
    uint64_t hash = 0;
    // The size of `bytes` must be a multiple of 8, or the inner loop would read past its end.
    for (size_t i = 0; i < sizeof identity->bytes; i += 8) {
        uint64_t word = 0;
        for (size_t j = 0; j < 8; ++j) {
            word |= uint64_t{identity->bytes[i + j]} << (8 * j);
        }
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        // A multiplication carries bits only upwards; the shift brings the high ones back down,
        // where the slot mask looks.
        hash ^= hash >> 32;
    }
    return static_cast<uint32_t>(hash ^ (hash >> 29));
}

// The slot that holds `identity` (of `hash`), or the free one where it belongs.
static size_t identity_slot(const IdentitySet* set, const FileIdentity* identity, uint32_t hash) {
    size_t mask = set->capacity - 1;
    size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
        const IdentitySlot& slot = set->slots[at];
        if (slot.entry == 0 ||
            (slot.hash == hash && file_same_identity(&set->identities[slot.entry - 1], identity))) {
            return at;
        }
    }
}

static bool grow(IdentitySet* set) {
    size_t capacity = set->capacity == 0 ? 1024 : set->capacity * 2;
    auto* slots = static_cast<IdentitySlot*>(set->allocate(capacity * sizeof(IdentitySlot)));
    auto* identities =
        static_cast<FileIdentity*>(set->allocate(capacity / 2 * sizeof(FileIdentity)));
    // Either allocation may fail alone: the other is given back, and the old table stays whole.
    if (slots == nullptr || identities == nullptr) {
        if (slots != nullptr) {
            set->release(slots);
        }
        if (identities != nullptr) {
            set->release(identities);
        }
        return false;
    }
    // The slots move by their hashes; no identity is read again.
    size_t mask = capacity - 1;
    for (size_t i = 0; i < set->capacity; ++i) {
        const IdentitySlot& slot = set->slots[i];
        if (slot.entry != 0) {
            size_t at = slot.hash & mask;
            while (slots[at].entry != 0) {
                at = (at + 1) & mask;
            }
            slots[at] = slot;
        }
    }
    // Entries are positions in this array, so the order must be kept for the moved slots to stay
    // right.
    for (size_t i = 0; i < set->count; ++i) {
        identities[i] = set->identities[i];
    }
    if (set->slots != nullptr) {
        set->release(set->slots);
        set->release(set->identities);
    }
    set->slots = slots;
    set->identities = identities;
    set->capacity = capacity;
    return true;
}

bool identity_set_seen(const FileIdentity* identity, void* set) {
    auto* identities = static_cast<IdentitySet*>(set);
    // Growing comes before the lookup, since it replaces the slots that the reference below points
    // into. An empty set gets its first table here (0 >= 0); with 1024 slots, the call after the
    // 512th identity doubles it, even for a repeat.
    if (identities->count * 2 >= identities->capacity && !grow(identities)) {
        identities->out_of_memory = true;
        return true;
    }
    uint32_t hash = identity_hash(identity);
    IdentitySlot& slot = identities->slots[identity_slot(identities, identity, hash)];
    if (slot.entry != 0) {
        return true;
    }
    identities->identities[identities->count] = *identity;
    ++identities->count;
    slot = {static_cast<uint32_t>(identities->count), hash};
    return false;
}

// For 100 names: 64, 128, then 256, whose half is enough. Above 2^30 names the doubling would wrap
// to 0 and the loop would not end.
static uint32_t shared_capacity(uint32_t names) {
    uint32_t capacity = 64;
    while (capacity / 2 < names) {
        capacity *= 2;
    }
    return capacity;
}

// A page of identities; the counter of blocks has a cache line of its own.
static const uint32_t BLOCK = 4096 / sizeof(FileIdentity);
static const size_t LINE = 64;

size_t shared_identity_set_size(uint32_t names, uint32_t processes) {
    // Each process leaves at most one block part-filled.
    size_t blocks = names / BLOCK + processes + 1;
    // The single extra block pays for rounding the identities up to a page boundary.
    return LINE + shared_capacity(names) * sizeof(IdentitySlot) + BLOCK * sizeof(FileIdentity) +
           blocks * BLOCK * sizeof(FileIdentity);
}

void shared_identity_set_place(SharedIdentitySet* set, void* memory, uint32_t names) {
    set->capacity = shared_capacity(names);
    set->blocks_taken = static_cast<uint32_t*>(memory);
    set->slots = reinterpret_cast<IdentitySlot*>(static_cast<uint8_t*>(memory) + LINE);
    uintptr_t after = reinterpret_cast<uintptr_t>(set->slots + set->capacity);
    uintptr_t page = BLOCK * sizeof(FileIdentity);
    // Rounds up: with a page of 4096, 5000 becomes 8192.
    set->identities = reinterpret_cast<FileIdentity*>((after + page - 1) / page * page);
    // Equal, so that the first lookup takes a block.
    set->next = 0;
    set->end = 0;
}

bool shared_identity_set_seen(const FileIdentity* identity, void* set) {
    auto* shared = static_cast<SharedIdentitySet*>(set);
    if (shared->next == shared->end) {
        shared->next = __atomic_fetch_add(shared->blocks_taken, 1, __ATOMIC_RELAXED) * BLOCK;
        shared->end = shared->next + BLOCK;
    }
    // Written before the slot is taken: whoever reads the entry with acquire then sees the whole
    // identity. For a repeat `next` stays, and the next call overwrites it.
    shared->identities[shared->next] = *identity;
    uint32_t mine = shared->next + 1;
    uint32_t hash = identity_hash(identity);
    // Never 0 in a slot, which means "not yet written" there.
    uint32_t mark = hash | 1u;
    uint32_t mask = shared->capacity - 1;
    for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
        IdentitySlot& slot = shared->slots[at];
        uint32_t taken = __atomic_load_n(&slot.entry, __ATOMIC_ACQUIRE);
        // When another process wins the slot, the failed exchange leaves its entry in `taken`, and
        // the comparison below goes on with that. Two processes bringing the same file thus meet
        // at one slot, and only one gets false.
        if (taken == 0 && __atomic_compare_exchange_n(&slot.entry, &taken, mine, false,
                                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            __atomic_store_n(&slot.hash, mark, __ATOMIC_RELAXED);
            ++shared->next;
            return false;
        }
        // A hash not yet written could be this one's.
        uint32_t its = __atomic_load_n(&slot.hash, __ATOMIC_RELAXED);
        if ((its == 0 || its == mark) &&
            file_same_identity(&shared->identities[taken - 1], identity)) {
            return true;
        }
    }
}
