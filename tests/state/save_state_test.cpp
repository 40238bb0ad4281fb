// The save-state format: round trips between two machines, the byte layout
// of a state, the refusals that leave the live machine as it was, extension
// blocks and in-memory snapshots.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/gb.h"
#include "core/ir.h"
#include "devices/apu.h"
#include "devices/ext_view.h"
#include "devices/ppu.h"
#include "devices/sgb.h"
#include "state/diff.h"
#include "state/hash.h"
#include "state/save_state.h"
#include "core/machine.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"
#include "support/testroms.h"
#include "tick/twin_run.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t HEADER = 224, CORE = 464, PPU = 259072, APU = 192, SGB = 61112;

// Payload offsets of the sections of a context with `eram` bytes of
// cartridge RAM and every device.
struct offsets {
    size_t eram, wram, vram, oam, hram, io, ppu, apu, sgb, ir, end;
    explicit offsets(size_t eram_size) {
        eram = CORE;
        wram = eram + eram_size;
        vram = wram + 32768;
        oam = vram + 16384;
        hram = oam + 160;
        io = hram + 127;
        ppu = io + 129;
        apu = ppu + PPU;
        sgb = apu + APU;
        ir = sgb + SGB;
        end = ir + 3;
    }
};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bytes save(gb_context* ctx) {
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!state_save_buffer(ctx, &data, &length)) return {};
    bytes out(data, data + length);
    std::free(data);
    return out;
}

bytes inflate(const bytes& state) {
    bytes payload(le32(state.data() + 68));
    uLongf n = payload.size();
    if (uncompress(payload.data(), &n, state.data() + HEADER, state.size() - HEADER) != Z_OK) return {};
    payload.resize(n);
    return payload;
}

// The state with its payload changed and compressed again, the header's
// stream length and checksum made to fit: only the content checks can
// refuse it.
bytes reencode(const bytes& state, const std::function<void(bytes&)>& change) {
    bytes payload = inflate(state);
    change(payload);
    bytes stream(compressBound(payload.size()));
    uLongf n = stream.size();
    compress2(stream.data(), &n, payload.data(), payload.size(), 1);
    bytes out(state.begin(), state.begin() + HEADER);
    put32(out.data() + 72, uint32_t(n));
    put32(out.data() + 76, uint32_t(crc32(0, payload.data(), payload.size())));
    out.insert(out.end(), stream.begin(), stream.begin() + long(n));
    return out;
}

// An MBC1 cartridge with 8 KiB of RAM whose program counts in WRAM.
bytes small_cart(const char* title = "STATETEST", uint8_t fill = 0x00) {
    return cart::builder(0x8000)
        .type(0x02)
        .ram_code(2)
        .title(title)
        .cgb_flag(0x80)
        .code(0x0150, {0x21, 0x00, 0xC0, 0x34, 0x18, 0xFD})  // ld hl,C000; inc (hl); jr -3
        .at(0x4000, {fill})
        .build();
}

ctx_ptr booted(const bytes& rom, const char* save_name = "STATE_TEST", gb_config cfg = cgb_config()) {
    ctx_ptr c = boot_context(rom, cfg);
    if (c) gb_set_save_name(c.get(), save_name);
    return c;
}

void run_frames(gb_context* ctx, int n) {
    for (int i = 0; i < n; ++i) gb_run_frame(ctx);
}

// What a refused load must leave exactly as it was: every stored byte (a
// fresh state's payload), the Super Game Boy object and the bytes a load
// would clear.
struct fingerprint {
    bytes payload;
    sgb_state* sgb;
    uint8_t step_serviced_interrupt;
    ws_view_state view;
    explicit fingerprint(gb_context* ctx)
        : payload(inflate(save(ctx))), sgb(ctx->sgb), step_serviced_interrupt(ctx->step_serviced_interrupt),
          view(ws_view) {}
    bool operator==(const fingerprint& o) const {
        return payload == o.payload && sgb == o.sgb && step_serviced_interrupt == o.step_serviced_interrupt &&
               std::memcmp(&view, &o.view, sizeof view) == 0;
    }
};

