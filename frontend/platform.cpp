// Platform start-up and shutdown.
#include "frontend/platform.h"
#include "frontend/shared/os.h"

#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "backends/imgui_impl_opengl3.h"
#include "frontend/ui_compat.h"  // names the SDL back end's header
#include UI_COMPAT_SDL_BACKEND_HEADER
#include "core/gb.h"
#include "debug/debug_server.h"
#include "debug/sdl_input.h"
#include "devices/ext_view.h"
#include "frontend/frame_driver.h"
#include "frontend/headless.h"
#include "frontend/audio.h"
#include "frontend/borders.h"
#include "frontend/input.h"
#include "frontend/keybinds.h"
#include "frontend/lan_identity.h"
#include "frontend/settings_menu.h"
#include "state/automation.h"
#include "state/rewind.h"
#include "state/snapshots.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/prefs.h"
#include "frontend/program_cache.h"
#include "frontend/shaders_builtin.h"
#include "frontend/video.h"
#include "guest/game_hooks.h"
#include "imgui.h"
#include "net/lan.h"
#include "net/link.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_library.h"
#include "shaders/slang_probe.h"

namespace {

// The one record of the running front end. `window` and `gl` stay null in a windowless run, which
// is why the functions below test them before use.
struct platform_state {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    int gl_major = 0;
    builtin_shader_set* shaders = nullptr;
    bool ui = false;
    // Kept in step with the size below by platform_set_window_scale: 5 times the 160 by 144 screen
    // is 800 by 720.
    int scale = 5;
    int width = 800, height = 720;
    bool background_paused = false;
    std::vector<std::string> borders;
    std::string border_dir;
    // ImGui stores only the pointer it is given for its settings file, so the text has to live
    // here and not on the stack of start_ui.
    std::string imgui_ini;
    // A window size asked for at start-up, 0 when there is none. In a windowed start it wins over
    // the size that the scale gives.
    int start_w = 0, start_h = 0;
    // The windowed size remembered on entering fullscreen, for leaving it.
    int windowed_w = 0, windowed_h = 0;
    int (*set_fullscreen)(SDL_Window*, Uint32) = SDL_SetWindowFullscreen;
    // EGL's surface query, looked up for the current GL context (null when
    // the context is not EGL's).
    void* (*egl_get_current_display)() = nullptr;
    void* (*egl_get_current_surface)(int) = nullptr;
    unsigned (*egl_query_surface)(void*, void*, int, int*) = nullptr;
};
platform_state g_platform;

// glGetString returns null on an error, which neither printf nor sscanf may be given. The
// substitute text does not parse as a version, so create_gl_context then falls back to 2.
const char* gl_text(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "(null)";
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, so each char goes through unsigned char first.
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// The error_code overloads keep an unreadable folder from throwing. An error in stepping ends the
// scan with the names found so far, while `fec` belongs to one entry and only skips that one. The
// order is the file system's, so the caller sorts.
std::vector<std::string> png_names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return names;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!std::filesystem::is_regular_file(it->path(), fec)) continue;  // follows symbolic links
        if (lower(it->path().extension().string()) == ".png") names.push_back(it->path().filename().string());
    }
    return names;
}

// For a start that fails after the window exists. A GL context must be deleted by the caller
// beforehand, since this function does not touch it.
void destroy_window_and_quit() {
    if (g_platform.window) SDL_DestroyWindow(g_platform.window);
    g_platform.window = nullptr;
    SDL_Quit();
}

