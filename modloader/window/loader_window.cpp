/*
 * Draws the mod list, ROM field and launch buttons in an SDL window and passes what the user does
 * to the loader core. `modloader_main` starts SDL, opens the window and repeats
 * `loader_window_frame`, which feeds queued events to `handle_event`, then has `render` build one
 * ImGui frame through `draw` and presents it. Events leave their marks in `loader_window`; the
 * next frame reads them and clears the one-shot ones. The core's `mod_loader` is read afresh on
 * each frame, so a change made by a button shows up without extra notification. Opening also
 * redirects the core's message hook here, and closing gives it back.
 */
#include "modloader/window/loader_window.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <cfloat>
#include <cstdio>
#include <limits.h>

#include "frontend/shared/desktop.h"
#include "frontend/shared/os.h"

namespace {

// The tab control's display area: inside its frame, below the tab strip.
constexpr int TAB_INSET = 4, TAB_STRIP = 28;
// Height the ROM field is padded to; it equals the height `modloader_layout` gives `rom_field`.
constexpr float FIELD_HEIGHT = 24.0f;
constexpr float COLUMN_NAME = 280.0f, COLUMN_VERSION = 70.0f, COLUMN_AUTHOR = 170.0f;
// Upper bound on the sleep between idle frames, and so on how long a termination request waits to
// be noticed.
constexpr Uint32 IDLE_WAIT_MS = 100;

// Entry 0 is null because that label comes from the build's texts; `draw` must not pass it to
// ImGui.
const char* const kButtonLabels[4] = {nullptr, "Refresh List", "Play Without Mods", "Play With Mods"};

// Set only between opening and closing the window; SDL takes null as a box without a parent.
SDL_Window* g_box_parent = nullptr;

ImVec2 at(const loader_rect& r) { return ImVec2(float(r.x), float(r.y)); }
ImVec2 size_of(const loader_rect& r) { return ImVec2(float(r.w), float(r.h)); }

// Refers to whichever item ImGui submitted last, so call it straight after the item, before
// SameLine or another widget. Fractions of a pixel are dropped.
loader_rect last_item_rect() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {int(a.x), int(a.y), int(b.x - a.x), int(b.y - a.y)};
}

// Boxes are SDL's own message boxes, or standard error when nobody attends
// the run (or no box can be shown).
void window_message(box_icon icon, const char* text) {
    if (!desktop_unattended()) {
        const Uint32 flags = icon == BOX_ERROR     ? SDL_MESSAGEBOX_ERROR
                             : icon == BOX_WARNING ? SDL_MESSAGEBOX_WARNING
                                                   : SDL_MESSAGEBOX_INFORMATION;
        // SDL returns 0 when the box was shown; any other result falls through to the default
        // message, so the text isn't lost.
        if (SDL_ShowSimpleMessageBox(flags, kModloaderCaption, text, g_box_parent) == 0) return;
    }
    modloader_default_message(icon, text);
}