TEST(SaveState, RoundTripBetweenTwoMachinesThenBothRunAlike) {
    const bytes image = testroms::read_file(KESTREL_DEMO_CART);
    ASSERT_FALSE(image.empty());
    gb_context* a = twin::boot(image, true);
    gb_context* b = twin::boot(image, true);
    ASSERT_TRUE(a && b);
    gb_set_save_name(a, "DEMO");
    gb_set_save_name(b, "DEMO");
    gb_joypad_lines lines_a{0xFF, 0xFF}, lines_b{0xFF, 0xFF};
    int frame = 0;
    for (; frame < 90; ++frame) {
        twin::apply_input(a, frame, &lines_a);
        twin::run_frame(a, 0);
    }
    for (int f = 0; f < 37; ++f) {
        twin::apply_input(b, f, &lines_b);
        twin::run_frame(b, 0);
    }
    // Mid-frame, with the picture processor between modes.
    gb_run_cycles(a, 1234);
    ws_view.x_shadow[3] = -5;
    ws_view.x_pending[39] = 300;
    ws_view.x_remap_offset = 12;
    ws_view.shadow_page = 0xC1;
    const ws_view_state saved_view = ws_view;
    const bytes state = save(a);
    ASSERT_FALSE(state.empty());

    ws_view = ws_view_state{};
    b->step_serviced_interrupt = 1;
    b->eram_dirty = 0;
    ASSERT_TRUE(state_load_buffer(b, state.data(), state.size()));
    EXPECT_EQ(std::memcmp(&ws_view, &saved_view, sizeof ws_view), 0) << "extended-view values put back";
    ws_view = ws_view_state{};
    EXPECT_EQ(b->step_serviced_interrupt, 0);
    EXPECT_EQ(b->eram_dirty, 1) << "loaded cartridge RAM goes to the battery file at the next flush";
    b->eram_dirty = a->eram_dirty;
    EXPECT_EQ(hash_state(a, nullptr), hash_state(b, nullptr));
    char message[256] = {};
    EXPECT_TRUE(diff_compare_contexts(a, b, true, message)) << message;

    // Stale caches of the machine that was running before would show here.
    lines_b = lines_a;
    if (a->joypad_override) b->joypad_override = &lines_b;
    twin::outputs()[a] = {};
    twin::outputs()[b] = {};
    gb_run_cycles(a, 0);
    gb_run_cycles(b, 0);
    for (int f = 0; f < 120; ++f, ++frame) {
        twin::apply_input(a, frame, &lines_a);
        twin::apply_input(b, frame, &lines_b);
        twin::run_frame(a, 0);
        twin::run_frame(b, 0);
        ASSERT_EQ(std::memcmp(gb_framebuffer(a), gb_framebuffer(b), 160 * 144 * 4), 0) << "frame " << f;
        ASSERT_TRUE(twin::same_machine(a, b, f % 30 == 29)) << "frame " << f;
    }
    EXPECT_GT(twin::outputs()[a].samples.size(), 0u);
    twin::outputs().erase(a);
    twin::outputs().erase(b);
    gb_destroy(a);
    gb_destroy(b);
}

