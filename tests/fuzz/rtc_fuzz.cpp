// The 40-byte clock record (.rtc) of an MBC3 cartridge with a clock: loaded
// with the cartridge at a wall-clock time that the input also chooses, run
// while a small program latches, reads and rewrites every clock register,
// then saved. A record saved and loaded at the same time gives back the
// registers it was saved from.
#include <cstring>

#include "support/cart_builder.h"
#include "core/gb.h"
#include "fuzz_support.h"

namespace {

struct host_files {
    const uint8_t* rtc = nullptr;
    size_t rtc_size = 0;
    uint8_t saved[GB_RTC_FILE_SIZE];
    bool has_saved = false;
} host;

bool load_sav(gb_context*, const char*, uint8_t*, size_t) { return false; }
bool save_sav(gb_context*, const char*, const uint8_t*, size_t) { return true; }
bool load_rtc(gb_context*, const char*, uint8_t* buf, size_t size) {
    if (!host.rtc || host.rtc_size < size) return false;
    std::memcpy(buf, host.rtc, size);
    return true;
}
bool save_rtc(gb_context*, const char*, const uint8_t* rec, size_t size) {
    if (size != GB_RTC_FILE_SIZE) return false;
    std::memcpy(host.saved, rec, size);
    host.has_saved = true;
    return true;
}
const platform_callbacks files = {nullptr, nullptr, nullptr, nullptr, load_sav, save_sav, load_rtc, save_rtc};

const std::vector<uint8_t>& cartridge() {
    // Selects each clock register in turn (0x08-0x0C), latches, reads it and
    // writes it back one higher, for ever.
    static const std::vector<uint8_t> rom = cart::builder()
                                                .type(0x10)
                                                .ram_code(3)
                                                .title("CLOCK")
                                                .code(0x150, {0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x06, 0x08, 0x78, 0xEA,
                                                              0x00, 0x40, 0xAF, 0xEA, 0x00, 0x60, 0x3C, 0xEA, 0x00,
                                                              0x60, 0xFA, 0x00, 0xA0, 0x3C, 0xEA, 0x00, 0xA0, 0x04,
                                                              0x78, 0xFE, 0x0D, 0x20, 0xE7, 0x18, 0xE3})
                                                .build();
    return rom;
}

gb_context* machine_with(const uint8_t* record, size_t size) {
    host.rtc = record;
    host.rtc_size = size;
    interp_log_enabled = false;  // no interp_fallbacks.log per input
    gb_context* ctx = gb_create(nullptr);
    gb_set_platform_callbacks(ctx, &files);
    gb_load_rom(ctx, cartridge().data(), cartridge().size());
    ctx->mbc_type = cartridge()[0x147];
    gb_reset(ctx, true);
    return ctx;
}

void put_le(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}

int64_t epoch_of(const uint8_t* data, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && GB_RTC_FILE_SIZE + i < size; ++i) v |= uint64_t(data[GB_RTC_FILE_SIZE + i]) << (8 * i);
    return int64_t(v & uint64_t(INT64_MAX));  // a fixed clock, never the system time
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    std::vector<fuzz_input> seeds;
    // A record as the runtime writes it, and one at the edge of the day
    // counter that the next second carries over.
    gb_rtc_set_epoch(1000);
    gb_context* ctx = machine_with(nullptr, 0);
    gb_begin_frame(ctx);
    gb_run_cycles(ctx, 4000);
    gb_save_battery(ctx);
    gb_destroy(ctx);
    fuzz_input saved(host.saved, host.saved + GB_RTC_FILE_SIZE);
    saved.resize(GB_RTC_FILE_SIZE + 8);
    put_le(saved.data() + GB_RTC_FILE_SIZE, 5000, 8);
    seeds.push_back(saved);

    fuzz_input edge(GB_RTC_FILE_SIZE + 8, 0);
    put_le(edge.data(), RTC_FILE_MAGIC, 4);
    put_le(edge.data() + 4, 1, 4);
    put_le(edge.data() + 8, 1000, 8);
    const uint8_t regs[] = {59, 59, 23, 0xFF, 0x01, 59, 59, 23, 0xFF, 0x01, 1};
    std::memcpy(edge.data() + 24, regs, sizeof regs);
    put_le(edge.data() + GB_RTC_FILE_SIZE, 1001, 8);
    seeds.push_back(edge);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t now = epoch_of(data, size);
    gb_rtc_set_epoch(now);
    host.has_saved = false;
    gb_context* ctx = machine_with(data, size);
    gb_begin_frame(ctx);
    gb_run_cycles(ctx, 6000);
    const gb_rtc before = ctx->rtc;
    gb_save_battery(ctx);
    gb_destroy(ctx);
    FUZZ_CHECK(host.has_saved);

    // Loaded again at the time it was saved: nothing to catch up.
    uint8_t record[GB_RTC_FILE_SIZE];
    std::memcpy(record, host.saved, sizeof record);
    ctx = machine_with(record, sizeof record);
    const gb_rtc& after = ctx->rtc;
    FUZZ_CHECK(after.s == before.s && after.m == before.m && after.h == before.h && after.dl == before.dl &&
               after.dh == before.dh);
    FUZZ_CHECK(after.latched_s == before.latched_s && after.latched_m == before.latched_m &&
               after.latched_h == before.latched_h && after.latched_dl == before.latched_dl &&
               after.latched_dh == before.latched_dh && after.latch_state == before.latch_state);
    FUZZ_CHECK(after.last_time == before.last_time);
    gb_destroy(ctx);
    return 0;
}