// Lists the mods of category `c` inside the tab child. Rows keep the index into `l->mods`, not
// their position in the visible list: if mods 0 and 2 are in this category, the second row is
// stored as 2.
void draw_list(loader_window* w, int c, const loader_layout& L) {
    mod_loader* l = w->loader;
    // Cursor positions count from the child window's corner, while the layout counts from the main
    // window's, hence the subtraction: 16 - 12 = 4 across and 114 - 86 = 28 down.
    ImGui::SetCursorPos(ImVec2(float(L.list.x - L.tabs.x), float(L.list.y - L.tabs.y)));
    const ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_SizingFixedFit;
    // EndTable may be called only when BeginTable returned true, so this return must stay ahead of
    // it.
    if (!ImGui::BeginTable("##mods", 3, flags, size_of(L.list))) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed, COLUMN_NAME);
    ImGui::TableSetupColumn("Version", ImGuiTableColumnFlags_WidthFixed, COLUMN_VERSION);
    ImGui::TableSetupColumn("Author", ImGuiTableColumnFlags_WidthFixed, COLUMN_AUTHOR);
    ImGui::TableHeadersRow();
    const float row_height = ImGui::GetFrameHeight();
    for (size_t i = 0; i < l->mods.size(); ++i) {
        mod_entry& m = l->mods[i];
        if (m.category != c) continue;
        ImGui::TableNextRow(0, row_height);
        ImGui::TableSetColumnIndex(0);
        // The row and check box labels are the same on each row; the pushed index keeps their
        // ImGui ids apart.
        ImGui::PushID(int(i));
        // The selectable spans all columns, so the start of the cell is kept here to put the
        // cursor back on top of it.
        const float x0 = ImGui::GetCursorPosX();
        // The row selects (and shows the description); the check box, drawn
        // over it, ticks. Texts from mod.ini are drawn as they are.
        if (ImGui::Selectable("##row", w->selected_row[size_t(c)] == long(i),
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                              ImVec2(0, row_height))) {
            w->selected_row[size_t(c)] = long(i);
            modloader_show_description(l, i);
        }
        // Recorded with the mod index, since rows of other categories are skipped and positions
        // alone wouldn't identify the mod.
        w->row_rects.emplace_back(i, last_item_rect());
        ImGui::SameLine();
        ImGui::SetCursorPosX(x0);
        bool ticked = m.selected;
        if (ImGui::Checkbox("##tick", &ticked)) m.selected = ticked;
        w->tick_rects.emplace_back(i, last_item_rect());
        ImGui::SameLine();
        ImGui::TextUnformatted(m.name.c_str(), m.name.c_str() + m.name.size());
        ImGui::TableSetColumnIndex(1);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(m.version.c_str(), m.version.c_str() + m.version.size());
        ImGui::TableSetColumnIndex(2);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(m.author.c_str(), m.author.c_str() + m.author.size());
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// The tab control: one tab per category, the selected one showing its list.
void show_tab(loader_window* w, const loader_layout& L) {
    const modloader_build& build = *w->loader->build;
    ImGui::SetCursorPos(at(L.tabs));
    // Padding is taken when the child begins, so it is popped at once and doesn't reach windows
    // opened inside. EndChild, unlike EndTabBar and EndTabItem, is due whatever its Begin
    // returned.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(float(TAB_INSET), float(TAB_INSET)));
    const bool open = ImGui::BeginChild("##tabs", size_of(L.tabs), true,
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    if (open && ImGui::BeginTabBar("##categories")) {
        for (int c = 0; c < build.category_count; ++c) {
            const ImGuiTabItemFlags flags = w->requested_tab == c ? ImGuiTabItemFlags_SetSelected : 0;
            const bool shown = ImGui::BeginTabItem(build.categories[c], nullptr, flags);
            // Taken before the hidden tabs are skipped, so that entry `c` of `tab_rects` belongs
            // to category `c`.
            w->tab_rects.push_back(last_item_rect());
            if (!shown) continue;
            w->tab = c;
            draw_list(w, c, L);
            ImGui::EndTabItem();
        }
        // Cleared only once a tab bar was submitted; a request made while the child is clipped
        // waits for a later frame.
        w->requested_tab = -1;
        ImGui::EndTabBar();
    }
    ImGui::EndChild();
}

// Builds the whole interface for a client area of the given size. The rectangles of the last frame
// are discarded first, then refilled by `show_tab` and `draw_list`. Button presses are only noted
// while drawing and carried out after the window is finished.
void draw(loader_window* w, int width, int height) {
    mod_loader* l = w->loader;
    const modloader_texts& t = l->build->texts;
    const loader_layout L = modloader_layout(width, height);
    // A new list generation makes the stored mod indices meaningless, so each category goes back
    // to -1, no selection.
    if (w->list_generation != l->list_generation) {
        w->list_generation = l->list_generation;
        w->selected_row.assign(size_t(l->build->category_count), -1);
    }
    w->tab_rects.clear();
    w->tick_rects.clear();
    w->row_rects.clear();

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(width), float(height)));
    // With zero padding and the window at (0, 0), layout coordinates can be used as cursor
    // positions unchanged.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##loader", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();

    // Centres a line of text in a field's height, then lifts it 2 pixels: a 13-pixel font gives
    // (24 - 13) / 2 - 2 = 3.5.
    const float text_offset = (FIELD_HEIGHT - ImGui::GetFontSize()) / 2 - 2;
    ImGui::SetCursorPos(ImVec2(float(L.label.x), float(L.label.y) + text_offset));
    ImGui::TextUnformatted(t.rom_label);

    // InputText wants a writable, zero-terminated buffer even when read-only, so it gets a copy
    // rather than the core's string.
    std::vector<char> rom(l->rom.begin(), l->rom.end());
    rom.push_back(0);
    ImGui::SetCursorPos(at(L.rom_field));
    ImGui::SetNextItemWidth(float(L.rom_field.w));
    // Vertical padding makes the frame as tall as the field: a 13-pixel font gets 5.5 above and
    // below, 24 in total.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, (FIELD_HEIGHT - ImGui::GetFontSize()) / 2));
    ImGui::InputText("##rom", rom.data(), rom.size(), ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleVar();
    ImGui::SetCursorPos(at(L.browse));
    if (ImGui::Button("Browse ROM...", size_of(L.browse))) browse_rom(l);

    ImGui::SetCursorPos(ImVec2(float(L.status.x), float(L.status.y) + text_offset));
    ImGui::TextUnformatted(l->status.c_str(), l->status.c_str() + l->status.size());

    show_tab(w, L);

    ImGui::SetCursorPos(at(L.description));
    ImGui::BeginChild("##description", size_of(L.description));
    ImGui::PushTextWrapPos(float(L.description.w));
    ImGui::TextUnformatted(l->description.c_str(), l->description.c_str() + l->description.size());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();

    // Holds the action until ImGui::End, so a refresh can't replace the mods while this frame is
    // still drawing them.
    int pressed = -1;
    for (int b = 0; b < 4; ++b) {
        const bool play = b >= 2;
        ImGui::SetCursorPos(at(L.buttons[b]));
        if (play) ImGui::BeginDisabled(!l->rom_ok);
        // Play With Mods is the default button: framed, and Enter presses it.
        if (b == 3) ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 2.0f);
        if (ImGui::Button(b == 0 ? t.open_mods_folder : kButtonLabels[b], size_of(L.buttons[b]))) pressed = b;
        if (b == 3) ImGui::PopStyleVar();
        if (play) ImGui::EndDisabled();
    }
    // Enter goes around the button and its disabled state, so `rom_ok` is tested again here. It is
    // ignored while an item is active, and wins over a button pressed in the same frame.
    if (w->enter_pressed && !ImGui::IsAnyItemActive() && l->rom_ok) pressed = 3;
    // Cleared even when Enter was refused; otherwise an old key press could start the game once a
    // ROM becomes valid.
    w->enter_pressed = false;
    ImGui::End();

    switch (pressed) {
        case 0: modloader_open_mods_folder(l); break;
        case 1: modloader_refresh(l); break;
        case 2: launch_game(l, false); break;
        case 3: launch_game(l, true); break;
        default: break;
    }
}

