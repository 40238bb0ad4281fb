// The memory commands: bus reads and writes as the game makes them
// (read_ram, dump_ram, write_ram), direct reads and writes of the backing
// arrays at explicit banks (read_mem, peek, poke), and the OAM, VRAM and I/O
// views (read_oam, read_vram, read_io).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/gb.h"
#include "debug/commands.h"
#include "debug/debug_server.h"
#include "debug/memory.h"

namespace {

enum : int32_t {
    ADDR_TEXT_SIZE = 32,
    HEX_TEXT_SIZE = 1024,
    LINE_BYTES = 256,      // bytes per streamed line
    READ_MEM_MAX = 4096,
    READ_RAM_MAX = 256,
    STREAM_MAX = 8192,     // dump_ram and peek
    READ_VRAM_MAX = 256,
    READ_IO_MAX = 128,
    OAM_ENTRIES = 40,
};

static_assert(READ_IO_MAX <= READ_VRAM_MAX, "read_io and read_vram share one reply buffer");

const char HEX_DIGITS[] = "0123456789abcdef";

// Lowercase hex of `count` bytes, two digits each, into `out` (2 * count + 1).
template <typename ByteAt>
void hex_of(char* out, int32_t count, ByteAt byte_at) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t b = byte_at(i);
        out[2 * i] = HEX_DIGITS[b >> 4];
        out[2 * i + 1] = HEX_DIGITS[b & 15];
    }
    out[2 * count] = 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;  // callers checked the text first
}

uint8_t pair_value(const char* pair) { return uint8_t(hex_value(pair[0]) << 4 | hex_value(pair[1])); }

// The "addr" hex text cut to 16 bits; false (with the error sent) when absent.
bool address_argument(int32_t id, const char* line, uint16_t* addr) {
    char text[ADDR_TEXT_SIZE];
    if (!debug_json_get_string(line, "addr", text, sizeof text)) {
        debug_reply_error(id, "missing addr");
        return false;
    }
    *addr = (uint16_t)debug_parse_hex(text);
    return true;
}

int32_t clamped_len(const char* line, int32_t fallback, int32_t max) {
    return std::clamp(debug_json_get_int(line, "len", fallback), 1, max);
}

// Sends `total` bytes from `start` (wrapping at 16 bits) as lines of 256,
// each line's bytes from `byte_at`; `with_total` adds peek's "total" member.
template <typename ByteAt>
void stream_lines(int32_t id, uint16_t start, int32_t total, bool with_total, ByteAt byte_at) {
    char hex[2 * LINE_BYTES + 1];
    for (int32_t offset = 0; offset < total; offset += LINE_BYTES) {
        const int32_t n = std::min<int32_t>(LINE_BYTES, total - offset);
        const uint16_t first = uint16_t(start + offset);
        hex_of(hex, n, [&](int32_t i) { return byte_at(uint16_t(first + i)); });
        if (with_total)
            debug_sendf("{\"id\":%d,\"ok\":true,\"addr\":\"0x%04X\",\"offset\":%d,\"len\":%d,\"total\":%d,\"hex\":\"%s\"}",
                        id, first, offset, n, total, hex);
        else
            debug_sendf("{\"id\":%d,\"ok\":true,\"addr\":\"0x%04X\",\"offset\":%d,\"len\":%d,\"hex\":\"%s\"}", id,
                        first, offset, n, hex);
    }
}

void reply_hex(int32_t id, uint16_t addr, int32_t len, const char* hex) {
    debug_sendf("{\"id\":%d,\"ok\":true,\"addr\":\"0x%04X\",\"len\":%d,\"hex\":\"%s\"}", id, addr, len, hex);
}

// A byte a direct reader sees: 00 where nothing is mapped.
uint8_t direct_byte(uint16_t addr, int32_t rom, int32_t ram, int32_t wram, int32_t vram) {
    const uint8_t* p = debug_guest_ptr_banked(addr, rom, ram, wram, vram);
    return p ? *p : 0;
}

// The bytes of `array` seen at `first` to `first + size - 1`, without side
// effects; 00 elsewhere, and everywhere without an array. The reply of
// read_vram and read_io.
void reply_array_view(int32_t id, const char* line, int32_t fallback_len, int32_t max, const uint8_t* array,
                      uint16_t first, uint32_t size) {
    uint16_t addr;
    if (!address_argument(id, line, &addr)) return;
    const int32_t len = clamped_len(line, fallback_len, max);
    char hex[2 * READ_VRAM_MAX + 1];
    hex_of(hex, len, [&](int32_t i) {
        const uint32_t offset = uint16_t(addr + i) - (uint32_t)first;
        return array && offset < size ? array[offset] : uint8_t(0);
    });
    reply_hex(id, addr, len, hex);
}

}  // namespace

void debug_cmd_read_mem(int32_t id, const char* line) {
    char text[ADDR_TEXT_SIZE];
    if (!debug_context() || !debug_json_get_string(line, "addr", text, sizeof text)) {
        debug_reply_error(id, "missing context/addr");
        return;
    }
    const int32_t len = debug_json_get_int(line, "len", 1);
    uint32_t addr = 0;
    if (!debug_parse_address(text, &addr) || len < 1 || len > READ_MEM_MAX || addr + (uint32_t)len > 0x10000) {
        debug_reply_error(id, "invalid address range");
        return;
    }
    char hex[2 * READ_MEM_MAX + 1];
    hex_of(hex, len, [&](int32_t i) { return direct_byte(uint16_t(addr + (uint32_t)i), -1, -1, -1, -1); });
    debug_sendf("{\"id\":%d,\"ok\":true,\"addr\":%lu,\"len\":%d,\"hex\":\"%s\"}", id, (unsigned long)addr, len, hex);
}

