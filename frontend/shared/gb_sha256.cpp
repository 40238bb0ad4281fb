/*
 * Computes SHA-256 digests of buffers, streams and files. Input passes through a context that
 * buffers at most one partial block; whole blocks go straight to a compression routine chosen at
 * run time between SHA instructions and portable code. Both routines read and write the state as
 * the same eight words, so the choice may change between calls. A context must be initialised,
 * then updated any number of times, then finalised once, and initialised again before it hashes
 * another message.
 */
#include "frontend/shared/gb_sha256.h"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

bool gb_sha256_instructions = true;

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

// `n` must lie in 1..31, since a shift by 32 is undefined; the rotations used here run from 2 to
// 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The bytes are widened before shifting because a promoted int would overflow for a first byte of
// 0x80 or more. Bytes 61 62 63 80 load as 0x61626380 on any host.
inline uint32_t load_be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One round; the caller turns the eight words by naming them in turn.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                          \
    do {                                                                                 \
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + \
                            k_round[i] + w[i];                                           \
        d += t1;                                                                         \
        h = t1 + (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));   \
    } while (0)

void blocks_portable(uint32_t state[8], const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load_be(data + i * 4);
        // Each later word depends on four earlier ones: w[16] comes from w[0], w[1], w[9] and
        // w[14]. The sums must wrap modulo 2^32, which unsigned arithmetic guarantees.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // A round changes only the words passed as d and h, which become the new e and a. Renaming
        // the arguments replaces moving all eight words: after the first round the new a sits in
        // h, so the second call passes h first. After eight rounds every name is back in place,
        // hence the step of 8.
        for (int i = 0; i < 64; i += 8) {
            SHA256_ROUND(a, b, c, d, e, f, g, h, i);
            SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
            SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
            SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
            SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
            SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
            SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
            SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
        }
        // The working words are added to the state the block started from, which chains each block
        // to those before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#undef SHA256_ROUND

#if defined(__x86_64__)
// The processor's SHA instructions: two rounds per instruction on the words
// kept as ABEF and CDGH, the message schedule four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_ni(uint32_t state[8], const uint8_t* data,
                                                               size_t blocks) {
    // Reverses the bytes inside each 32-bit lane while keeping the lanes in order, the vector
    // counterpart of load_be.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);  // big-endian words
    // The lane notes here list the lowest lane first. The round instruction expects A and C in the
    // highest lanes, so the state is regrouped once before the loop and restored once after it,
    // not for each block.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);  // B A D C
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);  // F E B A
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);       // H G D C
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // `m` is a ring of the last 16 schedule words. At g = 4, `cur` is m[0] with W0..W3,
            // the oldest four, which are overwritten by W16..W19; `prev` is m[3] with W12..W15.
            __m128i& cur = m[g & 3];
            if (g < 4) {
                cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), swap);
            } else {
                // W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]), four at a time.
                const __m128i& prev = m[(g + 3) & 3];
                // Adds s0 of the following words to the oldest four; the second operand is needed
                // for W4, the word just past `cur`.
                cur = _mm_sha256msg1_epu32(cur, m[(g + 1) & 3]);
                // The W[t-7] terms straddle two vectors: at g = 4 this picks W9..W12 out of m[2]
                // and m[3].
                cur = _mm_add_epi32(cur, _mm_alignr_epi8(prev, m[(g + 2) & 3], 4));
                // This must come last: s1 for W18 and W19 needs the finished W16 and W17, which
                // the instruction produces itself from the sums so far.
                cur = _mm_sha256msg2_epu32(cur, prev);
            }
            __m128i k = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k_round + 4 * g)));
            // Two rounds turn the old ABEF into the new CDGH, so only a new ABEF is computed, and
            // it is stored in `cdgh`. The second instruction swaps the roles back, leaving both
            // names correct after four rounds.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            // The instruction reads only the two low lanes of `k`, so the upper pair is moved down
            // for rounds three and four.
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    tmp = _mm_shuffle_epi32(abef, 0x1B);                   // A B E F
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);                  // G H C D
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, cdgh, 0xF0));     // A B C D
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, tmp, 8));  // E F G H
}

