// A small BPS writer for tests: actions are appended one by one, and the
// footer CRCs come from the source and target given at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/shared/bps_patch.h"

// Builds BPS patches in memory, well-formed or deliberately broken. The constructor writes the
// magic, sizes and metadata, each action call appends to the same byte buffer in call order, and
// the finish functions add the footer to a copy, so a writer can be finished more than once.
// Actions are not checked against the declared sizes, which lets tests describe impossible
// patches.
class bps_writer {
public:
    bps_writer(uint64_t source_size, uint64_t target_size, const std::string& metadata = "") {
        bytes_ = {'B', 'P', 'S', '1'};
        number(source_size);
        number(target_size);
        number(metadata.size());
        bytes_.insert(bytes_.end(), metadata.begin(), metadata.end());
    }
    // Seven bits go into each byte, lowest first, and 0x80 marks the last one. The decrement gives
    // every value a single spelling: 128 becomes 0x00 0x80.
    void number(uint64_t v) {
        for (;;) {
            uint8_t x = v & 0x7F;
            v >>= 7;
            if (v == 0) {
                bytes_.push_back(0x80 | x);
                return;
            }
            bytes_.push_back(x);
            --v;
        }
    }
    // Lengths are stored less one above the two kind bits, so 4 becomes 12. A length of 0 would
    // wrap around.
    void source_read(uint64_t length) { number(((length - 1) << 2) | 0); }
    void target_read(const std::vector<uint8_t>& data) {
        number(((data.size() - 1) << 2) | 1);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    void source_copy(uint64_t length, int64_t delta) { copy(length, 2, delta); }
    void target_copy(uint64_t length, int64_t delta) { copy(length, 3, delta); }
    void raw(std::initializer_list<uint8_t> b) { bytes_.insert(bytes_.end(), b); }

    std::vector<uint8_t> finish(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target) const {
        return finish_with(bps_crc32(source.data(), source.size()), bps_crc32(target.data(), target.size()));
    }
    std::vector<uint8_t> finish_with(uint32_t source_crc, uint32_t target_crc) const {
        std::vector<uint8_t> out = bytes_;
        put32(out, source_crc);
        put32(out, target_crc);
        // This CRC covers everything before it, the other two CRCs included, so it must come last.
        put32(out, bps_crc32(out.data(), out.size()));
        return out;
    }

    // A patch that writes `target` whole with one TargetRead.
    static std::vector<uint8_t> replace_all(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target) {
        bps_writer w(source.size(), target.size());
        // An empty target needs no action, and its length less one would wrap.
        if (!target.empty()) w.target_read(target);
        return w.finish(source, target);
    }

private:
    void copy(uint64_t length, uint64_t kind, int64_t delta) {
        number(((length - 1) << 2) | kind);
        // The sign sits in bit 0 with the distance above it: 8 becomes 16 and -12 becomes 25.
        number(delta < 0 ? (uint64_t(-delta) << 1) | 1 : uint64_t(delta) << 1);
    }
    static void put32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
};
