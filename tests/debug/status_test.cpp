// The status commands against golden replies, on a machine made from a
// cartridge image of our own, and the launcher phase without a machine.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/gb.h"
#include "debug/commands.h"
#include "devices/ppu.h"
#include "guest/game_hooks.h"
#include "server_fixture.h"
#include "state/hash.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace {

// Model 1 is the colour machine and the only one that gets cgb_supported; the other members are
// the same for both models.
gb_config config_for(uint32_t model) {
    gb_config c{};
    c.model = model;
    c.cgb_supported = model == 1;
    c.reserved1 = 1;
    c.serial_enabled = 1;
    c.reserved2 = 100;
    return c;
}

// Builds a 64 KB MBC1 machine without going through the boot helper, so registers and counters
// start as gb_create and gb_load_rom leave them. The size is the 65536 that hw_state reports.
ctx_ptr make_machine(uint32_t model) {
    const std::vector<uint8_t> rom = cart::builder(0x10000).type(0x01).title("STATUS").build();
    const gb_config config = config_for(model);
    ctx_ptr ctx(gb_create(&config));
    EXPECT_TRUE(ctx && gb_load_rom(ctx.get(), rom.data(), rom.size()));
    // Byte 0x147 of the cartridge header is the cartridge type, here 0x01; the mapper_state and
    // hw_state replies depend on it.
    ctx->mbc_type = rom[0x147];
    return ctx;
}

// The attribute needs a declaration of its own. It lets the compiler check the arguments, from the
// second on, against the format in the first.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    // Writes at most 4095 characters and cuts the rest, so replies that can grow longer are put
    // together from several calls.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Each test gets a fresh model-0 machine as the server's context. Tests set its fields directly
// and compare whole replies, so the order and number format of the members are part of what is
// checked.
class DebugStatus : public debug_server_fixture {
protected:
    void SetUp() override {
        debug_server_fixture::SetUp();
        machine = make_machine(0);
        debug_set_context(machine.get());
    }
    ctx_ptr machine;
};

