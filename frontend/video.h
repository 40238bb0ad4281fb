// View geometry and presenting the frame: the view sizes, the viewport for
// each scaling mode, the screen texture, and `video_present_frame`, which
// counts frames, converts and uploads the pixels, draws them with a built-in
// screen shader, builds the UI frame, takes window shots and screenshots and
// swaps the window.
#pragma once

#include <cstdint>

enum : int32_t {
    VIDEO_SCALE_INTEGER = 0,
    VIDEO_SCALE_ASPECT_FIT = 1,
    VIDEO_SCALE_ASPECT_FILL = 2,
    VIDEO_SCALE_STRETCH = 3,
};
enum : int { VIDEO_MAX_VIEW_WIDTH = 256, VIDEO_FRAME_HEIGHT = 144, VIDEO_LAST_FRAME_PIXELS = 256 * 144 };
enum : uint32_t { VIDEO_LCD_OFF_COLOR = 0xFFE0F8D0 };

struct video_viewport {
    int32_t game_x, game_y, game_width, game_height;
};
extern video_viewport g_viewport;

// Frames presented as new frames; every present with a frame.
extern int32_t presented_frames;
extern uint64_t present_calls;
extern uint64_t frames_skipped;
extern double guest_fps;
extern bool screen_texture_dirty;
extern int32_t swap_interval;

int32_t video_game_view_width();
int32_t video_game_view_height();
int32_t video_layout_width();
int32_t video_layout_height();
int32_t video_screen_width();
int32_t video_screen_height();
bool video_cart_border_shown();
// Set by the game-view step: the 160 x 144 frame is shown unchanged although
// a game view renderer exists.
bool video_native_presented();
// A fixed magnification of the unframed view asked for by the game-view size
// hook; 0 when none.
double video_view_scale();

// Game-view settings that game code may set around the extended view's
// renderer (ws_game_view); nothing in this program does. The size hook gets
// the window size and whether scaling is integer, may lower the view size
// it is given (never below 160 x 144) and may ask for a fixed magnification
// (`scale` above 0).
struct gb_context;
using video_game_view_size_fn = void (*)(gb_context* ctx, int window_width, int window_height, bool integer_scale,
                                        int* width, int* height, double* scale);
void video_set_game_view_size_hook(video_game_view_size_fn hook);
// The scaling override, consulted while the native frame is shown: -2 (the
// start value) and -1 none, 0-3 a scaling mode, 4 integer scaling capped at
// `integer_cap` (0 or less counts as 1). Changing it re-decides the native
// frame at the next present.
void video_set_game_view_scaling(int32_t scaling_override, int32_t integer_cap);
// The game view size; runtime start-up stores the size for the window here.
void video_set_game_view_size(int32_t width, int32_t height);
// Every game-view setting and the presenter's game-view state back to their
// start values (tests).
void video_reset_game_view();

// The viewport rule on its own: a base picture in a window.
struct video_fit_request {
    int32_t base_w, base_h;
    int32_t window_w, window_h;
    int32_t mode;          // VIDEO_SCALE_*
    int32_t integer_cap;   // > 0: integer scaling capped at this factor
    double view_scale;     // > 0: fixed magnification of an unframed view
};
video_viewport video_fit_viewport(const video_fit_request& request);
// "Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"; "" for others.
const char* video_scaling_mode_name(int32_t mode);
void video_compute_viewport();

bool video_create_screen_texture();
unsigned video_screen_texture();
void video_present_frame(const uint32_t* frame, bool new_frame);
void video_present(const uint32_t* frame);
void video_present_blank();
bool video_set_window_screenshot(const char* path);
// Encodes the pixels (`channels` bytes each, rows top to bottom, no padding)
// as a PNG in memory and replaces the file with it through a temporary name
// and a rename: a failure keeps the old file, and a symbolic link at the
// name is replaced, not followed.
bool video_write_png_file(const char* path, const void* pixels, int width, int height, int channels);
void video_draw_game_image(int x, int y, int w, int h, int src_w, int src_h);

// The last new frame (256 x 144 words, the picture width used per row) and
// the LCD-off frame.
const uint32_t* video_last_frame();
bool video_last_frame_valid();
const uint32_t* video_blank_frame();
bool video_get_screenshot_source(const uint32_t** pixels, int* width, int* height);

// The running total of every drawn present's render time (milliseconds).
double video_render_total_ms();

// Start-up and timing reset: forget the last frame and the present source.
void video_reset_present_state();
// Frees the screen texture and the presenter's buffers (shutdown).
void video_release();
