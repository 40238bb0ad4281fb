// Extended view: the game view hook and the picture operations around it.
// No game of this program installs a renderer, so with the shipped game
// none of this changes the picture; the presenter's game-view step calls it.
#include "devices/ext_view.h"

#include <algorithm>
#include <cstdint>

ws_game_view_config ws_game_view = {nullptr, 0, 144};

namespace {
enum : int { VIEW_MIN_WIDTH = 160, VIEW_MAX_WIDTH = 256, VIEW_HEIGHT = 144 };
}

bool ws_game_view_hook_installed() { return ws_game_view.hook != nullptr; }

bool ws_game_render(gb_context* ctx, uint32_t* destination, int width, const uint32_t* frame) {
    if (!ws_game_view.hook || !destination || !frame || width <= 0) return false;
    return ws_game_view.hook(ctx, destination, width, frame) != 0;
}

void ws_view_size(int window_width, int window_height, bool integer_scale, int* width, int* height) {
    int w = VIEW_MIN_WIDTH, h = VIEW_HEIGHT;
    if (ws_game_view.hook) {
        h = std::max<int>(ws_game_view.height > 0 ? ws_game_view.height : VIEW_HEIGHT, VIEW_HEIGHT);
        if (ws_game_view.width > 0) {
            w = ws_game_view.width;
        } else if (window_width > 0 && window_height > 0) {
            if (integer_scale)
                w = window_width / std::max(1, window_height / h);
            else
                w = static_cast<int>(static_cast<int64_t>(window_width) * h / window_height);
        }
        w = std::clamp(w, static_cast<int>(VIEW_MIN_WIDTH), static_cast<int>(VIEW_MAX_WIDTH));
    }
    if (width) *width = w;
    if (height) *height = h;
}

void ws_letterbox(uint32_t* destination, int destination_width, const uint32_t* frame, int frame_width) {
    if (!destination || destination_width <= 0) return;
    std::fill(destination, destination + static_cast<size_t>(destination_width) * VIEW_HEIGHT, 0xFF000000u);
    if (!frame || frame_width <= 0) return;
    const int w = std::min(frame_width, destination_width);
    const int from = (frame_width - w) / 2, to = (destination_width - w) / 2;
    for (int y = 0; y < VIEW_HEIGHT; ++y)
        std::copy(frame + static_cast<size_t>(y) * frame_width + from,
                  frame + static_cast<size_t>(y) * frame_width + from + w,
                  destination + static_cast<size_t>(y) * destination_width + to);
}
