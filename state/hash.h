// Canonical 64-bit hash of a machine's architectural state, built from 14
// part hashes so that a difference names the area that differs.
#pragma once

#include <cstddef>
#include <cstdint>

struct gb_context;

constexpr uint64_t HASH_SEED = 0x14650FB0739D0383ull;
constexpr uint64_t HASH_PRIME = 0x100000001B3ull;

enum { HASH_STATE_PARTS = 14, HASH_STATE_BASIC_PARTS = 6 };

struct hash_state_parts {
    uint64_t part[HASH_STATE_PARTS];
};

inline uint64_t hash_step(uint64_t h, uint8_t b) { return (h ^ b) * HASH_PRIME; }

uint64_t hash_bytes(const void* data, size_t length);
uint64_t hash_mix_u32(uint64_t h, uint32_t value);
uint64_t hash_mix_u64(uint64_t h, uint64_t value);

uint64_t hash_state(const gb_context* ctx, hash_state_parts* out_parts);
uint64_t hash_state_part(const hash_state_parts* parts, int i);
const char* hash_state_part_name(int i);

uint64_t hash_state_basic(const gb_context* ctx, uint64_t out_parts[HASH_STATE_BASIC_PARTS]);
uint64_t hash_state_basic_part(const uint64_t parts[HASH_STATE_BASIC_PARTS], int i);
const char* hash_state_basic_part_name(int i);
