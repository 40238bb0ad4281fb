// Comparing a loaded image with the fingerprints of the running translation.
#include "guest/code_fingerprints.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gb.h"

namespace {

// Finds out which translated regions still match the loaded image, so that changed ones run in the
// interpreter. gb_code_check_image validates the table, accepts the image at once if its digest is
// the translated one, and otherwise hashes each region's spans and marks the mismatches in a mask
// on the context. It returns the number of changed regions, or -1 after switching the page table
// off when no comparison is possible. Validation has to come first because region_changed indexes
// the span list without checking it.
bool hex_digest_matches(const char* hex, const uint8_t digest[32]) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        if (hex[2 * i] != digits[digest[i] >> 4] || hex[2 * i + 1] != digits[digest[i] & 15]) return false;
    return true;
}

// Upper-case digits are refused because hex_digest_matches compares with lower-case ones. A short
// text fails at its terminator, so nothing beyond it is read.
bool is_hex_digest(const char* text) {
    if (!text) return false;
    for (int i = 0; i < 64; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    return text[64] == '\0';
}

// Whether the image no longer holds the region's bytes as translated.
bool region_changed(const gb_code_fingerprints* table, const gb_code_region& r, const uint8_t* rom,
                    uint64_t rom_size) {
    // The hash starts from the cartridge type, so a different type affects each region's result
    // even where the span bytes are equal.
    uint64_t h = gb_code_hash_begin(gb_code_cart_type(rom, rom_size));
    for (uint32_t k = 0; k < r.span_count; ++k) {
        const gb_code_span& s = table->spans[r.first_span + k];
        // Added in 64 bits so that a large offset plus length cannot wrap around and pass the
        // test.
        if (uint64_t(s.offset) + s.length > rom_size) return true;  // past the end of a shorter image
        h = gb_code_hash_bytes(h, rom + s.offset, s.length);
    }
    return h != r.hash;
}

}  // namespace

bool gb_code_table_valid(const gb_code_fingerprints* table, const char** why) {
    const char* fault = nullptr;
    if (table->revision != GB_CODE_FINGERPRINT_REVISION) fault = "another layout revision";
    else if (table->page_table != gb_page_table_active) fault = "the table of another translation";
    else if (!is_hex_digest(table->image_sha256)) fault = "no image digest";
    else if (!table->regions || (table->span_count && !table->spans)) fault = "no region list";
    if (!fault) {
        // The regions tile the span list in order, and the end record comes
        // exactly after `region_count` of them: a count too large meets the
        // end record early, one too small finds a region in its place.
        const char* wrong_count = "a region count its list does not bear out";
        // The first span the next region must start at: regions of 2 and 3 spans start at 0 and 2,
        // and the end record must then say 5.
        uint32_t next = 0;
        for (uint32_t i = 0; i <= table->region_count && !fault; ++i) {
            const gb_code_region& r = table->regions[i];
            const bool end = r.span_count == 0 && r.hash == GB_CODE_FINGERPRINT_END;
            if (end != (i == table->region_count) || r.first_span != next) fault = wrong_count;
            else if (r.span_count > table->span_count - next) fault = "spans outside the span list";
            next += r.span_count;
        }
        if (!fault && next != table->span_count) fault = wrong_count;
        for (uint32_t k = 0; k < table->span_count && !fault; ++k) {
            const gb_code_span& s = table->spans[k];
            if (s.length == 0 || uint64_t(s.offset) + s.length > table->image_size)
                fault = "spans outside the translated image";
        }
    }
    if (why) *why = fault;
    return fault == nullptr;
}

int gb_code_check_image(gb_context* ctx, const gb_code_fingerprints* table) {
    // With no page table active no translated code is in use, so there is nothing to compare or
    // switch off.
    if (!ctx || !table || !gb_page_table_active) return 0;
    const char* why = nullptr;
    if (!gb_code_table_valid(table, &why)) {
        std::fprintf(stderr,
                     "[KSRT] translated region table does not match this build (%s); all code runs in the "
                     "interpreter\n",
                     why);
        gb_set_page_table(nullptr);
        return -1;
    }
    // Marks from an earlier check must not outlive it, whichever way this one ends.
    std::free(ctx->region_mask);
    ctx->region_mask = nullptr;
    if (table->region_count == 0 || hex_digest_matches(table->image_sha256, ctx->rom_sha256)) return 0;

    const uint32_t count = table->region_count;
    // The header and one byte per region share a block, so a single free releases both. Zeroed
    // bytes mean unchanged.
    auto* mask = static_cast<gb_region_mask*>(std::calloc(1, sizeof(gb_region_mask) + count));
    if (!mask) {
        // Without the marks no region may run as translated.
        std::fprintf(stderr, "[KSRT] mod image: cannot compare the translated regions; all code runs in the "
                             "interpreter\n");
        gb_set_page_table(nullptr);
        return -1;
    }
    mask->table = table;
    mask->count = count;
    mask->changed = reinterpret_cast<uint8_t*>(mask + 1);
    int changed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!region_changed(table, table->regions[i], ctx->rom, ctx->rom_size)) continue;
        mask->changed[i] = 1;
        ++changed;
    }
    // The mask is attached only when it marks something; a null region_mask therefore also stands
    // for an image whose regions all match.
    if (changed)
        ctx->region_mask = mask;
    else
        std::free(mask);
    std::fprintf(stderr, "[KSRT] mod image: %d of %u translated regions changed; they run in the interpreter\n",
                 changed, count);
    return changed;
}