void debug_cmd_read_ram(int32_t id, const char* line) {
    if (debug_reply_no_context(id)) return;
    uint16_t addr;
    if (!address_argument(id, line, &addr)) return;
    const int32_t len = clamped_len(line, 1, READ_RAM_MAX);
    char hex[2 * READ_RAM_MAX + 1];
    hex_of(hex, len, [&](int32_t i) { return debug_read8(uint16_t(addr + i)); });
    reply_hex(id, addr, len, hex);
}

void debug_cmd_dump_ram(int32_t id, const char* line) {
    if (debug_reply_no_context(id)) return;
    uint16_t addr;
    if (!address_argument(id, line, &addr)) return;
    stream_lines(id, addr, clamped_len(line, LINE_BYTES, STREAM_MAX), false, debug_read8);
}

void debug_cmd_peek(int32_t id, const char* line) {
    if (debug_reply_no_context(id)) return;
    uint16_t addr;
    if (!address_argument(id, line, &addr)) return;
    const int32_t rom = debug_json_get_int(line, "rom_bank", -1), ram = debug_json_get_int(line, "ram_bank", -1);
    const int32_t wram = debug_json_get_int(line, "wram_bank", -1), vram = debug_json_get_int(line, "vram_bank", -1);
    stream_lines(id, addr, clamped_len(line, LINE_BYTES, STREAM_MAX), true,
                 [&](uint16_t a) { return direct_byte(a, rom, ram, wram, vram); });
}

void debug_cmd_poke(int32_t id, const char* line) {
    if (debug_reply_no_context(id)) return;
    char addr_text[ADDR_TEXT_SIZE], hex[HEX_TEXT_SIZE];
    if (!debug_json_get_string(line, "addr", addr_text, sizeof addr_text) ||
        !debug_json_get_string(line, "hex", hex, sizeof hex)) {
        debug_reply_error(id, "missing addr or hex");
        return;
    }
    // The whole text is checked first: a bad digit must not leave a partial
    // run (or a half-read byte) written.
    if (!debug_hex_text_valid(hex)) {
        debug_reply_error(id, "bad hex");
        return;
    }
    const uint16_t start = (uint16_t)debug_parse_hex(addr_text);
    const int32_t ram = debug_json_get_int(line, "ram_bank", -1);
    const int32_t wram = debug_json_get_int(line, "wram_bank", -1), vram = debug_json_get_int(line, "vram_bank", -1);
    const size_t pairs = std::strlen(hex) / 2;
    for (size_t i = 0; i < pairs; ++i) {
        const uint16_t addr = uint16_t(start + i);
        uint8_t* p = debug_guest_ptr_banked(addr, -1, ram, wram, vram);
        // Writes go straight into the arrays: ROM, the mapper registers and
        // the I/O page (whose writes have effects) are not RAM here.
        if (addr < 0x8000 || (addr >= 0xFF00 && addr < 0xFF80) || !p) {
            debug_reply_error(id, "not RAM");
            return;
        }
        *p = pair_value(hex + 2 * i);
    }
    debug_reply_ok(id);
}

void debug_cmd_write_ram(int32_t id, const char* line) {
    if (debug_reply_no_context(id)) return;
    gb_context* ctx = debug_context();
    uint16_t addr;
    if (!address_argument(id, line, &addr)) return;
    char hex[HEX_TEXT_SIZE], val[ADDR_TEXT_SIZE];
    if (debug_json_get_string(line, "hex", hex, sizeof hex)) {
        if (!debug_hex_text_valid(hex)) {
            debug_reply_error(id, "bad hex");
            return;
        }
        const size_t pairs = std::strlen(hex) / 2;
        for (size_t i = 0; i < pairs; ++i) gb_write8(ctx, uint16_t(addr + i), pair_value(hex + 2 * i));
    } else if (debug_json_get_string(line, "val", val, sizeof val)) {
        gb_write8(ctx, addr, (uint8_t)debug_parse_hex(val));
    } else {
        debug_reply_error(id, "missing hex or val");
        return;
    }
    debug_reply_ok(id);
}

void debug_cmd_read_oam(int32_t id, const char* line) {
    const gb_context* ctx = debug_context();
    if (!ctx || !ctx->oam) {
        debug_reply_error(id, "no context");
        return;
    }
    const uint8_t* oam = ctx->oam;
    const int32_t index = debug_json_get_int(line, "index", -1);
    if (index >= 0 && index < OAM_ENTRIES) {
        const uint8_t* s = oam + 4 * index;
        debug_sendf("{\"id\":%d,\"ok\":true,\"index\":%d,\"y\":%d,\"x\":%d,\"tile\":%d,\"flags\":\"0x%02X\"}", id, index,
                    s[0], s[1], s[2], s[3]);
        return;
    }
    char hex[2 * 4 * OAM_ENTRIES + 1];
    hex_of(hex, 4 * OAM_ENTRIES, [&](int32_t i) { return oam[i]; });
    debug_sendf("{\"id\":%d,\"ok\":true,\"count\":40,\"hex\":\"%s\"}", id, hex);
}

void debug_cmd_read_vram(int32_t id, const char* line) {
    const gb_context* ctx = debug_context();
    if (!ctx || !ctx->vram) {
        debug_reply_error(id, "no context");
        return;
    }
    // Bank 0 whatever bank the game has selected.
    reply_array_view(id, line, 16, READ_VRAM_MAX, ctx->vram, 0x8000, 0x2000);
}

void debug_cmd_read_io(int32_t id, const char* line) {
    if (debug_reply_no_context(id)) return;
    // The stored bytes: no register read handler runs.
    reply_array_view(id, line, 1, READ_IO_MAX, debug_context()->io, 0xFF00, 0x80);
}