TEST(SaveState, BytesLieAtTheirOffsets) {
    const bytes rom = small_cart();
    auto c = booted(rom);
    ASSERT_TRUE(c);
    gb_context* ctx = c.get();
    ASSERT_EQ(ctx->eram_size, 8192u);
    ctx->pc = 0x4321;
    ctx->sp = 0xDFF0;
    ctx->rtc.last_time = 0x0102030405060708ull;
    ctx->guest_frame = 77;
    ctx->wram[0x1234] = 0xA1;
    ctx->vram[0x2345] = 0xA2;
    ctx->oam[77] = 0xA3;
    ctx->hram[100] = 0xA4;
    ctx->io[GB_IO_IE_INDEX] = 0x15;
    ctx->ppu->scy = 0xA6;
    ctx->apu->wave_ram[3] = 0xA7;
    ctx->eram[0x100] = 0xA8;
    ws_view.x_shadow[1] = -2;
    ws_view.shadow_page = 0xBEEF;
    const bytes state = save(ctx);
    ws_view = ws_view_state{};
    ASSERT_GE(state.size(), HEADER);

    const uint8_t magic[8] = {'K', 'S', 'T', 'S', 'V', 0x0D, 0x0A, 0x00};
    EXPECT_EQ(std::memcmp(state.data(), magic, 8), 0);
    const uint8_t order[4] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(state.data() + 12, order, 4), 0);
    const struct {
        size_t at;
        uint32_t value;
    } words[] = {
        {8, 3},     {16, 224},  {20, state_build_tag()}, {24, 3},          {28, 0x8000},
        {32, 0},    {36, 1},    {40, 0},                 {44, 464},        {48, 8192},
        {52, PPU},  {56, APU},  {60, SGB},               {64, 3},          {68, 370411 + 8192},
        {72, uint32_t(state.size() - HEADER)},           {144, 0},         {148, 0},
        {152, 0},   {156, 0},
    };
    for (const auto& w : words) EXPECT_EQ(le32(state.data() + w.at), w.value) << "header offset " << w.at;
    EXPECT_EQ(std::memcmp(state.data() + 80, ctx->rom_sha256, 32), 0);
    for (size_t i = 112; i < 144; ++i) EXPECT_EQ(state[i], 0) << "no boot ROM digest";
    for (size_t i = 160; i < 224; ++i) EXPECT_EQ(state[i], 0) << "no extension name";

    const bytes payload = inflate(state);
    ASSERT_EQ(payload.size(), 370411u + 8192u);
    EXPECT_EQ(le32(state.data() + 76), uint32_t(crc32(0, payload.data(), payload.size())));
    const offsets at(8192);
    EXPECT_EQ(at.end, payload.size());
    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } marks[] = {
        {"pc low", 10, 0x21},
        {"pc high", 11, 0x43},
        {"sp low", 8, 0xF0},
        {"model", 36, 1},
        {"config reserved2", 48, 100},
        {"save name", 52, 'S'},
        {"mapper", 121, 0x02},
        {"clock time, lowest byte", 176, 0x08},
        {"clock time, highest byte", 183, 0x01},
        {"guest frame", 264, 77},
        {"x shadow 1", 298, 0xFE},
        {"x shadow 1 high", 299, 0xFF},
        {"shadow page", 460, 0xEF},
        {"shadow page high", 461, 0xBE},
        {"external RAM", at.eram + 0x100, 0xA8},
        {"WRAM", at.wram + 0x1234, 0xA1},
        {"VRAM", at.vram + 0x2345, 0xA2},
        {"OAM", at.oam + 77, 0xA3},
        {"HRAM", at.hram + 100, 0xA4},
        {"IE", at.io + 128, 0x15},
        {"PPU scy", at.ppu + offsetof(ppu_state, scy), 0xA6},
        {"APU wave RAM", at.apu + offsetof(apu_state, wave_ram) + 3, 0xA7},
        {"APU layout tag", at.apu + offsetof(apu_state, layout_tag), 95},
    };
    for (const auto& m : marks) EXPECT_EQ(payload[m.at], m.value) << m.what;
    for (size_t i : {29, 30, 31, 131, 139, 147, 150, 151, 159, 171, 185, 214, 275, 462, 463})
        EXPECT_EQ(payload[i], 0) << "core block gap at " << i;
}

// Rows that make a state the live machine must refuse. `make` turns a good
// state of `source` into the bytes to load; `source` may differ from the
// live machine.
struct refusal {
    const char* what;
    std::function<ctx_ptr()> source;  // null: a machine like the live one
    std::function<bytes(const bytes&)> make;
    const state_extension* provider = nullptr;
};

bool refuse_all(gb_context*, const uint8_t*, uint64_t) { return false; }
bool accept_all(gb_context*, const uint8_t*, uint64_t) { return true; }
uint64_t four_bytes(gb_context*) { return 4; }
bool save_four(gb_context*, uint8_t* d, uint64_t) {
    std::memcpy(d, "EXT1", 4);
    return true;
}
bool load_nothing(gb_context*, const uint8_t*, uint64_t) { return true; }

