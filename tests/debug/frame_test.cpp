// The per-frame state: input override and its commands, the joypad register
// it reaches, pause, step and run-to with their events, the frame history
// and the watchpoints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gb.h"
#include "debug/commands.h"
#include "server_fixture.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

// The game layer's per-frame data: this test program's game marks every
// record, so the history shows that the hook ran.
void game_debug_frame_data(debug_frame_record* rec) {
    // Byte 0 is a fixed mark, so a record whose game data starts with ab in a reply has passed
    // through this function.
    rec->game_data[0] = 0xAB;
    // The last of the 16 bytes takes the low byte of the frame number, so neighbouring records
    // differ: frame 2 ends in 02. It wraps after 256 frames, so it tells close frames apart but is
    // no unique id.
    rec->game_data[15] = (uint8_t)rec->frame;
}

namespace {

// The tests call the frame-end functions by hand and never run the emulated CPU. Machine state
// therefore changes just where a test, a command or a joypad update changes it, and frame numbers
// can be counted from the calls.
class DebugFrames : public debug_server_fixture {
protected:
    void SetUp() override {
        debug_server_fixture::SetUp();
        const std::vector<uint8_t> rom = cart::builder().title("FRAMES").build();
        machine.reset(gb_create(nullptr));
        // A fatal failure here leaves SetUp before the context is set, and the framework then
        // skips the test body, so no test works on a machine without a cartridge. The null check
        // comes first because gb_load_rom is given the raw pointer.
        ASSERT_TRUE(machine && gb_load_rom(machine.get(), rom.data(), rom.size()));
        debug_set_context(machine.get());
    }
    // Stands for n frames going by. The watchpoints are polled after the frame has ended, so an
    // event carries the count that already includes this frame: a change seen by the second call
    // is expected as frame 2.
    void frame_ends(int n) {
        for (int i = 0; i < n; ++i) {
            debug_frame_end();
            debug_watch_poll();
        }
    }
    // Owns the machine. The debug server is handed the raw pointer, so this must stay set for as
    // long as a test sends commands.
    ctx_ptr machine;
};

// Upper-case letters are tried as button names before the text counts as hexadecimal: "AB" is A
// and B, 0x10 | 0x20 = 0x30, while "ab" is the number 0xAB. Repeated letters merge, numbers keep
// their low 8 bits (0x1FF gives 0xFF), and a prefix without digits is refused.
TEST(DebugButtons, ParseTable) {
    struct Case {
        const char* text;
        // Signed, so that -1 for a refused text stays apart from 0, which is a valid mask with no
        // button held ("" and "-").
        int32_t mask;
    } cases[] = {
        {"", 0},         {"-", 0},           {"ST", 0xC0}, {"0x1F", 0x1F}, {"AB", 0x30},
        {"X", -1},       {"RLUDABTS", 0xFF}, {"AA", 0x10}, {"ab", 0xAB},   {"1f", 0x1F},
        {"0x1FF", 0xFF}, {"0x", -1},         {"A B", -1},  {"0xG", -1},    {"--", -1},
    };
    // The quotes around the text keep the row with the empty string recognisable in a failure
    // message.
    for (const Case& c : cases) EXPECT_EQ(debug_parse_buttons(c.text), c.mask) << '"' << c.text << '"';
}

// Follows one override through a chain of commands. A mask of -1 means no override, 0 means an
// active override with nothing held; both print as "-", so the mask is what tells them apart.
TEST_F(DebugFrames, OverrideCommandsAndTheirReplies) {
    // The rows build on each other and must keep their order. Holding B after A gives 16 | 32 =
    // 48; releasing both empties the mask and ends the override (-1). Releasing R from 31 leaves
    // 30. A press replaces the mask instead of adding to it: ST after 30 gives 192, not 222. A
    // press of 0 frames is raised to 1.
    struct Step {
        const char* request;
        // The middle part of the reply; the loop below adds the id in front and the frame number
        // behind.
        const char* reply;
    } steps[] = {
        {"{\"cmd\":\"hold\",\"buttons\":\"A\"}", "\"cmd\":\"hold\",\"buttons\":\"A\",\"mask\":16,\"frames\":0"},
        {"{\"cmd\":\"hold\",\"buttons\":\"B\"}", "\"cmd\":\"hold\",\"buttons\":\"AB\",\"mask\":48,\"frames\":0"},
        {"{\"cmd\":\"release\",\"buttons\":\"AB\"}", "\"cmd\":\"release\",\"buttons\":\"-\",\"mask\":-1,\"frames\":0"},
        {"{\"cmd\":\"set_input\",\"buttons\":\"\"}", "\"cmd\":\"set_input\",\"buttons\":\"-\",\"mask\":0,\"frames\":0"},
        {"{\"cmd\":\"set_input\",\"buttons\":\"0x1F\"}",
         "\"cmd\":\"set_input\",\"buttons\":\"RLUDA\",\"mask\":31,\"frames\":0"},
        {"{\"cmd\":\"release\",\"buttons\":\"R\"}",
         "\"cmd\":\"release\",\"buttons\":\"LUDA\",\"mask\":30,\"frames\":0"},
        {"{\"cmd\":\"press\",\"buttons\":\"ST\",\"frames\":0}",
         "\"cmd\":\"press\",\"buttons\":\"TS\",\"mask\":192,\"frames\":1"},
        {"{\"cmd\":\"press\",\"buttons\":\"U\",\"frames\":\"4\"}",
         "\"cmd\":\"press\",\"buttons\":\"U\",\"mask\":4,\"frames\":4"},
        {"{\"cmd\":\"clear_input\"}", "\"cmd\":\"clear_input\",\"buttons\":\"-\",\"mask\":-1,\"frames\":0"},
        {"{\"cmd\":\"release\",\"buttons\":\"A\"}", "\"cmd\":\"release\",\"buttons\":\"-\",\"mask\":-1,\"frames\":0"},
    };
    // No frame end runs in this test, so the frame stays 0 in all rows, and a request without an
    // id is answered with id 0.
    for (const Step& s : steps)
        EXPECT_EQ(ask(s.request), std::string("{\"id\":0,\"ok\":true,") + s.reply + ",\"frame\":0}") << s.request;

    // Refused requests change nothing.
    ask("{\"cmd\":\"set_input\",\"buttons\":\"D\"}");
    // All four commands share the same checks on their buttons argument. The override set just
    // before gives them a known state that a half-applied request would disturb.
    for (const char* cmd : {"set_input", "press", "hold", "release"}) {
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + cmd + "\"}"),
                  "{\"id\":0,\"ok\":false,\"error\":\"missing buttons\"}");
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + cmd + "\",\"buttons\":\"X\"}"),
                  "{\"id\":0,\"ok\":false,\"error\":\"bad buttons\"}");
        // Repeated letters are valid buttons ("AA" parses to 0x10), so this refusal is about the
        // length alone: a value of 40 characters is reported as missing, not as bad.
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + cmd + "\",\"buttons\":\"" + std::string(40, 'A') + "\"}"),
                  "{\"id\":0,\"ok\":false,\"error\":\"missing buttons\"}");
    }
    // Twelve refusals, three for each of the four commands, have left the mask at Down.
    EXPECT_EQ(debug_input_override(), DEBUG_BUTTON_DOWN);
}

