// Public test ROMs translated at build time run frame for frame beside the
// empty translation (every instruction interpreted): serial output, frames
// and cycle counts must agree. Each run also reports the share of ROM
// instructions that ran as generated code. With KESTREL_SEED_DIR set, the
// ROM code the interpreter ran in the translated run is written there as
// <name>.log, in the interpreter's fallback-log format, as seeds for the
// next translation. KESTREL_ROM_FRAMES replaces every row's frame count,
// KESTREL_ROM_INPUT gives both runs scripted input ("F60:S:5,..." tokens,
// anchored to the frames run) and KESTREL_ROM_COMPARE every row's compare
// mode, as bench/coverage.sh does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/gb.h"
#include "roms/rom_table.h"
#include "state/automation.h"
#include "support/testroms.h"

namespace {

struct run_record {
    std::string serial;
    uint64_t rom_fetches = 0;  // ROM instructions the interpreter fetched
    bool collect_sites = false;
    std::set<std::pair<unsigned, unsigned>> sites;
};

std::map<const gb_context*, run_record*>& records() {
    static std::map<const gb_context*, run_record*> map;
    return map;
}

void on_serial(gb_context* ctx, uint8_t sent) {
    auto it = records().find(ctx);
    if (it != records().end()) it->second->serial += static_cast<char>(sent);
}

// The interpreter fetches an opcode with a read at `pc` itself; generated
// code never fetches.
void on_read(gb_context* ctx, uint16_t addr) {
    if (addr != ctx->pc || addr >= 0x8000) return;
    auto it = records().find(ctx);
    if (it == records().end()) return;
    it->second->rom_fetches += 1;
    if (it->second->collect_sites) it->second->sites.insert({addr >= 0x4000 ? ctx->rom_bank & 0xFF : 0u, addr});
}

struct machine {
    gb_context* ctx = nullptr;
    run_record record;
    ~machine() {
        records().erase(ctx);
        gb_destroy(ctx);
    }
};

// Loads the image the way the game glue does, on colour hardware when the
// header asks for it.
bool load(machine& m, const std::vector<uint8_t>& image) {
    gb_config cgb{};
    cgb.model = 1;
    cgb.cgb_supported = 1;
    cgb.reserved1 = 1;
    cgb.serial_enabled = 1;
    cgb.reserved2 = 100;
    const bool colour = image.size() > 0x143 && (image[0x143] & 0x80);
    m.ctx = gb_create(colour ? &cgb : nullptr);
    if (!m.ctx || !gb_load_rom(m.ctx, image.data(), image.size())) return false;
    m.ctx->mbc_type = image[0x147];
    gb_reset(m.ctx, true);
    platform_callbacks cb{};
    cb.serial_byte = on_serial;
    gb_set_platform_callbacks(m.ctx, &cb);
    records()[m.ctx] = &m.record;
    return true;
}

// The scripted input of `frame`, published to the machine as the front end
// does it.
void apply_input(machine& m, int frame) {
    if (!auto_event_count()) return;
    uint8_t directions, buttons;
    auto_scripted_masks(m.ctx->cycles, static_cast<uint64_t>(frame), &directions, &buttons);
    gb_joypad_published.directions = directions;
    gb_joypad_published.buttons = buttons;
    gb_joypad_update(m.ctx);
}

void run_frame(machine& m, const gb_page_table* table) {
    gb_set_page_table(table);
    gb_begin_frame(m.ctx);
    gb_run_cycles(m.ctx, 0);
    gb_set_page_table(nullptr);
}

std::string manifest_value(const char* path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("# " + key + "\t", 0) == 0) return line.substr(key.size() + 3);
    return "?";
}

void write_seeds(const rom_row& row, const run_record& r) {
    const char* dir = std::getenv("KESTREL_SEED_DIR");
    if (!dir || !*dir) return;
    std::ofstream out(std::string(dir) + "/" + row.name + ".log");
    out << "# Interpreter fallback log\n# bank addr count\n";
    char line[32];
    for (const auto& [bank, addr] : r.sites) {
        std::snprintf(line, sizeof line, "%u 0x%04X 1\n", bank, addr);
        out << line;
    }
}

class TranslatedRom : public ::testing::TestWithParam<rom_row> {};