TEST(SaveState, RefusedStatesLeaveTheLiveMachineAsItWas) {
    const bytes rom = small_cart();
    const offsets at(8192);
    auto same = [](const bytes& s) { return s; };
    auto poke = [](size_t offset, uint8_t value) {
        return [offset, value](const bytes& s) { return reencode(s, [=](bytes& p) { p[offset] = value; }); };
    };
    auto poke32 = [](size_t offset, int32_t value) {
        return [offset, value](const bytes& s) {
            return reencode(s, [=](bytes& p) { put32(p.data() + offset, uint32_t(value)); });
        };
    };
    static const state_extension refusing = {"REFUSE", 1, four_bytes, save_four, refuse_all, load_nothing};
    const bytes other_rom = small_cart("STATETEST", 0x5A);
    const std::vector<refusal> rows = {
        {"223 bytes", nullptr, [](const bytes& s) { return bytes(s.begin(), s.begin() + 223); }},
        {"224 bytes with no stream", nullptr,
         [](const bytes& s) {
             bytes h(s.begin(), s.begin() + 224);
             put32(h.data() + 72, 0);
             return h;
         }},
        {"one byte short", nullptr, [](const bytes& s) { return bytes(s.begin(), s.end() - 1); }},
        {"one byte extra", nullptr,
         [](const bytes& s) {
             bytes t = s;
             t.push_back(0);
             return t;
         }},
        {"flipped stream byte", nullptr,
         [](const bytes& s) {
             bytes t = s;
             // Early in the stream, where the block's code tables lie (a
             // flip in the long runs of zeros may decode to the same bytes).
             t[224 + 10] ^= 0x40;
             return t;
         }},
        {"wrong CRC", nullptr,
         [](const bytes& s) {
             bytes t = s;
             t[76] ^= 1;
             return t;
         }},
        {"another build", nullptr,
         [](const bytes& s) {
             bytes t = s;
             t[20] ^= 1;
             return t;
         }},
        {"another ROM", [&] { return booted(other_rom); }, same},
        {"a boot ROM image the live machine lacks",
         [&] {
             auto c = booted(rom);
             const bytes boot(256, 0x00);
             gb_load_boot_rom(c.get(), boot.data(), boot.size());
             return c;
         },
         same},
        {"another model",
         [&] {
             gb_config cfg = cgb_config();
             cfg.model = 0;
             cfg.cgb_supported = 0;
             auto c = booted(rom, "STATE_TEST", cfg);
             c->hardware_mode = 1;
             gb_load_rom(c.get(), rom.data(), rom.size());
             c->mbc_type = rom[0x147];
             return c;
         },
         same},
        {"another save name", [&] { return booted(rom, "OTHER"); }, same},
        {"a core block of another model", nullptr, poke32(36, 0x4F02)},
        {"vram_bank 2", nullptr, poke(120, 2)},
        {"wram_bank 8", nullptr, poke(119, 8)},
        {"dma.progress 161", nullptr, poke(135, 161)},
        {"boot ROM mapped without an image", nullptr, poke(23, 1)},
        {"boot_rom_mapped 2", nullptr, poke(23, 2)},
        {"another mapper", nullptr, poke(121, 0x1B)},
        {"PPU mode 4", nullptr, poke32(at.ppu + offsetof(ppu_state, mode), 4)},
        {"PPU LY 154", nullptr, poke(at.ppu + offsetof(ppu_state, ly), 154)},
        {"line_width 300", nullptr, poke32(at.ppu + offsetof(ppu_state, line_width), 300)},
        {"margin 49", nullptr,
         [&](const bytes& s) {
             return reencode(s, [&](bytes& p) {
                 put32(p.data() + at.ppu + offsetof(ppu_state, margin_left), 49);
                 put32(p.data() + at.ppu + offsetof(ppu_state, line_width), 209);
             });
         }},
        {"render_x 161", nullptr, poke32(at.ppu + offsetof(ppu_state, render_x), 161)},
        {"11 sprites on the line", nullptr, poke32(at.ppu + offsetof(ppu_state, scanline_sprite_list_count), 11)},
        {"sprite count 11", nullptr, poke(at.ppu + offsetof(ppu_state, scanline_sprite_count), 11)},
        {"oam_index 40", nullptr,
         [&](const bytes& s) {
             return reencode(s, [&](bytes& p) {
                 put32(p.data() + at.ppu + offsetof(ppu_state, scanline_sprite_list_count), 2);
                 put32(p.data() + at.ppu + offsetof(ppu_state, scanline_sprites) + sizeof(ppu_sprite_entry) +
                           offsetof(ppu_sprite_entry, oam_index),
                       40);
             });
         }},
        {"bad APU layout tag", nullptr, poke32(at.apu + offsetof(apu_state, layout_tag), 94)},
        {"wave position 32", nullptr, poke32(at.apu + offsetof(apu_state, ch3_pos), 32)},
        {"sequencer step 8", nullptr, poke32(at.apu + offsetof(apu_state, frame_seq_step), 8)},
        {"volume 16", nullptr, poke32(at.apu + offsetof(apu_state, ch2_vol), 16)},
        {"negative noise timer", nullptr, poke32(at.apu + offsetof(apu_state, ch4_timer), -1)},
        {"player_count 3", nullptr, poke(at.sgb + offsetof(sgb_state, player_count), 3)},
        {"Super Game Boy bit count 129", nullptr, poke(at.sgb + offsetof(sgb_state, bit_count), 129)},
        {"Super Game Boy frame pointer", nullptr, poke(at.sgb + offsetof(sgb_state, saved_frame), 1)},
        {"infrared LED 2", nullptr, poke(at.ir, 2)},
        {"a refusing extension", nullptr, same, &refusing},
    };
    for (const refusal& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(state_register_extension(row.provider));
        auto live = booted(rom);
        ASSERT_TRUE(live);
        run_frames(live.get(), 3);
        live->step_serviced_interrupt = 1;
        auto source = row.source ? row.source() : booted(rom);
        ASSERT_TRUE(source);
        run_frames(source.get(), 5);
        const bytes good = save(source.get());
        ASSERT_FALSE(good.empty());
        const bytes bad = row.make(good);
        const fingerprint before(live.get());
        EXPECT_FALSE(state_load_buffer(live.get(), bad.data(), bad.size()));
        EXPECT_TRUE(fingerprint(live.get()) == before);
    }
    state_register_extension(nullptr);
    // The same machine takes the untouched state.
    auto live = booted(rom), source = booted(rom);
    run_frames(source.get(), 5);
    const bytes good = save(source.get());
    EXPECT_TRUE(state_load_buffer(live.get(), good.data(), good.size()));
    EXPECT_FALSE(state_load_buffer(live.get(), nullptr, 300));
}

