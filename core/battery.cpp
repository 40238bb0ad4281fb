// Battery RAM and MBC3 clock persistence. The core never touches files: it
// hands the external RAM and a 40-byte clock record to the host callbacks and
// takes them back at load, advancing the clock over the time the program was
// not running. What the host does with the bytes is the front end's business.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/gb.h"

namespace {

constexpr uint32_t RTC_FILE_VERSION = 1;
constexpr uint16_t HEADER_CART_TYPE = 0x147;
constexpr uint64_t HEADER_MIN_SIZE = 0x149;  // image must be longer than this
constexpr uint64_t RTC_LAST_TIME_MASK = 0x3FFFFF;
constexpr uint8_t RTC_DH_DAY_BIT8 = 0x01;
constexpr uint8_t RTC_DH_HALT = 0x40;
constexpr uint8_t RTC_DH_CARRY = 0x80;

int64_t rtc_epoch = -1;  // fixed wall clock; negative: system time
bool rtc_env_read = false;

bool has_header(const gb_context* ctx) { return ctx->rom && ctx->rom_size > HEADER_MIN_SIZE; }

uint8_t cart_type(const gb_context* ctx) { return has_header(ctx) ? ctx->rom[HEADER_CART_TYPE] : 0; }

bool cart_has_clock(uint8_t type) { return type == 0x0F || type == 0x10; }

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_u64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t get_u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The custom save name when set and different from the header title: the
// second name to try when nothing is stored under the first one.
bool legacy_title(const gb_context* ctx, char title[17]) {
    if (!ctx->save_name[0]) return false;
    gb_rom_title(ctx, title);
    char name[64];
    gb_save_name(ctx, name);
    return std::strcmp(title, name) != 0;
}

void build_rtc_record(const gb_context* ctx, uint8_t rec[GB_RTC_FILE_SIZE]) {
    std::memset(rec, 0, GB_RTC_FILE_SIZE);
    int64_t now = gb_rtc_now();
    put_u32(rec + 0, RTC_FILE_MAGIC);
    put_u32(rec + 4, RTC_FILE_VERSION);
    put_u64(rec + 8, uint64_t(now < 0 ? 0 : now));
    put_u64(rec + 16, ctx->rtc.last_time);
    const gb_rtc& r = ctx->rtc;
    const uint8_t regs[11] = {r.s,         r.m,         r.h,         r.dl,         r.dh,        r.latched_s,
                              r.latched_m, r.latched_h, r.latched_dl, r.latched_dh, r.latch_state};
    std::memcpy(rec + 24, regs, sizeof regs);
}

// Moves the clock forward by the seconds that passed since the record was
// written; the day counter wraps at 512 and sets the carry bit.
void rtc_catch_up(gb_rtc& r, uint64_t elapsed) {
    uint64_t total = r.s + elapsed;
    r.s = uint8_t(total % 60);
    total = total / 60 + r.m;
    r.m = uint8_t(total % 60);
    total = total / 60 + r.h;
    r.h = uint8_t(total % 24);
    uint64_t days = total / 24 + ((uint64_t(r.dh & RTC_DH_DAY_BIT8) << 8) | r.dl);
    uint64_t wrapped = days % 512;
    r.dl = uint8_t(wrapped & 0xFF);
    uint8_t dh = uint8_t(r.dh & RTC_DH_HALT);
    if (wrapped & 0x100) dh |= RTC_DH_DAY_BIT8;
    if ((r.dh & RTC_DH_CARRY) || days > 511) dh |= RTC_DH_CARRY;
    r.dh = dh;
    r.latched_s = r.s;
    r.latched_m = r.m;
    r.latched_h = r.h;
    r.latched_dl = r.dl;
    r.latched_dh = r.dh;
    r.active = (r.dh & RTC_DH_HALT) ? 0 : 1;
}

}  // namespace

bool gb_cart_has_battery(uint8_t type) {
    switch (type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFC: case 0xFF:
            return true;
        default:
            return false;
    }
}

void gb_set_platform_callbacks(gb_context* ctx, const platform_callbacks* record) {
    if (!ctx || !record) return;
    bool first = !ctx->callbacks.load_battery && record->load_battery;
    ctx->callbacks = *record;
    if (first) {
        gb_load_battery_ram(ctx);
        gb_load_rtc(ctx);
    }
}