// The word has ten bits and is active low: a clear bit is a held key. 1022 clears bit 0 and gives
// A, 1019 (1023 - 4) clears bit 2 and gives Select, 1007 (1023 - 16) clears bit 4 and gives Right.
TEST_F(DebugFrames, KeyinputWords) {
    struct Case {
        int value;
        // The override has eight buttons, so bits 8 and 9 of the word have no counterpart. 0
        // clears all ten and still gives 0xFF; 0x1FE has bit 9 clear as well as bit 0 and gives A
        // alone.
        int32_t mask;
    } cases[] = {
        {1023, 0}, {1022, DEBUG_BUTTON_A},         {1019, DEBUG_BUTTON_SELECT}, {1007, DEBUG_BUTTON_RIGHT},
        {0, 0xFF}, {0x100 | 0xFE, DEBUG_BUTTON_A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask("{\"cmd\":\"set_keyinput\",\"value\":" + std::to_string(c.value) + "}"),
                  "{\"id\":0,\"ok\":true}");
        // The last row leaves A in place, which the check after the refusals depends on.
        EXPECT_EQ(debug_input_override(), c.mask) << c.value;
    }
    // One past the ten bits, a negative number, a text and a fraction all get the same error. 7.0
    // is refused although its value is whole, because integer arguments take no decimal point.
    for (const char* bad : {"1024", "-1", "\"x\"", "7.0"})
        EXPECT_EQ(ask(std::string("{\"cmd\":\"set_keyinput\",\"value\":") + bad + "}"),
                  "{\"id\":0,\"ok\":false,\"error\":\"missing/invalid value\"}")
            << bad;
    // A request may also be a bare command word instead of an object; it carries no arguments, so
    // the value counts as missing.
    EXPECT_EQ(ask("set_keyinput"), "{\"id\":0,\"ok\":false,\"error\":\"missing/invalid value\"}");
    EXPECT_EQ(debug_input_override(), DEBUG_BUTTON_A);  // refused words leave the last one
}