TEST_F(DebugStatus, RegistersReportThePackedFlagsAfterAFlagOperation) {
    gb_context* c = machine.get();
    // Each register gets a different value, so two that were swapped in the reply would show.
    c->a = 0x3C, c->b = 0x01, c->c = 0x02, c->d = 0x03, c->e = 0x04, c->h = 0xC0, c->l = 0x5A;
    c->sp = 0xDFF0, c->pc = 0x4123, c->ime = 1, c->rom_bank = 5, c->ram_bank = 2;
    c->f = 0;
    gb_alu_sub8(c, 0x0F);  // 3C - 0F: N and a half borrow, no zero, no carry
    // The flags are kept in separate fields and packed here as the CPU's F register has them: Z in
    // bit 7, N in 6, H in 5, C in 4. N and H set give 0x40 + 0x20 = 0x60.
    const int f = c->f_z << 7 | c->f_n << 6 | c->f_h << 5 | c->f_c << 4;
    ASSERT_EQ(f, 0x60);
    // Registers C and H are called C_reg and H_reg because the same object also has the flags C
    // and H, and a key can stand for only one of them.
    EXPECT_EQ(ask("{\"cmd\":\"get_registers\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"A\":\"0x2D\",\"F\":\"0x60\",\"B\":\"0x01\",\"C_reg\":\"0x02\",\"D\":\"0x03\","
              "\"E\":\"0x04\",\"H_reg\":\"0xC0\",\"L\":\"0x5A\",\"SP\":\"0xDFF0\",\"PC\":\"0x4123\",\"Z\":0,\"N\":1,"
              "\"H\":1,\"C\":0,\"IME\":1,\"rom_bank\":5,\"ram_bank\":2,\"frame\":0}");
    gb_alu_sub8(c, 0x2D);  // zero
    // A bare word works as a request too. This reply is in decimal: 2D - 2D leaves A at 0 with Z
    // and N set, so f is 0xC0 = 192, and sp 0xDFF0 is 57328.
    EXPECT_EQ(ask("registers"),
              "{\"id\":0,\"ok\":true,\"cpu\":\"sm83\",\"a\":0,\"f\":192,\"b\":1,\"c\":2,\"d\":3,\"e\":4,\"h\":192,"
              "\"l\":90,\"sp\":57328,\"pc\":16675,\"ime\":1,\"rom_bank\":5}");
}

TEST_F(DebugStatus, CountersMapperAndLcdRegisters) {
    gb_context* c = machine.get();
    c->guest_frame = 77, c->cycles = 123456, c->total_fallbacks = 9, c->total_instructions = 1000;
    // Differs from the guest frame of 77 on purpose, so a reply that mixed up the two counters
    // would fail.
    debug_control.sync_frame = 80;
    EXPECT_EQ(ask("counters"),
              "{\"id\":0,\"ok\":true,\"sync_frames\":80,\"guest_frame\":77,\"cycles_elapsed\":123456,"
              "\"dispatch_fallbacks\":9,\"interpreter_instructions\":1000}");
    c->rom_bank = 3, c->ram_bank = 1, c->ram_enabled = 1, c->mbc_mode = 0;
    EXPECT_EQ(ask("mapper_state"),
              "{\"id\":0,\"ok\":true,\"rom_bank\":3,\"ram_bank\":1,\"mbc_type\":1,\"ram_enabled\":1,\"mbc_mode\":0}");
    // Pairs of offset from FF00 and value. The values are all different, so a register read from
    // the wrong offset is noticed.
    const uint8_t regs[][2] = {{0x40, 0x91}, {0x41, 0x85}, {0x42, 12},   {0x43, 34},   {0x44, 144}, {0x45, 100},
                               {0x4A, 56},   {0x4B, 7},    {0x47, 0xE4}, {0x48, 0xD2}, {0x49, 0x1B}};
    // Stored straight into the register array, so no write handler can alter the values, as one
    // might for LY or the low bits of STAT.
    for (auto& r : regs) c->io[r[0]] = r[1];
    EXPECT_EQ(ask("ppu_state"),
              "{\"id\":0,\"ok\":true,\"LCDC\":\"0x91\",\"STAT\":\"0x85\",\"SCY\":12,\"SCX\":34,\"LY\":144,\"LYC\":100,"
              "\"WY\":56,\"WX\":7,\"BGP\":\"0xE4\",\"OBP0\":\"0xD2\",\"OBP1\":\"0x1B\"}");
}

TEST_F(DebugStatus, StateHashIsTheCanonicalHash) {
    machine->wram[5] = 0x42;
    hash_state_parts parts{};
    // Taken after the write to work RAM and before the request; nothing may change the machine in
    // between, or the two hashes would differ.
    const uint64_t hash = hash_state(machine.get(), &parts);
    std::string sub;
    for (int i = 0; i < HASH_STATE_PARTS; ++i)
        sub += format("%s\"%s\":\"%016llx\"", i ? "," : "", hash_state_part_name(i), (unsigned long long)parts.part[i]);
    // Hashes are text of exactly 16 hex digits, with leading zeros kept, since many JSON readers
    // cannot hold a 64-bit number exactly.
    EXPECT_EQ(ask("state_hash"), format("{\"id\":0,\"ok\":true,\"hash\":\"%016llx\",\"pc\":%u,\"subsystems\":{%s}}",
                                        (unsigned long long)hash, machine->pc, sub.c_str()));
    // The expected text takes its names from the same function as the hash parts, so a renamed
    // part would pass unseen. These two checks pin names as fixed text.
    EXPECT_NE(sub.find("\"cpu\":"), std::string::npos);
    EXPECT_NE(sub.find(",\"clock\":"), std::string::npos);
}

TEST_F(DebugStatus, InterpreterSites) {
    // With nothing recorded, the list is still there but empty, and the first and last places read
    // as zero.
    EXPECT_EQ(ask("misses"),
              "{\"id\":0,\"ok\":true,\"total_fallbacks\":0,\"total_entries\":0,\"total_instructions\":0,"
              "\"total_cycles\":0,\"frame_fallbacks\":0,\"frame_first\":\"000:0000\",\"frame_last\":\"000:0000\","
              "\"unimplemented_opcode\":0,\"sites\":[]}");
    gb_context* c = machine.get();
    // The second to seventh values come back as bank, address, entries, instructions, cycles and
    // last frame.
    c->hotspots[0] = {1, 2, 0xC000, 5, 50, 200, 7};
    c->hotspots[1] = {1, 0, 0xFF80, 0, 0, 0, 0};  // never entered: left out
    c->hotspots[2] = {1, 0x1F, 0x4321, 1, 3, 12, 8};
    // Banks have two formats in the reply: 0x1F is 01F in frame_first but 31 in the list of sites.
    c->total_fallbacks = 6, c->frame_fallbacks = 2, c->frame_first_bank = 0x1F, c->frame_first_addr = 0x4321;
    c->frame_last_bank = 2, c->frame_last_addr = 0xC000;
    c->coverage_gap = 1, c->coverage_gap_opcode = 0xD3;
    // The unimplemented opcode 0xD3 is printed as 211. The unused second site must leave no gap or
    // stray comma between its neighbours.
    const std::string tail =
        "\"total_cycles\":0,\"frame_fallbacks\":2,\"frame_first\":\"01F:4321\",\"frame_last\":\"002:C000\","
        "\"unimplemented_opcode\":211,\"sites\":[{\"bank\":2,\"addr\":\"0xC000\",\"entries\":5,\"instructions\":50,"
        "\"cycles\":200,\"last_frame\":7},{\"bank\":31,\"addr\":\"0x4321\",\"entries\":1,\"instructions\":3,"
        "\"cycles\":12,\"last_frame\":8}]}";
    // The totals come from their own counters and are not added up from the sites: total_entries
    // stays 0 although the sites list 5 and 1.
    const std::string head = "\"ok\":true,\"total_fallbacks\":6,\"total_entries\":0,\"total_instructions\":0,";
    EXPECT_EQ(ask("{\"cmd\":\"misses\",\"id\":1}"), "{\"id\":1," + head + tail);
    EXPECT_EQ(ask("{\"cmd\":\"interp_fallbacks\",\"id\":2}"), "{\"id\":2," + head + tail);
}

TEST_F(DebugStatus, DispatchHistoryListsTheLast64OldestFirst) {
    gb_context* c = machine.get();
    for (uint16_t i = 0; i < 3; ++i) {
        // Set before each record, so every entry has its own cycle count and the order of the list
        // can be read from it.
        c->cycles = 1000u + i;
        gb_record_dispatch(c, 1, (uint16_t)(0x4000 + i));
    }
    EXPECT_EQ(ask("dispatch_history"),
              format("{\"id\":0,\"ok\":true,\"total\":3,\"records\":["
                     "{\"cycles\":1000,\"pc\":16384,\"sp\":%u,\"bank\":1,\"boot_active\":0,\"dma_active\":0},"
                     "{\"cycles\":1001,\"pc\":16385,\"sp\":%u,\"bank\":1,\"boot_active\":0,\"dma_active\":0},"
                     "{\"cycles\":1002,\"pc\":16386,\"sp\":%u,\"bank\":1,\"boot_active\":0,\"dma_active\":0}]}",
                     c->sp, c->sp, c->sp));
    // Continues from the three above, making 100 in all. The total counts every dispatch, but the
    // list keeps just the newest 64.
    for (uint16_t i = 3; i < 100; ++i) gb_record_dispatch(c, 1, (uint16_t)(0x4000 + i));
    const std::string reply = ask("dispatch_history");
    EXPECT_EQ(reply.rfind("{\"id\":0,\"ok\":true,\"total\":100,\"records\":[{\"cycles\":", 0), 0u) << reply;
    std::vector<int> pcs;
    // Collects the number after each pc key: the key with its quotes and colon is five characters,
    // and stoi stops at the comma that follows.
    for (size_t at = reply.find("\"pc\":"); at != std::string::npos; at = reply.find("\"pc\":", at + 1))
        pcs.push_back(std::stoi(reply.substr(at + 5)));
    ASSERT_EQ(pcs.size(), 64u);
    // 100 - 64 = 36 records have dropped out, so the list starts at 0x4000 + 36 and ends at 0x4000
    // + 99.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(pcs[(size_t)i], 0x4000 + 36 + i);
    EXPECT_TRUE(debug_json_valid(reply.c_str()));
}

TEST_F(DebugStatus, HardwareOnBothModels) {
    char body[DEBUG_JSON_ESCAPE_SIZE];
    // The active body's name depends on what is linked in or selected, so it is looked up and
    // escaped here instead of being written into the expected text.
    debug_json_escape(gb_body_active_name(), body);
    machine->ppu->bgpi = 0x12, machine->ppu->obpi = 0x34;  // reported on either model
    // On model 0 both palettes are empty strings, even though the two index registers are still
    // reported.
    EXPECT_EQ(ask("hw_state"),
              format("{\"id\":0,\"ok\":true,\"model\":\"dmg\",\"cgb\":0,\"cgb_compat\":0,\"body\":\"%s\","
                     "\"rom_size\":65536,\"mbc\":\"0x01\",\"bgpi\":\"0x12\",\"obpi\":\"0x34\","
                     "\"bg_palette\":\"\",\"obj_palette\":\"\"}",
                     body));
    ctx_ptr colour = make_machine(1);
    // One palette counts up from 00 and the other down from FF, so swapped palettes or a wrong
    // byte order would show.
    for (int i = 0; i < 64; ++i) {
        colour->ppu->bg_palette_ram[i] = (uint8_t)i;
        colour->ppu->obj_palette_ram[i] = (uint8_t)(0xFF - i);
    }
    colour->ppu->bgpi = 0x85, colour->ppu->obpi = 0x3F;
    // The server answers for whichever context is set, so the same connection now describes the
    // second machine.
    debug_set_context(colour.get());
    std::string bg, obj;
    for (int i = 0; i < 64; ++i) bg += format("%02X", i), obj += format("%02X", 0xFF - i);
    EXPECT_EQ(ask("hw_state"),
              format("{\"id\":0,\"ok\":true,\"model\":\"cgb\",\"cgb\":1,\"cgb_compat\":0,\"body\":\"%s\","
                     "\"rom_size\":65536,\"mbc\":\"0x01\",\"bgpi\":\"0x85\",\"obpi\":\"0x3F\","
                     "\"bg_palette\":\"%s\",\"obj_palette\":\"%s\"}",
                     body, bg.c_str(), obj.c_str()));
    // The colour machine is freed when this test returns, so the server has to be pointed away
    // from it first.
    debug_set_context(machine.get());
}

TEST_F(DebugStatus, GameSuppliedTextIsEscaped) {
    // Holds the three kinds of character that need escaping in JSON: quotes, a backslash and a
    // control character, the tab.
    debug_set_last_function("say \"hi\" \\ now\t");
    const std::string reply = ask("frame");
    EXPECT_EQ(reply, "{\"id\":0,\"ok\":true,\"frame\":0,\"last_func\":\"say \\\"hi\\\" \\\\ now\\u0009\"}");
    char back[64];
    // Reads the name back through the server's own parser, so escaping and unescaping are shown to
    // undo each other.
    ASSERT_TRUE(debug_json_get(reply.c_str(), "last_func", back, sizeof back));
    EXPECT_STREQ(back, "say \"hi\" \\ now\t");
    // The name of the active body, whatever the game calls it.
    static game_body odd = {"odd \"body\" \\", nullptr, nullptr, nullptr};
    // The checks run only if the body could be selected; otherwise this part is skipped without a
    // failure.
    if (gb_body_select(&odd) == &odd) {
        const std::string hw = ask("hw_state");
        EXPECT_NE(hw.find("\"body\":\"odd \\\"body\\\" \\\\\""), std::string::npos) << hw;
        EXPECT_TRUE(debug_json_valid(hw.c_str())) << hw;
    }
    // Clears the global function name for later tests, and shows that a null name is reported as
    // (none).
    debug_set_last_function(nullptr);
    EXPECT_EQ(ask("frame"), "{\"id\":0,\"ok\":true,\"frame\":0,\"last_func\":\"(none)\"}");
}

using DebugLauncherPhase = debug_server_fixture;

// Uses the plain fixture, which leaves the context null. General queries must still answer, while
// commands that read the machine must refuse with an error that carries the request's id.
TEST_F(DebugLauncherPhase, CommandsWithoutAMachine) {
    EXPECT_EQ(ask("ping"), "{\"id\":0,\"ok\":true,\"frame\":0}");
    EXPECT_EQ(ask("capabilities"),
              "{\"id\":0,\"ok\":true,\"protocol\":\"kestrel-debug\",\"version\":1,\"system\":\"gbc\",\"cpu\":\"sm83\","
              "\"phase\":\"launcher\",\"boot\":\"HLE\",\"snapshots\":\"rb-engine\",\"frame_ring\":true,"
              "\"coverage_counters\":true,\"commands\":[\"registers\",\"read_mem\",\"set_keyinput\","
              "\"savestate_save\",\"savestate_load\",\"screenshot\",\"misses\",\"counters\",\"state_hash\","
              "\"run_status\",\"history\",\"dispatch_history\",\"frame_range\",\"rewind\",\"rewind_info\"]}");
    EXPECT_EQ(ask("run_status"),
              "{\"id\":0,\"ok\":true,\"running\":false,\"paused\":false,\"frame\":0,\"guest_frame\":0,"
              "\"preempt_replays\":0,\"boot_active\":false,\"boot\":\"HLE\"}");
    EXPECT_EQ(ask("frame"), "{\"id\":0,\"ok\":true,\"frame\":0,\"last_func\":\"(none)\"}");
    // Only the start is compared here; the whole table is checked in the next test.
    EXPECT_EQ(ask("help").rfind("{\"id\":0,\"ok\":true,\"commands\":[{\"name\":\"ping\"", 0), 0u);
    for (const char* name : {"registers", "get_registers", "counters", "state_hash", "misses", "interp_fallbacks",
                             "dispatch_history", "hw_state", "mapper_state", "ppu_state"})
        EXPECT_EQ(ask(std::string("{\"id\":8,\"cmd\":\"") + name + "\"}"),
                  "{\"id\":8,\"ok\":false,\"error\":\"no context\"}")
            << name;
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"C000\"}"), "{\"id\":0,\"ok\":false,\"error\":\"no context\"}");
    // The refusal must come before a watchpoint slot is taken, or the watch would be left active
    // for a machine that comes later.
    EXPECT_EQ(debug_control.watchpoints[0].active, 0u);
}

