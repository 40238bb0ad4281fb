// The settings menu in a real window over the demo cartridge, driven as a
// player drives it: keys, pointer moves (SDL_WarpMouseInWindow), button and
// wheel events pushed into SDL's queue between the frames of the real frame
// loop. A small robot takes one step at the end of each guest frame (the
// game's end-of-frame hook), so each input reaches the UI frame after it.
//
// The 1.86 SDL back end reads the pointer's position only while the window
// has the pointer or the keyboard, which SDL's offscreen driver never gives
// a window: the pointer tests run under a virtual X display only; the
// keyboard tests run with both drivers.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/gb.h"
#include "frontend/frame_driver.h"
#include "frontend/headless.h"
#include "frontend/input.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/runtime_main.h"
#include "frontend/settings_menu.h"
#include "frontend/video.h"
#include "guest/game_hooks.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "support/window_input.h"
#include "tests/frontend/window/window_support.h"

namespace fs = std::filesystem;

namespace {

// Runtime settings every run here starts from: the game keeps running behind
// the menu (so frames, and the robot's steps, go on), one slice per frame.
const char* const k_prefs = "ui.pause_in_menu=0\nvideo.smooth_slow_frames=0\n";

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
std::string read_text(const fs::path& p) {
    const std::vector<uint8_t> bytes = read_file(p);
    return std::string(bytes.begin(), bytes.end());
}
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The rows [y0, y1) of a picture, whole.
image rows_of(const image& p, int y0, int y1) {
    image out;
    out.w = p.w;
    out.h = y1 - y0;
    out.rgba.assign(p.rgba.begin() + ptrdiff_t(y0) * p.w * 4, p.rgba.begin() + ptrdiff_t(y1) * p.w * 4);
    return out;
}

// Channel values that differ clearly inside a rectangle of two pictures.
int differences(const image& a, const image& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) n += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])) > 8;
    return n;
}

bool on_x11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::string(driver) == "x11";
}

// ---- the robot ---------------------------------------------------------------------

// Steps taken at the end of guest frames. A step returns how many frames to
// wait before the next one (0: the next step at once), or -1 to be taken
// again at the next frame.
class robot {
public:
    using step = std::function<int()>;
    void then(step s) { steps_.push_back(std::move(s)); }
    bool idle() const { return steps_.empty() && wait_ == 0; }
    void tick() {
        if (wait_ > 0) {
            --wait_;
            return;
        }
        while (!steps_.empty()) {
            const int r = steps_.front()();
            if (r < 0) return;
            steps_.pop_front();
            if (r > 0) {
                wait_ = r - 1;
                return;
            }
        }
    }

    // ---- what a player does ----
    void key(SDL_Scancode code) {
        then([=] { return push_key(SDL_KEYDOWN, code), 1; });
        then([=] { return push_key(SDL_KEYUP, code), 2; });
    }
    void hold_key(SDL_Scancode code) {
        then([=] { return push_key(SDL_KEYDOWN, code), 2; });
    }
    void wait(int frames) {
        then([=] { return frames; });
    }
    // Scrolls the menu's list with the wheel until `key` shows, points at
    // its middle (`fraction` across it) and clicks.
    void click(const std::string& key, float fraction = 0.5f) {
        scroll_to(key);
        point_at(key, fraction);
        then([] { return push_button(SDL_MOUSEBUTTONDOWN), 1; });
        then([] { return push_button(SDL_MOUSEBUTTONUP), 2; });
    }
    // Presses over `key` at `from` of its width, moves to `to` over eight
    // frames holding the button, and lets go.
    void drag(const std::string& key, float from, float to) {
        scroll_to(key);
        point_at(key, from);
        for (int i = 1; i <= 8; ++i) {
            then([=] {
                float x0, y0, x1, y1;
                if (!ui_settings_item_rect(key.c_str(), &x0, &y0, &x1, &y1)) return 1;
                push_button(SDL_MOUSEBUTTONDOWN);
                const float f = from + (to - from) * float(i) / 8.0f;
                SDL_WarpMouseInWindow(platform_window(), int(x0 + (x1 - x0) * f), int((y0 + y1) / 2));
                return 1;
            });
        }
        then([] { return push_button(SDL_MOUSEBUTTONUP), 2; });
    }
    // Keyboard navigation: Down until `label` (an item of the menu's list)
    // holds the navigation focus.
    void navigate_to(const std::string& label) {
        then([=, this, phase = 0]() mutable {
            if (phase == 1) {  // the key goes up a frame after it went down
                push_key(SDL_KEYUP, SDL_SCANCODE_DOWN);
                phase = 2;
                return -1;
            }
            if (phase == 2) {  // and the focus moves in the frame after
                phase = 0;
                return -1;
            }
            ImGuiWindow* list = scroll_list();
            if (list && GImGui->NavId == list->GetID(label.c_str())) return 0;
            if (++tries_ > 40) {
                ADD_FAILURE() << "keyboard navigation never reached " << label;
                return 0;
            }
            push_key(SDL_KEYDOWN, SDL_SCANCODE_DOWN);
            phase = 1;
            return -1;
        });
    }
    void check(std::function<void()> body) {
        then([=] { return body(), 0; });
    }