TEST(SaveState, BootRomImagesMustMatch) {
    const bytes rom = small_cart();
    const bytes image_a(256, 0x11), image_b(256, 0x22);
    auto with_image = [&](const bytes* image) {
        auto c = booted(rom);
        if (image) gb_load_boot_rom(c.get(), image->data(), image->size());
        return c;
    };
    auto source = with_image(&image_a);
    source->boot_rom_mapped = 1;
    const bytes state = save(source.get());
    const struct {
        const char* what;
        const bytes* image;
        bool loads;
    } rows[] = {{"same image", &image_a, true}, {"other image", &image_b, false}, {"no image", nullptr, false}};
    for (const auto& r : rows) {
        auto live = with_image(r.image);
        EXPECT_EQ(state_load_buffer(live.get(), state.data(), state.size()), r.loads) << r.what;
        if (r.loads) {
            EXPECT_EQ(live->boot_rom_mapped, 1) << r.what;
        }
    }
    auto none = with_image(nullptr), none_too = with_image(nullptr);
    const bytes plain = save(none.get());
    EXPECT_TRUE(state_load_buffer(none_too.get(), plain.data(), plain.size()));
}

TEST(SaveState, SuperGameBoyObjectIsReplacedKeepingItsOptions) {
    const bytes rom = small_cart();
    auto source = booted(rom), live = booted(rom);
    source->sgb->player_count = 2;
    source->sgb->mask_mode = 3;
    const bytes state = save(source.get());
    sgb_set_colors_enabled(live->sgb, false);
    sgb_set_border_enabled(live->sgb, true);
    ASSERT_TRUE(state_load_buffer(live.get(), state.data(), state.size()));
    EXPECT_EQ(live->sgb->player_count, 2);
    EXPECT_EQ(live->sgb->mask_mode, 3);
    EXPECT_FALSE(sgb_colors_enabled(live->sgb));
    EXPECT_TRUE(sgb_border_enabled(live->sgb));

    // Without an object the block is absent and nothing is created.
    auto bare = booted(rom), bare_live = booted(rom);
    for (gb_context* c : {bare.get(), bare_live.get()}) {
        sgb_free(c->sgb);
        c->sgb = nullptr;
    }
    const bytes small = save(bare.get());
    EXPECT_EQ(le32(small.data() + 60), 0u);
    EXPECT_TRUE(state_load_buffer(bare_live.get(), small.data(), small.size()));
    EXPECT_EQ(bare_live->sgb, nullptr);
    EXPECT_FALSE(state_load_buffer(live.get(), small.data(), small.size())) << "another device set";
}

