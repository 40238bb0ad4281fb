// Rewind: the keyed snapshot store and the context's ring. The player level
// (held action, hold count, step rate, link check) is in
// state/rewind_player.cpp.
#include "state/rewind.h"

#include <cstdlib>
#include <new>

#include "core/gb_context.h"
#include "state/save_state.h"

// ---- keyed store ---------------------------------------------------------------
// Every look-up scans the whole slot array: a store has at most 512 slots.

namespace {

// Frees the buffer and empties the slot but leaves the store's used count alone, so callers adjust
// it themselves. Buffers must come from malloc or realloc, since std::free releases them.
void slot_release(rewind_slot& slot) {
    std::free(slot.data);
    slot = rewind_slot{};
}

}  // namespace

// A count of 0 selects the default and larger requests are cut to the maximum, so the capacity can
// be lower than asked for. Returns null if either allocation fails, with nothing left allocated.
rewind_store* rewind_store_create(uint32_t count) {
    if (count == 0) count = REWIND_STORE_DEFAULT_SLOTS;
    if (count > REWIND_STORE_MAX_SLOTS) count = REWIND_STORE_MAX_SLOTS;
    rewind_store* store = new (std::nothrow) rewind_store{};
    if (!store) return nullptr;
    // The trailing parentheses value-initialise the slots, so a new store starts with all of them
    // empty.
    store->slots = new (std::nothrow) rewind_slot[count]();
    if (!store->slots) {
        delete store;
        return nullptr;
    }
    store->capacity = count;
    return store;
}

// The buffers are plain pointers owned by the store; deleting the slot array alone would leak
// them, so they are cleared first.
void rewind_store_free(rewind_store* store) {
    if (!store) return;
    rewind_store_clear(store);
    delete[] store->slots;
    delete store;
}

void rewind_store_clear(rewind_store* store) {
    if (!store) return;
    for (uint32_t i = 0; i < store->capacity; ++i) slot_release(store->slots[i]);
    store->used = 0;
    store->next_start = 0;
}

uint32_t rewind_store_count(const rewind_store* store) { return store ? store->used : 0; }

uint32_t rewind_store_capacity(const rewind_store* store) { return store ? store->capacity : 0; }

// The valid test matters because an empty slot still holds a key value, which a look-up could
// otherwise match.
int32_t rewind_store_index_of(const rewind_store* store, uint32_t key) {
    if (!store) return -1;
    for (uint32_t i = 0; i < store->capacity; ++i)
        if (store->slots[i].valid && store->slots[i].key == key) return int32_t(i);
    return -1;
}

// On true the store owns data and will free it; on false the caller still owns it. An existing key
// has its buffer replaced, so data must not be the buffer already stored under that key.
bool rewind_store_insert(rewind_store* store, uint32_t key, uint8_t* data, uint64_t size) {
    if (!store || !data || size == 0) return false;
    uint32_t at;
    if (const int32_t same = rewind_store_index_of(store, key); same >= 0) {
        at = uint32_t(same);
        std::free(store->slots[at].data);
    } else if (store->used < store->capacity) {
        // Probes from next_start with wrap-around. It must end, because used < capacity guarantees
        // an empty slot. With capacity 4, next_start 3 and slot 3 taken, it settles on slot 0 if
        // that is empty and sets next_start to 1.
        at = store->next_start % store->capacity;
        while (store->slots[at].valid) at = (at + 1) % store->capacity;
        ++store->used;
        store->next_start = (at + 1) % store->capacity;
    } else {
        // Full: the smallest key gives way (the last of equal keys in array
        // order). The ring evicts before it inserts, so it never gets here.
        at = 0;
        for (uint32_t i = 1; i < store->capacity; ++i)
            if (store->slots[i].key <= store->slots[at].key) at = i;
        // One entry replaces another, so used does not change.
        std::free(store->slots[at].data);
        store->next_start = (at + 1) % store->capacity;
    }
    store->slots[at] = rewind_slot{1, key, data, size};
    return true;
}

// The pointer is borrowed: it stays valid only until that entry is replaced, dropped or cleared. A
// miss gives null and a size of 0.
const uint8_t* rewind_store_find(const rewind_store* store, uint32_t key, uint64_t* out_size) {
    const int32_t i = rewind_store_index_of(store, key);
    if (out_size) *out_size = i >= 0 ? store->slots[i].size : 0;
    return i >= 0 ? store->slots[i].data : nullptr;
}

