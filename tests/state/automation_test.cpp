/*
 * Checks scripted input, live input recording, screenshots and frame dumps tied to cycle counts,
 * by calling the automation functions directly and reading back masks, logs and files. Tokens and
 * script files both fill one process-wide event list, which is turned into active-low direction
 * and button masks for a given cycle and frame. Recording goes the other way, from published
 * joypad bytes to tokens of the same form. Because this state is global, the fixture resets it
 * before and after each test and gives each its own folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "core/gb.h"
#include "frontend/frame_driver.h"
#include "state/automation.h"

namespace {

namespace fs = std::filesystem;

struct Automation : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        auto_reset_for_tests();
        // The process id and the test name together keep test programs that run at the same time
        // out of each other's folders.
        dir = fs::temp_directory_path() / ("kestrel_auto_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        auto_reset_for_tests();
        fs::remove_all(dir);
    }
    // Binary mode keeps the bytes unchanged, which the pixel comparison needs. A file that cannot
    // be opened gives an empty string, so a missing output shows up as a failed comparison.
    std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(Automation, TokensParseAnchorsLettersAndDurations) {
    struct Case {
        const char* token;
        bool valid;
        uint32_t kind;
        uint64_t start, duration;
        // Masks are active low: a pressed key clears its bit. UR clears bits 2 and 0 of FF, giving
        // FA; BST clears bits 1 to 3, giving F1; "-" presses nothing. An anchor without a letter
        // counts frames, and C works in either case.
        uint8_t dpad, buttons;
    } cases[] = {
        {"F10:A:5", true, INPUT_EVENT_FRAME, 10, 5, 0xFF, 0xFE},
        {"10:A:5", true, INPUT_EVENT_FRAME, 10, 5, 0xFF, 0xFE},
        {"C70224:UR:100", true, INPUT_EVENT_CYCLE, 70224, 100, 0xFA, 0xFF},
        {"c5:DLBST:1", true, INPUT_EVENT_CYCLE, 5, 1, 0xF5, 0xF1},
        {" 10 : - : 5 ", true, INPUT_EVENT_FRAME, 10, 5, 0xFF, 0xFF},
        {"10:A:0", false, 0, 0, 0, 0, 0},
        {"F10x:A:5", false, 0, 0, 0, 0, 0},
        {"10:A", false, 0, 0, 0, 0, 0},
        {":A:5", false, 0, 0, 0, 0, 0},
        {"C:A:5", false, 0, 0, 0, 0, 0},
        {"10:A:5x", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        input_event ev{};
        bool ok = auto_parse_token(c.token, 15, &ev, nullptr);
        EXPECT_EQ(ok, c.valid) << c.token;
        // The event's fields are only compared after a successful parse, since rejected rows carry
        // placeholder zeros.
        if (!ok || !c.valid) continue;
        EXPECT_EQ(ev.kind, c.kind) << c.token;
        EXPECT_EQ(ev.start, c.start) << c.token;
        EXPECT_EQ(ev.duration, c.duration) << c.token;
        EXPECT_EQ(ev.dpad, c.dpad) << c.token;
        EXPECT_EQ(ev.buttons, c.buttons) << c.token;
    }
}

TEST_F(Automation, InputListSkipsBadTokensAndMasksFollowTheAnchors) {
    testing::internal::CaptureStderr();
    // The bad token sits between two good ones, so the count of 2 shows that parsing goes on after
    // it.
    auto_parse_input_tokens("F10:A:5,bad,C100:U:10");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[AUTO] Ignoring invalid input token 'bad'"), std::string::npos);
    ASSERT_EQ(auto_event_count(), 2u);

    uint8_t d, b;
    // The arguments are the cycle and then the frame. A press of 5 from frame 10 covers frames 10
    // to 14 and is released at 15.
    auto_scripted_masks(0, 9, &d, &b);
    EXPECT_EQ(b, 0xFF);
    auto_scripted_masks(0, 10, &d, &b);
    EXPECT_EQ(b, 0xFE);
    auto_scripted_masks(0, 14, &d, &b);
    EXPECT_EQ(b, 0xFE);
    auto_scripted_masks(0, 15, &d, &b);
    EXPECT_EQ(b, 0xFF);
    // Cycle 105 lies within 100 to 109 and frame 12 within 10 to 14, so events on the two clocks
    // are active together and their masks combine.
    auto_scripted_masks(105, 12, &d, &b);
    EXPECT_EQ(d, 0xFB);
    EXPECT_EQ(b, 0xFE);
}

TEST_F(Automation, NewTokenListReleasesWhatTheOldOneHeld) {
    // A at its frame from an earlier list is still in the masks and the
    // published bytes; a new list starts from nothing pressed.
    runtime_script_directions = 0xFF;
    runtime_script_buttons = 0xFE;
    gb_joypad_published = {0xFF, 0xFE};
    testing::internal::CaptureStdout();
    // The new list's own B must not show either, since no frame has been evaluated yet.
    auto_parse_input_tokens("F10:B:5");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(runtime_script_directions, 0xFF);
    EXPECT_EQ(runtime_script_buttons, 0xFF);
    EXPECT_EQ(gb_joypad_published.buttons, 0xFF);
    EXPECT_EQ(gb_joypad_published.directions, 0xFF);
}

TEST_F(Automation, ScriptFileEntriesLastUntilTheNextAndLongLinesAreDropped) {
    fs::path script = dir / "in.txt";
    {
        std::ofstream out(script);
        out << "0 A\n# comment\n" << std::string(300, '7') << " B\n60 B\n30 U\n";
    }
    auto_load_script(script.c_str());
    // Three entries remain: the comment and the 300-digit line are dropped, the latter whole, with
    // no tail parsed as an entry of its own.
    ASSERT_EQ(auto_event_count(), 3u);
    const input_event* ev = auto_event_list();
    EXPECT_EQ(ev[0].start, 0u);
    EXPECT_EQ(ev[0].duration, 60u);
    EXPECT_EQ(ev[0].buttons, 0xFE);
    EXPECT_EQ(ev[1].start, 60u);
    // An entry followed by an earlier frame gets no duration instead of a wrapped one.
    EXPECT_EQ(ev[1].duration, 0u);
    // The last entry has no successor, so it gets the largest 32-bit duration and is held on.
    EXPECT_EQ(ev[2].duration, 0xFFFFFFFFu);
}

// A script that is missing or no regular file (a FIFO without a writer, a
// device that never ends) is refused at once and keeps the list.
TEST_F(Automation, UnreadableScriptKeepsTheList) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::string& path : {(dir / "nope.txt").string(), (dir / "fifo").string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        // Refilled in every round, so a count of 1 afterwards means that the failed load left the
        // list alone.
        auto_parse_input_tokens("1:A:1");
        testing::internal::CaptureStderr();
        auto_load_script(path.c_str());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("[SCRIPT] Cannot open " + path), std::string::npos);
        EXPECT_EQ(auto_event_count(), 1u);
    }
}

TEST_F(Automation, LiveRecordingWritesOneTokenPerPressedRun) {
    fs::path rec = dir / "rec.txt";
    testing::internal::CaptureStderr();
    auto_record_live_input(rec.c_str());
    testing::internal::GetCapturedStderr();
    gb_joypad_published = {0xFF, 0xFF};
    input_log_update(100);
    gb_joypad_published = {0xFF, 0xFE};  // A down
    // The run starts at the update that first sees the key down and ends at the one that sees it
    // up: 74612 - 70224 = 4388.
    input_log_update(70224);
    input_log_update(72000);  // same buttons: the run goes on
    gb_joypad_published = {0xFF, 0xFF};
    input_log_update(74612);
    input_log_update(80000);
    gb_joypad_published = {0xFA, 0xFF};  // up and right
    input_log_update(140448);
    input_log_update(149448);
    // The keys are still held here, so closing has to write the open run, measured up to the last
    // update: 149448 - 140448 = 9000.
    input_log_close();
    gb_joypad_published = {0xFF, 0xFF};
    EXPECT_EQ(slurp(rec), "c70224:A:4388,c140448:UR:9000\n");
}

TEST_F(Automation, ScreenshotIsBinaryPpmWithHashLine) {
    // Pixels are ARGB words; the file keeps red, green and blue in that order and drops the alpha
    // byte, so four pixels give 12 bytes.
    uint32_t px[2 * 2] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
    fs::path out = dir / "shot.ppm";
    testing::internal::CaptureStdout();
    auto_save_screenshot(out.c_str(), px, 2, 2, 7);
    std::string log = testing::internal::GetCapturedStdout();
    char expect[64];
    std::snprintf(expect, sizeof expect, "[AUTO] Frame 7 hash: %08X", auto_frame_hash(px, 2, 2));
    EXPECT_NE(log.find(expect), std::string::npos);
    std::string data = slurp(out);
    std::string header = "P6\n2 2\n255\n";
    ASSERT_EQ(data.substr(0, header.size()), header);
    EXPECT_EQ(data.substr(header.size()), std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12));

    std::vector<uint32_t> zero(160 * 144, 0);
    EXPECT_EQ(auto_frame_hash(zero.data(), 160, 144), 0u);
}

TEST_F(Automation, CycleAnchorsUseTheWideCounter) {
    auto_parse_cycle_frames("1,70000");
    gb_context* ctx = gb_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    auto_set_screenshot_prefix((dir / "f").c_str());
    testing::internal::CaptureStdout();
    auto_dump_cycle_frames_at(ctx, 70223);
    EXPECT_FALSE(fs::exists(dir / "f_00001.ppm"));
    auto_dump_cycle_frames_at(ctx, 70224);
    // The anchor for frame 1 is due at exactly 70224 cycles, one later than the call before. A
    // context without a framebuffer has nothing to write, so a missing file is accepted then.
    EXPECT_TRUE(fs::exists(dir / "f_00001.ppm") || !gb_framebuffer(ctx));
    // Frame 70000 lies past the 32-bit wrap of the machine's cycle counter.
    auto_dump_cycle_frames_at(ctx, uint64_t(70000) * 70224);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(dir / "f_70000.ppm") || !gb_framebuffer(ctx));
    gb_destroy(ctx);
}

TEST_F(Automation, BenchmarkExitsOnceEveryAnchorIsWritten) {
    // The block runs in a child process, so the exit and the benchmark setting do not reach the
    // other tests. Anchor 0 is already due at cycle 4; if the dump call returned, the exit code
    // would be 3 and the test would fail.
    EXPECT_EXIT(
        {
            auto_parse_cycle_frames("0");
            auto_set_benchmark(true);
            auto_set_screenshot_prefix((dir / "b").c_str());
            gb_context* ctx = gb_create(nullptr);
            auto_dump_cycle_frames_at(ctx, 4);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