// A press counts down at frame ends, not in time, and falls back to no override (-1) rather than
// to an empty mask (0), which would keep the player's own input shut out.
TEST_F(DebugFrames, APressLastsItsFrameEnds) {
    ask("{\"cmd\":\"press\",\"buttons\":\"A\"}");
    EXPECT_EQ(debug_input_override(), DEBUG_BUTTON_A);
    // Without a frames argument a press lasts one frame, so a single frame end is enough to clear
    // it.
    frame_ends(1);
    EXPECT_EQ(debug_input_override(), -1);
    ask("{\"cmd\":\"press\",\"buttons\":\"B\",\"frames\":3}");
    // Two of three frame ends must leave B held; the third one below releases it. Checking both
    // sides of the limit catches a count that is off by one.
    frame_ends(2);
    EXPECT_EQ(debug_input_override(), DEBUG_BUTTON_B);
    frame_ends(1);
    EXPECT_EQ(debug_input_override(), -1);
}

// Register 0xFF00 shows one group of four keys at a time, and a held key reads as 0. A and R are
// each the lowest bit of their group, so both reads give 0x0E.
TEST_F(DebugFrames, TheOverrideReachesTheJoypadRegister) {
    gb_context* c = machine.get();
    ask("{\"cmd\":\"set_input\",\"buttons\":\"AR\"}");
    // Cleared first, so that a set joypad bit further down can come from this update alone.
    c->io[GB_IO_IF] = 0;
    gb_write8(c, 0xFF00, 0x10);  // buttons selected
    // Setting the override does not touch the machine by itself; this call carries it over and
    // compares it with the earlier state to raise the interrupt.
    gb_joypad_update(c);
    EXPECT_EQ(gb_read8(c, 0xFF00) & 0x0F, 0x0E);
    EXPECT_NE(c->io[GB_IO_IF] & 0x10, 0);  // the press raised the joypad interrupt
    gb_write8(c, 0xFF00, 0x20);            // directions selected
    // No second update is needed after switching groups: the one above covered the buttons and the
    // directions.
    EXPECT_EQ(gb_read8(c, 0xFF00) & 0x0F, 0x0E);
    ask("{\"cmd\":\"set_input\",\"buttons\":\"\"}");  // active, nothing held: the player is ignored
    // Low nibbles of 0 stand for a player holding all keys in both groups. The read below must
    // still give 0x0F, which shows that an active override with mask 0 replaces the player's input
    // instead of being merged with it.
    gb_joypad_published = {0xF0, 0xF0};
    gb_joypad_update(c);
    EXPECT_EQ(gb_read8(c, 0xFF00) & 0x0F, 0x0F);
}

