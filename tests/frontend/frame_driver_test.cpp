// The frame driver and the frame loop on the real core in a headless run:
// tiny cartridges built in memory, run in the interpreter.
#include "frontend/frame_driver.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/gb.h"
#include "devices/ext_view.h"
#include "devices/ppu.h"
#include "frontend/headless.h"
#include "frontend/options.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/video.h"
#include "state/automation.h"

namespace fs = std::filesystem;

namespace {

// A 32 KiB cartridge whose program at 0100 is `code`.
std::vector<uint8_t> make_rom(std::vector<uint8_t> code, uint8_t cart_type = 0x00, uint8_t ram_size = 0x00) {
    std::vector<uint8_t> rom(0x8000, 0x00);
    for (size_t i = 0; i < code.size(); ++i) rom[0x100 + i] = code[i];
    const char title[] = "KESTRELTEST";
    for (size_t i = 0; title[i]; ++i) rom[0x134 + i] = (uint8_t)title[i];
    rom[0x147] = cart_type;
    rom[0x149] = ram_size;
    uint8_t check = 0;
    for (int a = 0x134; a <= 0x14C; ++a) check = (uint8_t)(check - rom[a] - 1);
    rom[0x14D] = check;
    return rom;
}

// di; loop: jr loop  (the LCD stays on)
const std::vector<uint8_t> k_spin = {0xF3, 0x18, 0xFE};
// di; xor a; ldh (0x40),a; loop: jr loop  (the LCD goes off and stays off)
const std::vector<uint8_t> k_lcd_off = {0xF3, 0xAF, 0xE0, 0x40, 0x18, 0xFE};

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("kestrel_fd_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
        setenv("KESTREL_HEADLESS", "1", 1);
        g_prefs = runtime_prefs{};
        pacing_reset();
        ASSERT_TRUE(platform_init(2));
    }
    void TearDown() override {
        platform_shutdown();
        if (ctx) gb_destroy(ctx);
        unsetenv("KESTREL_HEADLESS");
        unsetenv("KESTREL_STATE_DIR");
        platform_set_headless(false);
        platform_set_benchmark(false);
        std::filesystem::remove_all(dir);
    }
    gb_context* start(const std::vector<uint8_t>& rom) {
        ctx = gb_create(nullptr);
        EXPECT_NE(ctx, nullptr);
        gb_set_save_name(ctx, "kestrel_test");
        runtime_start(ctx);
        EXPECT_TRUE(gb_load_rom(ctx, rom.data(), rom.size()));
        ctx->mbc_type = rom[0x147];  // as the game glue does after loading
        EXPECT_TRUE(gb_boot_hle(ctx));
        return ctx;
    }
    std::filesystem::path dir;
    gb_context* ctx = nullptr;
};

}  // namespace

TEST_F(HeadlessRun, WindowlessStartUpHasNoWindowNorGl) {
    EXPECT_TRUE(platform_is_headless());
    EXPECT_TRUE(platform_is_benchmark());
    EXPECT_EQ(platform_window(), nullptr);
    EXPECT_EQ(platform_gl_context(), nullptr);
    EXPECT_FALSE(platform_video_output());
    EXPECT_FALSE(video_set_window_screenshot("shot.png"));
    // Without a window the viewport is the picture times the window scale.
    video_compute_viewport();
    EXPECT_EQ(g_viewport.game_width, 320);
    EXPECT_EQ(g_viewport.game_height, 288);
    platform_set_window(640, 576, VIDEO_SCALE_STRETCH);
    platform_window_info info{};
    platform_get_window_info(&info);
    EXPECT_EQ(info.window_width, 640);
    EXPECT_EQ(info.window_height, 576);
    EXPECT_EQ(info.scaling_mode, VIDEO_SCALE_STRETCH);
    EXPECT_EQ(info.picture_width, 160);
    EXPECT_EQ(info.game_width, 320);  // still the picture times the scale
    platform_set_window(0, 0, 7);      // out of range: nothing changes
    platform_get_window_info(&info);
    EXPECT_EQ(info.scaling_mode, VIDEO_SCALE_STRETCH);
    EXPECT_EQ(info.window_width, 640);
    // Presenting still counts frames and keeps the last one.
    std::vector<uint32_t> frame(160 * 144, 0xFF112233);
    video_present_frame(frame.data(), true);
    video_present_frame(frame.data(), false);
    EXPECT_EQ(presented_frames, 1);
    EXPECT_EQ(present_calls, 2u);
    ASSERT_TRUE(video_last_frame_valid());
    EXPECT_EQ(video_last_frame()[160 * 144 - 1], 0xFF112233u);
}

