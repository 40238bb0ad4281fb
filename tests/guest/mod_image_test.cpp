// Generated code on another image than the one it was translated from (a
// patched copy): the regions whose bytes the copy changed run in the
// interpreter, whether the dispatch loop or a direct call reaches them, and
// every run ends in the state the interpreter alone reaches on that copy. A
// region table that does not describe the running translation turns
// generated code off.
#include <algorithm>
#include <functional>

#include "guest/code_fingerprints.h"
#include "machine_fixture.h"

namespace {

using guest_test::machine;
using guest_test::state_difference;

const std::vector<uint8_t>& synth_image() {
    static const std::vector<uint8_t> rom = synth::build_image();
    return rom;
}

size_t banked(unsigned bank, uint16_t addr) { return bank * 0x4000u + (addr - 0x4000u); }

machine boot(const std::vector<uint8_t>& rom) {
    gb_config config{};
    config.model = 1;
    config.cgb_supported = 1;
    config.reserved1 = 1;
    config.serial_enabled = 1;
    config.reserved2 = 100;
    machine m(gb_create(&config));
    gb_load_rom(m.get(), rom.data(), rom.size());
    m->mbc_type = rom.size() > 0x147 ? rom[0x147] : 0;
    gb_reset(m.get(), true);
    return m;
}

// Compares `rom` with the synthetic translation's table, keeping what the
// check prints.
int check(gb_context* ctx, const gb_code_fingerprints* table = &kt_synth::code_fingerprints,
          std::string* log = nullptr) {
    testing::internal::CaptureStderr();
    const int n = gb_code_check_image(ctx, table);
    const std::string text = testing::internal::GetCapturedStderr();
    if (log) *log = text;
    return n;
}

// Runs the machine from (bank, pc) through the real run loop, with a return
// address on the stack that leads to the idle loop.
void run_from(gb_context* ctx, const gb_page_table* table, uint8_t bank, uint16_t pc, uint32_t cycles = 2000) {
    gb_set_page_table(table);
    if (bank) gb_write8(ctx, 0x2000, bank);
    ctx->sp = 0xDFF0;
    gb_push16(ctx, synth::kIdleLoop);
    ctx->pc = pc;
    gb_run_cycles(ctx, cycles);
}

// The index of the region whose bytes include the file offset, or -1.
int region_at(const gb_code_fingerprints& t, size_t offset) {
    for (uint32_t i = 0; i < t.region_count; ++i)
        for (uint32_t k = 0; k < t.regions[i].span_count; ++k) {
            const gb_code_span& s = t.spans[t.regions[i].first_span + k];
            if (offset >= s.offset && offset < s.offset + s.length) return int(i);
        }
    return -1;
}

class ModImage : public guest_test::quiet_interpreter {
protected:
    void TearDown() override {
        gb_set_page_table(nullptr);
        quiet_interpreter::TearDown();
    }
};

TEST_F(ModImage, TheTranslatedImageRunsFullyTranslated) {
    machine m = boot(synth_image());
    gb_set_page_table(&kt_synth::page_table);
    std::string log;
    EXPECT_EQ(check(m.get(), &kt_synth::code_fingerprints, &log), 0);
    EXPECT_EQ(log, "");
    EXPECT_EQ(m->region_mask, nullptr);
    run_from(m.get(), &kt_synth::page_table, 0, synth::kCallFixed);
    EXPECT_EQ(m->total_fallbacks, 0u);
    EXPECT_EQ(m->pc, synth::kIdleLoop);
}

// One row per kind of patch: where it lies, where the run starts, and what
// the check must find. Each patched run is compared with the interpreter
// alone on the same copy, and must differ from the unpatched translation's
// run (so the row shows a patch that the old code would have ignored).
TEST_F(ModImage, PatchedCodeRunsAsPatched) {
    struct row {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> patch;
        uint8_t bank;
        uint16_t start;
        size_t changed_offset;  // a byte of a region that must be marked
        uint16_t first_fallback;
        int unchanged_offset;   // a byte of a region that must stay translated, or -1
    };
    const row rows[] = {
        {"an instruction in bank 0",
         [](std::vector<uint8_t>& r) { r[synth::kStraightLine + 3] = 0x3D; },  // INC A -> DEC A
         0, synth::kStraightLine, synth::kStraightLine + 3u, synth::kStraightLine, synth::kCallFixed},
        {"an instruction in a switchable bank",
         [](std::vector<uint8_t>& r) { r[banked(1, synth::kBank1Code)] = 0x04; },  // INC A -> INC B
         1, synth::kBank1Code, banked(1, synth::kBank1Code), synth::kBank1Code, synth::kStraightLine},
        {"the operand of a call the translation made a direct call",
         [](std::vector<uint8_t>& r) { r[synth::kCallFixed + 2] = synth::kStraightLine >> 8; },  // CALL 0x2000
         0, synth::kCallFixed, synth::kCallFixed + 2u, synth::kCallFixed, synth::kStraightLine},
        {"a callee reached by a direct call from unchanged code",
         [](std::vector<uint8_t>& r) { r[synth::kCallee] = 0x04; },  // INC A -> INC B
         0, synth::kCallFixed, synth::kCallee, synth::kCallee, synth::kCallFixed},
    };
    const auto& table = kt_synth::code_fingerprints;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> rom = synth_image();
        r.patch(rom);

        machine translated = boot(rom);
        gb_set_page_table(&kt_synth::page_table);
        std::string log;
        const int changed = check(translated.get(), &table, &log);
        EXPECT_GE(changed, 1);
        EXPECT_EQ(log, "[KSRT] mod image: " + std::to_string(changed) + " of " + std::to_string(table.region_count) +
                           " translated regions changed; they run in the interpreter\n");
        ASSERT_NE(translated->region_mask, nullptr);
        const int marked = region_at(table, r.changed_offset);
        ASSERT_GE(marked, 0);
        EXPECT_TRUE(translated->region_mask->changed[marked]);
        if (r.unchanged_offset >= 0) {
            const int kept = region_at(table, size_t(r.unchanged_offset));
            ASSERT_GE(kept, 0);
            EXPECT_FALSE(translated->region_mask->changed[kept]);
        }
        run_from(translated.get(), &kt_synth::page_table, r.bank, r.start);
        EXPECT_GE(translated->total_fallbacks, 1u);
        EXPECT_EQ(translated->frame_first_addr, r.first_fallback) << "the first site that ran in the interpreter";

        machine interpreted = boot(rom);
        run_from(interpreted.get(), nullptr, r.bank, r.start);
        EXPECT_EQ(state_difference(translated.get(), interpreted.get()), "");

        machine original = boot(synth_image());
        run_from(original.get(), &kt_synth::page_table, r.bank, r.start);
        EXPECT_NE(state_difference(original.get(), interpreted.get()), "") << "the patch shows in the run";
    }
}