// A step runs the given number of frames and then pauses again by itself, reporting this with an
// event that comes without a request.
TEST_F(DebugFrames, StepPausesAfterItsFrames) {
    EXPECT_EQ(ask("{\"cmd\":\"pause\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"paused\":true,\"frame\":0}");
    // The pause is a flag that the main loop has to respect. frame_ends does not enter the pause
    // loop, so the count goes on to 4 and the step below ends at 4 + 3 = 7.
    frame_ends(4);
    EXPECT_EQ(ask("{\"cmd\":\"step\",\"count\":3}"), "{\"id\":0,\"ok\":true,\"stepping\":3}");
    EXPECT_EQ(debug_control.paused, 0);
    frame_ends(2);
    EXPECT_EQ(debug_control.paused, 0);
    // After two of the three frames no event may be out. Serving the client for 30 ms gives an
    // early one the time to arrive.
    EXPECT_TRUE(the_client().silent(serve, 30));
    frame_ends(1);
    EXPECT_EQ(debug_control.paused, 1);
    EXPECT_EQ(the_client().line(serve), "{\"event\":\"step_done\",\"frame\":7}");
    // Counts below 1 are raised to 1.
    EXPECT_EQ(ask("{\"cmd\":\"step\",\"count\":-2}"), "{\"id\":0,\"ok\":true,\"stepping\":1}");
    EXPECT_EQ(ask("continue"), "{\"id\":0,\"ok\":true,\"paused\":false}");
    // The continue came before the step's single frame had ended. It must drop the remaining
    // count, or the next frame end would pause the machine again.
    EXPECT_EQ(debug_control.step_frames, 0);
}

// The target has to lie beyond the current count. After five frame ends the count is 5, so frame 5
// is already refused.
TEST_F(DebugFrames, RunToFrame) {
    frame_ends(5);
    EXPECT_EQ(ask("{\"cmd\":\"run_to_frame\",\"frame\":5}"),
              "{\"id\":0,\"ok\":false,\"error\":\"target frame already passed\"}");
    // Without a frame argument the request fails in the same way as one with a passed target.
    EXPECT_EQ(ask("run_to_frame"), "{\"id\":0,\"ok\":false,\"error\":\"target frame already passed\"}");
    ask("pause");
    EXPECT_EQ(ask("{\"cmd\":\"run_to_frame\",\"frame\":7}"), "{\"id\":0,\"ok\":true,\"running_to\":7}");
    // Accepting a target also lifts a pause, since the frame could not be reached otherwise.
    EXPECT_EQ(debug_control.paused, 0);
    frame_ends(2);
    EXPECT_EQ(debug_control.paused, 1);
    // 0 means that no target is set. It has to be cleared on arrival, so that a finished run
    // leaves nothing behind.
    EXPECT_EQ(debug_control.run_to_target, 0u);
    EXPECT_EQ(the_client().line(serve), "{\"event\":\"run_to_done\",\"frame\":7}");
}

// Both requests must be sent before the loop is entered. It runs on this same thread, so nothing
// could send the continue later and the loop would not return.
TEST_F(DebugFrames, ThePauseLoopServesUntilContinued) {
    ask("pause");
    the_client().send_line("{\"cmd\":\"run_status\",\"id\":1}");
    the_client().send_line("{\"cmd\":\"continue\",\"id\":2}");
    debug_pause_loop();  // returns once the continue has run inside it
    EXPECT_EQ(debug_control.paused, 0);
    // No serve function is needed here: the loop has already answered both requests. The status
    // shows paused as true, so it was answered before the continue, in the order of sending.
    const std::string status = the_client().line(nullptr);
    EXPECT_NE(status.find("\"running\":false,\"paused\":true"), std::string::npos) << status;
    EXPECT_EQ(the_client().line(nullptr), "{\"id\":2,\"ok\":true,\"paused\":false}");
}

// The history is a ring of records numbered from 0. Once it is full, a new record replaces the
// oldest one, and a lookup has to tell frames that were overwritten from frames still to come.
TEST_F(DebugFrames, HistoryRecordsEveryFrame) {
    EXPECT_EQ(ask("history"), "{\"id\":0,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}");
    gb_context* c = machine.get();
    c->a = 0x12, c->b = 0x34, c->c = c->d = c->e = c->h = c->l = 0;
    c->sp = 0xCFFF, c->pc = 0x0150, c->ime = 1, c->rom_bank = 1, c->ram_bank = 0;
    // The flags are kept in fields of their own. f is set to 0 on purpose: the expected F of 0x90
    // is Z (0x80) plus C (0x10), so the record must be built from the separate flags.
    c->f_z = 1, c->f_n = 0, c->f_h = 0, c->f_c = 1, c->f = 0;
    for (uint8_t r : {0x41, 0x42, 0x4A, 0x4B}) c->io[r] = 0;
    c->io[0x40] = 0x91, c->io[0x44] = 0x90, c->io[0x43] = 3, c->io[0x00] = 0xEF, c->cycles = 70224;
    // The quotes in the name check that the reply escapes it; the expected text below carries them
    // with backslashes.
    debug_set_last_function("main \"loop\"");
    frame_ends(1);
    const std::string one = ask("{\"cmd\":\"get_frame\",\"frame\":0}");
    EXPECT_EQ(
        one,
        "{\"id\":0,\"ok\":true,\"frame\":0,\"cpu\":{\"A\":\"0x12\",\"F\":\"0x90\",\"B\":\"0x34\",\"C\":\"0x00\","
        "\"D\":\"0x00\",\"E\":\"0x00\",\"H\":\"0x00\",\"L\":\"0x00\",\"SP\":\"0xCFFF\",\"PC\":\"0x0150\",\"IME\":1},"
        "\"ppu\":{\"LCDC\":\"0x91\",\"STAT\":\"0x00\",\"SCY\":0,\"SCX\":3,\"LY\":144,\"WY\":0,\"WX\":0},"
        "\"rom_bank\":1,\"ram_bank\":0,\"joypad\":\"0xEF\",\"cycles\":70224,"
        "\"game_data\":\"ab000000000000000000000000000000\",\"last_func\":\"main \\\"loop\\\"\"}");
    EXPECT_TRUE(debug_json_valid(one.c_str()));

    // With the frame above this makes 36005 frame ends. The ring holds 36000 records, so frames 0
    // to 4 are gone and the oldest left is 36005 - 36000 = 5.
    frame_ends((int)DEBUG_FRAME_RING_SIZE + 4);
    EXPECT_EQ(ask("history"), "{\"id\":0,\"ok\":true,\"count\":36005,\"oldest\":5,\"newest\":36004}");
    struct Case {
        const char* request;
        const char* error;  // null: accepted
    } cases[] = {
        {"{\"cmd\":\"get_frame\",\"frame\":4}", "frame not in buffer"},
        {"{\"cmd\":\"get_frame\",\"frame\":36005}", "frame not in buffer"},
        {"{\"cmd\":\"get_frame\",\"frame\":5}", nullptr},
        {"{\"cmd\":\"get_frame\",\"frame\":36004}", nullptr},
        {"{\"cmd\":\"get_frame\",\"frame\":-3}", "missing frame"},
        {"get_frame", "missing frame"},
    };
    // The rows probe both ends of the ring: 4 was just overwritten and 36005 is yet to come, while
    // 5 and 36004 are the first and last records that can be read. A negative frame counts as
    // missing.
    for (const Case& k : cases) {
        const std::string reply = ask(k.request);
        if (k.error)
            EXPECT_EQ(reply, std::string("{\"id\":0,\"ok\":false,\"error\":\"") + k.error + "\"}") << k.request;
        else
            EXPECT_EQ(reply.rfind("{\"id\":0,\"ok\":true,", 0), 0u) << k.request;
    }
    // A restarted server empties the records; the count follows the sync
    // frame again at the next frame end, so old slots no longer match.
    debug_server_start(port);
    EXPECT_EQ(ask("history"), "{\"id\":0,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}");
    frame_ends(1);
    // Frame 100 lies inside the window the count allows, which now begins at 36006 - 36000 = 6,
    // but its slot was emptied by the restart. The frame number stored in the slot has to be
    // compared, not just the range.
    EXPECT_EQ(ask("{\"cmd\":\"get_frame\",\"frame\":100}"),
              "{\"id\":0,\"ok\":false,\"error\":\"frame record mismatch\"}");
    EXPECT_EQ(ask("{\"cmd\":\"get_frame\",\"frame\":36005}").rfind("{\"id\":0,\"ok\":true,\"frame\":36005,", 0), 0u);
}

// Both commands include the start and the end frame. Three frame ends record frames 0 to 2, so
// frames 3 and 4 appear as entries marked unavailable instead of being left out.
TEST_F(DebugFrames, FrameSpans) {
    machine->rom_bank = 2;
    machine->io[0x00] = 0xDF;
    frame_ends(3);
    EXPECT_EQ(
        ask("{\"cmd\":\"frame_range\",\"start\":1,\"end\":4}"),
        "{\"id\":0,\"ok\":true,\"frames\":[{\"frame\":1,\"bank\":2,\"joy\":\"0xDF\",\"game_data\":"
        "\"ab000000000000000000000000000001\"},{\"frame\":2,\"bank\":2,\"joy\":\"0xDF\",\"game_data\":"
        "\"ab000000000000000000000000000002\"},{\"frame\":3,\"available\":false},{\"frame\":4,\"available\":false}]}");
    const std::string ts = ask("{\"cmd\":\"frame_timeseries\",\"start\":2,\"end\":3}");
    EXPECT_EQ(ts.rfind("{\"id\":0,\"ok\":true,\"ts\":[{\"f\":2,\"a\":", 0), 0u) << ts;
    // The time series gives the joypad byte in decimal, 0xDF = 223, where frame_range gives it as
    // hexadecimal text.
    EXPECT_NE(ts.find(",\"bk\":2,\"joy\":223,"), std::string::npos) << ts;
    // The nine last characters show the end of frame 2's entry and then null for frame 3, so the
    // position in the array still matches the frame.
    EXPECT_EQ(ts.substr(ts.size() - 9), "\"},null]}");
    // A reversed span is not an error; it holds no frames and gives an empty list.
    EXPECT_EQ(ask("{\"cmd\":\"frame_range\",\"start\":5,\"end\":4}"), "{\"id\":0,\"ok\":true,\"frames\":[]}");
    for (const char* cmd : {"frame_range", "frame_timeseries"}) {
        const std::string c = std::string("{\"cmd\":\"") + cmd + "\",";
        // 0 to 199 is exactly 200 frames, the most that is allowed. Checking the end of the text
        // shows that the longest reply is not cut short; an end of 200 makes 201 frames and is
        // refused.
        const std::string wide = ask(c + "\"start\":0,\"end\":199}");
        EXPECT_TRUE(debug_json_valid(wide.c_str())) << cmd;
        EXPECT_NE(wide.find(std::string(cmd) == "frame_range" ? "{\"frame\":199,\"available\":false}]}" : ",null]}"),
                  std::string::npos)
            << cmd;
        EXPECT_EQ(ask(c + "\"start\":0,\"end\":200}"),
                  "{\"id\":0,\"ok\":false,\"error\":\"max 200 frames per request\"}");
        EXPECT_EQ(ask(c + "\"start\":0}"), "{\"id\":0,\"ok\":false,\"error\":\"missing start/end\"}");
        EXPECT_EQ(ask(c + "\"start\":-1,\"end\":3}"), "{\"id\":0,\"ok\":false,\"error\":\"missing start/end\"}");
        // Counted as end - start + 1 this span is 2^31, one more than a signed 32-bit number can
        // hold. It must be refused for its size and not slip under the limit as a negative count.
        EXPECT_EQ(ask(c + "\"start\":0,\"end\":2147483647}"),
                  "{\"id\":0,\"ok\":false,\"error\":\"max 200 frames per request\"}");
    }
}

// A watchpoint compares the byte at frame ends with the last value it saw, so its events describe
// the difference between frames and not the single writes.
TEST_F(DebugFrames, WatchpointsRaiseOneEventPerChangedFrame) {
    gb_context* c = machine.get();
    c->wram[1] = 0x10;  // C001
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"C001\"}"), "{\"id\":0,\"ok\":true,\"slot\":0,\"addr\":\"0xC001\"}");
    // The value found when the watch was set, 0x10, is the base for the comparison. The first poll
    // therefore reports nothing.
    frame_ends(1);
    EXPECT_TRUE(the_client().silent(serve, 30));  // unchanged: no event
    for (int i = 1; i <= 3; ++i) {
        c->wram[1] = (uint8_t)(0x10 + i);
        frame_ends(1);
    }
    // The three events wait in the connection and arrive in order. The decimal numbers 10 to 13
    // are used as hexadecimal digits: for i = 1 the text is old 0x10, new 0x11, and the frame is 2
    // because one frame had ended before the changes began.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(the_client().line(serve), "{\"event\":\"watchpoint\",\"addr\":\"0xC001\",\"old\":\"0x" +
                                                std::to_string(10 + i - 1) + "\",\"new\":\"0x" +
                                                std::to_string(10 + i) + "\",\"frame\":" + std::to_string(1 + i) + "}");
    // A change and its revert between two frame ends raise nothing.
    c->wram[1] = 0x99;
    // 0x13 is the value reported last, so the poll sees no difference.
    c->wram[1] = 0x13;
    frame_ends(1);
    EXPECT_TRUE(the_client().silent(serve, 30));

    // The address is compared as a number: 0xc001 removes the watch that was set as C001. The
    // second attempt finds no slot with it.
    EXPECT_EQ(ask("{\"cmd\":\"unwatch\",\"addr\":\"0xc001\"}"), "{\"id\":0,\"ok\":true}");
    EXPECT_EQ(ask("{\"cmd\":\"unwatch\",\"addr\":\"0xc001\"}"),
              "{\"id\":0,\"ok\":false,\"error\":\"watchpoint not found\"}");
    EXPECT_EQ(ask("watch"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}");
    EXPECT_EQ(ask("unwatch"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}");
    // Slot 0 is free again after the unwatch. Setting the same address eight times takes eight
    // slots, 0 to 7, because a duplicate is not merged with the slot that already has it.
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"0xC000\"}"),
                  "{\"id\":0,\"ok\":true,\"slot\":" + std::to_string(slot) + ",\"addr\":\"0xC000\"}");
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"0xC002\"}"),
              "{\"id\":0,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}");
    // The same address in several slots: each slot reports.
    c->wram[0] = 0x01;
    frame_ends(1);
    // One change gives eight events, one from each slot, and reading eight lines drains them all.
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_NE(the_client().line(serve).find("\"addr\":\"0xC000\",\"old\":\"0x00\",\"new\":\"0x01\""),
                  std::string::npos);
}

}  // namespace