    static ImGuiWindow* scroll_list() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::strncmp(w->Name, "Kestrel/SettingsScroll", 22) == 0) return w;
        return nullptr;
    }

private:
    void scroll_to(const std::string& key) {
        then([=, this, settle = 0]() mutable {
            // A frame's steps come before its UI frame: what a wheel event
            // moves shows in the rectangles two steps later.
            if (settle > 0) {
                --settle;
                return -1;
            }
            float x0, y0, x1, y1;
            bool visible = false;
            if (!ui_settings_item_rect(key.c_str(), &x0, &y0, &x1, &y1, &visible)) {
                if (++tries_ > 120) {
                    ADD_FAILURE() << key << " was never drawn";
                    return 0;
                }
                return -1;
            }
            tries_ = 0;
            ImGuiWindow* list = scroll_list();
            if (visible || !list) return 0;
            // The pointer over the list, then one notch of the wheel.
            const ImRect clip = list->InnerClipRect;
            SDL_WarpMouseInWindow(platform_window(), int(clip.GetCenter().x), int(clip.GetCenter().y));
            SDL_Event e{};
            e.type = SDL_MOUSEWHEEL;
            e.wheel.windowID = SDL_GetWindowID(platform_window());
            e.wheel.y = (y0 + y1) / 2 > clip.GetCenter().y ? -1 : 1;
            SDL_PushEvent(&e);
            settle = 1;
            return -1;
        });
    }
    void point_at(const std::string& key, float fraction) {
        then([=] {
            float x0, y0, x1, y1;
            if (!ui_settings_item_rect(key.c_str(), &x0, &y0, &x1, &y1)) {
                ADD_FAILURE() << key << " was not drawn";
                return 0;
            }
            SDL_WarpMouseInWindow(platform_window(), int(x0 + (x1 - x0) * fraction), int((y0 + y1) / 2));
            return 2;  // the pointer arrives, then the item under it is hovered
        });
    }
    static void push_key(Uint32 type, SDL_Scancode code) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = SDL_GetWindowID(platform_window());
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = SDL_GetKeyFromScancode(code);
        SDL_PushEvent(&e);
    }
    // Without SDL's own button state behind it, a pushed press holds the
    // button for the one UI frame that reads it; a drag pushes one a frame.
    static void push_button(Uint32 type) {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        window_input::push_left_button(platform_window(), type, x, y);
    }

    std::deque<step> steps_;
    int wait_ = 0;
    int tries_ = 0;
};

robot* g_robot = nullptr;

}  // namespace

// The game's end-of-frame hook: the robot's turn.
void game_frame_end(gb_context*) {
    if (g_robot) g_robot->tick();
}

