#include "each/identities.hpp"

#include <stdint.h>

static size_t identity_hash(const FileIdentity* identity) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : identity->bytes) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

// The slot that holds `identity`, or the free one where it belongs.
static size_t identity_slot(const IdentitySet* set, const FileIdentity* identity) {
    size_t mask = set->capacity - 1;
    size_t at = identity_hash(identity) & mask;
    while (set->used[at] && !file_same_identity(&set->slots[at], identity)) {
        at = (at + 1) & mask;
    }
    return at;
}

static bool grow(IdentitySet* set) {
    size_t capacity = set->capacity == 0 ? 1024 : set->capacity * 2;
    auto* slots = static_cast<FileIdentity*>(set->allocate(capacity * sizeof(FileIdentity)));
    auto* used = static_cast<bool*>(set->allocate(capacity * sizeof(bool)));
    if (slots == nullptr || used == nullptr) {
        if (slots != nullptr) {
            set->release(slots);
        }
        if (used != nullptr) {
            set->release(used);
        }
        return false;
    }
    FileIdentity* old_slots = set->slots;
    bool* old_used = set->used;
    size_t old_capacity = set->capacity;
    set->slots = slots;
    set->used = used;
    set->capacity = capacity;
    for (size_t i = 0; i < old_capacity; ++i) {
        if (old_used[i]) {
            size_t at = identity_slot(set, &old_slots[i]);
            set->slots[at] = old_slots[i];
            set->used[at] = true;
        }
    }
    if (old_slots != nullptr) {
        set->release(old_slots);
        set->release(old_used);
    }
    return true;
}

bool identity_set_seen(const FileIdentity* identity, void* set) {
    auto* identities = static_cast<IdentitySet*>(set);
    if (identities->count * 2 >= identities->capacity && !grow(identities)) {
        identities->out_of_memory = true;
        return true;
    }
    size_t at = identity_slot(identities, identity);
    if (identities->used[at]) {
        return true;
    }
    identities->slots[at] = *identity;
    identities->used[at] = true;
    ++identities->count;
    return false;
}

static uint32_t shared_capacity(uint32_t names) {
    uint32_t capacity = 64;
    while (capacity / 2 < names) {
        capacity *= 2;
    }
    return capacity;
}

size_t shared_identity_set_size(uint32_t names) {
    return shared_capacity(names) * sizeof(uint32_t) + size_t{names} * sizeof(FileIdentity);
}

void shared_identity_set_place(SharedIdentitySet* set, void* memory, uint32_t names) {
    set->capacity = shared_capacity(names);
    set->slots = static_cast<uint32_t*>(memory);
    set->identities = reinterpret_cast<FileIdentity*>(set->slots + set->capacity);
    set->current = 0;
}

bool shared_identity_set_seen(const FileIdentity* identity, void* set) {
    auto* shared = static_cast<SharedIdentitySet*>(set);
    shared->identities[shared->current] = *identity;
    uint32_t mine = shared->current + 1;
    uint32_t mask = shared->capacity - 1;
    uint32_t at = static_cast<uint32_t>(identity_hash(identity)) & mask;
    for (;; at = (at + 1) & mask) {
        uint32_t taken = __atomic_load_n(&shared->slots[at], __ATOMIC_ACQUIRE);
        if (taken == 0 && __atomic_compare_exchange_n(&shared->slots[at], &taken, mine, false,
                                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            return false;
        }
        if (file_same_identity(&shared->identities[taken - 1], identity)) {
            return true;
        }
    }
}