bool gb_save_battery(gb_context* ctx) {
    if (!ctx || !ctx->eram || ctx->eram_size == 0 || !ctx->callbacks.save_battery) return false;
    char name[64];
    gb_save_name(ctx, name);
    bool saved = ctx->callbacks.save_battery(ctx, name, ctx->eram, size_t(ctx->eram_size));
    std::printf(saved ? "[KSRT] Saved battery RAM for '%s'\n" : "[KSRT] Failed to save battery RAM for '%s'\n", name);
    if (!ctx->rom || ctx->rom_size <= HEADER_CART_TYPE || !cart_has_clock(ctx->rom[HEADER_CART_TYPE])) return saved;
    if (!has_header(ctx) || !ctx->callbacks.save_rtc) return false;
    uint8_t rec[GB_RTC_FILE_SIZE];
    build_rtc_record(ctx, rec);
    bool clock = ctx->callbacks.save_rtc(ctx, name, rec, GB_RTC_FILE_SIZE);
    std::printf(clock ? "[KSRT] Saved RTC data for '%s'\n" : "[KSRT] Failed to save RTC data for '%s'\n", name);
    return saved && clock;
}

void gb_load_battery_ram(gb_context* ctx) {
    if (!ctx || !has_header(ctx) || !ctx->eram || ctx->eram_size == 0 || !ctx->callbacks.load_battery) return;
    if (!gb_cart_has_battery(cart_type(ctx))) return;
    // Read into scratch so that a callback failing half-way cannot leave a
    // torn mix of old and new bytes in the cartridge RAM.
    std::vector<uint8_t> scratch(size_t(ctx->eram_size));
    char name[64];
    gb_save_name(ctx, name);
    if (ctx->callbacks.load_battery(ctx, name, scratch.data(), scratch.size())) {
        std::memcpy(ctx->eram, scratch.data(), scratch.size());
        std::printf("[KSRT] Loaded battery RAM for '%s'\n", name);
        return;
    }
    char title[17];
    if (!legacy_title(ctx, title)) return;
    if (ctx->callbacks.load_battery(ctx, title, scratch.data(), scratch.size())) {
        std::memcpy(ctx->eram, scratch.data(), scratch.size());
        std::printf("[KSRT] Loaded battery RAM for '%s' via legacy title fallback\n", title);
    }
}

void gb_load_rtc(gb_context* ctx) {
    if (!ctx || !has_header(ctx) || !ctx->callbacks.load_rtc || !cart_has_clock(cart_type(ctx))) return;
    uint8_t rec[GB_RTC_FILE_SIZE] = {};
    char name[64];
    gb_save_name(ctx, name);
    const char* used = name;
    bool via_title = false;
    char title[17];
    if (!ctx->callbacks.load_rtc(ctx, name, rec, GB_RTC_FILE_SIZE)) {
        std::memset(rec, 0, sizeof rec);
        if (!legacy_title(ctx, title) || !ctx->callbacks.load_rtc(ctx, title, rec, GB_RTC_FILE_SIZE)) return;
        used = title;
        via_title = true;
    }
    if (get_u32(rec) != RTC_FILE_MAGIC || get_u32(rec + 4) != RTC_FILE_VERSION) return;

    gb_tick_invalidate(ctx);  // the clock's state changes under the tick
    gb_rtc& r = ctx->rtc;
    const uint8_t* regs = rec + 24;
    r.s = regs[0];
    r.m = regs[1];
    r.h = regs[2];
    r.dl = regs[3];
    r.dh = regs[4];
    r.latched_s = regs[5];
    r.latched_m = regs[6];
    r.latched_h = regs[7];
    r.latched_dl = regs[8];
    r.latched_dh = regs[9];
    r.latch_state = regs[10];
    r.last_time = get_u64(rec + 16) & RTC_LAST_TIME_MASK;
    r.active = (r.dh & RTC_DH_HALT) ? 0 : 1;
    r.restored = 1;  // machine resets keep a clock restored from its record

    int64_t now = gb_rtc_now();
    int64_t saved_at = int64_t(get_u64(rec + 8));
    // A saved time of 0 means "unknown"; a negative one only comes from a
    // damaged file and would make the elapsed time meaningless.
    if (r.active && now > 0 && saved_at > 0 && saved_at < now) rtc_catch_up(r, uint64_t(now - saved_at));

    std::printf(via_title ? "[KSRT] Loaded RTC data for '%s' via legacy title fallback\n"
                          : "[KSRT] Loaded RTC data for '%s'\n",
                used);
}

int64_t gb_rtc_now(void) {
    if (!rtc_env_read) {
        rtc_env_read = true;
        const char* text = std::getenv("KSRT_RTC_EPOCH");
        if (text && *text) {
            char* end = nullptr;
            errno = 0;
            long long value = std::strtoll(text, &end, 10);
            if (end != text && errno == 0 && value >= 0) rtc_epoch = value;
        }
    }
    if (rtc_epoch < 0) return int64_t(std::time(nullptr));
    return rtc_epoch;
}

void gb_rtc_set_epoch(int64_t seconds) {
    rtc_env_read = true;
    rtc_epoch = seconds < 0 ? -1 : seconds;
}
