// Extended view: arming the wider PPU frame once per run, its margins after
// a save-state load, the letterbox, and the optional game-view renderer.
//
// The game opts in through `game_max_view_width`; KESTRELC_WS_WIP arms the
// view without it (margins rendered instead of blanked). With this program's
// default hooks nothing is armed unless the override is set. The sprite X
// shadow, the game-view renderer and the write callback are developer hooks
// that nothing here turns on; with them off the bus hooks change nothing.
#include "devices/ext_view.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/gb_context.h"
#include "devices/ppu.h"
#include "guest/game_hooks.h"

static_assert(std::is_trivially_copyable_v<ws_view_state>);
static_assert(std::is_standard_layout_v<ws_view_state>);

ws_view_state ws_view{};
ws_game_view_fn ws_game_view_hook = nullptr;
int32_t ws_game_view_width_setting = 0;
int32_t ws_game_view_height_setting = 144;
ws_write_fn ws_write_callback = nullptr;
uint16_t ws_write_low = 1, ws_write_high = 0;  // empty range

namespace {

enum : int { VIEW_HEIGHT = 144, MAX_VIEW_WIDTH = 256 };

bool g_armed_once = false;
int g_default_width = 0;
// --view-width, which wins over the stored preference for its run: the
// preferences are loaded after the command line is read.
bool g_option_given = false;
int g_option_width = 0;

// KESTRELC_VIEW_WIDTH as a positive decimal number, else 0. A number too
// large for an int counts as the largest int (the cap cuts it anyway).
int env_view_width() {
    const char* text = std::getenv("KESTRELC_VIEW_WIDTH");
    if (!text || !*text) return 0;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || v > INT_MAX) return INT_MAX;
    return v >= 1 ? int(v) : 0;
}

// The developer override counts a value that begins with "1".
bool wip_override() {
    const char* text = std::getenv("KESTRELC_WS_WIP");
    return text && text[0] == '1';
}

void clear_x_tables() {
    std::memset(ws_view.x_shadow, 0, sizeof ws_view.x_shadow);
    std::memset(ws_view.x_pending, 0, sizeof ws_view.x_pending);
}

}  // namespace

void ws_arm(gb_context* ctx) {
    if (!ctx || !ctx->ppu || g_armed_once) return;
    const int from_env = env_view_width();
    const int w = from_env ? from_env : (g_option_given ? g_option_width : g_default_width);
    if (w <= PPU_SCREEN_WIDTH) return;
    const bool wip = wip_override();
    const int g = game_max_view_width();
    if (g <= PPU_SCREEN_WIDTH && !wip) {
        std::fprintf(stderr,
                     "[DUZE] view width %d requested but this game has not opted in; rendering faithful 160x144\n", w);
        return;
    }
    const int cap = (wip || g > MAX_VIEW_WIDTH) ? MAX_VIEW_WIDTH : g;
    const int extra = std::min(w, cap) - PPU_SCREEN_WIDTH;
    const int left = extra / 2, right = extra - left;
    if (left == 0 && right == 0) return;
    ws_view.blank_margins = wip ? 0 : 1;
    ws_view.blank_left = ws_view.blank_right = 0;
    clear_x_tables();
    ws_view.margin_left = left;
    ws_view.margin_right = right;
    ws_view.armed = 1;
    ppu_set_margins(ctx->ppu, left, right);
    g_armed_once = true;
    std::fprintf(stderr, "[DUZE] extended view armed: %dx%d (+%d left, +%d right)%s\n", ws_view_width(), VIEW_HEIGHT,
                 left, right, wip ? " [WS_WIP dev override]" : "");
    game_ext_view_armed(ctx, left, right);
}

int ws_view_width() { return PPU_SCREEN_WIDTH + ws_view.margin_left + ws_view.margin_right; }