// With the extended view armed, the loaded values are put back first and the
// view's own margins, X remap and X tables applied over them.
TEST(SaveState, ArmedExtendedViewIsReappliedOverTheStoredValues) {
    const bytes rom = small_cart();
    auto source = booted(rom), live = booted(rom);
    ws_reset();
    setenv("KESTRELC_WS_WIP", "1", 1);
    setenv("KESTRELC_VIEW_WIDTH", "201", 1);
    ws_arm(source.get());
    unsetenv("KESTRELC_WS_WIP");
    unsetenv("KESTRELC_VIEW_WIDTH");
    ASSERT_EQ(ws_view.armed, 1);
    ppu_set_margins(live->ppu, 20, 21);
    run_frames(source.get(), 2);
    ws_view.x_shadow[5] = 9;
    ws_view.x_pending[6] = 10;
    ws_view.x_remap_on = 1;
    ws_view.x_remap_offset = 7;
    const bytes state = save(source.get());
    ws_view.x_remap_offset = 0;
    ASSERT_TRUE(state_load_buffer(live.get(), state.data(), state.size()));
    EXPECT_EQ(live->ppu->margin_left, 20);
    EXPECT_EQ(live->ppu->margin_right, 21);
    EXPECT_EQ(live->ppu->line_width, 201);
    EXPECT_EQ(ws_view.x_remap_on, 0);
    EXPECT_EQ(ws_view.x_shadow[5], 0);
    EXPECT_EQ(ws_view.x_pending[6], 0);
    EXPECT_EQ(ws_view.x_remap_offset, 7) << "the stored remap offset is kept";
    EXPECT_EQ(live->ppu->rgb_framebuffer[0], 0xFF000000u) << "new margins start from cleared frames";
    ws_reset();
}

// ---- extensions ------------------------------------------------------------------

struct extension_log {
    bytes loaded;
    int post_loads = 0;
    bytes extra_loaded;
    bool extra_save_result = true;
} g_log;

bool save_ext(gb_context*, uint8_t* d, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) d[i] = uint8_t(0xE0 + i);
    return true;
}
bool load_ext(gb_context*, const uint8_t* s, uint64_t n) {
    g_log.loaded.assign(s, s + n);
    return true;
}
bool fail_save(gb_context*, uint8_t*, uint64_t) { return false; }
uint64_t no_bytes(gb_context*) { return 0; }
void count_post_load(gb_context*) { ++g_log.post_loads; }
bool extra_save(gb_context*, uint8_t* d) {
    d[0] = 0x77;  // the second byte is left unwritten
    return g_log.extra_save_result;
}
bool extra_load(gb_context*, const uint8_t* s) {
    g_log.extra_loaded.assign(s, s + 2);
    return false;  // does not fail the load
}

