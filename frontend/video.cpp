// View geometry and presenting the frame.
//
// The game-view renderer of the extended view is a hook that no game of this
// program installs; without it the picture is the extended view (normally
// 160 x 144) and the game-view step is not taken. With one, every present
// first asks it for the picture (game_view_step) and follows its size.
#include "frontend/video.h"

#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backends/imgui_impl_opengl3.h"
#include "frontend/ui_compat.h"  // names the SDL back end's header
#include UI_COMPAT_SDL_BACKEND_HEADER
#include "devices/ext_view.h"
#include "devices/sgb.h"
#include "frontend/borders.h"
#include "frontend/frame_driver.h"
#include "frontend/game_profile.h"
#include "frontend/headless.h"
#include "frontend/input.h"
#include "frontend/settings_menu.h"
#include "frontend/overlays.h"
#include "state/automation.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/screen_color.h"
#include "frontend/shaders_builtin.h"
#include "imgui.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_probe.h"

// Turns a guest frame into window contents. video_present_frame counts and remembers the frame,
// lets the optional game-view step replace its pixels and size, uploads the result to one texture,
// draws it by g_viewport, puts the UI on top and swaps. The layout size is that of the uploaded
// picture, while the screen size grows to 256 x 224 when a border frames it. Sizes and game
// settings sit in g_view, the rest in a present_state created on first use. The texture has to
// match the layout size and the viewport the drawable, so the present path checks both before it
// draws.
video_viewport g_viewport;
int32_t presented_frames = 0;
uint64_t present_calls = 0;
uint64_t frames_skipped = 0;
double guest_fps = 0;
// Setting this makes the next drawn present recreate the texture even at an unchanged size; a
// present that returns before the upload leaves it set.
bool screen_texture_dirty = false;
// A present calls SDL only when the wanted interval differs from this value, so code that changes
// the interval elsewhere has to store it here too.
int32_t swap_interval = 0;

