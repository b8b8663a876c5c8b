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
