#include "frontend/shared/gb_sha256.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t k_initial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void to_hex(const uint8_t digest[32], char out[65]) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[i * 2] = digits[digest[i] >> 4];
        out[i * 2 + 1] = digits[digest[i] & 15];
    }
    out[64] = '\0';
}

}  // namespace

void gb_sha256_init(gb_sha256_ctx* ctx) {
    ctx->block_len = 0;
    ctx->bit_count = 0;
    std::memcpy(ctx->state, k_initial, sizeof ctx->state);
}

void sha256_transform(gb_sha256_ctx* ctx) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = ctx->block + i * 4;
        w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_round[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

void gb_sha256_update(gb_sha256_ctx* ctx, const void* data, uint64_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // Copy as much as fits in the current block; same result as byte by byte.
        uint64_t room = 64 - ctx->block_len;
        uint64_t n = length < room ? length : room;
        std::memcpy(ctx->block + ctx->block_len, p, size_t(n));
        ctx->block_len += uint32_t(n);
        p += n;
        length -= n;
        if (ctx->block_len == 64) {
            sha256_transform(ctx);
            ctx->bit_count += 512;
            ctx->block_len = 0;
        }
    }
}

void gb_sha256_final(gb_sha256_ctx* ctx, uint8_t out[32]) {
    ctx->bit_count += uint64_t(ctx->block_len) * 8;
    uint32_t i = ctx->block_len;
    ctx->block[i++] = 0x80;
    if (i > 56) {
        std::memset(ctx->block + i, 0, 64 - i);
        sha256_transform(ctx);
        i = 0;
    }
    std::memset(ctx->block + i, 0, 56 - i);
    for (int b = 0; b < 8; ++b) ctx->block[56 + b] = uint8_t(ctx->bit_count >> (56 - 8 * b));
    sha256_transform(ctx);
    for (int w = 0; w < 8; ++w) {
        out[w * 4] = uint8_t(ctx->state[w] >> 24);
        out[w * 4 + 1] = uint8_t(ctx->state[w] >> 16);
        out[w * 4 + 2] = uint8_t(ctx->state[w] >> 8);
        out[w * 4 + 3] = uint8_t(ctx->state[w]);
    }
    ctx->block_len = 0;
}

void gb_sha256_hex(const void* data, uint64_t length, char out[65]) {
    gb_sha256_ctx ctx;
    uint8_t digest[32];
    gb_sha256_init(&ctx);
    gb_sha256_update(&ctx, data, length);
    gb_sha256_final(&ctx, digest);
    to_hex(digest, out);
}

int gb_sha256_verify_file(const char* path, const char* expected_hex, const char* label) {
    if (!expected_hex || !*expected_hex || !path) return 1;
    FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    gb_sha256_ctx ctx;
    gb_sha256_init(&ctx);
    uint8_t buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) gb_sha256_update(&ctx, buffer, n);
    std::fclose(f);
    uint8_t digest[32];
    char hex[65];
    gb_sha256_final(&ctx, digest);
    to_hex(digest, hex);
    if (std::strcmp(hex, expected_hex) == 0) return 0;
    std::fprintf(stderr,
                 "[LAUNCH] WARNING: %s sha256 %s does not match expected %s\n"
                 "         The cart may not behave as expected; verify your ROM dump.\n",
                 label ? label : path, hex, expected_hex);
    return 2;
}