namespace {

// One run of the program on the demo cartridge in a temporary state folder,
// started as the normal run starts it, in an 800 x 720 window.
class MenuWindow : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kestrel_menu_window_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        write_text(dir / "runtime_prefs.ini", k_prefs);
        setenv("KESTREL_STATE_DIR", (dir.string() + "/").c_str(), 1);
        unsetenv("KESTREL_HEADLESS");
        rom = read_file(KESTREL_DEMO_CART_IMAGE);
        ASSERT_FALSE(rom.empty());
        g_prefs = runtime_prefs{};
        pacing_reset();
        platform_reset_dirs();
        platform_set_headless(false);
        platform_set_benchmark(false);
        ui_settings_reset();
        platform_set_start_window_size(800, 720);
        bool up = false;
        for (int attempt = 0; attempt < 5 && !up; ++attempt) {
            up = platform_init(5);
            if (!up) SDL_Delay(200);
        }
        ASSERT_TRUE(up);
        platform_set_start_window_size(0, 0);
        ctx = gb_create(game_default_config());
        gb_set_save_name(ctx, "MENU");
        runtime_start(ctx);
        gb_load_rom(ctx, rom.data(), rom.size());
        ctx->mbc_type = rom[0x147];
        gb_reset(ctx, true);
        ASSERT_TRUE(gb_boot_hle(ctx));
        g_robot = &bot;
        // The pointer away from everything the pictures show.
        if (on_x11()) SDL_WarpMouseInWindow(platform_window(), 799, 719);
    }
    void TearDown() override {
        g_robot = nullptr;
        platform_shutdown();
        active_context = nullptr;
        if (ctx) gb_destroy(ctx);
        ui_settings_reset();
        unsetenv("KESTREL_STATE_DIR");
        platform_reset_dirs();
        fs::remove_all(dir);
    }
    // Frames until the robot has taken every step (at most `limit`).
    void run_robot(int limit = 2000) {
        runtime_loop_options opt;
        opt.frame_limit = 1;
        for (int i = 0; i < limit && !bot.idle(); ++i) ASSERT_EQ(runtime_run_frames(ctx, opt), 1u);
        ASSERT_TRUE(bot.idle()) << "the robot did not finish in " << limit << " frames";
    }
    // The window's picture of the next frame, rows top first.
    image shot(const char* name) {
        const fs::path path = dir / name;
        EXPECT_TRUE(video_set_window_screenshot(path.c_str()));
        runtime_loop_options opt;
        opt.frame_limit = 1;
        runtime_run_frames(ctx, opt);
        return load_png(path);
    }
    std::string prefs_file() { return read_text(dir / "runtime_prefs.ini"); }

    fs::path dir;
    std::vector<uint8_t> rom;
    gb_context* ctx = nullptr;
    robot bot;
};

}  // namespace

TEST_F(MenuWindow, EscapeOpensTheMenuWhoseTopMatchesEachTheme) {
    bot.wait(30);
    bot.key(SDL_SCANCODE_ESCAPE);
    bot.wait(3);
    run_robot();
    ASSERT_TRUE(ui_settings_open());
    struct theme {
        int value;
        const char* golden;
    } themes[] = {{0, "menu_top_dark.png"}, {1, "menu_top_light.png"}, {2, "menu_top_classic.png"}};
    for (const theme& t : themes) {
        SCOPED_TRACE(t.golden);
        g_prefs.ui_theme = t.value;
        ui_apply_theme(t.value);
        const image p = shot("menu.png");
        ASSERT_EQ(p.w, 800);
        ASSERT_EQ(p.h, 720);
        // The title, "Settings" and the first Playback rows.
        expect_golden(rows_of(p, 0, 200), t.golden);
    }
}

TEST_F(MenuWindow, TheGameSeesNoInputWhileTheMenuIsOpen) {
    bot.wait(10);
    bot.hold_key(SDL_SCANCODE_RIGHT);
    bot.check([] { EXPECT_EQ(gb_joypad_published.directions, 0xFE) << "Right reaches the game"; });
    bot.key(SDL_SCANCODE_ESCAPE);
    bot.hold_key(SDL_SCANCODE_Z);
    bot.check([] {
        EXPECT_TRUE(ui_settings_open());
        EXPECT_EQ(gb_joypad_published.directions, 0xFF);
        EXPECT_EQ(gb_joypad_published.buttons, 0xFF);
    });
    run_robot();
}

