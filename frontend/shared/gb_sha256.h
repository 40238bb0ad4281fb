// SHA-256 (FIPS 180-4), incremental, allocation-free.
#pragma once

#include <cstddef>
#include <cstdint>

struct gb_sha256_ctx {
    uint8_t block[64];   // the block being filled
    uint32_t block_len;  // bytes in `block`, 0..63 between calls
    uint64_t bit_count;  // message bits absorbed in whole blocks
    uint32_t state[8];   // hash words H0..H7
};

void gb_sha256_init(gb_sha256_ctx* ctx);
void gb_sha256_update(gb_sha256_ctx* ctx, const void* data, uint64_t length);
void gb_sha256_final(gb_sha256_ctx* ctx, uint8_t out[32]);
// On by default: where the processor has SHA instructions the blocks are
// compressed with them. Off: the portable rounds. Both give the same digest.
extern bool gb_sha256_instructions;
// One compression of `block` into `state`.
void sha256_transform(gb_sha256_ctx* ctx);

// Digest of a buffer as 64 lowercase hex characters plus a terminator.
void gb_sha256_hex(const void* data, uint64_t length, char out[65]);

// Checks a file against an expected lowercase hex digest.
// 1: nothing to compare (no expected text, or the file cannot be opened);
// 0: the digest matches exactly; 2: mismatch (a warning goes to stderr,
// naming `label`, or the path when `label` is null).
int gb_sha256_verify_file(const char* path, const char* expected_hex, const char* label);