TEST_F(DebugLauncherPhase, HelpListsTheWholeTableInOrder) {
    const std::string reply = ask("{\"cmd\":\"help\",\"id\":4}");
    ASSERT_TRUE(debug_json_valid(reply.c_str())) << reply;
    std::string expected = "{\"id\":4,\"ok\":true,\"commands\":[";
    // The table ends at a row with a null name. The expected text is built from the table itself,
    // so this checks order and form, not the wording of the summaries.
    for (const debug_command* c = DEBUG_COMMANDS; c->name; ++c)
        expected +=
            format("%s{\"name\":\"%s\",\"summary\":\"%s\"}", c == DEBUG_COMMANDS ? "" : ",", c->name, c->summary);
    expected +=
        "],\"docs\":\"kestrel/docs/DEBUG_SERVER.md\",\"note\":\"unknown commands fall through to "
        "game_handle_debug_cmd()\"}";
    EXPECT_EQ(reply, expected);
    // Both names of a shared handler are listed, and every row is reachable.
    EXPECT_NE(reply.find("{\"name\":\"misses\","), std::string::npos);
    // An alias has its own row, so it is listed under its own name although it shares a handler
    // with misses.
    EXPECT_NE(reply.find("{\"name\":\"interp_fallbacks\","), std::string::npos);
    int rows = 0;
    // The row counter is in the loop header, so it also moves on when continue skips quit; that
    // row is part of the total.
    for (const debug_command* c = DEBUG_COMMANDS; c->name; ++c, ++rows) {
        if (std::string(c->name) == "quit") continue;  // it ends the process
        // The commands go out without arguments and without a machine, so many answer with an
        // error. Any reply with an ok member will do, since the point is that each name gets an
        // answer.
        EXPECT_NE(ask(c->name).find("\"ok\":"), std::string::npos) << c->name;
    }
    // Must be changed whenever a command or alias is added or removed; the comparison above
    // follows the table and would not notice a lost row.
    EXPECT_EQ(rows, 58);
}

}  // namespace