TEST_F(MenuWindow, KeyboardNavigationAloneTogglesACheckbox) {
    const bool before = g_prefs.speed_fast_forward_frameskip;
    bot.wait(10);
    bot.key(SDL_SCANCODE_ESCAPE);
    bot.wait(3);
    bot.navigate_to("Fast-Forward Frame Skip");
    bot.key(SDL_SCANCODE_SPACE);
    run_robot();
    EXPECT_NE(g_prefs.speed_fast_forward_frameskip, before);
    EXPECT_NE(prefs_file().find(std::string("speed.fast_forward_frameskip=") + (before ? "0" : "1")),
              std::string::npos)
        << prefs_file();
}

TEST_F(MenuWindow, PointerClicksAndADragWriteTheirSettings) {
    if (!on_x11()) GTEST_SKIP() << "the offscreen driver gives no window the pointer";
    bot.wait(10);
    bot.key(SDL_SCANCODE_ESCAPE);
    bot.wait(3);
    run_robot();
    const image before = shot("before.png");

    bot.click("Show FPS");
    run_robot();
    EXPECT_NE(prefs_file().find("diag.show_fps=1"), std::string::npos);
    const image after = shot("after.png");
    const ImGuiWindow* fps = ImGui::FindWindowByName("##fps_overlay");
    ASSERT_TRUE(fps && fps->Active);
    const int x0 = int(fps->Pos.x), y0 = int(fps->Pos.y);
    EXPECT_GT(differences(after, before, x0, y0, x0 + int(fps->Size.x), y0 + int(fps->Size.y)), 0)
        << "the FPS box is drawn over the menu";

    bot.click("Menu Theme");
    bot.click("Menu Theme/Light");
    bot.drag("Game Dimming %", 0.1f, 0.4f);
    bot.click("Advanced");
    bot.click("Scaling Mode");
    bot.click("Scaling Mode/Stretch");
    run_robot();
    const std::string file = prefs_file();
    EXPECT_NE(file.find("ui.theme=1"), std::string::npos) << file;
    EXPECT_NE(file.find("video.scaling_mode=3"), std::string::npos) << file;
    EXPECT_NE(g_prefs.ui_menu_dim, 60) << "the drag moved the dimming";
    EXPECT_NE(file.find("ui.menu_dim=" + std::to_string(g_prefs.ui_menu_dim)), std::string::npos) << file;
    EXPECT_EQ(g_viewport.game_width, 800) << "Stretch fills the window";

    // The save-state section saves the current slot and says so.
    bot.click("Save State (F5)");
    bot.wait(2);
    run_robot();
    EXPECT_TRUE(fs::is_regular_file(dir / "MENU.state1"));
    EXPECT_TRUE(ui_settings_item_rect("Slot 1: Present", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(MenuWindow, FullscreenRefusedBySdlKeepsTheOldValueButSaves) {
    if (!on_x11()) GTEST_SKIP() << "the offscreen driver gives no window the pointer";
    platform_set_fullscreen_call([](SDL_Window*, uint32_t) { return -1; });
    bot.wait(10);
    bot.key(SDL_SCANCODE_ESCAPE);
    bot.wait(3);
    bot.click("Advanced");
    bot.check([this] { fs::remove(dir / "runtime_prefs.ini"); });
    bot.click("Fullscreen");
    bot.click("Fullscreen/Borderless");
    run_robot();
    platform_set_fullscreen_call(nullptr);
    EXPECT_EQ(g_prefs.video_fullscreen, 0);
    EXPECT_NE(prefs_file().find("video.fullscreen=0"), std::string::npos) << "saved all the same";
    int w = 0, h = 0;
    SDL_GetWindowSize(platform_window(), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
}

TEST_F(MenuWindow, FullscreenComesBackToTheRememberedWindowSize) {
    ASSERT_TRUE(platform_window());
    platform_set_fullscreen(1);
    EXPECT_EQ(g_prefs.video_fullscreen, 1);
    EXPECT_TRUE(SDL_GetWindowFlags(platform_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    platform_set_fullscreen(2);
    EXPECT_EQ(g_prefs.video_fullscreen, 2) << "from one fullscreen mode to the other";
    platform_set_fullscreen(0);
    EXPECT_EQ(g_prefs.video_fullscreen, 0);
    EXPECT_FALSE(SDL_GetWindowFlags(platform_window()) & SDL_WINDOW_FULLSCREEN);
    EXPECT_EQ(platform_window_width(), 800);
    EXPECT_EQ(platform_window_height(), 720);
}

// ---- leaving, in a program of its own ------------------------------------------------

namespace {

// The child run: the normal run of the program (runtime_main) on the demo
// cartridge, with the robot asking to quit twice and taking it back, then
// quitting. It ends with the program's own exit code; when the program is
// still running long after the quit was confirmed it ends with 3.
int child_run() {
    static robot bot;
    g_robot = &bot;
    auto expect = [](bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "[menu-robot] failed: %s\n", what);
        std::fflush(stderr);
        _exit(2);
    };
    bot.wait(20);
    bot.key(SDL_SCANCODE_ESCAPE);
    bot.wait(3);
    bot.click("Quit");
    bot.check([=] { expect(ui_settings_leave_state() == 3, "Quit asks first"); });
    bot.click("leave/Cancel");
    bot.check([=] {
        expect(ui_settings_leave_state() == 0 && ui_settings_open(), "Cancel takes it back, the menu stays");
    });
    bot.click("Quit");
    bot.key(SDL_SCANCODE_ESCAPE);
    bot.check([=] {
        expect(ui_settings_leave_state() == 0 && ui_settings_open(), "Escape takes it back, the menu stays");
        std::fprintf(stderr, "[menu-robot] ran on after Cancel and Escape\n");
    });
    bot.click("Quit");
    bot.check([] { std::fprintf(stderr, "[menu-robot] confirming the quit\n"); });
    bot.click("leave/Quit");
    bot.wait(120);
    bot.check([] {
        std::fprintf(stderr, "[menu-robot] still running after the quit\n");
        std::fflush(stderr);
        _exit(3);
    });
    char name[] = "Quorvell";
    char* argv[] = {name, nullptr};
    const int code = runtime_main(1, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}

}  // namespace

TEST(MenuProgram, ChildRun) {
    if (!std::getenv("KESTREL_MENU_CHILD")) GTEST_SKIP() << "run by MenuProgram.QuitAsksFirstThenEndsWithCodeZero";
    _exit(child_run());
}

TEST(MenuProgram, QuitAsksFirstThenEndsWithCodeZero) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "x11") GTEST_SKIP() << "clicks need the x11 driver";
    const fs::path dir = fs::temp_directory_path() / ("kestrel_menu_quit_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_text(dir / "runtime_prefs.ini", k_prefs);
    const fs::path log = dir / "child.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("KESTREL_MENU_CHILD", "1", 1);
        setenv("KESTREL_STATE_DIR", (dir.string() + "/").c_str(), 1);
        setenv("KESTREL_ROM_PATH", KESTREL_DEMO_CART_IMAGE, 1);
        setenv("QUORVELL_MOD_MODE", "1", 1);  // any image: the test program has no digest built in
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl("/proc/self/exe", "menu_child", "--gtest_filter=MenuProgram.ChildRun", nullptr);
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1200 && done == 0; ++i) {  // at most a minute
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) usleep(50000);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
    }
    const std::string out = read_text(log);
    EXPECT_NE(out.find("[menu-robot] ran on after Cancel and Escape"), std::string::npos) << out;
    EXPECT_NE(out.find("[menu-robot] confirming the quit"), std::string::npos) << out;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    fs::remove_all(dir);
}
