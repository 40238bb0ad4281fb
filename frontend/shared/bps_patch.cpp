/*
 * Rebuilds a target image from a source image and a BPS patch. gb_bps_apply checks the header and
 * the source's size and CRC, then runs the patch's actions, each appending bytes to the target
 * from the source, the patch or the target's own earlier output. bps_read_number decodes the
 * counts and offsets, and add_relative moves the copy cursors. The target is handed out only once
 * its length and CRC match; on a failure after allocation it is freed and the outputs stay null
 * and zero.
 */
#include "frontend/shared/bps_patch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t BPS_FOOTER_SIZE = 12;
// Four bytes of magic plus the footer, so subtracting the footer size from patch_size cannot wrap
// once this minimum is met.
constexpr size_t BPS_MIN_SIZE = 16;

enum : uint64_t { ACTION_SOURCE_READ = 0, ACTION_TARGET_READ = 1, ACTION_SOURCE_COPY = 2, ACTION_TARGET_COPY = 3 };

uint32_t crc_table[256];
bool crc_table_ready = false;

void build_crc_table() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Reflected CRC-32: bits leave at the low end, eight steps per byte value.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    crc_table_ready = true;
}

uint32_t read_u32le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Always returns 1, so an error can be reported and returned in one statement; a null or
// zero-sized error buffer just drops the message.
int fail(char* error, size_t error_size, const char* format, ...) {
    if (error && error_size) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error, error_size, format, args);
        va_end(args);
    }
    return 1;
}

// Adds the signed offset coded in `d` (magnitude d >> 1, negative when bit 0
// is set) to `position`; false when the result leaves the 64-bit range.
bool add_relative(int64_t* position, uint64_t d) {
    // d = 5 moves the position back by 2, d = 4 forward by 2.
    uint64_t magnitude = d >> 1;
    if (magnitude > uint64_t(INT64_MAX)) return false;
    int64_t delta = int64_t(magnitude);
    if (d & 1) delta = -delta;
    int64_t result;
    if (__builtin_add_overflow(*position, delta, &result)) return false;
    *position = result;
    return true;
}

}  // namespace

uint32_t bps_crc32(const uint8_t* data, size_t length) {
    if (!crc_table_ready) build_crc_table();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) c = crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Seven bits per byte, lowest group first, with the high bit marking the last byte. The bytes 0x00
// 0x81 decode as 0, plus 128 for going on to a second byte, plus 1 * 128, which is 256. On false,
// `pos` may already have moved.
bool bps_read_number(const uint8_t* data, size_t end, size_t* pos, uint64_t* value) {
    uint64_t result = 0;
    uint64_t scale = 1;
    for (;;) {
        if (*pos >= end) return false;
        uint8_t byte = data[(*pos)++];
        uint64_t part = uint64_t(byte & 0x7F);
        // Numbers wider than 64 bits are refused rather than wrapped.
        if (part && scale > UINT64_MAX / part) return false;
        if (__builtin_add_overflow(result, part * scale, &result)) return false;
        if (byte & 0x80) break;
        if (scale > UINT64_MAX / 128) return false;
        scale *= 128;
        // Adding the new scale starts two-byte numbers at 128, just past the one-byte maximum of
        // 127, so no value has two encodings.
        if (__builtin_add_overflow(result, scale, &result)) return false;
    }
    *value = result;
    return true;
}