bool rewind_store_contains(const rewind_store* store, uint32_t key) { return rewind_store_index_of(store, key) >= 0; }

bool rewind_store_drop(rewind_store* store, uint32_t key) {
    const int32_t i = rewind_store_index_of(store, key);
    if (i < 0) return false;
    slot_release(store->slots[i]);
    --store->used;
    return true;
}

// Strictly newer keys go and the key itself stays: with keys 3, 4, 5 and 6, passing 4 drops 5 and
// 6 and returns 2. A caller that tracks bytes must read the sizes beforehand.
uint32_t rewind_store_drop_newer(rewind_store* store, uint32_t key) {
    if (!store) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < store->capacity; ++i) {
        if (store->slots[i].valid && store->slots[i].key > key) {
            slot_release(store->slots[i]);
            --store->used;
            ++dropped;
        }
    }
    return dropped;
}

// Returns 0 for an empty store, which is also a valid key, so check the count first where that
// matters.
uint32_t rewind_store_newest(const rewind_store* store) {
    uint32_t newest = 0;
    bool any = false;
    for (uint32_t i = 0; store && i < store->capacity; ++i) {
        if (store->slots[i].valid && (!any || store->slots[i].key > newest)) newest = store->slots[i].key;
        any = any || store->slots[i].valid;
    }
    return newest;
}

// The any flag makes the first valid slot set the starting value; without it the initial 0 would
// beat every key. Empty stores return 0, as in rewind_store_newest.
uint32_t rewind_store_oldest(const rewind_store* store) {
    uint32_t oldest = 0;
    bool any = false;
    for (uint32_t i = 0; store && i < store->capacity; ++i) {
        if (store->slots[i].valid && (!any || store->slots[i].key < oldest)) oldest = store->slots[i].key;
        any = any || store->slots[i].valid;
    }
    return oldest;
}

// The callback passes over a buffer that std::free can release. If the insert is refused the
// buffer is freed here; if the callback itself returns false nothing is freed, so it must clean up
// after itself.
bool rewind_store_capture_with(rewind_store* store, uint32_t key, rewind_capture_callback callback) {
    if (!store || !callback.fn) return false;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!callback.fn(callback.user, key, &data, &size)) return false;
    if (rewind_store_insert(store, key, data, size)) return true;
    std::free(data);
    return false;
}

// True means the entry was found and the callback was called, not that the callback succeeded. The
// callback gets a borrowed pointer and must not free it.
bool rewind_store_restore_with(const rewind_store* store, uint32_t key, rewind_restore_callback callback) {
    uint64_t size = 0;
    const uint8_t* data = rewind_store_find(store, key, &size);
    if (!data || !callback.fn) return false;
    callback.fn(callback.user, key, data, size);
    return true;
}

// ---- the context's ring --------------------------------------------------------

namespace {

void ring_free(rewind_ring* ring) {
    if (!ring) return;
    rewind_store_free(ring->store);
    delete ring;
}

// ring->count mirrors the store's count for the statistics, so it must be refreshed after inserts
// and drops.
void ring_sync_count(rewind_ring* ring) { ring->count = rewind_store_count(ring->store); }

}  // namespace

// The new ring is complete before the old one is freed, so a failed call leaves the existing ring
// and its states in place.
bool rewind_create(gb_context* ctx, uint32_t max_states, uint64_t byte_budget) {
    if (!ctx || max_states == 0 || max_states > REWIND_MAX_DEPTH || byte_budget == 0) return false;
    rewind_ring* ring = new (std::nothrow) rewind_ring{};
    if (!ring) return false;
    ring->store = rewind_store_create(max_states);
    if (!ring->store) {
        delete ring;
        return false;
    }
    ring->depth = max_states;
    ring->byte_limit = byte_budget;
    ring_free(ctx->rewind_ring);
    ctx->rewind_ring = ring;
    return true;
}

void rewind_free(gb_context* ctx) {
    if (!ctx) return;
    ring_free(ctx->rewind_ring);
    ctx->rewind_ring = nullptr;
}

// Restarts the keys at 0 and empties the store, but keeps the limits and the running totals of
// captures, restores and failures.
void rewind_clear(gb_context* ctx) {
    if (!ctx || !ctx->rewind_ring) return;
    rewind_ring* ring = ctx->rewind_ring;
    rewind_store_clear(ring->store);
    ring->next_frame = 0;
    ring->count = 0;
    ring->bytes = 0;
}