// The first difference between the two runs after a frame, or empty.
std::string frame_difference(const machine& translated, const machine& empty) {
    if (translated.ctx->cycles != empty.ctx->cycles)
        return "cycles " + std::to_string(translated.ctx->cycles) + " vs " + std::to_string(empty.ctx->cycles);
    if (translated.record.serial != empty.record.serial)
        return "serial \"" + translated.record.serial + "\" vs \"" + empty.record.serial + "\"";
    const uint32_t* a = gb_framebuffer(translated.ctx);
    const uint32_t* b = gb_framebuffer(empty.ctx);
    if (!a || !b) return "no frame buffer";
    for (size_t i = 0; i < 160 * 144; ++i)
        if (a[i] != b[i]) return "pixel (" + std::to_string(i % 160) + ", " + std::to_string(i / 160) + ")";
    return {};
}

TEST_P(TranslatedRom, MatchesTheEmptyTranslationFrameForFrame) {
    const rom_row& row = GetParam();
    KESTREL_REQUIRE_TESTROM(path, row.path);
    const std::vector<uint8_t> image = testroms::read_file(path);
    const bool saved_log = interp_log_enabled;
    interp_log_enabled = false;
    read_watch_hook = on_read;
    machine translated, empty;
    ASSERT_TRUE(load(translated, image));
    ASSERT_TRUE(load(empty, image));
    translated.record.collect_sites = std::getenv("KESTREL_SEED_DIR") != nullptr;

    gb_page_table table = *row.table;
    const char* compare_env = std::getenv("KESTREL_ROM_COMPARE");
    const std::string compare = compare_env && *compare_env ? compare_env : row.compare;
    if (compare == "rom") table.pages[0xFF] = nullptr;
    const char* frames_env = std::getenv("KESTREL_ROM_FRAMES");
    const int frames = frames_env && std::atoi(frames_env) > 0 ? std::atoi(frames_env) : row.frames;
    auto_reset_for_tests();
    if (const char* input = std::getenv("KESTREL_ROM_INPUT")) auto_parse_input_tokens(input);
    std::string diff;
    int frame = 0;
    for (; frame < frames && diff.empty(); ++frame) {
        apply_input(translated, frame);
        run_frame(translated, &table);
        apply_input(empty, frame);
        run_frame(empty, nullptr);
        diff = frame_difference(translated, empty);
    }
    auto_reset_for_tests();
    gb_joypad_published = gb_joypad_lines{0xFF, 0xFF};
    if (compare == "none") {
        if (diff.empty()) std::printf("XPASS %s: no difference although one is expected\n", row.name);
    } else {
        ASSERT_EQ(diff, "") << "frame " << frame - 1;
        EXPECT_EQ(translated.ctx->pc, empty.ctx->pc);
        EXPECT_EQ(translated.ctx->a, empty.ctx->a);
        EXPECT_EQ(translated.ctx->sp, empty.ctx->sp);
    }

    const double all = static_cast<double>(empty.record.rom_fetches);
    const double share = all > 0 ? 1.0 - static_cast<double>(translated.record.rom_fetches) / all : 1.0;
    std::printf("[translated] %s entries=%s functions=%s untranslated=%s seeded=%d rom_instructions=%.0f "
                "generated_share=%.2f%% fallbacks=%llu\n",
                row.name, manifest_value(row.manifest, "entries").c_str(),
                manifest_value(row.manifest, "functions").c_str(), manifest_value(row.manifest, "untranslated").c_str(),
                row.seeded ? 1 : 0, all, 100.0 * share,
                static_cast<unsigned long long>(translated.ctx->total_fallbacks));
    write_seeds(row, translated.record);
    read_watch_hook = nullptr;
    interp_log_enabled = saved_log;
}

std::string row_name(const ::testing::TestParamInfo<rom_row>& info) { return info.param.name; }

}  // namespace

void PrintTo(const rom_row& row, std::ostream* os) { *os << row.name; }

namespace {

INSTANTIATE_TEST_SUITE_P(Roms, TranslatedRom, ::testing::ValuesIn(rom_rows()), row_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TranslatedRom);

// Without the test ROMs at configure time nothing is translated; under CI
// that is a failure, not a silent pass.
TEST(TranslatedRoms, TranslatedAtBuildTime) {
    if (!rom_rows().empty()) return;
    if (testroms::under_ci()) FAIL() << "configure with KESTREL_TESTROMS so that the test ROMs are translated";
    GTEST_SKIP() << "no test ROMs were translated: configure with KESTREL_TESTROMS";
}

}  // namespace