// Asks for OpenGL ES 3.1 and then 2.0, keeping the first context the driver grants. On success the
// context is current and the EGL functions and major version are filled in; on failure `gl` is
// null and the window is left to the caller.
bool create_gl_context() {
    const int versions[2][2] = {{3, 1}, {2, 0}};
    for (const auto& v : versions) {
        // SDL reads these attributes when a context is created, so they are set again before each
        // attempt.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, v[0]);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, v[1]);
        g_platform.gl = SDL_GL_CreateContext(g_platform.window);
        if (g_platform.gl) break;
    }
    if (!g_platform.gl) return false;
    SDL_GL_MakeCurrent(g_platform.window, g_platform.gl);
    // A null result for one of the three is enough to make egl_surface_size report nothing, and
    // SDL's own sizes are then used.
    g_platform.egl_get_current_display = (void* (*)())SDL_GL_GetProcAddress("eglGetCurrentDisplay");
    g_platform.egl_get_current_surface = (void* (*)(int))SDL_GL_GetProcAddress("eglGetCurrentSurface");
    g_platform.egl_query_surface = (unsigned (*)(void*, void*, int, int*))SDL_GL_GetProcAddress("eglQuerySurface");
    // What the driver gave, not what was asked for: "OpenGL ES 3.2 Mesa ..."
    int major = 0, minor = 0;
    // One parsed number is enough, because the minor version is not stored. A version text of
    // another form counts as ES 2.
    if (std::sscanf(gl_text(GL_VERSION), "OpenGL ES %d.%d", &major, &minor) < 1) major = 2;
    g_platform.gl_major = major;
    return true;
}

// Needs the window and a current GL context, since both back ends attach to them. The ImGui
// context must exist before its IO settings, theme and back ends.
void start_ui() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    char path[PLATFORM_DIR_MAX + 1];
    platform_state_path("imgui.ini", path, sizeof path);
    g_platform.imgui_ini = path;
    io.IniFilename = g_platform.imgui_ini.c_str();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ui_apply_theme(g_prefs.ui_theme);
    ImGui_ImplSDL2_InitForOpenGL(g_platform.window, g_platform.gl);
    // GLSL ES 1.00 is accepted by ES 2 and ES 3 contexts alike, so the same line serves whichever
    // create_gl_context obtained.
    ImGui_ImplOpenGL3_Init("#version 100");
    // Set last, because event handling and shutdown take it as proof that both back ends are
    // running.
    g_platform.ui = true;
}

}  // namespace

// The first folder holding at least one PNG supplies the whole list; folders are not merged, and
// an empty one is passed over. Results of an earlier search are dropped first, so finding nothing
// leaves the list and folder empty.
size_t platform_discover_borders(const std::string& state_dir, const std::string& asset_dir) {
    g_platform.borders.clear();
    g_platform.border_dir.clear();
    // Relative, so it is looked up in the working directory, ahead of the state and asset folders.
    std::vector<std::filesystem::path> candidates = {std::filesystem::path("borders")};
    if (!state_dir.empty()) candidates.push_back(std::filesystem::path(state_dir) / "borders");
    if (!asset_dir.empty()) candidates.push_back(std::filesystem::path(asset_dir) / "borders");
    for (const auto& dir : candidates) {
        std::vector<std::string> names = png_names_in(dir);
        if (names.empty()) continue;
        // Directory order differs between file systems; sorting gives the list a stable order.
        std::sort(names.begin(), names.end());
        g_platform.borders = std::move(names);
        g_platform.border_dir = dir.string();
        std::fprintf(stderr, "[BORDER] Found %zu border(s) in %s\n", g_platform.borders.size(),
                     g_platform.border_dir.c_str());
        return g_platform.borders.size();
    }
    std::fprintf(stderr, "[BORDER] No borders/ directory found (looked in cwd and exe dir)\n");
    return 0;
}