TEST_F(HeadlessRun, WithoutAWindowTheViewportFollowsTheScaleSetting) {
    // The program starts the platform with scale 5; window.scale=3 in the
    // preferences gives 480 x 432, not the start-up scale's 800 x 720.
    platform_shutdown();
    std::ofstream(dir / "runtime_prefs.ini") << "window.scale=3\n";
    platform_reset_dirs();
    ASSERT_TRUE(platform_init(5));
    ASSERT_EQ(g_prefs.window_scale, 3);
    video_compute_viewport();
    EXPECT_EQ(g_viewport.game_width, 480);
    EXPECT_EQ(g_viewport.game_height, 432);
}

TEST_F(HeadlessRun, ANarrowFrameIsCopiedWithoutReadingPastItsEnd) {
    // A 160 x 144 frame that ends right at an unreadable page: copying the
    // widest possible frame (256 x 144) instead would fault here.
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t bytes = 160 * 144 * 4;
    const size_t span = (bytes + page - 1) / page * page;
    uint8_t* base = static_cast<uint8_t*>(mmap(nullptr, span + page, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
    uint32_t* frame = reinterpret_cast<uint32_t*>(base + span - bytes);
    for (size_t i = 0; i < 160 * 144; ++i) frame[i] = 0xFF000000u | (uint32_t)i;
    video_present_frame(frame, true);
    EXPECT_EQ(video_last_frame()[160 * 144 - 1], 0xFF000000u | (160 * 144 - 1));
    munmap(base, span + page);
}

TEST_F(HeadlessRun, FramesEndAndArePresentedWithTheLcdOn) {
    start(make_rom(k_spin));
    runtime_set_smooth_lcd_transitions(false);
    runtime_loop_options opt;
    opt.frame_limit = 4;
    EXPECT_EQ(runtime_run_frames(ctx, opt), 4u);
    EXPECT_EQ(presented_frames, 4);
}

TEST_F(HeadlessRun, WithoutSmoothingALcdOffFrameStillEndsAtTheRunLoopCap) {
    start(make_rom(k_lcd_off));
    runtime_set_smooth_lcd_transitions(false);
    runtime_loop_options opt;
    opt.frame_limit = 3;
    // Without the fix the loop never leaves its first frame: frame_done is
    // never set while the LCD is off.
    EXPECT_EQ(runtime_run_frames(ctx, opt), 3u);
    EXPECT_TRUE(ctx->lcd_off);
    EXPECT_EQ(presented_frames, 3);
    ASSERT_TRUE(video_last_frame_valid());
    EXPECT_EQ(video_last_frame()[0], (uint32_t)VIDEO_LCD_OFF_COLOR);
    EXPECT_EQ(video_last_frame()[160 * 144 - 1], (uint32_t)VIDEO_LCD_OFF_COLOR);
}

TEST_F(HeadlessRun, WithSmoothingALongLcdOffSpanRefreshesBlankEverySlice) {
    // LCD off for about 150000 cycles (5400 turns of a 28-cycle loop), then on.
    start(make_rom({0xF3, 0xAF, 0xE0, 0x40,         // di; xor a; ldh (LCDC),a
                    0x01, 0x18, 0x15,               // ld bc,$1518
                    0x0B, 0x78, 0xB1, 0x20, 0xFB,   // loop: dec bc; ld a,b; or c; jr nz,loop
                    0x3E, 0x91, 0xE0, 0x40,         // ld a,$91; ldh (LCDC),a
                    0x18, 0xFE}));                  // jr $
    runtime_set_smooth_lcd_transitions(true);
    runtime_loop_options opt;
    opt.frame_limit = 1;
    EXPECT_EQ(runtime_run_frames(ctx, opt), 1u);
    EXPECT_EQ(presented_frames, 1);
    // Two whole 70224-cycle slices passed with the LCD off: each was shown as
    // a repeated (blank) picture before the frame itself ended.
    EXPECT_GE(present_calls, 3u);
    EXPECT_GT(ctx->frame_cycles, 2u * PACE_FRAME_CYCLES);
}

TEST_F(HeadlessRun, AQuitWhilePausedEndsTheLoop) {
    // The pause loop takes the quit (here from a timer, while it waits) and
    // pushes it again for the frame loop. Without the fix that push sat
    // behind the end marker of SDL's poll cycle: the frame loop's poll never
    // saw it, the pause loop took it again, and the paused game ran frame
    // after frame instead of quitting.
    start(make_rom(k_spin));
    runtime_set_smooth_lcd_transitions(false);
    platform_set_benchmark(false);  // the pause loop runs only outside benchmark mode
    runtime_set_paused(true);
    const SDL_TimerID timer = SDL_AddTimer(
        60,
        [](uint32_t, void*) -> uint32_t {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            return 0;
        },
        nullptr);
    ASSERT_NE(timer, 0);
    runtime_loop_options opt;
    opt.frame_limit = 50;
    EXPECT_LE(runtime_run_frames(ctx, opt), 1u) << "the frame in which the pause began";
    SDL_RemoveTimer(timer);
    runtime_set_paused(false);
}

namespace {
int g_saves = 0;
bool count_save(gb_context*, const char*, const uint8_t*, size_t) {
    ++g_saves;
    return true;
}
bool no_load(gb_context*, const char*, uint8_t*, size_t) { return false; }
}  // namespace

TEST_F(HeadlessRun, BatteryIsFlushedAfter300QuietFrames) {
    start(make_rom(k_spin, 0x03, 0x02));  // MBC1 + RAM + battery, 8 KiB
    ASSERT_NE(ctx->eram, nullptr);
    platform_callbacks cb{};
    cb.load_battery = no_load;
    cb.save_battery = count_save;
    gb_set_platform_callbacks(ctx, &cb);
    g_saves = 0;
    struct step {
        int32_t frame;
        bool write;
        int saves_after;
    } steps[] = {
        {0, true, 0},    // a write noticed at 0 means "nothing pending" and waits for the next one
        {1, false, 0},  {400, false, 0},
        {10, true, 0},   // deadline 311
        {200, true, 0},  // a further write moves it to 501
        {311, false, 0}, {500, false, 0},
        {501, false, 1},  // flushed once
        {900, false, 1},
    };
    for (const step& s : steps) {
        presented_frames = s.frame;
        if (s.write) ctx->eram_dirty = 1;
        runtime_battery_flush(ctx);
        EXPECT_EQ(g_saves, s.saves_after) << "frame " << s.frame;
    }
}

TEST_F(HeadlessRun, ABatteryWriteReachesItsSaveFileAfterTheQuietFrames) {
    // MBC1 + RAM + battery: wait about two frames, then enable the RAM, write
    // 0x42 at A000 once and spin.
    start(make_rom({0xF3,                          // di
                    0x01, 0x18, 0x15,              // ld bc,$1518
                    0x0B, 0x78, 0xB1, 0x20, 0xFB,  // loop: dec bc; ld a,b; or c; jr nz,loop
                    0x3E, 0x0A, 0xEA, 0x00, 0x00,  // ld a,$0A; ld ($0000),a
                    0x3E, 0x42, 0xEA, 0x00, 0xA0,  // ld a,$42; ld ($A000),a
                    0x18, 0xFE},                   // jr $
                   0x03, 0x02));
    runtime_set_smooth_lcd_transitions(false);
    const fs::path sav = dir / "kestrel_test.sav";
    runtime_loop_options opt;
    opt.frame_limit = 3;
    runtime_run_frames(ctx, opt);
    ASSERT_EQ(ctx->eram[0], 0x42);
    const int32_t noticed = (int32_t)ctx->eram_dirty_frame;
    ASSERT_GT(noticed, 0);
    // Flushed by the first frame end that finds the counter 301 past the one
    // that noticed the write, and not before.
    opt.frame_limit = (uint64_t)(noticed + RUNTIME_BATTERY_QUIET_FRAMES + 1 - presented_frames);
    runtime_run_frames(ctx, opt);
    EXPECT_FALSE(fs::exists(sav)) << "flushed at frame " << presented_frames;
    opt.frame_limit = 1;
    runtime_run_frames(ctx, opt);
    ASSERT_TRUE(fs::exists(sav));
    std::FILE* f = std::fopen(sav.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 0x42);
    std::fclose(f);
    EXPECT_EQ(ctx->eram_dirty_frame, 0u);
}

// The requested width of the extended view, when the environment gives
// none, comes from --view-width or from "video.widescreen" (256), the
// command line winning for its run though the file is read after it;
// runtime start arms with it and the picture takes that width.
TEST_F(HeadlessRun, ViewWidthOptionAndWidescreenSettingReachArming) {
    struct row {
        const char* name;
        const char* option;  // --view-width value, or null
        const char* prefs;   // runtime_prefs.ini text, or null
        const char* wip;
        int width;
        const char* log;
    } rows[] = {
        {"--view-width with the override", "200", nullptr, "1", 200, "[DUZE] extended view armed: 200x144"},
        {"video.widescreen with the override", nullptr, "video.widescreen=1\n", "1", 256,
         "[DUZE] extended view armed: 256x144"},
        {"video.widescreen without an opt-in", nullptr, "video.widescreen=1\n", nullptr, 160,
         "[DUZE] view width 256 requested but this game has not opted in"},
        {"--view-width over video.widescreen off", "200", "video.widescreen=0\n", "1", 200,
         "[DUZE] extended view armed: 200x144"},
        {"--view-width over video.widescreen on", "200", "video.widescreen=1\n", "1", 200,
         "[DUZE] extended view armed: 200x144"},
    };
    for (const row& r : rows) {
        ws_reset();
        if (r.wip)
            setenv("KESTRELC_WS_WIP", r.wip, 1);
        else
            unsetenv("KESTRELC_WS_WIP");
        if (r.option) {
            std::vector<std::string> args = {"Quorvell", "--view-width", r.option};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            runtime_options o;
            options_parse(int(argv.size()), argv.data(), &o);
        }
        if (r.prefs) {
            std::ofstream(dir / "runtime_prefs.ini") << r.prefs;
            prefs_load();
        }
        testing::internal::CaptureStderr();
        start(make_rom(k_spin));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(r.log), std::string::npos) << r.name << ": " << log;
        EXPECT_EQ(ws_view_width(), r.width) << r.name;
        EXPECT_EQ(ctx->ppu->line_width, r.width) << r.name;
        EXPECT_EQ(video_layout_width(), r.width) << r.name;
        active_context = nullptr;  // the front end lets go of a context before it goes
        gb_destroy(ctx);
        ctx = nullptr;
        std::filesystem::remove(dir / "runtime_prefs.ini");
    }
    ws_reset();
    unsetenv("KESTRELC_WS_WIP");
}

TEST_F(HeadlessRun, BatterySaveReplacesTheOldFileInsteadOfRewritingIt) {
    start(make_rom(k_spin, 0x03, 0x02));
    const fs::path sav = dir / "kestrel_test.sav";
    std::FILE* f = std::fopen(sav.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("OLD!", f);
    std::fclose(f);
    // A reader that still has the old save open keeps seeing all of it: the
    // new one was written elsewhere and renamed over it, never truncated.
    std::FILE* old = std::fopen(sav.c_str(), "rb");
    ASSERT_NE(old, nullptr);
    const std::vector<uint8_t> fresh(8192, 0x5A);
    ASSERT_TRUE(ctx->callbacks.save_battery(ctx, "kestrel_test", fresh.data(), fresh.size()));
    char head[5] = {0};
    EXPECT_EQ(std::fread(head, 1, 4, old), 4u);
    EXPECT_STREQ(head, "OLD!");
    std::fclose(old);
    EXPECT_EQ(fs::file_size(sav), 8192u);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(Borders, SearchSkipsAFolderWithoutPngAndKeepsTheFileName) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("kestrel_borders_" + std::to_string(::getpid()));
    const fs::path cwd = root / "cwd", state = root / "state", asset = root / "asset";
    fs::create_directories(cwd / "borders");
    fs::create_directories(state / "borders" / "sub.png");  // a folder, not a file
    fs::create_directories(asset / "borders");
    std::FILE* f = std::fopen((cwd / "borders" / "notes.txt").c_str(), "w");
    std::fclose(f);
    for (const char* name : {"Zebra.PNG", "alpha.png"}) {
        f = std::fopen((state / "borders" / name).c_str(), "w");
        std::fclose(f);
    }
    f = std::fopen((asset / "borders" / "late.png").c_str(), "w");
    std::fclose(f);
    const fs::path old = fs::current_path();
    fs::current_path(cwd);
    EXPECT_EQ(platform_discover_borders(state.string() + "/", asset.string() + "/"), 2u);
    fs::current_path(old);
    ASSERT_EQ(platform_border_list().size(), 2u);
    EXPECT_EQ(platform_border_list()[0], "Zebra.PNG");  // byte order: upper case first
    EXPECT_EQ(platform_border_list()[1], "alpha.png");
    EXPECT_NE(platform_border_dir().find("state"), std::string::npos);
    fs::remove_all(root);
}

TEST(BenchmarkRun, NoWindowAndNoEventPollingUnlessOneWasInjected) {
    const fs::path dir = fs::temp_directory_path() / ("kestrel_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
    setenv("KESTREL_BENCHMARK", "on", 1);
    unsetenv("KESTREL_HEADLESS");
    g_prefs = runtime_prefs{};
    ASSERT_TRUE(platform_init(2));
    EXPECT_TRUE(platform_is_benchmark());
    EXPECT_FALSE(platform_is_headless());
    EXPECT_EQ(platform_window(), nullptr);
    // Benchmark start-up brings up the timer alone; give the test an event queue.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_TRUE(runtime_update_input(nullptr));  // not polled: the quit waits
    runtime_event_injected = true;                // as the debug server does
    EXPECT_FALSE(runtime_update_input(nullptr));
    platform_shutdown();
    unsetenv("KESTREL_BENCHMARK");
    unsetenv("KESTREL_STATE_DIR");
    platform_set_benchmark(false);
    fs::remove_all(dir);
}

namespace {

// The launcher a test below starts again is this test program: started with
// KESTREL_LAUNCHER=1 and the marker variable, it writes what it found into
// the marker file (whether battery RAM was already written, whether
// KESTREL_NO_LAUNCHER was removed) and ends before any test runs.
const bool g_ran_as_relaunched_launcher = [] {
    const char* marker = std::getenv("KESTREL_TEST_RELAUNCH_MARKER");
    const char* launcher = std::getenv("KESTREL_LAUNCHER");
    if (!marker || !*marker || !launcher || std::strcmp(launcher, "1") != 0) return false;
    const bool battery = std::filesystem::exists(std::string(marker) + ".battery");
    std::ofstream(marker) << (battery ? "battery first" : "battery missing")
                          << (std::getenv("KESTREL_NO_LAUNCHER") ? ", no-launcher kept" : "");
    std::_Exit(0);
}();

std::string g_battery_marker;
void write_battery_marker() { std::ofstream(g_battery_marker) << "saved"; }

}  // namespace

// The debug server's pause loop pumps events through platform_pump_events,
// so the quit event of a return to the launcher can end the process there.
// It must leave as the frame loop does: 64, and the launcher started again
// after battery RAM is written when no launcher waits for the code.
TEST(PumpExit, ReturnToTheLauncherEndsWith64AndStartsTheLauncherAfterTheBatterySave) {
    ASSERT_FALSE(g_ran_as_relaunched_launcher);
    const fs::path dir = fs::temp_directory_path() / ("kestrel_pump_exit_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct row {
        const char* way_out;
        int kind;
        bool launcher_available;
        int exit_code;
        bool relaunched;
    } rows[] = {
        {"return to the launcher, none running", 1, false, 64, true},
        {"return to a launcher that waits for the code", 1, true, 64, false},
        {"quit", 0, false, 0, false},
    };
    for (const row& r : rows) {
        const std::string marker = (dir / "relaunched").string();
        fs::remove(marker);
        fs::remove(marker + ".battery");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("KESTREL_TEST_RELAUNCH_MARKER", marker.c_str(), 1);
            setenv("KESTREL_NO_LAUNCHER", "1", 1);
            setenv("KESTREL_HEADLESS", "1", 1);
            setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
            if (!platform_init(2)) std::_Exit(3);
            g_battery_marker = marker + ".battery";
            auto_before_exit_hook = write_battery_marker;
            ui_set_launcher_available(r.launcher_available);
            runtime_request_exit(r.kind);
            platform_pump_events();
            std::_Exit(4);  // the pump must not return
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << r.way_out;
        EXPECT_EQ(WEXITSTATUS(status), r.exit_code) << r.way_out;
        EXPECT_TRUE(fs::exists(marker + ".battery")) << r.way_out;
        // The relaunch is started before the process ends; give it a moment
        // to write its marker (and the others a moment to show one wrongly).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(r.relaunched ? 10 : 0);
        do {
            if (fs::exists(marker) && fs::file_size(marker) > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        if (r.relaunched) {
            std::string text;
            std::getline(std::ifstream(marker), text);
            EXPECT_EQ(text, "battery first") << r.way_out;
        } else {
            EXPECT_FALSE(fs::exists(marker)) << r.way_out;
        }
    }
    fs::remove_all(dir);
}