// ImGui's back end sees the event first; the window then keeps its own record for `render` and for
// the loop.
void handle_event(loader_window* w, const SDL_Event& e) {
    ImGui_ImplSDL2_ProcessEvent(&e);
    switch (e.type) {
        case SDL_QUIT: w->closed = true; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) w->closed = true;
            if (e.window.event == SDL_WINDOWEVENT_LEAVE) w->mouse_inside = false;
            break;
        case SDL_MOUSEMOTION:
            w->mouse_x = e.motion.x;
            w->mouse_y = e.motion.y;
            w->mouse_inside = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            w->mouse_x = e.button.x;
            w->mouse_y = e.button.y;
            w->mouse_inside = true;
            // ImGui's numbering: 0 left, 1 right, 2 middle. Further buttons also land on 2.
            const int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
            w->mouse_held[b] = e.type == SDL_MOUSEBUTTONDOWN;
            // Latched apart from `mouse_held`, so a press and release that both arrive before the
            // next frame still count as a click.
            if (w->mouse_held[b]) w->mouse_pressed[b] = true;
            break;
        }
        case SDL_KEYDOWN:
            // Key repeats are left out, so holding Enter down counts as one press.
            if (!e.key.repeat && (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER))
                w->enter_pressed = true;
            break;
        default: break;
    }
}

