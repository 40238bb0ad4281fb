// Builds small cartridge images for tests: a header with correct header and
// global checksums, code bytes at chosen addresses and filled banks.
//
//   auto rom = cart::builder(0x200000).type(0x03).ram_code(3).title("MBC1TEST")
//                  .number_banks().code(0x0150, {0x18, 0xFE}).build();
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "tools/cartfix/cart_header.h"

namespace cart {

// The header ROM-size code for an image size: 32 KiB << code.
inline uint8_t rom_size_code(size_t size) {
    uint8_t code = 0;
    while ((size_t(0x8000) << code) < size && code < 8) ++code;
    return code;
}

class builder {
public:
    // `size` bytes, rounded up to at least 32 KiB; filled with 0xFF.
    explicit builder(size_t size = 0x8000) : rom_(std::max<size_t>(size, 0x8000), 0xFF) {
        std::fill(rom_.begin() + 0x100, rom_.begin() + 0x150, 0x00);
        rom_[0x100] = 0x00;  // nop
        rom_[0x101] = 0xC3;  // jp 0x0150
        rom_[0x102] = 0x50;
        rom_[0x103] = 0x01;
        rom_[HDR_OLD_LICENSEE] = 0x33;
        rom_code_ = rom_size_code(rom_.size());
    }

    builder& type(uint8_t t) { return set(HDR_TYPE, t); }
    builder& rom_code(uint8_t c) {
        rom_code_ = c;
        return *this;
    }
    builder& ram_code(uint8_t c) { return set(HDR_RAM_SIZE, c); }
    // 0x80: colour supported, 0xC0: colour only.
    builder& cgb_flag(uint8_t f) { return set(HDR_CGB, f); }
    builder& sgb(bool on) { return set(HDR_SGB, on ? 3 : 0); }
    builder& licensee(uint8_t old_code) { return set(HDR_OLD_LICENSEE, old_code); }

    // At most 16 characters (15 when a colour flag is set).
    builder& title(const char* text) {
        std::fill(rom_.begin() + HDR_TITLE, rom_.begin() + HDR_TITLE + 16, 0x00);
        std::memcpy(rom_.data() + HDR_TITLE, text, std::min<size_t>(std::strlen(text), 16));
        return *this;
    }

    // Raw bytes at an image offset (for banked code: bank * 0x4000 + offset).
    builder& at(size_t offset, std::initializer_list<uint8_t> bytes) { return at(offset, bytes.begin(), bytes.size()); }
    builder& at(size_t offset, const uint8_t* bytes, size_t n) {
        if (offset + n > rom_.size()) throw std::out_of_range("cart::builder: bytes past the image end");
        std::memcpy(rom_.data() + offset, bytes, n);
        return *this;
    }
    // Code at a bank-0 address (0x0000-0x3FFF).
    builder& code(uint16_t addr, std::initializer_list<uint8_t> bytes) { return at(addr, bytes); }

    // Every byte of 16 KiB bank `bank` becomes `value`.
    builder& fill_bank(size_t bank, uint8_t value) {
        size_t start = bank * 0x4000;
        if (start + 0x4000 > rom_.size()) throw std::out_of_range("cart::builder: bank past the image end");
        std::fill(rom_.begin() + start, rom_.begin() + start + 0x4000, value);
        return *this;
    }
    // Every bank holds its own number: the low byte in every byte, the full
    // 16-bit number little-endian in its first two bytes. Bank 0 keeps the
    // header area 0x100-0x14F.
    builder& number_banks() {
        for (size_t b = 0; b * 0x4000 < rom_.size(); ++b) {
            size_t start = b * 0x4000;
            for (size_t i = 0; i < 0x4000; ++i)
                if (b != 0 || i < 0x100 || i >= 0x150) rom_[start + i] = uint8_t(b);
            rom_[start] = uint8_t(b);
            rom_[start + 1] = uint8_t(b >> 8);
        }
        return *this;
    }

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out = rom_;
        out[HDR_ROM_SIZE] = rom_code_;
        fix_checksums(out.data(), out.size());
        return out;
    }

private:
    builder& set(size_t offset, uint8_t v) {
        rom_[offset] = v;
        return *this;
    }
    std::vector<uint8_t> rom_;
    uint8_t rom_code_;
};

}  // namespace cart
