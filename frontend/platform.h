// Platform start-up and shutdown: preferences, SDL, controller, audio
// device, window, OpenGL ES context, border list, UI, built-in shaders and
// the screen texture, or a windowless (headless or benchmark) run. Also the
// window operations and the one event path shared by the frame loop,
// pacing and the debug server's pause loop.
#pragma once

#include <string>
#include <vector>

#include "core/gb_context.h"

struct SDL_Window;
union SDL_Event;
struct builtin_shader_set;

bool platform_init(int scale);
void platform_shutdown();
void platform_set_title(const char* title);
void video_apply_window_scale();
void platform_set_background_paused(bool on);
bool platform_background_paused();

SDL_Window* platform_window();
// The window's size in window units and its GL drawable in pixels, as the
// GL surface really is: a fullscreen request that no window manager carried
// out leaves SDL reporting the screen while the surface keeps its old size,
// and then the surface's size wins (window units scaled alike). Zeros
// without a window.
void platform_surface_size(int* window_w, int* window_h, int* drawable_w, int* drawable_h);
void* platform_gl_context();
bool platform_has_ui();
builtin_shader_set* platform_shaders();
// Video output exists: not headless or benchmark, and a GL context is up.
bool platform_video_output();
// Major version of the GL ES context that was made (3 or 2; 0 without one).
int platform_gl_major_version();

int platform_window_scale();
// The window.scale setting: scale 1-8 and the windowed size it gives.
void platform_set_window_scale(int scale);
int platform_window_width();
int platform_window_height();
void platform_set_window_size(int width, int height);
// The windowed size the next start-up creates its window with, instead of
// the scale's (0 x 0: the scale's). Some video drivers (offscreen) cannot
// resize a window's GL surface later.
void platform_set_start_window_size(int width, int height);
int platform_fullscreen();
// The menu's "Fullscreen" choice (0 off, 1 borderless desktop, 2 exclusive;
// a stored value above 2 counts as 0). With a window and another mode:
// entering from windowed remembers the window size; video.fullscreen takes
// the mode only when SDL carries it out, and leaving restores the
// remembered size and centres the window. The viewport is computed again.
// The caller saves.
void platform_set_fullscreen(int mode);
// The SDL call behind it (null: SDL_SetWindowFullscreen), for tests of a
// refused mode.
void platform_set_fullscreen_call(int (*set)(SDL_Window* window, uint32_t flags));
// The refresh rate of the window's display (display 0 without a window),
// 60 when SDL does not report one.
int platform_display_refresh_rate();

// The window figures reported to the debug server.
struct platform_window_info {
    int32_t window_width, window_height;
    int32_t view_width, view_height;
    int32_t native_presented;
    int32_t picture_width, picture_height;
    int32_t game_x, game_y, game_width, game_height;
    int32_t scaling_mode;
    int32_t fullscreen;
};
void platform_get_window_info(platform_window_info* out);
// A scaling mode 0-3 becomes video.scaling_mode; sizes above 0 resize a
// window that is not fullscreen; the viewport is computed again.
void platform_set_window(int width, int height, int scaling_mode);

// UI back end first (when a UI exists), then the input handler; false
// means quit.
bool platform_handle_event(const SDL_Event* event, gb_context* ctx);

// Pushes a synthetic event into SDL's queue as if a user made it at the
// program's window: 1 when pushed, 0 for null or when SDL refused it (with
// "[SDL] inject failed: ..." on standard error). Key, text and mouse events
// get the target window's ID (when theirs is 0), key and button events their
// pressed or released state, and every one a timestamp when it has none; a
// motion event not tagged DEBUG_NO_WARP_TAG also moves the real pointer.
// Sets runtime_event_injected, so the next input update pumps the queue.
int platform_inject_event(const SDL_Event* event);

// Border images found at start-up: sorted file names and their folder.
const std::vector<std::string>& platform_border_list();
const std::string& platform_border_dir();
// The search itself: "borders" under the working folder, then under the
// state and asset directories (when not empty). Returns the number found.
size_t platform_discover_borders(const std::string& state_dir, const std::string& asset_dir);