// One ImGui frame drawn into the renderer, not yet presented.
void render(loader_window* w) {
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The pointer from the window's events rather than from polling SDL's
    // state, which events pushed into the queue do not change.
    ImGuiIO& io = ImGui::GetIO();
    // ImGui reads -FLT_MAX as no mouse, which clears hovering once the pointer has left. This must
    // come after the back end's NewFrame, which writes these fields too, and before
    // ImGui::NewFrame, which reads them.
    io.MousePos = w->mouse_inside ? ImVec2(float(w->mouse_x), float(w->mouse_y)) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int b = 0; b < 3; ++b) {
        // A quick click shows as down for this one frame, then as up on the next, which is what
        // ImGui needs to report a press.
        io.MouseDown[b] = w->mouse_held[b] || w->mouse_pressed[b];
        w->mouse_pressed[b] = false;
    }
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(w->renderer, &width, &height);
    ImGui::NewFrame();
    draw(w, width, height);
    ImGui::Render();
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    SDL_SetRenderDrawColor(w->renderer, Uint8(bg.x * 255), Uint8(bg.y * 255), Uint8(bg.z * 255), 255);
    SDL_RenderClear(w->renderer);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace

// Keeps 12-pixel margins left and right. At 640 x 520 the ROM field ends at 498 and Browse runs
// from 508 to 628; the tabs cover 86 to 390 vertically, the description 394 to 444 and the buttons
// 454 to 484.
loader_layout modloader_layout(int w, int h) {
    loader_layout L;
    L.label = {12, 8, 560, 20};
    L.rom_field = {12, 30, w - 154, 24};
    L.browse = {w - 132, 29, 120, 26};
    L.status = {12, 58, w - 24, 20};
    L.tabs = {12, 86, w - 24, h - 216};
    L.list = {L.tabs.x + TAB_INSET, L.tabs.y + TAB_STRIP, L.tabs.w - 2 * TAB_INSET, L.tabs.h - TAB_STRIP - TAB_INSET};
    L.description = {12, h - 126, w - 24, 50};
    // 48 is two margins of 12 plus three gaps of 8. A width of 640 gives buttons of 148 at x = 12,
    // 168, 324 and 480; a remainder of the division is left at the right edge.
    const int b = (w - 48) / 4;
    for (int i = 0; i < 4; ++i) L.buttons[i] = {12 + i * (8 + b), h - 66, b, 30};
    return L;
}