namespace {

// The game-view settings that game code may set around the extended view's
// renderer, and what the game-view step last decided.
struct game_view_state {
    video_game_view_size_fn size_hook = nullptr;
    int32_t width = 160, height = 144;               // the view size for the window
    int32_t layout_width = 160, layout_height = 144;  // the picture the renderer draws
    int32_t scaling_override = -2;
    int32_t integer_cap = 1;
    int32_t seen_override = -2, seen_cap = 1;  // as the last game-view step found them
    bool native_presented = false;  // the 160 x 144 frame is shown unchanged
    double view_scale = 0;          // fixed magnification asked for by the size hook
};
game_view_state g_view;

struct present_state {
    uint32_t last_frame[VIDEO_LAST_FRAME_PIXELS] = {};
    bool last_frame_valid = false;
    uint32_t blank_frame[VIDEO_LAST_FRAME_PIXELS] = {};
    bool blank_filled = false;
    // Borrowed, not copied: it points at the caller's frame or at game_view, and holds good only
    // as long as that buffer does.
    const uint32_t* source = nullptr;
    int source_w = 0, source_h = 0;
    GLuint texture = 0;
    int texture_w = 0, texture_h = 0;
    std::vector<uint32_t> upload, lut_output;
    std::vector<uint32_t> game_view;
    std::vector<uint32_t> readback;
    std::string screenshot_path;
    uint64_t fps_tick = 0;
    int32_t fps_frame = 0;
    bool fps_started = false;
    double render_total_ms = 0;
};
present_state* g_present = nullptr;

// Creates the state on first use. Queries such as video_screen_texture test g_present themselves,
// so they can answer before the first present without creating it.
present_state& ps() {
    if (!g_present) g_present = new present_state;
    return *g_present;
}

// The picture's place inside a border is 160 x 144 pixels, so a wider or taller game view goes
// unframed.
bool custom_border_frames_view() {
    return g_prefs.border_enabled && video_custom_border_texture() != 0 && video_game_view_width() == 160 &&
           video_game_view_height() == 144;
}

bool framed() { return custom_border_frames_view() || video_cart_border_shown(); }

// Reads the default framebuffer as 0xFFRRGGBB rows, top row first.
bool read_window(std::vector<uint32_t>& out, int& w, int& h) {
    SDL_Window* win = platform_window();
    if (!win) return false;
    platform_surface_size(nullptr, nullptr, &w, &h);
    if (w <= 0 || h <= 0) return false;
    std::vector<uint8_t> rgba((size_t)w * (size_t)h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    out.resize((size_t)w * (size_t)h);
    for (int y = 0; y < h; ++y) {
        // OpenGL delivers the bottom row first: with h = 3, output row 0 is taken from row 2 of
        // the read pixels.
        const uint8_t* row = &rgba[(size_t)(h - 1 - y) * (size_t)w * 4];
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = row + (size_t)x * 4;
            out[(size_t)y * (size_t)w + (size_t)x] =
                0xFF000000u | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
        }
    }
    return true;
}

// The PNG encoder hands over its output through this callback; context is the byte vector that
// collects it, and pieces are joined in the order they arrive.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Spreads each word into R, G, B, A bytes with alpha forced to 255, so 0x00E0F8D0 becomes E0 F8 D0
// FF. The byte buffer is sized from w and h but filled by pixels.size(), so the vector must hold
// exactly w * h words.
bool write_png(const std::string& path, const std::vector<uint32_t>& pixels, int w, int h) {
    std::vector<uint8_t> rgba((size_t)w * (size_t)h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgba[i * 4 + 0] = (uint8_t)(pixels[i] >> 16);
        rgba[i * 4 + 1] = (uint8_t)(pixels[i] >> 8);
        rgba[i * 4 + 2] = (uint8_t)pixels[i];
        rgba[i * 4 + 3] = 255;
    }
    return video_write_png_file(path.c_str(), rgba.data(), w, h, 4);
}

// For presents that end without drawing, so that the figures of an earlier frame do not stand for
// this one.
void zero_timings() {
    g_frame_timing.upload_ms = g_frame_timing.compose_ms = g_frame_timing.present_ms = g_frame_timing.render_ms = 0;
}

void draw_picture(int dw, int dh) {
    builtin_shader_set* shaders = platform_shaders();
    if (!shaders) return;
    const int ww = std::max(1, platform_window_width()), wh = std::max(1, platform_window_height());
    int live_w = ww, live_h = wh;
    if (platform_window()) platform_surface_size(&live_w, &live_h, nullptr, nullptr);
    // g_viewport is in window units but drawing is in drawable pixels. In a window 800 units wide
    // with a drawable of 1600 pixels, sx is 2 and a game_x of 80 becomes 160.
    const double sx = (double)dw / std::max(1, live_w), sy = (double)dh / std::max(1, live_h);
    const int pw = video_layout_width(), ph = video_layout_height();
    // A shader chain set to fill the window gets the entire drawable, which bypasses both the
    // viewport and the border.
    if (slang_chain_active() && g_prefs.shader_slang_fill_window) {
        video_draw_game_image(0, 0, dw, dh, pw, ph);
        return;
    }
    const video_viewport& v = g_viewport;
    const int vx = (int)(v.game_x * sx), vy = (int)(v.game_y * sy), vw = (int)(v.game_width * sx),
              vh = (int)(v.game_height * sy);
    // The order decides: a native frame has no border, and the cartridge's border wins over the
    // custom one when both could be shown.
    unsigned border = 0;
    if (video_native_presented())
        border = 0;
    else if (video_cart_border_shown())
        border = video_sgb_border_texture();
    else if (custom_border_frames_view())
        border = video_custom_border_texture();
    if (!border) {
        video_draw_game_image(vx, vy, vw, vh, pw, ph);
        return;
    }
    // The border is drawn with the sharp shader whatever shader is selected, and the selection is
    // put back before the game picture is drawn with it.
    const int remembered = video_shaders_current(shaders);
    video_shaders_select_name(shaders, "sharp");
    video_shaders_draw(shaders, border, 256, 224, vx, vy, vw, vh, dw, dh);
    // The picture's opening starts at 48, 40 in the 256 x 224 border. With a 512 x 448 viewport at
    // the origin and sx and sy of 1, the picture lands at 96, 80 and measures 320 x 288.
    const int gx = (int)((v.game_x + 48.0 * v.game_width / 256) * sx);
    const int gw = (int)(v.game_width / 256.0 * 160 * sx);
    const int gy = (int)((v.game_y + 40.0 * v.game_height / 224) * sy);
    const int gh = (int)(v.game_height / 224.0 * 144 * sy);
    if (remembered >= 0) video_shaders_select(shaders, remembered);
    video_draw_game_image(gx, gy, gw, gh, 160, 144);
}

// The game-view step of a present (only with a renderer and an active
// context): the view size for the window, the size hook's say, the
// renderer's picture or, when it drew none, the letterboxed frame or the
// native 160 x 144 frame. Returns the pixels to upload.
const uint32_t* game_view_step(present_state& p, const uint32_t* frame, bool new_frame) {
    gb_context* ctx = active_context;
    // Taken before anything below changes g_view, so the end of the step can tell whether the
    // texture and viewport still fit.
    const int before_w = video_layout_width(), before_h = video_layout_height();
    const bool before_native = g_view.native_presented;
    const double before_scale = g_view.view_scale;

    int ww = platform_window_width(), wh = platform_window_height();
    if (platform_window()) platform_surface_size(&ww, &wh, nullptr, nullptr);
    const bool integer = g_prefs.video_scaling_mode == VIDEO_SCALE_INTEGER;
    int w = 160, h = VIDEO_FRAME_HEIGHT;
    ws_view_size(ww, wh, integer, &w, &h);
    g_view.width = w;
    g_view.height = h;
    if (g_view.size_hook) {
        // The hook works on copies and its answer is bounded afterwards: with a window view 256
        // wide, an answer of 300 becomes 256 and one of 100 becomes 160.
        int hook_w = w, hook_h = h;
        double scale = 0;
        g_view.size_hook(ctx, ww, wh, integer, &hook_w, &hook_h, &scale);
        // The hook may only shrink the view.
        w = std::max(160, std::min(hook_w, w));
        h = std::max((int)VIDEO_FRAME_HEIGHT, std::min(hook_h, h));
        g_view.view_scale = scale > 0 ? scale : 0;
    }
    // width and height keep the size that suits the window, while the layout pair takes the size
    // after the hook; the two differ when the hook shrinks the view.
    g_view.layout_width = w;
    g_view.layout_height = h;
    // Must come before the render call, which receives the raw pointer and writes into this
    // buffer.
    p.game_view.resize((size_t)w * (size_t)h);

    const bool override_changed =
        g_view.scaling_override != g_view.seen_override || g_view.integer_cap != g_view.seen_cap;
    g_view.seen_override = g_view.scaling_override;
    g_view.seen_cap = g_view.integer_cap;
    const bool drew = ws_game_render(ctx, p.game_view.data(), w, frame);
    // A repeated present keeps the earlier decision unless the override or cap changed. The native
    // frame needs a renderer that drew nothing, an override other than -2 and a view 160 pixels
    // wide.
    if (override_changed || new_frame)
        g_view.native_presented = !drew && g_view.scaling_override != -2 && ws_view_width() == 160;

    const uint32_t* source = frame;
    if (!g_view.native_presented) {
        if (!drew) {
            // The guest frame has 144 rows, so whatever lies below them is filled with opaque
            // black: a 256 x 160 layout has 16 such rows, or 4096 pixels.
            ws_letterbox(p.game_view.data(), w, frame, ws_view_width());
            std::fill(p.game_view.begin() + (ptrdiff_t)w * VIDEO_FRAME_HEIGHT, p.game_view.end(), 0xFF000000u);
        }
        source = p.game_view.data();
    }

    // A different picture size or kind needs a new texture as well as a new viewport. A different
    // magnification alone leaves the texture usable and only moves the viewport.
    if (video_layout_width() != before_w || video_layout_height() != before_h ||
        g_view.native_presented != before_native || override_changed) {
        video_create_screen_texture();
        video_compute_viewport();
        slang_request_history_clear();
    } else if (g_view.view_scale != before_scale) {
        video_compute_viewport();
    }
    return source;
}

void ui_frame() {
    if (!platform_has_ui()) return;
    // Both back ends have to begin their frame before ImGui::NewFrame, which works from the
    // display size and input they supply.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // Text scales with the shorter side of the display: 720 gives 1.0, and the limits are reached
    // at 684 and 900.
    const float m = std::min(io.DisplaySize.x, io.DisplaySize.y);
    io.FontGlobalScale = m <= 0 ? 1.0f : std::clamp(m / 720.0f, 0.95f, 1.25f);
    // The menu sets these again while it draws this frame; a flag left from
    // an earlier frame would keep Escape from closing the menu.
    ui_text_input = false;
    ui_popup_or_active = false;
    ui_draw_menu_and_overlays();
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace

int32_t video_game_view_width() { return ws_game_view_hook_installed() ? g_view.width : ws_view_width(); }
int32_t video_game_view_height() { return ws_game_view_hook_installed() ? g_view.height : VIDEO_FRAME_HEIGHT; }
// This is the width of the pixels being uploaded, not of the view chosen for the window: a native
// frame counts as 160 even while g_view.layout_width is 256. It has to agree with the buffer that
// game_view_step returns.
int32_t video_layout_width() {
    if (g_view.native_presented) return 160;
    return ws_game_view_hook_installed() ? g_view.layout_width : ws_view_width();
}
int32_t video_layout_height() {
    if (g_view.native_presented || !ws_game_view_hook_installed()) return VIDEO_FRAME_HEIGHT;
    return g_view.layout_height;
}
// A framed picture counts with its whole border, so the viewport keeps the border's proportions
// and draw_picture places the game inside it.
int32_t video_screen_width() { return framed() ? 256 : video_game_view_width(); }
int32_t video_screen_height() { return framed() ? 224 : video_game_view_height(); }
bool video_native_presented() { return g_view.native_presented; }
double video_view_scale() { return g_view.view_scale; }

void video_set_game_view_size_hook(video_game_view_size_fn hook) { g_view.size_hook = hook; }

void video_set_game_view_scaling(int32_t scaling_override, int32_t integer_cap) {
    g_view.scaling_override = scaling_override;
    g_view.integer_cap = integer_cap;
}

void video_set_game_view_size(int32_t width, int32_t height) {
    g_view.width = width;
    g_view.height = height;
}

// Resets the settings only; the texture and g_viewport stay as they are until something rebuilds
// them.
void video_reset_game_view() { g_view = game_view_state{}; }

bool video_cart_border_shown() {
    if (video_game_view_width() != 160 || video_game_view_height() != 144) return false;
    if (!g_prefs.sgb_cart_border || video_sgb_border_texture() == 0) return false;
    // Without a context, or with one that has no SGB state, the preference and a loaded texture
    // are enough. Otherwise the SGB must also have its border enabled.
    return !active_context || !active_context->sgb || sgb_border_enabled(active_context->sgb);
}

video_viewport video_fit_viewport(const video_fit_request& r) {
    // Raising the base to at least 1 keeps the divisions below from dividing by zero. A missing
    // window size falls back to the base size, which gives a scale of 1.
    const int bw = std::max(1, r.base_w), bh = std::max(1, r.base_h);
    const int ww = r.window_w > 0 ? r.window_w : bw, wh = r.window_h > 0 ? r.window_h : bh;
    int w, h;
    // Takes the largest whole factor that fits, but never less than 1, so a small window crops the
    // picture. For 160 x 144 in 1000 x 700 the factor is min(6, 4) = 4, giving 640 x 576 at 180,
    // 62; a cap of 3 gives 480 x 432.
    auto integer = [&](int cap) {
        int k = std::min(ww / bw, wh / bh);
        if (k < 1) k = 1;
        if (cap > 0 && k > cap) k = cap;
        w = bw * k;
        h = bh * k;
    };
    // The first match wins: a fixed magnification goes before a capped integer scale, and both go
    // before the mode.
    if (r.view_scale > 0) {
        w = (int)(bw * r.view_scale + 0.5);
        h = (int)(bh * r.view_scale + 0.5);
    } else if (r.integer_cap > 0) {
        integer(r.integer_cap);
    } else if (r.mode == VIDEO_SCALE_INTEGER) {
        integer(0);
    } else if (r.mode == VIDEO_SCALE_ASPECT_FIT || r.mode == VIDEO_SCALE_ASPECT_FILL) {
        const double fx = (double)ww / bw, fy = (double)wh / bh;
        // For 160 x 144 in 1000 x 700 the ratios are 6.25 and about 4.86. Fit takes the smaller
        // and gives 778 x 700; fill takes the larger and gives 1000 x 900, whose top edge lies at
        // -100, outside the window.
        double s = r.mode == VIDEO_SCALE_ASPECT_FIT ? std::min(fx, fy) : std::max(fx, fy);
        if (s <= 0) s = 1;
        w = (int)(bw * s + 0.5);
        h = (int)(bh * s + 0.5);
    } else {
        // Stretch, and also any mode value not listed above.
        w = ww;
        h = wh;
    }
    w = std::max(1, w);
    h = std::max(1, h);
    return {(ww - w) / 2, (wh - h) / 2, w, h};
}

// The names are indexed by the VIDEO_SCALE_ values, so their order has to follow that enum.
const char* video_scaling_mode_name(int32_t mode) {
    static const char* const names[] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"};
    return mode >= 0 && mode < 4 ? names[mode] : "";
}

// The drawable size the viewport was last computed for.
static int g_viewport_drawable_w = 0, g_viewport_drawable_h = 0;

void video_compute_viewport() {
    const bool native = g_view.native_presented;
    // A border appears only around a view 160 wide and makes the screen 256 wide, so equal widths
    // mean that there is no border.
    const bool unframed = native || video_screen_width() == video_game_view_width();
    const int bw = unframed ? video_layout_width() : video_screen_width();
    const int bh = unframed ? video_layout_height() : video_screen_height();
    // The game's scaling override counts only while its native frame shows.
    int32_t mode = g_prefs.video_scaling_mode, cap = 0;
    if (native) {
        const int32_t o = g_view.scaling_override;
        if (o == 4) {
            mode = VIDEO_SCALE_INTEGER;
            cap = g_view.integer_cap > 0 ? g_view.integer_cap : 1;
        } else if (o >= 0 && o <= 3) {
            mode = o;
        }
    }
    int ww = 0, wh = 0;
    if (platform_window()) {
        // This also records the drawable size, which video_present_frame compares with the current
        // one to notice a resize.
        platform_surface_size(&ww, &wh, &g_viewport_drawable_w, &g_viewport_drawable_h);
    } else if (!ws_game_view_hook_installed()) {
        // The window.scale setting, not the start-up scale: a windowless run
        // never resizes to it, but screenshots and the debug server's window
        // figures read this viewport.
        const int s = std::clamp(g_prefs.window_scale, 1, 8);
        // At scale 3 a bare 160 x 144 picture gives 480 x 432, and a framed one 768 x 672.
        g_viewport = {0, 0, bw * s, bh * s};
        return;
    } else {
        ww = platform_window_width();
        wh = platform_window_height();
    }
    // The hook's magnification is meant for its own view, so a bordered picture and the native
    // frame are scaled by the mode instead.
    const double scale = unframed && !native && g_view.view_scale > 0 ? g_view.view_scale : 0;
    g_viewport = video_fit_viewport({bw, bh, ww, wh, mode, cap, scale});
}

bool video_create_screen_texture() {
    // A run without video output needs no texture, and this counts as success.
    if (!platform_video_output()) return true;
    present_state& p = ps();
    if (p.texture) glDeleteTextures(1, &p.texture);
    p.texture_w = video_layout_width();
    p.texture_h = video_layout_height();
    glGenTextures(1, &p.texture);
    glBindTexture(GL_TEXTURE_2D, p.texture);
    // Unsized GL_RGBA: the only RGBA8 form that OpenGL ES 2.0 accepts.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p.texture_w, p.texture_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // OpenGL ES 2.0 can sample a texture whose sides are not powers of two, such as 160 x 144,
    // only with clamped edges and a filter without mipmaps. The default settings have neither, and
    // the picture would come out black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    screen_texture_dirty = false;
    // A new texture holds none of the frames the chain's history remembers.
    slang_request_history_clear();
    return glGetError() == GL_NO_ERROR && p.texture != 0;
}

unsigned video_screen_texture() { return g_present ? g_present->texture : 0; }

// The target rectangle is in drawable pixels. src_w and src_h reach only the built-in shader; the
// chain is given the layout size.
void video_draw_game_image(int x, int y, int w, int h, int src_w, int src_h) {
    builtin_shader_set* shaders = platform_shaders();
    int dw = 0, dh = 0;
    if (platform_window()) platform_surface_size(nullptr, nullptr, &dw, &dh);
    if (slang_chain_active()) {
        // The chain is asked for an image of exactly the target size, which is then drawn one to
        // one. A result of 0 falls through to the built-in shader.
        const unsigned out = slang_chain_draw(video_screen_texture(), video_layout_width(), video_layout_height(), w, h);
        if (out) {
            glViewport(0, 0, dw, dh);
            // With blending on, alpha in the chain's output could let the background show through.
            // It is switched on again afterwards because the rest of the present draws with it
            // enabled.
            glDisable(GL_BLEND);
            const int remembered = video_shaders_current(shaders);
            video_shaders_select_name(shaders, "sharp");
            video_shaders_draw(shaders, out, w, h, x, y, w, h, dw, dh);
            if (remembered >= 0) video_shaders_select(shaders, remembered);
            glEnable(GL_BLEND);
            return;
        }
    }
    video_shaders_draw(shaders, video_screen_texture(), src_w, src_h, x, y, w, h, dw, dh);
}

void video_present_frame(const uint32_t* frame, bool new_frame) {
    // Returns before anything is counted, so a null frame leaves present_calls unchanged.
    if (!frame) return;
    present_state& p = ps();
    ++present_calls;
    bool dump_frame = false;
    if (new_frame) {
        ++presented_frames;
        const uint64_t tick = SDL_GetTicks64();
        // The first new frame only sets the starting point; a rate needs a second one.
        if (!p.fps_started) {
            p.fps_started = true;
            p.fps_tick = tick;
            p.fps_frame = presented_frames;
        } else if (tick - p.fps_tick > 499) {
            // Averaged over at least half a second: 30 new frames in 500 ms give 60.
            guest_fps = (presented_frames - p.fps_frame) * 1000.0 / (double)(tick - p.fps_tick);
            p.fps_tick = tick;
            p.fps_frame = presented_frames;
        }
        // The frame is as wide as the PPU's rows: copy that many pixels per
        // row and no more (a 160-pixel buffer holds 23040 pixels, not 36864).
        const int copy_w = std::clamp(ws_view_width(), 1, (int)VIDEO_MAX_VIEW_WIDTH);
        // The remembered frame can itself be passed in as a new one, and then there is nothing to
        // copy.
        if (frame != p.last_frame) std::memmove(p.last_frame, frame, (size_t)copy_w * VIDEO_FRAME_HEIGHT * 4);
        p.last_frame_valid = true;
        dump_frame = auto_dump_frame_listed(presented_frames) || auto_present_frame_listed(presented_frames);
    } else {
        dump_frame = auto_present_frame_listed(presented_frames);
    }
    const bool video = platform_video_output();
    // A frame listed for dumping is processed even when frame skipping would drop it. A skipped
    // present leaves the screenshot source of the previous one in place.
    if (video && !video_frameskip_should_draw() && !dump_frame) {
        ++frames_skipped;
        zero_timings();
        return;
    }
    const uint32_t* source = frame;
    if (ws_game_view_hook_installed() && active_context) source = game_view_step(p, frame, new_frame);
    // Read only after the game-view step, which may have just changed the layout size.
    const int pw = video_layout_width(), ph = video_layout_height();
    // Recorded before the return for runs without video output, so that screenshots have a source
    // there too.
    p.source = source;
    p.source_w = pw;
    p.source_h = ph;
    const char* prefix = auto_screenshot_prefix().c_str();
    char name[1100];
    if (new_frame && auto_dump_frame_listed(presented_frames)) {
        std::snprintf(name, sizeof name, "%s_%05d.ppm", prefix, presented_frames);
        auto_save_screenshot(name, source, pw, ph, presented_frames);
    }
    // Repeats leave presented_frames unchanged, so one listed number can match several presents;
    // present_calls in the name keeps their files apart.
    if (auto_present_frame_listed(presented_frames)) {
        std::snprintf(name, sizeof name, "%s_guest_%05d_present_%06llu.ppm", prefix, presented_frames,
                      (unsigned long long)present_calls);
        auto_save_screenshot(name, source, pw, ph, presented_frames);
    }
    if (!video || platform_background_paused()) {
        zero_timings();
        return;
    }
    // The upload below replaces the contents of an existing texture, so one of exactly the layout
    // size must be there first. If it cannot be made, this present draws nothing.
    if ((!p.texture || screen_texture_dirty || p.texture_w != pw || p.texture_h != ph) &&
        !video_create_screen_texture()) {
        zero_timings();
        return;
    }
    const double t_render = platform_now_ms();
    video_convert_frame(source, pw, ph, g_prefs.video_palette, profile_color_correction(), p.upload, p.lut_output);
    glBindTexture(GL_TEXTURE_2D, p.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE, p.upload.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const double t_compose = platform_now_ms();
    g_frame_timing.upload_ms = t_compose - t_render;
    slang_test_gate();
    int dw = 0, dh = 0;
    platform_surface_size(nullptr, nullptr, &dw, &dh);
    // A mode change can resize the drawable without a resize event: the
    // viewport follows the drawable.
    if (dw != g_viewport_drawable_w || dh != g_viewport_drawable_h) video_compute_viewport();
    glViewport(0, 0, dw, dh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Comes before draw_picture, which looks up the border texture.
    video_refresh_sgb_border();
    draw_picture(dw, dh);
    ui_frame();
    g_frame_timing.compose_ms = platform_now_ms() - t_compose;
    ui_menu_toggled();
    // Window shots are read after the UI is drawn, so that they include it, and before the swap,
    // which leaves the back buffer's contents undefined.
    if (new_frame && auto_dump_frame_listed(presented_frames) && platform_env_flag("KESTREL_WINDOW_SHOTS")) {
        int w = 0, h = 0;
        if (read_window(p.readback, w, h)) {
            std::snprintf(name, sizeof name, "%s_window_%05d.ppm", prefix, presented_frames);
            auto_save_screenshot(name, p.readback.data(), w, h, presented_frames);
        }
    }
    // A request lasts until a present gets this far. The path is then cleared even if writing
    // failed, so a failure is reported once and not retried.
    if (!p.screenshot_path.empty()) {
        int w = 0, h = 0;
        if (!read_window(p.readback, w, h) || !write_png(p.screenshot_path, p.readback, w, h))
            std::fprintf(stderr, "[SDL] Could not write %s\n", p.screenshot_path.c_str());
        p.screenshot_path.clear();
    }
    // Above normal speed, waiting for the display at each swap would hold the game back to the
    // refresh rate, so vsync is dropped.
    const int wanted = (g_prefs.video_vsync && runtime_effective_speed_percent() <= 100) ? 1 : 0;
    if (wanted != swap_interval) {
        SDL_GL_SetSwapInterval(wanted);
        swap_interval = wanted;
    }
    const double t_swap = platform_now_ms();
    SDL_GL_SwapWindow(platform_window());
    const double t_end = platform_now_ms();
    g_frame_timing.present_ms = t_end - t_swap;
    // The span runs from before the upload to after the swap, so time spent waiting for vsync is
    // part of it and of the running total.
    g_frame_timing.render_ms = t_end - t_render;
    p.render_total_ms += g_frame_timing.render_ms;
}

// Redraws without counting a new frame. The argument matters only while no frame is remembered.
void video_present(const uint32_t* frame) {
    present_state& p = ps();
    video_present_frame(p.last_frame_valid ? p.last_frame : frame, false);
}

const uint32_t* video_blank_frame() {
    present_state& p = ps();
    if (!p.blank_filled) {
        std::fill(std::begin(p.blank_frame), std::end(p.blank_frame), (uint32_t)VIDEO_LCD_OFF_COLOR);
        p.blank_filled = true;
    }
    return p.blank_frame;
}

// The blank picture appears only while no frame is remembered; otherwise the last one is shown
// again.
void video_present_blank() {
    present_state& p = ps();
    video_present_frame(p.last_frame_valid ? p.last_frame : video_blank_frame(), false);
}

// Only stores the path, so true means that the request was accepted, not that a file exists. A
// second request before the next drawn present replaces the first.
bool video_set_window_screenshot(const char* path) {
    if (!platform_window() || !platform_gl_context() || !path || !*path) return false;
    ps().screenshot_path = path;
    return true;
}

bool video_write_png_file(const char* path, const void* pixels, int width, int height, int channels) {
    if (!path || !*path || !pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4) return false;
    std::vector<uint8_t> png;
    // The PNG is complete in memory before the file is touched, so an encoding failure leaves the
    // file alone.
    if (!stbi_write_png_to_func(append_bytes, &png, width, height, channels, pixels, width * channels)) return false;
    return platform_write_file(path, png.data(), png.size());
}

// The pointer is never null, even with nothing stored, so video_last_frame_valid has to be asked
// as well.
const uint32_t* video_last_frame() { return ps().last_frame; }
bool video_last_frame_valid() { return g_present && g_present->last_frame_valid; }

// Hands out the borrowed source pointer, and fails until a present has recorded one. Outputs
// passed as null are left out.
bool video_get_screenshot_source(const uint32_t** pixels, int* width, int* height) {
    if (!g_present || !g_present->source || g_present->source_w <= 0 || g_present->source_h <= 0) return false;
    if (pixels) *pixels = g_present->source;
    if (width) *width = g_present->source_w;
    if (height) *height = g_present->source_h;
    return true;
}

double video_render_total_ms() { return g_present ? g_present->render_total_ms : 0; }

// The remembered pixels stay in memory and only their flag is cleared; the texture, the rate
// measurement and the render total carry on.
void video_reset_present_state() {
    present_state& p = ps();
    p.last_frame_valid = false;
    p.source = nullptr;
}

// Without a context the texture cannot be deleted, so its name is just dropped. The state object
// remains, and a later present would create a new texture.
void video_release() {
    if (!g_present) return;
    if (g_present->texture && platform_gl_context()) glDeleteTextures(1, &g_present->texture);
    g_present->texture = 0;
    g_present->upload.clear();
    g_present->upload.shrink_to_fit();
}
