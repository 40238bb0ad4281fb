// The mod loader's window: SDL2 with Dear ImGui drawn by its SDL_Renderer
// back end (software rendering, no GL). It draws the core's state each
// frame and calls the core for every button and list event; message boxes
// become SDL message boxes. Placement is a pure function of the window size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modloader/loader.h"

struct SDL_Window;
struct SDL_Renderer;
struct ImGuiContext;

struct loader_rect {
    int x, y, w, h;
};

// Where each control goes in a client area of w x h (at least the minimum
// size): the ROM label, field and Browse button, the status line, the tab
// control and the list inside it, the description, and the four buttons
// Open mods folder, Refresh List, Play Without Mods, Play With Mods.
struct loader_layout {
    loader_rect label, rom_field, browse, status, tabs, list, description;
    loader_rect buttons[4];
};
loader_layout modloader_layout(int w, int h);

enum : int {
    LOADER_WINDOW_WIDTH = 640,
    LOADER_WINDOW_HEIGHT = 520,
    LOADER_MIN_WIDTH = 560,
    LOADER_MIN_HEIGHT = 440,
};

struct loader_window {
    mod_loader* loader = nullptr;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    ImGuiContext* imgui = nullptr;
    int tab = 0;                     // the category shown
    int requested_tab = -1;          // a tab to select on the next frame
    std::vector<long> selected_row;  // per category: the mod index selected, or -1
    unsigned list_generation = 0;
    // The pointer as the window's own events left it (pushed events
    // included), and the buttons pressed since the last frame.
    int mouse_x = -1, mouse_y = -1;
    bool mouse_inside = false;
    bool mouse_held[3] = {}, mouse_pressed[3] = {};
    bool enter_pressed = false;
    bool closed = false;
    // Where the last frame drew the tabs and each visible mod's check box.
    std::vector<loader_rect> tab_rects;
    std::vector<std::pair<size_t, loader_rect>> tick_rects, row_rects;
};

// Opens the window for an initialised loader (SDL video must be started).
bool loader_window_open(loader_window* w, mod_loader* l);
// Handles the pending events and draws one frame; `pixels`, when given,
// gets the frame as 0xAARRGGBB rows. False once the window was closed or
// the game was started.
bool loader_window_frame(loader_window* w, std::vector<uint32_t>* pixels = nullptr, int* width = nullptr,
                         int* height = nullptr);
void loader_window_close(loader_window* w);

// The program: start-up, the window, its loop until it is closed, the game
// starts or a termination signal arrives. Returns the exit code.
int modloader_main(const modloader_build& build, const char* expected_sha256);