// Resets the front end's state, then starts either a windowless run or a full one with window, GL,
// UI and shaders. True does not mean that a window exists, because a windowless run succeeds
// without one. Defaults are set before prefs_load so that settings absent from the file keep them.
bool platform_init(int scale) {
    // 1. Windowless flags.
    if (platform_env_flag("KESTREL_HEADLESS")) platform_set_headless(true);
    // Headless also switches benchmark on, so the later test for a windowless run needs to ask
    // about benchmark alone.
    if (platform_is_headless() || platform_env_flag("KESTREL_BENCHMARK")) platform_set_benchmark(true);
    // 2. The run's front-end state.
    gb_joypad_published = {0xFF, 0xFF};
    runtime_script_directions = runtime_script_buttons = 0xFF;
    platform_set_window_scale(scale);
    // Read back from the state rather than from the argument, so the preference receives the
    // clamped value: 12 arrives as 8.
    g_prefs.window_scale = g_platform.scale;  // what prefs_load keeps unless the file sets it
    g_viewport = {0, 0, g_platform.width, g_platform.height};
    g_prefs.video_fullscreen = 0;
    presented_frames = 0;
    present_calls = 0;
    g_platform.background_paused = false;
    screen_texture_dirty = false;
    g_prefs.diag_show_overlay = false;
    runtime_set_fast_forward_toggle(false);
    input_cancel_capture();
    g_frame_timing = runtime_frame_timing{};
    video_reset_present_state();
    input_update_joypad_bits();
    // 3.
    input_load_keybinds();
    // Termination signals are the front end's own (SDL's handlers let the
    // first SIGINT or SIGTERM pass without a quit event).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    os_catch_termination_signals();
    // 4. Windowless run.
    if (platform_is_benchmark()) {
        // The final 0 keeps a driver that the environment already names.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        const bool headless = platform_is_headless();
        // A benchmark starts the timer alone; a headless run adds the event subsystem so that
        // injected events can be queued and polled.
        if (SDL_Init(headless ? (SDL_INIT_TIMER | SDL_INIT_EVENTS) : SDL_INIT_TIMER) != 0) {
            std::fprintf(stderr, "[SDL] SDL_Init failed in %s mode: %s\n", headless ? "headless" : "benchmark",
                         SDL_GetError());
            return false;
        }
        if (headless) std::fprintf(stderr, "[SDL] headless: no window, event queue live\n");
        prefs_load();
        return true;
    }
    // 5. Windowed run.
    std::fprintf(stderr, "[SDL] Initializing SDL...\n");
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // Started apart from video, so a machine without sound still gets its window.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        std::fprintf(stderr, "[SDL] No audio output (%s); running without sound.\n", SDL_GetError());
    prefs_load();
    std::fprintf(stderr, "[SDL] SDL initialized.\n");
    // prefs_load may have changed the scale, so the size is worked out again. A start size then
    // replaces that result.
    platform_set_window_scale(g_prefs.window_scale);
    if (g_platform.start_w > 0 && g_platform.start_h > 0) {
        g_platform.width = g_platform.start_w;
        g_platform.height = g_platform.start_h;
    }
    input_close_controller();
    input_open_first_controller();
    audio_list_devices();
    audio_reopen_device(false);

    std::fprintf(stderr, "[SDL] Creating window...\n");
    SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
    // SDL uses these attributes to choose the window's pixel format, so they must precede
    // SDL_CreateWindow. The version is the lower of the two that create_gl_context tries.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    // Only the presence of the variable counts, even with an empty value. A probe gets a hidden,
    // non-fullscreen window and leaves through _exit further down.
    const bool probe = std::getenv("KESTREL_SHADER_PROBE") != nullptr;
    if (probe) g_prefs.video_fullscreen = 0;
    Uint32 flags = SDL_WINDOW_OPENGL;
    flags |= (probe || platform_env_flag("KESTREL_HIDDEN_WINDOW")) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    // Mode 2 is real fullscreen, which may change the display mode; mode 1 covers the desktop at
    // its current resolution. Other values give a resizable window.
    if (g_prefs.video_fullscreen == 2)
        flags |= SDL_WINDOW_FULLSCREEN;
    else if (g_prefs.video_fullscreen == 1)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    else
        flags |= SDL_WINDOW_RESIZABLE;
    g_platform.window = SDL_CreateWindow("Kestrel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_platform.width,
                                         g_platform.height, flags);
    if (!g_platform.window) {
        std::fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    SDL_DisplayMode mode;
    float hdpi = 0;
    const int display = SDL_GetWindowDisplayIndex(g_platform.window);
    // A negative index means that SDL could not name the display, and the first one stands in. The
    // figures serve the log line alone, so a failed query does not stop the start.
    if (SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &mode) == 0 &&
        SDL_GetDisplayDPI(display < 0 ? 0 : display, nullptr, &hdpi, nullptr) == 0)
        std::fprintf(stderr, "[SDL] Window created on a %dx%d desktop (%.0f dpi).\n", mode.w, mode.h, hdpi);
    else
        std::fprintf(stderr, "[SDL] Window created.\n");
    // One unscaled screen, 160 by 144.
    SDL_SetWindowMinimumSize(g_platform.window, 160, 144);
    std::fprintf(stderr, "[SDL] Creating GL context...\n");
    if (!create_gl_context()) {
        std::fprintf(stderr, "[SDL] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        destroy_window_and_quit();
        return false;
    }
    slang_install_d3dcompile_hook();
    // OpenGL ES 2 permits drivers without a shader compiler. The value stays 0 if the query gives
    // no answer, and the log then says NO.
    GLint compiler = 0;
    glGetIntegerv(GL_SHADER_COMPILER, &compiler);
    std::fprintf(stderr, "[GL] vendor=%s | renderer=%s | version=%s | glsl=%s | shader_compiler=%s\n",
                 gl_text(GL_VENDOR), gl_text(GL_RENDERER), gl_text(GL_VERSION),
                 gl_text(GL_SHADING_LANGUAGE_VERSION), compiler ? "yes" : "NO");
    char cache_dir[PLATFORM_DIR_MAX + 1];
    platform_state_path("shader_cache", cache_dir, sizeof cache_dir);
    video_program_cache_init(cache_dir);
    // Interval 0 makes buffer swaps return without waiting for the display's refresh;
    // `swap_interval` records the same value for the rest of the front end.
    SDL_GL_SetSwapInterval(0);
    swap_interval = 0;
    platform_discover_borders(platform_state_dir(), platform_asset_dir());
    video_set_pending_border(g_prefs.border_file.c_str());
    video_load_custom_border();
    // Loading the border applied the scale's window size; a start size given
    // for this start-up stays the window's (some drivers cannot resize a GL
    // surface later).
    if (g_platform.start_w > 0 && g_platform.start_h > 0 && g_prefs.video_fullscreen == 0 &&
        (g_platform.width != g_platform.start_w || g_platform.height != g_platform.start_h)) {
        g_platform.width = g_platform.start_w;
        g_platform.height = g_platform.start_h;
        SDL_SetWindowSize(g_platform.window, g_platform.width, g_platform.height);
        SDL_SetWindowPosition(g_platform.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    start_ui();
    g_platform.shaders = video_shaders_create();
    // A stored shader name that cannot be selected falls back to "sharp".
    if (g_platform.shaders && !video_shaders_select_name(g_platform.shaders, g_prefs.shader_active.c_str()))
        video_shaders_select_name(g_platform.shaders, "sharp");
    slang_load_library();
    // A probe child ends here, with the probe's result, before any game.
    if (const char* probe = std::getenv("KESTREL_SHADER_PROBE")) {
        const int code = slang_probe_main(probe);
        // _exit skips the at-exit handlers and does not flush stdio, so output still in the
        // buffers would be lost without these calls.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    slang_select_from_env();
    if (!video_create_screen_texture()) {
        // The context goes before its window, and both before SDL_Quit inside the helper.
        SDL_GL_DeleteContext(g_platform.gl);
        g_platform.gl = nullptr;
        destroy_window_and_quit();
        return false;
    }
    video_compute_viewport();
    lan_start_from_prefs();
    return true;
}

// Stops networking, input and sound first, then releases what holds GL objects, then the GL
// context, the window and finally SDL. GL objects can be deleted only while their context lives,
// so the releases must stay above SDL_GL_DeleteContext. The tests of `ui`, `gl` and `window` cover
// a run that had none of them.
void platform_shutdown() {
    link_shutdown();
    lan_shutdown();
    rewind_clear_active();
    input_close_recording();
    audio_close_device();
    audio_clear_device_names();
    debug_server_shutdown();
    input_close_controller();
    input_cancel_capture();
    if (g_platform.ui) {
        // The back ends keep their data in the ImGui context, so it is destroyed after both.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        g_platform.ui = false;
    }
    if (g_platform.gl) slang_chain_unload();
    video_shaders_free(g_platform.shaders);
    g_platform.shaders = nullptr;
    video_release();
    video_release_custom_border();
    video_release_sgb_border();
    if (g_platform.gl) SDL_GL_DeleteContext(g_platform.gl);
    g_platform.gl = nullptr;
    g_platform.gl_major = 0;
    if (g_platform.window) SDL_DestroyWindow(g_platform.window);
    g_platform.window = nullptr;
    active_context = nullptr;
    first_frame_hook = nullptr;
    state_clear_boot_snapshot();
    state_clear_restart_request();
    preempt_reset();  // its states belong to the context that goes
    g_platform.background_paused = false;
    screen_texture_dirty = false;
    SDL_Quit();
}

void platform_set_title(const char* title) {
    if (!g_platform.window || platform_is_benchmark()) return;
    // A non-empty title from the game wins over the caller's. With neither, the window keeps the
    // title it has.
    const char* game = game_window_title();
    const char* text = (game && *game) ? game : title;
    if (text) SDL_SetWindowTitle(g_platform.window, text);
}

// Derives the window size from the current picture size and the chosen scale, then recomputes the
// viewport. Any reduction made to fit the desktop is local: g_platform.scale keeps the user's
// choice for later calls.
void video_apply_window_scale() {
    int scale = g_platform.scale;
    SDL_Rect usable;
    if (ws_game_view_hook_installed() && g_platform.window &&
        SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(g_platform.window)), &usable) == 0) {
        // A 320 by 144 picture at scale 8 needs 2560 by 1152; on a usable area of 1920 by 1040 the
        // loop stops at 6, which needs 1920 by 864. Scale 1 is kept even when it does not fit.
        while (scale > 1 && (video_screen_width() * scale > usable.w || video_screen_height() * scale > usable.h))
            --scale;
    }
    g_platform.width = video_screen_width() * scale;
    g_platform.height = video_screen_height() * scale;
    // In fullscreen only the stored size changes, and the window itself is left alone.
    if (g_platform.window && g_prefs.video_fullscreen == 0) {
        SDL_SetWindowSize(g_platform.window, g_platform.width, g_platform.height);
        SDL_SetWindowPosition(g_platform.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    video_compute_viewport();
}

void platform_set_background_paused(bool on) {
    // Returning when nothing changes keeps repeated calls from applying the audio pause and the
    // redraw again.
    if (on == g_platform.background_paused) return;
    g_platform.background_paused = on;
    audio_apply_pause();
    // The window may have changed size during the pause, so the viewport is computed afresh and
    // the screen texture is marked for renewal.
    if (!on) {
        if (g_platform.window) video_compute_viewport();
        screen_texture_dirty = true;
    }
}

bool platform_background_paused() { return g_platform.background_paused; }
SDL_Window* platform_window() { return g_platform.window; }

namespace {

// The current EGL draw surface's size, when the context is EGL's.
bool egl_surface_size(int* w, int* h) {
    constexpr int EGL_DRAW = 0x3059, EGL_WIDTH = 0x3057, EGL_HEIGHT = 0x3056;
    const platform_state& p = g_platform;
    // A false result means that the caller should keep SDL's sizes. The values in `w` and `h`
    // count only when the result is true.
    if (!p.egl_get_current_display || !p.egl_get_current_surface || !p.egl_query_surface) return false;
    void* display = p.egl_get_current_display();
    void* surface = p.egl_get_current_surface(EGL_DRAW);
    if (!display || !surface) return false;
    return p.egl_query_surface(display, surface, EGL_WIDTH, w) && p.egl_query_surface(display, surface, EGL_HEIGHT, h) &&
           *w > 0 && *h > 0;
}

}  // namespace

// Reports the window size and the drawable size in pixels, trusting the EGL surface over SDL when
// they disagree. Without a window the results are 0, and each output pointer may be null.
void platform_surface_size(int* window_w, int* window_h, int* drawable_w, int* drawable_h) {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    if (g_platform.window) {
        SDL_GetWindowSize(g_platform.window, &ww, &wh);
        SDL_GL_GetDrawableSize(g_platform.window, &dw, &dh);
        int sw = 0, sh = 0;
        if (g_platform.gl && dw > 0 && dh > 0 && egl_surface_size(&sw, &sh) && (sw != dw || sh != dh)) {
            // Scaling the window size by the same factor keeps the pixels per window unit
            // unchanged. Window width 1000, drawable 2000 and surface 1600 give 800, still a ratio
            // of 2. This must run before `dw` and `dh` are overwritten, and the 64-bit product
            // avoids overflow.
            ww = (int)((int64_t)ww * sw / dw);
            wh = (int)((int64_t)wh * sh / dh);
            dw = sw;
            dh = sh;
        }
    }
    if (window_w) *window_w = ww;
    if (window_h) *window_h = wh;
    if (drawable_w) *drawable_w = dw;
    if (drawable_h) *drawable_h = dh;
}
void* platform_gl_context() { return g_platform.gl; }
bool platform_has_ui() { return g_platform.ui; }
builtin_shader_set* platform_shaders() { return g_platform.shaders; }
// True needs a GL context as well as a run that is not a benchmark, so it is false before the
// window start has succeeded and after shutdown.
bool platform_video_output() { return !platform_is_benchmark() && g_platform.gl != nullptr; }
int platform_gl_major_version() { return g_platform.gl_major; }
int platform_window_scale() { return g_platform.scale; }
// Limits the scale to 1 to 8 and discards a stored custom size: 12 becomes 8, or 1280 by 1152. An
// open window is not resized here; video_apply_window_scale does that.
void platform_set_window_scale(int scale) {
    g_platform.scale = std::clamp(scale, 1, 8);
    g_platform.width = g_platform.scale * 160;
    g_platform.height = g_platform.scale * 144;
}
int platform_window_width() { return g_platform.width; }
int platform_window_height() { return g_platform.height; }
// Records the size without touching the window, unlike platform_set_window.
void platform_set_window_size(int width, int height) {
    g_platform.width = width;
    g_platform.height = height;
}
// Read by platform_init in a windowed run, so it must be called before it. If either value is 0 or
// less, the scale decides the size.
void platform_set_start_window_size(int width, int height) {
    g_platform.start_w = width;
    g_platform.start_h = height;
}
int platform_fullscreen() { return g_prefs.video_fullscreen; }

// Switches between windowed (0), desktop fullscreen (1) and real fullscreen (2). The preference
// changes only after SDL reports success, so it goes on describing the mode the window is really
// in.
void platform_set_fullscreen(int mode) {
    platform_state& p = g_platform;
    // A stored value above 2 counts as windowed, matching how platform_init picks its window
    // flags.
    const int current = g_prefs.video_fullscreen > 2 ? 0 : g_prefs.video_fullscreen;
    if (p.window && mode != current) {
        if (mode == 1 || mode == 2) {
            // The size is taken only on the way out of windowed mode. Saving it again between
            // modes 1 and 2 would replace it with a fullscreen size.
            if (current == 0) SDL_GetWindowSize(p.window, &p.windowed_w, &p.windowed_h);
            if (p.set_fullscreen(p.window, mode == 1 ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN) == 0)
                g_prefs.video_fullscreen = mode;
        } else if (mode == 0 && p.set_fullscreen(p.window, 0) == 0) {
            g_prefs.video_fullscreen = 0;
            // Both are 0 when the program started in fullscreen; there is no size to restore then,
            // and the window is only centred.
            if (p.windowed_w > 0 && p.windowed_h > 0) {
                p.width = p.windowed_w;
                p.height = p.windowed_h;
                SDL_SetWindowSize(p.window, p.width, p.height);
            }
            SDL_SetWindowPosition(p.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
    }
    video_compute_viewport();
}

void platform_set_fullscreen_call(int (*set)(SDL_Window*, uint32_t)) {
    // Null puts SDL's own function back, so the pointer can be called without a test.
    g_platform.set_fullscreen = set ? set : SDL_SetWindowFullscreen;
}

int platform_display_refresh_rate() {
    int display = g_platform.window ? SDL_GetWindowDisplayIndex(g_platform.window) : 0;
    if (display < 0) display = 0;
    SDL_DisplayMode mode;
    // SDL reports 0 for a display whose rate it does not know. Falling back to 60 keeps the result
    // above 0 for callers that divide by it.
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return 60;
    return mode.refresh_rate;
}

void platform_get_window_info(platform_window_info* out) {
    if (!out) return;
    *out = platform_window_info{};
    // The stored size is filled in first so that a windowless run reports one too; a live window
    // then replaces it with its actual size.
    out->window_width = g_platform.width;
    out->window_height = g_platform.height;
    if (g_platform.window) SDL_GetWindowSize(g_platform.window, &out->window_width, &out->window_height);
    out->view_width = video_game_view_width();
    out->view_height = video_game_view_height();
    out->native_presented = video_native_presented();
    out->picture_width = video_layout_width();
    out->picture_height = video_layout_height();
    out->game_x = g_viewport.game_x;
    out->game_y = g_viewport.game_y;
    out->game_width = g_viewport.game_width;
    out->game_height = g_viewport.game_height;
    out->scaling_mode = g_prefs.video_scaling_mode;
    out->fullscreen = g_prefs.video_fullscreen;
}

// The two parts are checked separately. A scaling mode of -1 changes only the size, and a width or
// height of 0 changes only the mode. The size is also ignored in fullscreen.
void platform_set_window(int width, int height, int scaling_mode) {
    if (scaling_mode >= 0 && scaling_mode <= 3) g_prefs.video_scaling_mode = scaling_mode;
    if (width > 0 && height > 0 && g_prefs.video_fullscreen == 0) {
        g_platform.width = width;
        g_platform.height = height;
        if (g_platform.window) SDL_SetWindowSize(g_platform.window, width, height);
    }
    video_compute_viewport();
}

bool platform_handle_event(const SDL_Event* event, gb_context* ctx) {
    // ImGui sees the event first but does not consume it: input handling receives it as well and
    // decides the result.
    if (g_platform.ui) ImGui_ImplSDL2_ProcessEvent(event);
    return input_handle_event(event, ctx);
}

namespace {

// The window synthetic input is aimed at: the program's own, else the one
// with keyboard focus, with mouse focus, or the first of the IDs 1 to 16.
SDL_Window* inject_target_window() {
    if (g_platform.window) return g_platform.window;
    if (SDL_Window* w = SDL_GetKeyboardFocus()) return w;
    if (SDL_Window* w = SDL_GetMouseFocus()) return w;
    for (Uint32 id = 1; id <= 16; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
    return nullptr;
}

}  // namespace

// Completes a copy of the event and queues it, so the caller's event stays as it was. Fields
// already set are respected: only a window ID or timestamp of 0 is filled in.
int platform_inject_event(const SDL_Event* event) {
    if (!event) return 0;
    SDL_Event ev = *event;
    SDL_Window* target = inject_target_window();
    const Uint32 window_id = target ? SDL_GetWindowID(target) : 0;
    bool completed = true;
    switch (ev.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (!ev.key.windowID) ev.key.windowID = window_id;
            // Taken from the event type, so a state left unset by the caller cannot contradict it.
            ev.key.state = ev.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            break;
        case SDL_TEXTINPUT:
            if (!ev.text.windowID) ev.text.windowID = window_id;
            break;
        case SDL_MOUSEMOTION:
            if (!ev.motion.windowID) ev.motion.windowID = window_id;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (!ev.button.windowID) ev.button.windowID = window_id;
            ev.button.state = ev.type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            break;
        case SDL_MOUSEWHEEL:
            if (!ev.wheel.windowID) ev.wheel.windowID = window_id;
            break;
        default: completed = false; break;  // pushed as it is
    }
    if (completed && ev.common.timestamp == 0) ev.common.timestamp = SDL_GetTicks();
    // Moving the real pointer keeps code that polls the mouse position in agreement with the
    // event. A `which` of DEBUG_NO_WARP_TAG leaves the pointer where it is.
    if (ev.type == SDL_MOUSEMOTION && window_id != 0 && ev.motion.which != DEBUG_NO_WARP_TAG)
        SDL_WarpMouseInWindow(target, ev.motion.x, ev.motion.y);
    // SDL returns 0 when an event filter drops the event and a negative value on error, so only a
    // positive result counts as injected.
    if (SDL_PushEvent(&ev) > 0) {
        runtime_event_injected = true;
        return 1;
    }
    std::fprintf(stderr, "[SDL] inject failed: %s\n", SDL_GetError());
    return 0;
}

// The reference stays usable, but the next platform_discover_borders call replaces the contents,
// so indexes into the list do not carry over.
const std::vector<std::string>& platform_border_list() { return g_platform.borders; }
const std::string& platform_border_dir() { return g_platform.border_dir; }
