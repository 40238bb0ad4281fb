// The GL program binary cache: when the EGL display offers
// EGL_ANDROID_blob_cache, the GL library hands compiled program binaries to
// video_program_cache_set and asks for them again through
// video_program_cache_get; each lives in one file of the cache folder (the
// state directory's "shader_cache"). The GL library may call both from any
// of its threads.
//
// An entry file is the key length K (8 bytes, little-endian), the K key
// bytes and the value bytes. A file that does not hold exactly the asked key
// gives 0, and the GL library compiles the program afresh.
#pragma once

#include <cstdint>
#include <string>

enum : uint64_t {
    PROGRAM_CACHE_HIGH_BYTES = 0x10000000,  // a store above this evicts ...
    PROGRAM_CACHE_LOW_BYTES = 0xC000000,    // ... oldest first down to this
};

// Installs the cache for the current EGL display: true at once when already
// installed; false for an empty folder, missing EGL entry points, no current
// display, a display whose extensions lack EGL_ANDROID_blob_cache, or a
// folder that is not a directory after creating it. Prints the "[GL]
// program cache" line when installed.
bool video_program_cache_init(const char* folder);

// The two EGL callbacks (EGLGetBlobFuncANDROID, EGLSetBlobFuncANDROID; the
// EGL size type is 64-bit signed here). Get returns the stored value's size,
// also when `value` is null or too small to take it (nothing is then read),
// and 0 when there is no matching entry.
int64_t video_program_cache_get(const void* key, int64_t key_size, void* value, int64_t value_size);
void video_program_cache_set(const void* key, int64_t key_size, const void* value, int64_t value_size);

// The entry file of a key: folder / "%016llx.blob" of the key's hash.
std::string video_program_cache_file(const void* key, int64_t key_size);

// ---- for tests ------------------------------------------------------------
// How the EGL entry points are looked up (SDL_GL_GetProcAddress unless a
// test installs its own; null restores it).
using program_cache_lookup_fn = void* (*)(const char* name);
void video_program_cache_set_lookup(program_cache_lookup_fn lookup);
// The byte total the cache keeps (the ".blob" files' sizes).
uint64_t video_program_cache_total();
// The eviction limits (defaults PROGRAM_CACHE_HIGH_BYTES and _LOW_BYTES).
void video_program_cache_set_limits(uint64_t high, uint64_t low);
// Uninstalled, no folder, total 0, default limits and lookup.
void video_program_cache_reset();