void ws_reapply_after_load(gb_context* ctx) {
    if (!ctx || !ctx->ppu) return;
    ppu_state* ppu = ctx->ppu;
    if (!ws_view.armed) {
        // A state saved with margins brings its wider stride along; this run
        // presents 160 columns, so the rows go back to 160.
        if (ppu->margin_left || ppu->margin_right || ppu->line_width != PPU_SCREEN_WIDTH) ppu_set_margins(ppu, 0, 0);
        return;
    }
    ppu_set_margins(ppu, ws_view.margin_left, ws_view.margin_right);
    ws_view.x_remap_on = 0;
    clear_x_tables();
}

void ws_set_default_view_width(int width) { g_default_width = width; }

void ws_set_view_width_option(int width) {
    g_option_given = true;
    g_option_width = width;
}

void ws_reset() {
    ws_view = ws_view_state{};
    g_armed_once = false;
    g_default_width = 0;
    g_option_given = false;
    g_option_width = 0;
    ws_game_view_hook = nullptr;
    ws_game_view_width_setting = 0;
    ws_game_view_height_setting = VIEW_HEIGHT;
    ws_write_callback = nullptr;
    ws_write_low = 1;
    ws_write_high = 0;
}

void ws_letterbox(uint32_t* destination, int destination_width, const uint32_t* frame, int frame_width) {
    if (!destination || destination_width <= 0) return;
    std::fill_n(destination, size_t(destination_width) * VIEW_HEIGHT, 0xFF000000u);
    if (!frame || frame_width <= 0) return;
    const int w = std::min(frame_width, destination_width);
    const int from = (frame_width - w) / 2, to = (destination_width - w) / 2;
    for (int y = 0; y < VIEW_HEIGHT; ++y)
        std::memcpy(destination + size_t(y) * destination_width + to, frame + size_t(y) * frame_width + from,
                    size_t(w) * sizeof *frame);
}

bool ws_compose_screenshot(gb_context* ctx, uint32_t* destination, int destination_width, const uint32_t* frame,
                           int frame_width) {
    if (ws_game_render(ctx, destination, destination_width, frame)) return true;
    ws_letterbox(destination, destination_width, frame, frame_width);
    return false;
}

bool ws_game_view_hook_installed() { return ws_game_view_hook != nullptr; }

bool ws_game_render(gb_context* ctx, uint32_t* destination, int width, const uint32_t* frame) {
    return ws_game_view_hook && ws_game_view_hook(ctx, destination, width, frame) != 0;
}

void ws_view_size(int window_width, int window_height, bool integer_scale, int* width, int* height) {
    int w = PPU_SCREEN_WIDTH, h = VIEW_HEIGHT;
    if (ws_game_view_hook) {
        h = std::max<int>(ws_game_view_height_setting, VIEW_HEIGHT);
        if (ws_game_view_width_setting > 0) {
            w = ws_game_view_width_setting;
        } else if (window_width > 0 && window_height > 0) {
            if (integer_scale)
                w = window_width / std::max(1, window_height / h);
            else
                w = int(int64_t(window_width) * h / window_height);
        }
        w = std::clamp(w, int(PPU_SCREEN_WIDTH), int(MAX_VIEW_WIDTH));
    }
    if (width) *width = w;
    if (height) *height = h;
}

void ws_x_remap_on(int offset, uint8_t reference) {
    ws_view.x_remap_offset = int16_t(offset + 8);
    ws_view.x_remap_ref = reference;
    ws_view.x_remap_on = 1;
}

void ws_x_remap_off() { ws_view.x_remap_on = 0; }

// The X shadow's own tables are a developer hook: no Part fills them, so a
// CPU X write leaves them alone and a DMA start always reports the pending
// table taken (the bus then copies nothing).
void ws_oam_x_write(int, uint8_t) {}
bool ws_oam_dma_page(uint8_t) { return true; }

void ws_write_hook(gb_context* ctx, uint16_t addr, uint8_t value) {
    if (ws_write_callback && addr >= ws_write_low && addr <= ws_write_high) ws_write_callback(ctx, addr, value, addr);
}
