// A real window: start the platform, present frames in each scaling mode and
// with each built-in shader, and compare the window's own pixels (its PNG
// screenshot) with the frame that was presented.
#include <GLES3/gl3.h>
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gb.h"
#include "devices/ext_view.h"
#include "frontend/frame_driver.h"
#include "frontend/headless.h"
#include "frontend/settings_menu.h"
#include "frontend/overlays.h"
#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/program_cache.h"
#include "frontend/shaders_builtin.h"
#include "frontend/shared/os.h"
#include "frontend/video.h"
#include "shaders/fake_libra.h"
#include "shaders/slang_library.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "window_support.h"

namespace fs = std::filesystem;

namespace {

// A frame where neighbouring pixels differ in every channel.
std::vector<uint32_t> pattern_frame() {
    std::vector<uint32_t> f(160 * 144);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x)
            f[(size_t)y * 160 + (size_t)x] = 0xFF000000u | (uint32_t)((x * 37 + y * 5) & 0xFF) << 16 |
                                             (uint32_t)((y * 53 + x * 3) & 0xFF) << 8 |
                                             (uint32_t)(((x ^ y) * 11) & 0xFF);
    return f;
}

// Nearest sampling of the frame into the viewport, black outside it. Where a
// pixel centre falls within a hair of a texel edge either texel is accepted.
int count_mismatches(const image& shot, const std::vector<uint32_t>& frame, const video_viewport& v,
                     std::string* first) {
    int bad = 0;
    for (int y = 0; y < shot.h; ++y) {
        for (int x = 0; x < shot.w; ++x) {
            const uint8_t* p = shot.at(x, y);
            const bool inside =
                x >= v.game_x && x < v.game_x + v.game_width && y >= v.game_y && y < v.game_y + v.game_height;
            bool ok;
            if (!inside) {
                ok = p[0] == 0 && p[1] == 0 && p[2] == 0;
            } else {
                const double tx = (x + 0.5 - v.game_x) * 160.0 / v.game_width;
                const double ty = (y + 0.5 - v.game_y) * 144.0 / v.game_height;
                ok = false;
                for (int dy = -1; dy <= 1 && !ok; ++dy) {
                    for (int dx = -1; dx <= 1 && !ok; ++dx) {
                        const int cx = (int)std::floor(tx) + dx, cy = (int)std::floor(ty) + dy;
                        if (cx < 0 || cy < 0 || cx >= 160 || cy >= 144) continue;
                        const bool near_x = dx == 0 || std::fabs(tx - std::round(tx)) < 0.02;
                        const bool near_y = dy == 0 || std::fabs(ty - std::round(ty)) < 0.02;
                        if (near_x && near_y && same_rgb(p, frame[(size_t)cy * 160 + (size_t)cx])) ok = true;
                    }
                }
            }
            if (!ok && bad++ == 0 && first)
                *first = "at " + std::to_string(x) + "," + std::to_string(y) + " got " + std::to_string(p[0]) + "," +
                         std::to_string(p[1]) + "," + std::to_string(p[2]);
        }
    }
    return bad;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kestrel_window_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
        prepare_windowed_run();
        platform_set_start_window_size(0, 0);
        ASSERT_TRUE(start_platform());
    }
    void TearDown() override {
        platform_shutdown();
        if (ctx) gb_destroy(ctx);
        unsetenv("KESTREL_STATE_DIR");
        fs::remove_all(dir);
    }
    // A window of this size. A real window is resized (its GL surface takes
    // the new size at a swap, so two throwaway pictures are drawn first); the
    // offscreen driver cannot resize a GL surface, so there the platform is
    // started again at that size.
    void restart_at(int w, int h) {
        if (std::string(SDL_GetCurrentVideoDriver()) == "offscreen") {
            platform_shutdown();
            platform_set_start_window_size(w, h);
            ASSERT_TRUE(start_platform());
            platform_set_start_window_size(0, 0);
        } else {
            SDL_SetWindowSize(platform_window(), w, h);
            for (int i = 0; i < 300; ++i) {
                SDL_PumpEvents();
                int dw = 0, dh = 0;
                SDL_GL_GetDrawableSize(platform_window(), &dw, &dh);
                if (dw == w && dh == h) break;
                SDL_Delay(10);
            }
            video_compute_viewport();
            video_present_blank();
            video_present_blank();
        }
        int ww = 0, wh = 0;
        SDL_GetWindowSize(platform_window(), &ww, &wh);
        ASSERT_EQ(ww, w);
        ASSERT_EQ(wh, h);
        video_compute_viewport();
    }
    image shoot(const uint32_t* frame, const char* name) {
        const fs::path path = dir / name;
        EXPECT_TRUE(video_set_window_screenshot(path.c_str()));
        video_present_frame(frame, true);
        return load_png(path);
    }
    fs::path dir;
    gb_context* ctx = nullptr;
};

}  // namespace