bool rewind_capture(gb_context* ctx) {
    if (!ctx || !ctx->rewind_ring) return false;
    rewind_ring* ring = ctx->rewind_ring;
    uint8_t* data = nullptr;
    size_t length = 0;
    // A state larger than the whole budget is refused before anything is evicted. This also
    // guarantees that the eviction loop ends, since an empty ring has room for any length that
    // passes.
    if (!state_save_buffer(ctx, &data, &length) || length > ring->byte_limit) {
        std::free(data);
        ++ring->failures;
        return false;
    }
    // The budget counts stored lengths, so each buffer must hold no more
    // than its state: a serialisation buffer is sized for the worst case
    // (about 370 KB against a few KB of compressed state). A refused shrink
    // keeps the buffer as it is.
    if (uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(data, length))) data = shrunk;
    // Age is judged by comparing keys, so a wrapped key would look like the oldest. The ring is
    // emptied and numbering restarts at 0 instead.
    if (ring->next_frame == 0xFFFFFFFFu) rewind_clear(ctx);
    const uint32_t most = ring->depth < rewind_store_capacity(ring->store) ? ring->depth
                                                                           : rewind_store_capacity(ring->store);
    // Subtracting avoids overflow in bytes + length and cannot go below zero while bytes stays
    // within the limit. With a limit of 1000, 900 stored and 150 to add, 100 is too little;
    // evicting a 200-byte state leaves 300, which is enough.
    while (rewind_store_count(ring->store) > 0 &&
           (rewind_store_count(ring->store) >= most || ring->byte_limit - ring->bytes < length)) {
        const uint32_t oldest = rewind_store_oldest(ring->store);
        uint64_t size = 0;
        // The size must be read before the drop, which erases it.
        rewind_store_find(ring->store, oldest, &size);
        ring->bytes -= size;
        rewind_store_drop(ring->store, oldest);
    }
    if (!rewind_store_insert(ring->store, ring->next_frame, data, length)) {
        std::free(data);
        ++ring->failures;
        // Evictions already made are not undone, so the count is refreshed on this path too.
        ring_sync_count(ring);
        return false;
    }
    ++ring->next_frame;
    ring->bytes += length;
    ++ring->captures;
    ring_sync_count(ring);
    return true;
}

// Steps back n states from the newest, so n must be at least 1 and below the stored count. With
// keys 5 to 9 and n = 2 it loads 7, drops 8 and 9, and the next capture gets key 8. State 7 itself
// stays stored.
bool rewind_restore(gb_context* ctx, uint32_t n) {
    if (!ctx || !ctx->rewind_ring) return false;
    rewind_ring* ring = ctx->rewind_ring;
    if (n == 0 || n >= rewind_store_count(ring->store)) return false;
    const uint32_t newest = rewind_store_newest(ring->store);
    // Plain subtraction works because the keys have no gaps: captures number them consecutively,
    // eviction removes only the oldest and restoring removes only the newest.
    const uint32_t target = newest - n;
    uint64_t size = 0;
    const uint8_t* data = rewind_store_find(ring->store, target, &size);
    // The ring is trimmed only after a successful load, so a failed one keeps every stored state.
    if (!data || !state_load_buffer(ctx, data, size_t(size))) {
        ++ring->failures;
        return false;
    }
    // Subtracts the sizes while the entries still exist, since the drop below reports only how
    // many went. The 64-bit counter cannot wrap at the top of the key range.
    for (uint64_t key = uint64_t(target) + 1; key <= newest; ++key) {
        rewind_store_find(ring->store, uint32_t(key), &size);
        ring->bytes -= size;
    }
    rewind_store_drop_newer(ring->store, target);
    ring->next_frame = target + 1;
    ++ring->restores;
    ring_sync_count(ring);
    return true;
}

// Without a context or a ring, out still receives a default-initialised result, so callers need
// not clear it first.
void rewind_get_stats(rewind_stats* out, const gb_context* ctx) {
    if (!out) return;
    *out = rewind_stats{};
    if (!ctx || !ctx->rewind_ring) return;
    const rewind_ring* ring = ctx->rewind_ring;
    *out = rewind_stats{ring->count,    ring->depth,    ring->bytes,   ring->byte_limit,
                        ring->captures, ring->restores, ring->failures};
}