// Asked of CPUID itself: not every compiler's __builtin_cpu_supports knows "sha".
bool have_sha_ni() {
    // The static initialiser runs CPUID once, on the first call, and later calls reuse the answer.
    // SSE4.1 is tested too because the block routine blends with it.
    static const bool yes = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
    }();
    return yes;
}
#endif

// Compresses `blocks` whole 64-byte blocks of `data` into `state`.
void compress(uint32_t state[8], const uint8_t* data, size_t blocks) {
#if defined(__x86_64__)
    if (gb_sha256_instructions && have_sha_ni()) {
        blocks_sha_ni(state, data, blocks);
        return;
    }
#endif
    blocks_portable(state, data, blocks);
}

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

// Always consumes all 64 bytes of `block`, whatever `block_len` says, and leaves both counters to
// the caller.
void sha256_transform(gb_sha256_ctx* ctx) { compress(ctx->state, ctx->block, 1); }

void gb_sha256_update(gb_sha256_ctx* ctx, const void* data, uint64_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (ctx->block_len > 0) {
        // Fill the block begun by an earlier call; same result as byte by byte.
        const uint64_t room = 64 - ctx->block_len;
        // With 60 bytes buffered and 100 arriving, n is 4. That completes the block; of the
        // remaining 96 bytes, 64 are compressed directly and 32 are kept.
        const uint64_t n = length < room ? length : room;
        // memcpy may not be given a null pointer even for zero bytes, so the guard lets an empty
        // update pass null data.
        if (n) std::memcpy(ctx->block + ctx->block_len, p, size_t(n));
        ctx->block_len += uint32_t(n);
        p += n;
        length -= n;
        // The block is still partial. Falling through would reset `block_len` to 0 and lose the
        // buffered bytes.
        if (ctx->block_len < 64) return;
        sha256_transform(ctx);
        ctx->bit_count += 512;
        ctx->block_len = 0;
    }
    // Whole blocks straight from the caller's bytes.
    const uint64_t blocks = length / 64;
    if (blocks) {
        compress(ctx->state, p, size_t(blocks));
        ctx->bit_count += blocks * 512;
        p += blocks * 64;
        length -= blocks * 64;
    }
    // The buffer is empty at this point, so the tail of 0..63 bytes starts at its beginning.
    if (length) std::memcpy(ctx->block, p, size_t(length));
    ctx->block_len = uint32_t(length);
}

void gb_sha256_final(gb_sha256_ctx* ctx, uint8_t out[32]) {
    // Counts the buffered bytes before padding is added, because the stored length covers the
    // message alone.
    ctx->bit_count += uint64_t(ctx->block_len) * 8;
    uint32_t i = ctx->block_len;
    ctx->block[i++] = 0x80;
    // The last 8 bytes of the final block hold the length. With 55 bytes buffered, the marker
    // brings i to 56 and the length just fits; with 56, i is 57, so this block is zero-filled and
    // compressed and the length goes into another one.
    if (i > 56) {
        std::memset(ctx->block + i, 0, 64 - i);
        sha256_transform(ctx);
        i = 0;
    }
    std::memset(ctx->block + i, 0, 56 - i);
    // The length is stored most significant byte first: a 3-byte message has 24 bits, giving seven
    // zero bytes and then 0x18.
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
    // A full buffer is 128 whole blocks, so such reads are compressed in place without passing
    // through the context's own block.
    uint8_t buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) gb_sha256_update(&ctx, buffer, n);
    std::fclose(f);
    uint8_t digest[32];
    char hex[65];
    gb_sha256_final(&ctx, digest);
    to_hex(digest, hex);
    // The comparison is case-sensitive and `hex` is lowercase, so an uppercase expected digest
    // counts as a mismatch.
    if (std::strcmp(hex, expected_hex) == 0) return 0;
    std::fprintf(stderr,
                 "[LAUNCH] WARNING: %s sha256 %s does not match expected %s\n"
                 "         The cart may not behave as expected; verify your ROM dump.\n",
                 label ? label : path, hex, expected_hex);
    return 2;
}