// On failure returns false with no window or renderer left behind; starting and quitting SDL is
// the caller's part. `l` is kept as a pointer and must outlive the window.
bool loader_window_open(loader_window* w, mod_loader* l) {
    w->loader = l;
    w->window = SDL_CreateWindow(l->build->texts.window_title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                 LOADER_WINDOW_WIDTH, LOADER_WINDOW_HEIGHT, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!w->window) return false;
    SDL_SetWindowMinimumSize(w->window, LOADER_MIN_WIDTH, LOADER_MIN_HEIGHT);
    w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
    if (!w->renderer) {
        loader_window_close(w);
        return false;
    }
    w->imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(w->imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from writing its own imgui.ini to the working directory.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0;
    style.ChildRounding = 0;
    style.FramePadding = ImVec2(6, 4);
    style.FrameBorderSize = 1;  // fields and buttons framed as in a dialog
    style.WindowBorderSize = 0;
    ImGui_ImplSDL2_InitForSDLRenderer(w->window);
    ImGui_ImplSDLRenderer_Init(w->renderer);
    g_box_parent = w->window;
    modloader_ui_hooks.message = window_message;
    // Two frames that are not shown settle the layout (tables measure their
    // columns, new windows appear), so the first frame shown is whole.
    for (int i = 0; i < 2; ++i) render(w);
    return true;
}

// `width` and `height` are filled only when `pixels` is given. A close event ends the call before
// anything is drawn, leaving the outputs untouched.
bool loader_window_frame(loader_window* w, std::vector<uint32_t>* pixels, int* width, int* height) {
    ImGui::SetCurrentContext(w->imgui);
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle_event(w, e);
    if (w->closed) return false;
    render(w);
    if (pixels) {
        int wd = 0, ht = 0;
        SDL_GetRendererOutputSize(w->renderer, &wd, &ht);
        pixels->assign(size_t(wd) * size_t(ht), 0);
        // Read before presenting, because SDL doesn't promise the back buffer's contents
        // afterwards. The pitch is in bytes, four per pixel.
        SDL_RenderReadPixels(w->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels->data(), wd * 4);
        if (width) *width = wd;
        if (height) *height = ht;
    }
    SDL_RenderPresent(w->renderer);
    // Tested again after drawing, since a button handled in `render` may have set `quit`.
    return !w->closed && !w->loader->quit;
}

// Also serves a half-opened window and a repeated call, as each handle is tested and then nulled.
// The back ends shut down before the context and the renderer they draw with are destroyed.
void loader_window_close(loader_window* w) {
    if (w->imgui) {
        ImGui::SetCurrentContext(w->imgui);
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(w->imgui);
        w->imgui = nullptr;
    }
    // Put back only if the hook is still this window's, so a handler installed later by others
    // stays.
    if (modloader_ui_hooks.message == window_message) modloader_ui_hooks.message = modloader_default_message;
    g_box_parent = nullptr;
    if (w->renderer) SDL_DestroyRenderer(w->renderer);
    if (w->window) SDL_DestroyWindow(w->window);
    w->renderer = nullptr;
    w->window = nullptr;
}

int modloader_main(const modloader_build& build, const char* expected_sha256) {
    char program[PATH_MAX + 1];
    if (!os_program_path(program, sizeof program)) {
        std::fprintf(stderr, "[Mod Loader] cannot find the program's own folder\n");
        return 1;
    }
    std::string exe_dir = program;
    // Drops the program's name and the slash before it: "/opt/game/loader" becomes "/opt/game".
    exe_dir.resize(exe_dir.rfind('/'));
    // The termination signals only raise a flag: the loop below ends as the
    // window closing ends it, loader.ini saved.
    os_catch_termination_signals();
    // Must precede SDL_Init, or SDL may install its own handlers and turn the signals into quit
    // events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "[Mod Loader] cannot open a window: %s\n", SDL_GetError());
        return 1;
    }
    mod_loader loader;
    modloader_init(&loader, &build, exe_dir, expected_sha256);
    loader_window window;
    if (!loader_window_open(&window, &loader)) {
        std::fprintf(stderr, "[Mod Loader] cannot open a window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    // One frame is on screen before the core is told that the window is shown.
    bool running = loader_window_frame(&window);
    if (running) modloader_window_shown(&loader);
    while (running && !os_termination_requested()) {
        // With a null event SDL only waits and leaves the event queued for `loader_window_frame`
        // to poll.
        SDL_WaitEventTimeout(nullptr, int(IDLE_WAIT_MS));
        running = loader_window_frame(&window);
    }
    // Reached by closing the window or by a termination signal; skipped when the core itself set
    // `quit`.
    if (!loader.quit) ini_write_cfg(&loader);
    loader_window_close(&window);
    SDL_Quit();
    return 0;
}