TEST_F(ModImage, UnchangedCodeBytesDisableNothing) {
    struct row {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const row rows[] = {
        {"a data byte (the title)", [](std::vector<uint8_t>& r) { r[0x134] ^= 0xFF; }},
        {"a byte between fixtures", [](std::vector<uint8_t>& r) { r[synth::kCallee + 2] = 0x76; }},
        {"a longer image", [](std::vector<uint8_t>& r) { r.resize(r.size() + 0x4000, 0xFF); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> rom = synth_image();
        r.change(rom);
        machine m = boot(rom);
        gb_set_page_table(&kt_synth::page_table);
        std::string log;
        EXPECT_EQ(check(m.get(), &kt_synth::code_fingerprints, &log), 0);
        EXPECT_NE(log.find("mod image: 0 of"), std::string::npos) << log;
        EXPECT_EQ(m->region_mask, nullptr);
        run_from(m.get(), &kt_synth::page_table, 0, synth::kCallFixed);
        EXPECT_EQ(m->total_fallbacks, 0u);
    }
}

TEST_F(ModImage, WhatTheTranslatorAssumedOfTheImageAsAWhole) {
    const auto& table = kt_synth::code_fingerprints;
    {
        SCOPED_TRACE("a shorter image: the regions past its end, and only those");
        std::vector<uint8_t> rom = synth_image();
        rom.resize(0x8000);
        machine m = boot(rom);
        gb_set_page_table(&kt_synth::page_table);
        const int changed = check(m.get());
        ASSERT_NE(m->region_mask, nullptr);
        int past_end = 0;
        for (uint32_t i = 0; i < table.region_count; ++i) {
            const gb_code_region& r = table.regions[i];
            const gb_code_span& last = table.spans[r.first_span + r.span_count - 1];
            const bool beyond = last.offset + last.length > rom.size();
            past_end += beyond;
            EXPECT_EQ(m->region_mask->changed[i] != 0, beyond) << "region " << i;
        }
        EXPECT_GT(past_end, 0);
        EXPECT_EQ(changed, past_end);
        // Bank 1's switch to bank 2, which this image does not have: the
        // code after the switch is bank 2's no more.
        run_from(m.get(), &kt_synth::page_table, 1, synth::kBankSwitch, 100);
        EXPECT_EQ(m->frame_first_addr, synth::kAfterSwitch);
        machine interpreted = boot(rom);
        run_from(interpreted.get(), nullptr, 1, synth::kBankSwitch, 100);
        EXPECT_EQ(state_difference(m.get(), interpreted.get()), "");
    }
    {
        SCOPED_TRACE("another mapper: the cartridge type decided the form of every region");
        std::vector<uint8_t> rom = synth_image();
        rom[0x147] = 0x19;  // MBC5
        machine m = boot(rom);
        gb_set_page_table(&kt_synth::page_table);
        EXPECT_EQ(check(m.get()), int(table.region_count));
    }
}

TEST_F(ModImage, ATableThatDoesNotMatchTheBuildTurnsGeneratedCodeOff) {
    struct row {
        const char* name;
        std::function<void(gb_code_fingerprints&)> spoil;
        const char* why;
    };
    const row rows[] = {
        {"another layout revision", [](gb_code_fingerprints& t) { t.revision += 1; }, "another layout revision"},
        {"a region count too small", [](gb_code_fingerprints& t) { t.region_count -= 1; },
         "a region count its list does not bear out"},
        {"a region count too large", [](gb_code_fingerprints& t) { t.region_count += 1; },
         "a region count its list does not bear out"},
        {"another translation's table", [](gb_code_fingerprints& t) { t.page_table = nullptr; },
         "the table of another translation"},
        {"spans outside the translated image", [](gb_code_fingerprints& t) { t.image_size = 0x4000; },
         "spans outside the translated image"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        gb_code_fingerprints table = kt_synth::code_fingerprints;
        r.spoil(table);
        const char* why = nullptr;
        gb_set_page_table(&kt_synth::page_table);
        EXPECT_FALSE(gb_code_table_valid(&table, &why));
        EXPECT_STREQ(why, r.why);
        // Even the translated image: code of a table that cannot be read
        // does not run.
        machine m = boot(synth_image());
        std::string log;
        EXPECT_EQ(check(m.get(), &table, &log), -1);
        EXPECT_EQ(log, std::string("[KSRT] translated region table does not match this build (") + r.why +
                           "); all code runs in the interpreter\n");
        EXPECT_EQ(gb_page_table_active, nullptr);
        EXPECT_EQ(check(m.get(), &table, &log), 0) << "with nothing translated running there is nothing to check";
        EXPECT_EQ(log, "");
    }
    gb_set_page_table(&kt_synth::page_table);
    EXPECT_TRUE(gb_code_table_valid(&kt_synth::code_fingerprints, nullptr));
}

TEST_F(ModImage, MarksBelongToTheImageAndTheTranslationTheyWereMadeFor) {
    std::vector<uint8_t> rom = synth_image();
    rom[synth::kCallee] = 0x04;
    machine m = boot(rom);
    gb_set_page_table(&kt_synth::page_table);
    ASSERT_GE(check(m.get()), 1);
    ASSERT_NE(m->region_mask, nullptr);
    const uint32_t callee = uint32_t(region_at(kt_synth::code_fingerprints, synth::kCallee));
    EXPECT_TRUE(kt_region_changed(m.get(), &kt_synth::code_fingerprints, callee));
    // Another translation's code does not read this one's marks.
    gb_code_fingerprints other = kt_synth::code_fingerprints;
    EXPECT_FALSE(kt_region_changed(m.get(), &other, callee));
    // Loading another image drops them.
    gb_load_rom(m.get(), synth_image().data(), synth_image().size());
    EXPECT_EQ(m->region_mask, nullptr);
}

}  // namespace
