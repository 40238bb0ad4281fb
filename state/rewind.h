// Rewind: a history of recent machine states that the player steps back
// through while holding the rewind action.
//
// Three levels. The keyed store (`rewind_store_*`) is a fixed array of slots,
// each owning one serialised state under a 32-bit frame key (the debug server
// reports it as "rb-engine"). The ring (`rewind_create` to
// `rewind_get_stats`) sits on the context's `rewind_ring`: one capture per
// frame, eviction by count and byte budget, stepping back n states and
// dropping the newer ones. The player level (`rewind_step` and below) is the
// front end's: held action, hold count, the 16 ms step rate of the pause loop,
// and no rewinding while a link cable exists (the machine would send the
// peer serial bytes a second time). Main thread only.
#pragma once

#include <cstdint>

struct gb_context;

// ---- keyed store ---------------------------------------------------------------

enum : uint32_t {
    REWIND_STORE_DEFAULT_SLOTS = 40,  // a store asked for 0 slots
    REWIND_STORE_MAX_SLOTS = 512,
    REWIND_MAX_DEPTH = 36000,
};

struct rewind_slot {
    uint8_t valid;
    uint32_t key;
    uint8_t* data;  // malloc'd, owned while valid
    uint64_t size;
};

struct rewind_store {
    rewind_slot* slots;
    uint32_t capacity;
    uint32_t used;
    uint32_t next_start;  // where the search for a free slot starts
};

// Asks for one snapshot under `key`: a malloc'd buffer the store takes over.
struct rewind_capture_callback {
    bool (*fn)(void* user, uint32_t key, uint8_t** out_data, uint64_t* out_size);
    void* user;
};
// Is handed one stored snapshot (the store keeps it).
struct rewind_restore_callback {
    void (*fn)(void* user, uint32_t key, const uint8_t* data, uint64_t size);
    void* user;
};

// `count` slots (40 for 0, at most 512); null when out of memory.
rewind_store* rewind_store_create(uint32_t count);
void rewind_store_free(rewind_store* store);
// Frees every buffer and empties every slot.
void rewind_store_clear(rewind_store* store);
uint32_t rewind_store_count(const rewind_store* store);
uint32_t rewind_store_capacity(const rewind_store* store);
// Stores the malloc'd `data` under `key`: in place of a snapshot with the same
// key, else in a free slot, else in place of the smallest key. On success the
// store owns the buffer; on false (no store, no data, size 0) the caller
// still does.
bool rewind_store_insert(rewind_store* store, uint32_t key, uint8_t* data, uint64_t size);
// The snapshot under `key`, or null with size 0.
const uint8_t* rewind_store_find(const rewind_store* store, uint32_t key, uint64_t* out_size);
bool rewind_store_contains(const rewind_store* store, uint32_t key);
int32_t rewind_store_index_of(const rewind_store* store, uint32_t key);  // -1: absent
bool rewind_store_drop(rewind_store* store, uint32_t key);
// Drops every snapshot whose key is greater than `key`; returns how many.
uint32_t rewind_store_drop_newer(rewind_store* store, uint32_t key);
// The largest / smallest stored key, 0 when empty.
uint32_t rewind_store_newest(const rewind_store* store);
uint32_t rewind_store_oldest(const rewind_store* store);
// Inserts the buffer the callback makes (freed here when it cannot be stored).
bool rewind_store_capture_with(rewind_store* store, uint32_t key, rewind_capture_callback callback);
// Hands the snapshot under `key` to the callback; false when it is absent.
bool rewind_store_restore_with(const rewind_store* store, uint32_t key, rewind_restore_callback callback);

// ---- the context's ring --------------------------------------------------------

struct rewind_ring {
    rewind_store* store;
    uint32_t next_frame;  // key of the next capture
    uint32_t count;       // the store's `used` after every change
    uint32_t depth;       // most states asked for (1 to 36000)
    uint64_t bytes;       // sum of the stored sizes
    uint64_t byte_limit;  // budget, above 0
    uint64_t captures;
    uint64_t restores;
    uint64_t failures;
};

struct rewind_stats {
    uint32_t count;
    uint32_t depth;
    uint64_t bytes;
    uint64_t byte_limit;
    uint64_t captures;
    uint64_t restores;
    uint64_t failures;
};

// A new empty ring of `max_states` (its store clamped to 512 slots) and
// `byte_budget` bytes in place of the old one, whose history goes. Refused,
// keeping the old ring, without a context, for 0 or more than 36000 states
// or a budget of 0.
bool rewind_create(gb_context* ctx, uint32_t max_states, uint64_t byte_budget);
void rewind_free(gb_context* ctx);
// Drops the history; the capture, restore and failure counters stay.
void rewind_clear(gb_context* ctx);
// Stores the current state as the newest, evicting the oldest while the
// count or the budget is reached. A state larger than the whole budget is
// never stored (a failure).
bool rewind_capture(gb_context* ctx);
// Loads the state `n` captures back and drops the newer ones. Refused
// without counting for n = 0 or n not below the count; a failed load counts
// a failure and leaves machine and history as they were.
bool rewind_restore(gb_context* ctx, uint32_t n);
// All zero without a context or ring.
void rewind_get_stats(rewind_stats* out, const gb_context* ctx);

// ---- player and debug level (front end) ------------------------------------

// rewind_clear of the active context (menu, shutdown).
void rewind_clear_active();
// rewind_restore, then the frame timing reset; refused while a link exists.
bool rewind_step(gb_context* ctx, uint32_t n);
// The rewind action is held or the hold count is above 0.
bool rewind_active();
// Once per pass of the frame loop: with rewind on, rewinding asked for and no
// link, one step back (taking one off the hold count); true means the loop
// shows that frame instead of running the machine.
bool rewind_hold_frame(gb_context* ctx);
// Rewinds the next `n` frames as if the action were held (negative: 0).
void rewind_set_hold(int n);
// For the pause loop: a step would happen now (an active context, rewinding
// asked for and possible, more than one state, 16 ms since the last step).
bool rewind_step_due();
constexpr double REWIND_STEP_INTERVAL_MS = 16.0;
// The hold count and the time of the last step back to their start values.
void rewind_reset_player();