TEST_F(Window, OpensOnTheExpectedDriverWithAnEsContext) {
    const char* expected = std::getenv("KESTREL_EXPECT_VIDEO_DRIVER");
    ASSERT_NE(expected, nullptr) << "run through ctest, which chooses the video driver";
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), expected);
    ASSERT_NE(platform_window(), nullptr);
    ASSERT_NE(platform_gl_context(), nullptr);
    const char* major = std::getenv("KESTREL_EXPECT_GL_MAJOR");
    if (major)
        EXPECT_EQ(platform_gl_major_version(), std::atoi(major));
    else
        EXPECT_GE(platform_gl_major_version(), 3);  // 3.1 was asked for and Mesa has it
    EXPECT_TRUE(platform_video_output());
    EXPECT_NE(video_screen_texture(), 0u);
    int w = 0, h = 0;
    SDL_GetWindowSize(platform_window(), &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 288);
    EXPECT_STREQ(video_shaders_name(platform_shaders(), video_shaders_current(platform_shaders())), "sharp");
}

// Mesa exports eglSetBlobCacheFuncsANDROID but its displays do not offer
// the extension (calling it crashes): start-up left the cache uninstalled,
// made no folder for it, and the window draws on.
TEST_F(Window, ProgramCacheStaysUninstalledOnMesa) {
    video_program_cache_reset();
    const fs::path folder = dir / "shader_cache";
    EXPECT_FALSE(fs::exists(folder)) << "start-up's own attempt";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(video_program_cache_init(folder.c_str()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("[GL] program cache"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder));
    const std::vector<uint32_t> frame = pattern_frame();
    const image shot = shoot(frame.data(), "after_cache.png");
    ASSERT_EQ(shot.w, 320);
    std::string first;
    EXPECT_EQ(count_mismatches(shot, frame, g_viewport, &first), 0) << first;
}

TEST_F(Window, HiddenWindowModeAndTitle) {
    EXPECT_EQ(SDL_GetWindowFlags(platform_window()) & SDL_WINDOW_HIDDEN, 0u);
    EXPECT_NE(SDL_GetWindowFlags(platform_window()) & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_STREQ(SDL_GetWindowTitle(platform_window()), "Kestrel");
    // The game's own title (by default "Kestrel") wins over the header title.
    platform_set_title("DEMO");
    EXPECT_STREQ(SDL_GetWindowTitle(platform_window()), "Kestrel");
    platform_shutdown();
    setenv("KESTREL_HIDDEN_WINDOW", "yes", 1);
    ASSERT_TRUE(start_platform());
    unsetenv("KESTREL_HIDDEN_WINDOW");
    EXPECT_NE(SDL_GetWindowFlags(platform_window()) & SDL_WINDOW_HIDDEN, 0u);
}

TEST_F(Window, SharpPictureMatchesTheFrameInEveryScalingMode) {
    const std::vector<uint32_t> frame = pattern_frame();
    struct row {
        const char* what;
        int mode, w, h;
    } rows[] = {
        {"integer, exact multiple", VIDEO_SCALE_INTEGER, 320, 288},
        {"integer, centred with bars", VIDEO_SCALE_INTEGER, 400, 300},
        {"aspect fit", VIDEO_SCALE_ASPECT_FIT, 400, 300},
        {"aspect fill", VIDEO_SCALE_ASPECT_FILL, 400, 300},
        {"stretch", VIDEO_SCALE_STRETCH, 400, 300},
    };
    for (const row& r : rows) {
        restart_at(r.w, r.h);
        g_prefs.video_scaling_mode = r.mode;
        video_compute_viewport();
        const video_viewport want = video_fit_viewport({160, 144, r.w, r.h, r.mode, 0, 0});
        ASSERT_EQ(g_viewport.game_width, want.game_width) << r.what;
        ASSERT_EQ(g_viewport.game_x, want.game_x) << r.what;
        const image shot = shoot(frame.data(), "sharp.png");
        ASSERT_EQ(shot.w, r.w) << r.what;
        ASSERT_EQ(shot.h, r.h) << r.what;
        std::string first;
        EXPECT_EQ(count_mismatches(shot, frame, g_viewport, &first), 0) << r.what << " " << first;
    }
}

TEST_F(Window, SmoothAndLcdProgramsMatchTheirGoldenPictures) {
    const std::vector<uint32_t> frame = block_frame();
    restart_at(480, 432);  // 3x, integer scaling
    builtin_shader_set* set = platform_shaders();
    const image sharp = shoot(frame.data(), "sharp3.png");
    ASSERT_TRUE(video_shaders_select_name(set, "smooth"));
    const image smooth = shoot(frame.data(), "smooth3.png");
    ASSERT_TRUE(video_shaders_select_name(set, "lcd"));
    const image lcd = shoot(frame.data(), "lcd3.png");
    // The three programs draw three different pictures of one frame.
    EXPECT_NE(sharp.rgba, smooth.rgba);
    EXPECT_NE(smooth.rgba, lcd.rgba);
    // "lcd" darkens the pixel grid: a cell's corner is darker than its centre
    // (inside a flat white block, so the filter adds nothing).
    const int bx = 3 * (8 * 7 + 2), by = 3 * (8 * 0 + 2);  // block 7 of row 0 is white
    ASSERT_TRUE(same_rgb(sharp.at(bx, by), 0xFFFFFFFF));
    EXPECT_LT(lcd.at(bx, by)[1], lcd.at(bx + 1, by + 1)[1]);
    // "smooth" inside a flat block is the block's colour; at a block edge it blends.
    EXPECT_TRUE(same_rgb(smooth.at(bx + 1, by + 1), 0xFFFFFFFF, 1));
    EXPECT_FALSE(same_rgb(smooth.at(3 * 56, by), 0xFFFFFFFF, 8));
    expect_golden(smooth, "smooth_blocks_3x.png");
    expect_golden(lcd, "lcd_blocks_3x.png");
}

namespace {
uint64_t still_ticks() { return 500000; }
uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
void sdl_delay(uint32_t ms) { SDL_Delay(ms); }

struct rect {
    int x, y, w, h;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
// Where the UI library put a window in the last frame, in whole pixels.
rect window_rect(const char* name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (!w || !w->Active) return {0, 0, 0, 0};
    const int x0 = (int)std::floor(w->Pos.x), y0 = (int)std::floor(w->Pos.y);
    const int x1 = (int)std::ceil(w->Pos.x + w->Size.x), y1 = (int)std::ceil(w->Pos.y + w->Size.y);
    return {x0, y0, x1 - x0, y1 - y0};
}
image crop(const image& img, const rect& r) {
    image out;
    out.w = r.w;
    out.h = r.h;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) out.rgba.insert(out.rgba.end(), img.at(x, y), img.at(x, y) + 4);
    return out;
}
}  // namespace

// The pause overlay, the FPS counter and a state notice over the game at UI
// scale 1 (800 x 720): the two text boxes match their stored crops, the FPS
// box sits in the top right corner and every other pixel is the game's.
TEST_F(Window, OverlaysOverTheGameMatchTheirGoldenCrops) {
    restart_at(800, 720);
    const pacing_clock still = {sdl_counter, sdl_frequency, sdl_delay, still_ticks};
    pacing_set_clock(&still);  // the notice stays fully opaque
    g_prefs.diag_show_fps = true;
    guest_fps = 59.7;
    runtime_set_paused(true);
    ui_post_notice("Saved state to slot 1.", true);
    const std::vector<uint32_t> frame = block_frame();
    const fs::path path = dir / "overlays.png";
    // The windows size themselves to their text in the first frame.
    video_present_frame(frame.data(), false);
    ASSERT_TRUE(video_set_window_screenshot(path.c_str()));
    video_present_frame(frame.data(), false);
    const image shot = load_png(path);
    runtime_set_paused(false);
    ui_clear_notice();
    pacing_set_clock(nullptr);
    ASSERT_EQ(shot.w, 800);
    ASSERT_EQ(shot.h, 720);

    const rect pause = window_rect("##pause_overlay"), fps = window_rect("##fps_overlay"),
               notice = window_rect("##state_notice");
    ASSERT_GT(pause.w, 0);
    ASSERT_GT(fps.w, 0);
    ASSERT_GT(notice.w, 0);
    EXPECT_EQ(pause.x, 8);
    EXPECT_EQ(pause.y, 8);
    EXPECT_EQ(fps.x + fps.w, 800 - 8);
    EXPECT_EQ(fps.y, 8);
    EXPECT_EQ(notice.x, 8);
    EXPECT_EQ(notice.y + notice.h, 720 - 8);
    int outside_bad = 0, fps_changed = 0;
    for (int y = 0; y < shot.h; ++y) {
        for (int x = 0; x < shot.w; ++x) {
            const bool same = same_rgb(shot.at(x, y), frame[(size_t)(y / 5) * 160 + (size_t)(x / 5)]);
            if (fps.contains(x, y)) {
                if (!same) ++fps_changed;
            } else if (!pause.contains(x, y) && !notice.contains(x, y) && !same) {
                ++outside_bad;
            }
        }
    }
    EXPECT_EQ(outside_bad, 0) << "the game shows unchanged around the overlays";
    EXPECT_GT(fps_changed, fps.w * fps.h / 2) << "the FPS box is drawn over the game";
    expect_golden(crop(shot, pause), "overlay_pause_crop.png");
    expect_golden(crop(shot, notice), "overlay_notice_crop.png");
}

namespace {
// 32 KiB cartridge: fills tile 0 with a four-shade stripe pattern while the
// LCD is off, turns it on and spins.
std::vector<uint8_t> striped_cart() {
    const std::vector<uint8_t> code = {
        0xF3,              // di
        0xAF,              // xor a
        0xE0, 0x40,        // ldh (LCDC),a      LCD off
        0x21, 0x00, 0x80,  // ld hl,$8000
        0x06, 0x08,        // ld b,8
        0x3E, 0x55,        // loop: ld a,$55
        0x22,              // ld (hl+),a
        0x3E, 0x33,        // ld a,$33
        0x22,              // ld (hl+),a
        0x05,              // dec b
        0x20, 0xF7,        // jr nz,loop
        0x3E, 0xE4,        // ld a,$E4
        0xE0, 0x47,        // ldh (BGP),a
        0x3E, 0x91,        // ld a,$91
        0xE0, 0x40,        // ldh (LCDC),a      LCD on, tiles at 8000
        0x18, 0xFE,        // jr $
    };
    std::vector<uint8_t> rom(0x8000, 0);
    for (size_t i = 0; i < code.size(); ++i) rom[0x100 + i] = code[i];
    uint8_t check = 0;
    for (int a = 0x134; a <= 0x14C; ++a) check = (uint8_t)(check - rom[a] - 1);
    rom[0x14D] = check;
    return rom;
}
}  // namespace

TEST_F(Window, CartridgeRunForSomeFramesShowsItsLastFrame) {
    ctx = gb_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    runtime_start(ctx);
    const std::vector<uint8_t> rom = striped_cart();
    ASSERT_TRUE(gb_load_rom(ctx, rom.data(), rom.size()));
    ASSERT_TRUE(gb_boot_hle(ctx));
    runtime_set_smooth_lcd_transitions(false);
    runtime_loop_options opt;
    opt.frame_limit = 9;
    EXPECT_EQ(runtime_run_frames(ctx, opt), 9u);
    const fs::path path = dir / "cart.png";
    ASSERT_TRUE(video_set_window_screenshot(path.c_str()));
    opt.frame_limit = 1;
    EXPECT_EQ(runtime_run_frames(ctx, opt), 1u);
    EXPECT_EQ(presented_frames, 10);
    ASSERT_TRUE(video_last_frame_valid());
    const std::vector<uint32_t> frame(video_last_frame(), video_last_frame() + 160 * 144);
    // The cartridge drew something other than one flat colour.
    bool varied = false;
    for (uint32_t p : frame) varied = varied || p != frame[0];
    EXPECT_TRUE(varied);
    const image shot = load_png(path);
    ASSERT_EQ(shot.w, 320);
    std::string first;
    EXPECT_EQ(count_mismatches(shot, frame, g_viewport, &first), 0) << first;
}

TEST_F(Window, UiFlagsAreClearedAtTheStartOfEveryUiFrame) {
    // Left over from a frame in which the menu had a text field focused and
    // a popup open; this frame's menu sets neither.
    ui_text_input = true;
    ui_popup_or_active = true;
    const std::vector<uint32_t> frame = block_frame();
    video_present_frame(frame.data(), true);
    EXPECT_FALSE(ui_text_input);
    EXPECT_FALSE(ui_popup_or_active);
}

namespace {
// A game view renderer: red on the left half of its picture, blue on the right.
int halves_renderer(gb_context*, uint32_t* destination, int width, const uint32_t*) {
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < width; ++x) destination[y * width + x] = x < width / 2 ? 0xFFFF0000u : 0xFF0000FFu;
    return 1;
}
}  // namespace

TEST_F(Window, AGameViewWiderThanTheMachineGetsAScreenTextureOfItsSize) {
    ctx = gb_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    active_context = ctx;
    ws_game_view_hook = halves_renderer;
    ws_game_view_width_setting = 200;
    g_prefs.video_scaling_mode = VIDEO_SCALE_INTEGER;
    const std::vector<uint32_t> frame = block_frame();
    const image shot = shoot(frame.data(), "game_view.png");
    ws_reset();
    video_reset_game_view();
    // 200 x 144 at 1x (288 / 144 allows 2x, 320 / 200 only 1x), centred.
    EXPECT_EQ(g_viewport.game_x, 60);
    EXPECT_EQ(g_viewport.game_y, 72);
    EXPECT_EQ(g_viewport.game_width, 200);
    ASSERT_EQ(shot.w, 320);
    EXPECT_TRUE(same_rgb(shot.at(61, 73), 0xFFFF0000u));
    EXPECT_TRUE(same_rgb(shot.at(60 + 99, 72 + 143), 0xFFFF0000u));
    EXPECT_TRUE(same_rgb(shot.at(60 + 100, 72 + 143), 0xFF0000FFu));
    EXPECT_TRUE(same_rgb(shot.at(60 + 199, 73), 0xFF0000FFu));
    EXPECT_TRUE(same_rgb(shot.at(60 + 200, 100), 0xFF000000u));
    EXPECT_TRUE(same_rgb(shot.at(59, 100), 0xFF000000u));
}

TEST_F(Window, ShaderSetSelectionOverridesAndFailures) {
    builtin_shader_set* set = platform_shaders();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(video_shaders_count(set), 3);
    EXPECT_STREQ(video_shaders_name(set, 2), "lcd");
    EXPECT_STREQ(video_shaders_name(set, 3), "");
    EXPECT_STREQ(video_shaders_name(set, -1), "");
    EXPECT_FALSE(video_shaders_select(set, 3));
    EXPECT_FALSE(video_shaders_select_name(set, "Sharp"));
    EXPECT_EQ(video_shaders_current(set), 0);

    const fs::path overrides = dir / "shaders";
    fs::create_directories(overrides);
    // An empty override is announced and the built-in source is used.
    std::FILE* f = std::fopen((overrides / "smooth.frag.glsl").c_str(), "w");
    std::fclose(f);
    // A broken override leaves the program unusable and the selection as it was.
    f = std::fopen((overrides / "lcd.frag.glsl").c_str(), "w");
    std::fputs("#version 100\nvoid main() { this is not glsl }\n", f);
    std::fclose(f);
    video_shaders_set_dir(set, overrides.c_str());
    video_shaders_reload(set);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(video_shaders_select_name(set, "smooth"));
    EXPECT_FALSE(video_shaders_select_name(set, "lcd"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[shader] loaded smooth from"), std::string::npos) << log;
    EXPECT_NE(log.find("[shader] compile failed (lcd): "), std::string::npos) << log;
    EXPECT_EQ(video_shaders_current(set), 1);
    // A failed program stays failed until a reload.
    EXPECT_FALSE(video_shaders_select(set, 2));
    fs::remove(overrides / "lcd.frag.glsl");
    video_shaders_reload(set);
    EXPECT_TRUE(video_shaders_select(set, 2));
}

namespace {
// A program that links, to have something other than 0 bound.
GLuint tiny_program() {
    auto shader = [](GLenum kind, const char* text) {
        const GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    };
    const GLuint p = glCreateProgram();
    glAttachShader(p, shader(GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0); }"));
    glAttachShader(p, shader(GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(1.0); }"));
    glLinkProgram(p);
    return p;
}
GLint gl_int(GLenum name) {
    GLint v = -1;
    glGetIntegerv(name, &v);
    return v;
}
}  // namespace

// Start-up loads the shader-preset library once per process: here the fake
// beside this program, which an ES 3 context binds and the ES 2.0 fallback
// refuses without opening it.
TEST_F(Window, ShaderLibraryBesideTheProgram) {
    char program[4096];
    ASSERT_TRUE(os_program_path(program, sizeof program));
    const std::string fake_path = (fs::path(program).parent_path() / "librashader.so").string();
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    void* fake_handle = dlopen(fake_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (platform_gl_major_version() < 3) {
        EXPECT_FALSE(slang_load_library()) << "a failure is not retried";
        EXPECT_FALSE(slang_available());
        EXPECT_EQ(slang_library_status(), "librashader needs OpenGL ES 3.0 or OpenGL 3.3; this context is " + version);
        EXPECT_EQ(fake_handle, nullptr) << "refused before the library was opened";
        EXPECT_EQ(dlopen(fake_path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        return;
    }
    ASSERT_NE(fake_handle, nullptr) << "start-up opened the library beside the program";
    fake_libra fake(fake_handle);
    ASSERT_TRUE(fake.complete());
    EXPECT_TRUE(slang_load_library());
    EXPECT_TRUE(slang_available());
    EXPECT_EQ(fake.calls("libra_instance_abi_version"), 1) << "bound once for the whole process";
    EXPECT_EQ(slang_library_status(), "librashader API 1 on " + version);
    EXPECT_EQ(slang_library_status().rfind("librashader API 1 on OpenGL ES 3.2 Mesa ", 0), 0u)
        << slang_library_status();
    EXPECT_NE(slang_gl_get_proc("glBindSampler"), nullptr);

    // The state reset after library calls.
    ASSERT_GT(slang_sampler_unit_count(), 5);
    GLuint fbo = 0, textures[2] = {}, buffer = 0, sampler = 0;
    glGenFramebuffers(1, &fbo);
    glGenTextures(2, textures);
    glGenBuffers(1, &buffer);
    glGenSamplers(1, &sampler);
    const GLuint prog = tiny_program();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glBindSampler(5, sampler);
    glUseProgram(prog);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    ASSERT_EQ(gl_int(GL_FRAMEBUFFER_BINDING), GLint(fbo));
    ASSERT_EQ(gl_int(GL_CURRENT_PROGRAM), GLint(prog));
    slang_gl_reset_state();
    EXPECT_EQ(gl_int(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(gl_int(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_EQ(gl_int(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(gl_int(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(gl_int(GL_ARRAY_BUFFER_BINDING), 0);
    glActiveTexture(GL_TEXTURE5);
    EXPECT_EQ(gl_int(GL_SAMPLER_BINDING), 0);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteProgram(prog);
    glDeleteSamplers(1, &sampler);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(2, textures);
    glDeleteFramebuffers(1, &fbo);
    dlclose(fake_handle);  // the reference RTLD_NOLOAD added
}

namespace {
struct ppm {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};
ppm read_ppm(const fs::path& path) {
    ppm img;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return img;
    int maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &img.w, &img.h, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF) {
        img.rgb.resize((size_t)img.w * (size_t)img.h * 3);
        if (std::fread(img.rgb.data(), 1, img.rgb.size(), f) != img.rgb.size()) img.rgb.clear();
    }
    std::fclose(f);
    return img;
}
// The game program on the demo cartridge in a folder of its own, dumping
// frame 40 and the window shot of it; `env` goes before the command and
// `prefs` into its runtime_prefs.ini. Returns the folder (kept on failure).
fs::path run_game_program(const char* tag, const std::string& env, const char* prefs,
                          const char* program = KESTREL_GAME_PROGRAM, int frames = 40) {
    const fs::path dir = fs::temp_directory_path() / (std::string(tag) + std::to_string(::getpid()));
    fs::create_directories(dir / "roms");
    fs::copy_file(KESTREL_DEMO_CART_IMAGE, dir / "roms" / fs::path(KESTREL_DEMO_CART_IMAGE).filename(),
                  fs::copy_options::overwrite_existing);
    if (prefs) {
        std::FILE* f = std::fopen((dir / "runtime_prefs.ini").c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fputs(prefs, f);
            std::fclose(f);
        }
    }
    const std::string n = std::to_string(frames);
    const std::string command = "cd '" + dir.string() + "' && KESTREL_STATE_DIR='" + dir.string() + "/' " + env +
                                " KESTREL_WINDOW_SHOTS=1 SDL_AUDIODRIVER=dummy timeout 60 '" + program +
                                "' --limit-frames " + n + " --dump-frames " + n + " --screenshot-prefix '" +
                                (dir / "shot").string() + "' > out.txt 2> err.txt";
    // A busy virtual display can refuse a connection for a moment.
    int status = -1;
    for (int attempt = 0; attempt < 3 && status != 0; ++attempt) status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return dir;
}

// Window pixels that differ from the frame scaled up k times.
int scaled_mismatches(const ppm& window, const ppm& frame, int k) {
    if (window.w != frame.w * k || window.h != frame.h * k) return -1;
    int bad = 0;
    for (int y = 0; y < window.h; ++y)
        for (int x = 0; x < window.w; ++x)
            for (int c = 0; c < 3; ++c)
                if (window.rgb[((size_t)y * (size_t)window.w + (size_t)x) * 3 + (size_t)c] !=
                    frame.rgb[((size_t)(y / k) * (size_t)frame.w + (size_t)(x / k)) * 3 + (size_t)c])
                    ++bad;
    return bad;
}

std::string read_text(const fs::path& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}
}  // namespace

// The game program on the demo cartridge, in its own window: the window shot
// it writes for a dumped frame is that frame, five times larger.
TEST(GameProgram, WindowShotMatchesTheDumpedFrame) {
    const fs::path dir = run_game_program("kestrel_program_", "", nullptr);
    // No shader-preset library anywhere: the program runs on its built-in
    // programs and does not claim the library.
    const std::string log = read_text(dir / "err.txt");
    EXPECT_EQ(log.find("[SHADER]"), std::string::npos) << log;
    const ppm frame = read_ppm(dir / "shot_00040.ppm");
    const ppm window = read_ppm(dir / "shot_window_00040.ppm");
    ASSERT_EQ(frame.w, 160);
    ASSERT_EQ(frame.h, 144);
    ASSERT_EQ(window.w, 800);  // start-up scale 5
    ASSERT_EQ(window.h, 720);
    EXPECT_EQ(scaled_mismatches(window, frame, 5), 0);
    // The picture is not one flat colour.
    bool varied = false;
    for (size_t i = 3; i < frame.rgb.size() && !varied; ++i) varied = frame.rgb[i] != frame.rgb[i % 3];
    EXPECT_TRUE(varied);
    fs::remove_all(dir);
}

// A settings file that asks for fullscreen (desktop or exclusive) still shows
// the whole picture: the game area of the window shot is the dumped frame
// scaled by a whole factor and centred, with black around it. Without a
// window manager the request is never carried out and the GL surface keeps
// its windowed size while SDL reports the screen's; the picture then follows
// the surface.
TEST(GameProgram, FullscreenShowsTheWholePicture) {
    for (const char* prefs : {"video.fullscreen=1\n", "video.fullscreen=2\n"}) {
        SCOPED_TRACE(prefs);
        const fs::path dir = run_game_program("kestrel_fullscreen_", "", prefs);
        const ppm frame = read_ppm(dir / "shot_00040.ppm");
        const ppm window = read_ppm(dir / "shot_window_00040.ppm");
        ASSERT_EQ(frame.w, 160);
        ASSERT_EQ(frame.h, 144);
        const int k = std::min(window.w / 160, window.h / 144);
        ASSERT_GE(k, 1) << window.w << "x" << window.h;
        const int x0 = (window.w - 160 * k) / 2, y0 = (window.h - 144 * k) / 2;
        int bad = 0;
        for (int y = 0; y < window.h; ++y)
            for (int x = 0; x < window.w; ++x) {
                const bool inside = x >= x0 && x < x0 + 160 * k && y >= y0 && y < y0 + 144 * k;
                const uint8_t* got = &window.rgb[((size_t)y * (size_t)window.w + (size_t)x) * 3];
                const uint8_t black[3] = {0, 0, 0};
                const uint8_t* want =
                    inside ? &frame.rgb[((size_t)((y - y0) / k) * 160 + (size_t)((x - x0) / k)) * 3] : black;
                bad += std::memcmp(got, want, 3) != 0;
            }
        EXPECT_EQ(bad, 0) << "window " << window.w << "x" << window.h << ", scale " << k;
        fs::remove_all(dir);
    }
}

// The extended view under the developer override: the game program arms a
// 256-wide view, dumps 256 x 144 frames, and its window shows that whole
// picture (margins included), three times larger.
TEST(GameProgram, ExtendedViewShowsTheWholeWidePicture) {
    // Arming widens the window after start-up; SDL's offscreen driver keeps
    // a GL surface at the size it was made with.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && std::string(driver) == "offscreen") GTEST_SKIP() << "needs a real window (x11)";
    // Scale 3 (768 x 432) stays inside the virtual screen.
    const fs::path dir =
        run_game_program("kestrel_wide_", "KESTRELC_WS_WIP=1 KESTRELC_VIEW_WIDTH=256", "window.scale=3\n");
    const std::string err = read_text(dir / "err.txt");
    EXPECT_NE(err.find("[DUZE] extended view armed: 256x144 (+48 left, +48 right) [WS_WIP dev override]"),
              std::string::npos)
        << err;
    const ppm frame = read_ppm(dir / "shot_00040.ppm");
    const ppm window = read_ppm(dir / "shot_window_00040.ppm");
    ASSERT_EQ(frame.w, 256);
    ASSERT_EQ(frame.h, 144);
    ASSERT_EQ(window.w, 768);
    ASSERT_EQ(window.h, 432);
    EXPECT_EQ(scaled_mismatches(window, frame, 3), 0);
    // The margins hold picture, not black bars.
    auto strip_has_picture = [&](int x0) {
        for (int y = 0; y < 144; ++y)
            for (int x = x0; x < x0 + 48; ++x)
                for (int c = 0; c < 3; ++c)
                    if (frame.rgb[((size_t)y * 256 + (size_t)x) * 3 + (size_t)c] != 0) return true;
        return false;
    };
    EXPECT_TRUE(strip_has_picture(0));
    EXPECT_TRUE(strip_has_picture(208));
    fs::remove_all(dir);
}

// A preset named by KESTREL_SHADER_PRESET, with the fake beside the game:
// start-up asks for it, a probe child (the game itself) tries it and records
// "ok", and the picture is the chain's (the fake clears it to magenta), over
// the viewport or the whole window. A preset whose frames fail its test run
// is refused, and the picture stays the built-in one. Without the library the
// preset cannot load and the built-in picture shows.
TEST(GameProgram, PresetFromTheEnvironmentIsTestedThenDrawn) {
    const fs::path presets = fs::temp_directory_path() / ("kestrel_presets_" + std::to_string(::getpid()));
    fs::create_directories(presets);
    auto write_preset = [&](const char* name, const char* keys) {
        std::FILE* f = std::fopen((presets / name).c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (!f) return std::string();
        std::fprintf(f, "shaders = 1\nshader0 = pass.slang\n%s", keys);
        std::fclose(f);
        return (presets / name).string();
    };
    const std::string magenta = write_preset("magenta.slangp", "fake_color = ff00ff\n");
    const std::string failing = write_preset("failing.slangp", "fake_fail = frame\n");
    struct row {
        const char* what;
        const char* program;
        std::string preset;
        const char* prefs;
        bool chain_drawn;
        std::string log;     // a line the run must log
        const char* record;  // the probe cache's status word, or null for no file
    } rows[] = {
        {"magenta in the viewport", KESTREL_PRESETS_GAME_PROGRAM, magenta, nullptr, true,
         "[SHADER] probe ok: " + magenta, "ok"},
        {"magenta over the whole window", KESTREL_PRESETS_GAME_PROGRAM, magenta, "shader.slang_fill_window=1\n", true,
         "[SHADER] loaded " + magenta, "ok"},
        {"frames fail in the test run", KESTREL_PRESETS_GAME_PROGRAM, failing, nullptr, false,
         "[SHADER] probe of " + failing + ": exit 0x00000004", "failed"},
        {"no library", KESTREL_GAME_PROGRAM, magenta, nullptr, false,
         "[SHADER] " + magenta + ": librashader is not installed (no librashader library beside the executable)",
         nullptr},
    };
    // On an OpenGL ES 2.0 context the library is refused (before it is
    // looked for) and no preset loads.
    const char* major = std::getenv("KESTREL_EXPECT_GL_MAJOR");
    if (major && std::atoi(major) < 3)
        for (row& r : rows) {
            r.chain_drawn = false;
            r.log = "[SHADER] " + r.preset + ": librashader needs OpenGL ES 3.0 or OpenGL 3.3; this context is ";
            r.record = nullptr;
        }
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The run ends after its frames whether or not the probe child has
        // ended (it starts, loads and draws meanwhile): a run whose child
        // did not end in time, on a busy machine, is made again with twice
        // the frames.
        int frames = 150;
        fs::path dir;
        std::string log;
        for (;;) {
            dir = run_game_program("kestrel_preset_game_", "KESTREL_SHADER_PRESET='" + r.preset + "'", r.prefs,
                                   r.program, frames);
            log = read_text(dir / "err.txt");
            const bool probed = log.find("[SHADER] probe of " + r.preset) != std::string::npos;
            if (!r.record || probed || frames >= 2400) break;
            fs::remove_all(dir);
            frames *= 2;
        }
        EXPECT_NE(log.find(r.log), std::string::npos) << log;
        const std::string cache = read_text(dir / "librashader_probe.txt");
        if (r.record)
            EXPECT_EQ(cache.rfind(std::string(r.record) + " ", 0), 0u) << cache;
        else
            EXPECT_TRUE(cache.empty()) << cache;
        char name[64];
        std::snprintf(name, sizeof name, "shot_%05d.ppm", frames);
        const ppm frame = read_ppm(dir / name);
        std::snprintf(name, sizeof name, "shot_window_%05d.ppm", frames);
        const ppm window = read_ppm(dir / name);
        ASSERT_EQ(window.w, 800);
        ASSERT_EQ(window.h, 720);
        if (r.chain_drawn) {
            int bad = 0;
            for (size_t i = 0; i < window.rgb.size(); i += 3)
                bad += !(window.rgb[i] == 255 && window.rgb[i + 1] == 0 && window.rgb[i + 2] == 255);
            EXPECT_EQ(bad, 0) << "the window at 800x720 is all viewport, all magenta";
        } else {
            EXPECT_EQ(scaled_mismatches(window, frame, 5), 0) << "the built-in sharp picture";
        }
        fs::remove_all(dir);
    }
    fs::remove_all(presets);
}