TEST(SaveStateExtension, RegistrationRules) {
    const std::string longest(63, 'x'), too_long(64, 'x');
    const struct {
        const char* what;
        state_extension provider;
        bool accepted;
    } rows[] = {
        {"complete", {"GAME", 2, four_bytes, save_four, accept_all, load_nothing}, true},
        {"63 characters", {longest.c_str(), 1, four_bytes, save_four, accept_all, load_nothing}, true},
        {"no name", {nullptr, 1, four_bytes, save_four, accept_all, load_nothing}, false},
        {"empty name", {"", 1, four_bytes, save_four, accept_all, load_nothing}, false},
        {"64 characters", {too_long.c_str(), 1, four_bytes, save_four, accept_all, load_nothing}, false},
        {"no size", {"GAME", 1, nullptr, save_four, accept_all, load_nothing}, false},
        {"no save", {"GAME", 1, four_bytes, nullptr, accept_all, load_nothing}, false},
        {"no validate", {"GAME", 1, four_bytes, save_four, nullptr, load_nothing}, false},
        {"no load", {"GAME", 1, four_bytes, save_four, accept_all, nullptr}, false},
    };
    static const state_extension earlier = {"EARLIER", 9, four_bytes, save_four, accept_all, load_nothing};
    auto c = booted(small_cart());
    for (const auto& r : rows) {
        ASSERT_TRUE(state_register_extension(&earlier));
        EXPECT_EQ(state_register_extension(&r.provider), r.accepted) << r.what;
        state_header h;
        ASSERT_TRUE(state_header_fill(c.get(), &h));
        EXPECT_STREQ(h.ext_name, r.accepted ? r.provider.name : "EARLIER") << r.what;
        EXPECT_EQ(h.ext_version, r.accepted ? r.provider.version : 9u) << r.what;
        EXPECT_TRUE(state_has_extension());
    }
    EXPECT_TRUE(state_register_extension(nullptr));
    EXPECT_FALSE(state_has_extension());
    state_header h;
    ASSERT_TRUE(state_header_fill(c.get(), &h));
    EXPECT_EQ(h.ext_name[0], 0);
    EXPECT_EQ(h.ext_size, 0u);
}

TEST(SaveStateExtension, BlocksTravelAndLoadInOrder) {
    const bytes rom = small_cart();
    auto source = booted(rom), live = booted(rom);
    ASSERT_TRUE(gb_ext_alloc(source.get(), 1, 16, 64));
    ASSERT_TRUE(gb_ext_alloc(live.get(), 1, 16, 64));
    source->ext.buffer[63] = 0x99;
    static const state_extension provider = {"GAME", 2, four_bytes, save_ext, accept_all, load_ext};
    ASSERT_TRUE(state_register_extension(&provider));
    state_extra_block = {2, extra_save, extra_load};
    state_post_load_hook = count_post_load;
    g_log = {};
    const bytes state = save(source.get());
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(le32(state.data() + 144), 2u);
    EXPECT_EQ(le32(state.data() + 148), 4u);
    EXPECT_EQ(le32(state.data() + 152), 64u);
    EXPECT_EQ(le32(state.data() + 156), 2u);
    EXPECT_EQ(le32(state.data() + 68), 370411u + 8192u + 4u + 64u + 2u);
    const bytes payload = inflate(state);
    const size_t ext = offsets(8192).end;
    EXPECT_EQ(payload[ext], 0xE0);
    EXPECT_EQ(payload[ext + 4 + 63], 0x99);
    EXPECT_EQ(payload[ext + 4 + 64], 0x77);
    EXPECT_EQ(payload[ext + 4 + 64 + 1], 0x00) << "a byte the extra block did not write is zero";
    ASSERT_TRUE(state_load_buffer(live.get(), state.data(), state.size()));
    EXPECT_EQ(g_log.loaded, (bytes{0xE0, 0xE1, 0xE2, 0xE3}));
    EXPECT_EQ(live->ext.buffer[63], 0x99);
    EXPECT_EQ(g_log.extra_loaded, (bytes{0x77, 0x00}));
    EXPECT_EQ(g_log.post_loads, 1);

    // The extra block's save result does not count; a failing provider or a
    // provider without a size fails the state.
    g_log.extra_save_result = false;
    EXPECT_FALSE(save(source.get()).empty());
    static const state_extension failing = {"GAME", 2, four_bytes, fail_save, accept_all, load_ext};
    ASSERT_TRUE(state_register_extension(&failing));
    EXPECT_TRUE(save(source.get()).empty());
    static const state_extension empty = {"GAME", 2, no_bytes, save_ext, accept_all, load_ext};
    ASSERT_TRUE(state_register_extension(&empty));
    EXPECT_TRUE(save(source.get()).empty());
    EXPECT_EQ(state_size_bound(source.get()), 0u);
    state_register_extension(nullptr);
    state_extra_block = {2, extra_save, nullptr};
    EXPECT_TRUE(save(source.get()).empty()) << "an extra block needs both functions";
    EXPECT_TRUE(state_has_extension());
    state_extra_block = {0, nullptr, nullptr};
    state_post_load_hook = nullptr;
    EXPECT_FALSE(state_has_extension());
}