int gb_bps_apply(const uint8_t* patch, size_t patch_size, const uint8_t* source, size_t source_size,
                 uint8_t** out_target, size_t* out_size, char* error, size_t error_size) {
    if (!out_target || !out_size) return 1;
    *out_target = nullptr;
    *out_size = 0;
    if (!patch || patch_size < BPS_MIN_SIZE || std::memcmp(patch, "BPS1", 4) != 0)
        return fail(error, error_size, "not a BPS patch");

    size_t pos = 4;
    uint64_t header_source = 0, header_target = 0, metadata = 0;
    if (!bps_read_number(patch, patch_size, &pos, &header_source) ||
        !bps_read_number(patch, patch_size, &pos, &header_target) ||
        !bps_read_number(patch, patch_size, &pos, &metadata))
        return fail(error, error_size, "bad header");
    const size_t footer = patch_size - BPS_FOOTER_SIZE;
    // Compare against the bytes that remain so a huge metadata size cannot
    // wrap the read position.
    if (pos > footer || metadata > footer - pos) return fail(error, error_size, "truncated patch");
    pos += size_t(metadata);

    if (header_source != source_size)
        return fail(error, error_size, "source ROM size mismatch (expected %llu, got %llu)",
                    (unsigned long long)header_source, (unsigned long long)source_size);
    // Checked before the CRC, which would read through the null pointer; a null source of size 0
    // passes.
    if (!source && source_size) return fail(error, error_size, "source ROM CRC mismatch (wrong ROM for this patch)");
    if (bps_crc32(source, source_size) != read_u32le(patch + footer))
        return fail(error, error_size, "source ROM CRC mismatch (wrong ROM for this patch)");
    if (header_target > BPS_TARGET_MAX)
        return fail(error, error_size, "target size too large (%llu bytes, at most %llu)",
                    (unsigned long long)header_target, (unsigned long long)BPS_TARGET_MAX);

    const size_t target_size = size_t(header_target);
    uint8_t* target = static_cast<uint8_t*>(std::malloc(target_size ? target_size : 1));
    if (!target) return fail(error, error_size, "out of memory");
    auto failed = [&](const char* text) {
        std::free(target);
        return fail(error, error_size, "%s", text);
    };

    size_t out = 0;
    // Each copy kind has its own cursor that persists between actions, as an offset is relative to
    // where that kind last stopped.
    int64_t source_rel = 0, target_rel = 0;
    // Numbers are bounded by the whole patch, footer included; literal bytes
    // by the footer.
    while (pos < footer) {
        uint64_t n = 0;
        if (!bps_read_number(patch, patch_size, &pos, &n)) return failed("bad action");
        // The low two bits choose the action and the rest hold the length minus one: n = 5 is a
        // target read of 2 bytes.
        const uint64_t length = (n >> 2) + 1;
        // `out` never exceeds target_size, so the subtraction cannot wrap, and this one check
        // bounds the writes of all four actions.
        if (length > target_size - out) return failed("output overflow");
        switch (n & 3) {
            case ACTION_SOURCE_READ:
                if (out > source_size || length > source_size - out) return failed("source read OOB");
                std::memcpy(target + out, source + out, size_t(length));
                out += size_t(length);
                break;
            case ACTION_TARGET_READ:
                if (pos > footer || length > footer - pos) return failed("target read OOB");
                std::memcpy(target + out, patch + pos, size_t(length));
                pos += size_t(length);
                out += size_t(length);
                break;
            case ACTION_SOURCE_COPY: {
                uint64_t d = 0;
                if (!bps_read_number(patch, patch_size, &pos, &d)) return failed("bad SourceCopy");
                // A negative cursor is rejected before the casts to unsigned, and the cursor is
                // held to source_size before the subtraction, so neither comparison can wrap.
                if (!add_relative(&source_rel, d) || source_rel < 0 || uint64_t(source_rel) > source_size ||
                    length > source_size - uint64_t(source_rel))
                    return failed("SourceCopy OOB");
                std::memcpy(target + out, source + source_rel, size_t(length));
                source_rel += int64_t(length);
                out += size_t(length);
                break;
            }
            case ACTION_TARGET_COPY: {
                uint64_t d = 0;
                if (!bps_read_number(patch, patch_size, &pos, &d)) return failed("bad TargetCopy");
                // Both positions advance together, so the copy stays behind
                // the output for its whole run exactly when it starts there.
                if (!add_relative(&target_rel, d) || target_rel < 0 || uint64_t(target_rel) >= out)
                    return failed("TargetCopy OOB");
                // Byte by byte: an overlapping run repeats what it just wrote.
                for (uint64_t i = 0; i < length; ++i) target[out++] = target[target_rel++];
                break;
            }
        }
    }
    // Every byte must have been written, since the malloc'd buffer starts out with undefined
    // contents.
    if (out != target_size) return failed("incomplete patch output");
    if (bps_crc32(target, target_size) != read_u32le(patch + footer + 4)) return failed("target CRC mismatch after apply");
    *out_target = target;
    *out_size = target_size;
    return 0;
}
