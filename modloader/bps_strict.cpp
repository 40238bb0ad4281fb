/*
 * Rebuilds the target of a BPS patch in a separate buffer and copies it over the image only after
 * the last check has passed, so a failure on the way leaves the image as it was. The header, the
 * patch CRC, the declared sizes and the source CRC are checked in that order before the commands
 * run up to the footer. The read position, the output count and the two copy positions carry over
 * from one command to the next, so commands make sense only in file order.
 */
#include "modloader/bps_strict.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "frontend/shared/bps_patch.h"

namespace bps_strict {

namespace {

// Three little-endian CRC-32 values: source, target, then the patch without its last four bytes.
constexpr size_t FOOTER_SIZE = 12;
// Four magic bytes, three numbers of at least one byte and the footer: 4 + 3 + 12 = 19. Below
// this, the footer offset could underflow.
constexpr size_t MIN_SIZE = 19;
constexpr uint64_t LAST_SHIFT = uint64_t(1) << 56;  // the ninth byte's weight

constexpr const char* kInvalidHeader = "Invalid BPS header";
constexpr const char* kPatchCrc = "BPS patch is corrupt (CRC mismatch)";
constexpr const char* kTruncated = "Truncated BPS file";
constexpr const char* kSourceMismatch = "BPS patch does not match this ROM (source mismatch)";
constexpr const char* kTooLarge = "BPS target too large";
constexpr const char* kOutOfMemory = "Out of memory";
constexpr const char* kCorrupt = "BPS patch is corrupt or does not match this ROM";
constexpr const char* kResultCrc = "BPS result CRC mismatch";
constexpr const char* kSizeChanged = "The patch changes the ROM size (not supported)";

enum : uint64_t { SOURCE_READ = 0, TARGET_READ = 1, SOURCE_COPY = 2, TARGET_COPY = 3 };

uint32_t read_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool fail(std::string* error, const char* text) {
    *error = text;
    return false;
}

// Moves `position` by the signed offset coded in `d` (magnitude d >> 1,
// negative when bit 0 is set). False when the result is negative. A nine-byte
// number stays below 2^64 and the positions within the image, so the sum
// cannot wrap.
bool move(uint64_t* position, uint64_t d) {
    // For example, d = 5 moves back by 2 and d = 4 moves forward by 2.
    const uint64_t magnitude = d >> 1;
    if (d & 1) {
        if (magnitude > *position) return false;
        *position -= magnitude;
    } else {
        *position += magnitude;
    }
    return true;
}

}  // namespace

// Seven bits per byte, lowest first; a set high bit ends the number. Each continuation also adds
// the next weight, so no value has two encodings: 7F 80 gives 127, then 127 + 128 = 255.
bool bps_read_number(const uint8_t* data, size_t end, size_t* pos, uint64_t* value) {
    uint64_t result = 0, shift = 1;
    while (*pos < end) {
        const uint8_t b = data[(*pos)++];
        result += uint64_t(b & 0x7F) * shift;
        if (b & 0x80) {
            *value = result;
            return true;
        }
        if (shift > LAST_SHIFT / 128) return false;  // the ninth byte must end the number
        shift *= 128;
        result += shift;
    }
    return false;
}

bool apply(const std::vector<uint8_t>& patch, std::vector<uint8_t>* image, std::string* error) {
    const uint8_t* p = patch.data();
    const size_t size = patch.size();
    if (size < MIN_SIZE || std::memcmp(p, "BPS1", 4) != 0) return fail(error, kInvalidHeader);
    const size_t footer = size - FOOTER_SIZE;
    // Nothing of the patch is trusted before its own CRC holds.
    if (bps_crc32(p, size - 4) != read_u32le(p + size - 4)) return fail(error, kPatchCrc);

    size_t pos = 4;
    uint64_t source_size = 0, target_size = 0, metadata = 0;
    // The numbers are read left to right, so their order here is the file's. Comparing the
    // metadata length with the bytes left avoids a sum that could wrap.
    if (!bps_read_number(p, footer, &pos, &source_size) || !bps_read_number(p, footer, &pos, &target_size) ||
        !bps_read_number(p, footer, &pos, &metadata) || metadata > footer - pos)
        return fail(error, kTruncated);
    pos += size_t(metadata);

    const std::vector<uint8_t>& source = *image;
    if (source_size != source.size() || bps_crc32(source.data(), source.size()) != read_u32le(p + footer))
        return fail(error, kSourceMismatch);
    if (target_size > TARGET_MAX) return fail(error, kTooLarge);

    // The extra byte keeps the request nonzero for an empty target, where calloc may return null
    // and look like a failed allocation.
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(std::calloc(size_t(target_size) + 1, 1)), &std::free);
    if (!buffer) return fail(error, kOutOfMemory);
    uint8_t* out = buffer.get();

    uint64_t written = 0, source_rel = 0, target_rel = 0;
    while (pos < footer) {
        uint64_t n = 0;
        if (!bps_read_number(p, footer, &pos, &n)) return fail(error, kCorrupt);
        // The low two bits pick the command, the rest is length minus one: n = 13 gives command 1
        // with 4 bytes.
        const uint64_t length = (n >> 2) + 1;
        // Bounds the writes of all four commands; `written` never passes `target_size`, so the
        // subtraction cannot underflow.
        if (length > target_size - written) return fail(error, kCorrupt);
        switch (n & 3) {
            case SOURCE_READ:
                // This command copies from the source at the output's own offset, which may lie
                // past the end of a shorter source.
                if (written + length > source.size()) return fail(error, kCorrupt);
                std::memcpy(out + written, source.data() + written, size_t(length));
                break;
            case TARGET_READ:
                if (length > footer - pos) return fail(error, kCorrupt);
                std::memcpy(out + written, p + pos, size_t(length));
                pos += size_t(length);
                break;
            case SOURCE_COPY: {
                uint64_t d = 0;
                // The position is checked before the subtraction that relies on it.
                if (!bps_read_number(p, footer, &pos, &d) || !move(&source_rel, d) || source_rel > source.size() ||
                    length > source.size() - source_rel)
                    return fail(error, kCorrupt);
                std::memcpy(out + written, source.data() + source_rel, size_t(length));
                source_rel += length;
                break;
            }
            // With one byte written, position 0 and length 4, the first byte is repeated four
            // times. Before any output exists, this command always fails.
            case TARGET_COPY: {
                uint64_t d = 0;
                // Both positions advance together, so every byte read lies
                // before the output position exactly when the first does.
                if (!bps_read_number(p, footer, &pos, &d) || !move(&target_rel, d) || target_rel >= written)
                    return fail(error, kCorrupt);
                // Byte by byte: a run may repeat what it has just written.
                for (uint64_t i = 0; i < length; ++i) out[written + i] = out[target_rel + i];
                target_rel += length;
                break;
            }
        }
        written += length;
    }
    // Commands may run out early, leaving zeros from calloc at the end.
    if (written != target_size) return fail(error, kCorrupt);
    if (bps_crc32(out, size_t(target_size)) != read_u32le(p + footer + 4)) return fail(error, kResultCrc);
    if (target_size != source.size()) return fail(error, kSizeChanged);
    std::memcpy(image->data(), out, size_t(target_size));
    return true;
}

}  // namespace bps_strict