// ---- snapshots ---------------------------------------------------------------------

struct snapshot_buffer {
    std::vector<uint64_t> words;
    explicit snapshot_buffer(uint64_t bound) : words((bound + 7) / 8) {}
    state_snapshot* get() { return reinterpret_cast<state_snapshot*>(words.data()); }
};

TEST(SaveStateSnapshot, LengthsAndBound) {
    const bytes rom = small_cart();
    auto source = booted(rom), live = booted(rom);
    run_frames(source.get(), 4);
    const uint64_t bound = state_size_bound(source.get());
    EXPECT_EQ(bound, compressBound(370411 + 8192) + 224 + 8);
    snapshot_buffer snap(bound);
    ASSERT_TRUE(state_save_snapshot(source.get(), snap.get()));
    EXPECT_GT(snap.get()->length, 224u);
    EXPECT_EQ(bytes(snap.get()->bytes(), snap.get()->bytes() + snap.get()->length), save(source.get()));
    const uint64_t length = snap.get()->length;
    for (uint64_t refused : {uint64_t(0), bound - 7}) {
        snap.get()->length = refused;
        EXPECT_FALSE(state_load_snapshot(live.get(), snap.get())) << refused;
    }
    snap.get()->length = length;
    ASSERT_TRUE(state_load_snapshot(live.get(), snap.get()));
    EXPECT_EQ(hash_state(source.get(), nullptr), hash_state(live.get(), nullptr));

    ctx_ptr no_rom(gb_create(nullptr));
    EXPECT_EQ(state_size_bound(no_rom.get()), 0u);
    EXPECT_FALSE(state_save_snapshot(no_rom.get(), snap.get()));
    EXPECT_EQ(snap.get()->length, 0u);
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    size_t size = 5;
    EXPECT_FALSE(state_save_buffer(no_rom.get(), &data, &size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
}

// ---- device checks -----------------------------------------------------------------

// The checks never refuse what the machine itself leaves: every record seen
// while a few programs run, stopped every few hundred cycles.
TEST(SaveStateChecks, MachinesOwnRecordsAlwaysPass) {
    const bytes demo = testroms::read_file(KESTREL_DEMO_CART);
    ASSERT_FALSE(demo.empty());
    const struct {
        const char* what;
        bytes image;
        bool cgb;
    } programs[] = {
        {"demo cartridge", demo, true},
        {"four channels and interrupts",
         twin::halting_cart({TWIN_SOUND_ON, {0x45, 0x40}, {0x41, 0x40}, {0xFF, 0x03}}, false, false, false, true),
         false},
        {"double speed with sweep and noise",
         twin::halting_cart({TWIN_SOUND_ON, {0x10, 0x17}, {0x22, 0xF7}, {0x07, 0x04}, {0xFF, 0x0F}}, true, true), true},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.what);
        gb_context* ctx = twin::boot(p.image, p.cgb);
        ASSERT_NE(ctx, nullptr);
        gb_joypad_lines lines{0xFF, 0xFF};
        for (int frame = 0; frame < 100; ++frame) {
            twin::apply_input(ctx, frame, &lines);
            gb_begin_frame(ctx);
            for (int i = 0; i < 400 && !ctx->frame_done; ++i) {
                gb_run_cycles(ctx, 317);
                ASSERT_TRUE(ppu_state_block_valid(ctx->ppu, sizeof(ppu_state))) << "frame " << frame;
                ASSERT_TRUE(apu_state_block_valid(ctx->apu, sizeof(apu_state))) << "frame " << frame;
            }
        }
        twin::outputs().erase(ctx);
        gb_destroy(ctx);
    }
}

}  // namespace
