// Driving Dear ImGui in a real window the way a player does: SDL events
// (mouse warps and buttons, keys, text) go through the platform's event
// handler, one UI frame is drawn per step, and the text each frame drew is
// kept (a tooltip or popup ends ImGui's text log, so only what was drawn up
// to the first one that closes counts). Widgets are found by their ImGui identity: the driver gives one the
// navigation focus for a frame, and the library then reports its rectangle.
#pragma once

#include <GLES3/gl3.h>
#include <SDL2/SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"
#include "frontend/platform.h"
#include "imgui.h"
#include "imgui_internal.h"

class ui_driver {
public:
    explicit ui_driver(std::function<void()> body) : body_(std::move(body)) {}

    // One frame: pending events, the body inside a window filling the
    // display, the draw, the swap. The text drawn is kept.
    void frame() {
        if (!parked_) park_pointer();
        SDL_Event e;
        while (SDL_PollEvent(&e)) platform_handle_event(&e, nullptr);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // SDL's offscreen driver gives no window the mouse or keyboard
        // focus, so the back end leaves the pointer unknown; take SDL's
        // pointer as a focused window would.
        if (!SDL_GetMouseFocus() && !SDL_GetKeyboardFocus()) {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            ImGui::GetIO().MousePos = ImVec2(float(x), float(y));
        }
        ImGui::NewFrame();
        const ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("Presets test", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        // The text is logged "to the clipboard", which here is our string:
        // every window that ends (a popup, a tooltip) ends the log and hands
        // over what it holds, so nothing drawn before it is lost. Depth 0:
        // logging opens no tree node by itself.
        ImGuiIO& out = ImGui::GetIO();
        auto* const clipboard = out.SetClipboardTextFn;
        void* const clipboard_data = out.ClipboardUserData;
        text_.clear();
        out.ClipboardUserData = &text_;
        out.SetClipboardTextFn = [](void* data, const char* text) { *static_cast<std::string*>(data) += text; };
        ImGui::LogToClipboard(0);
        body_();
        ImGui::LogFinish();
        out.SetClipboardTextFn = clipboard;
        out.ClipboardUserData = clipboard_data;
        ImGui::End();
        ImGui::Render();
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(platform_window(), &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(platform_window());
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // The text of the last frame (labels and texts, popups included).
    const std::string& text() const { return text_; }
    bool shows(const std::string& s) const { return text_.find(s) != std::string::npos; }

    // Identities: the main window's seed, a popup's, and the pushes on the way.
    static ImGuiID seed() { return ImHashStr("Presets test"); }
    static ImGuiID id(const char* label, ImGuiID seed_id) { return ImHashStr(label, 0, seed_id); }
    static ImGuiID pushed(int n, ImGuiID seed_id) { return ImHashData(&n, sizeof n, seed_id); }
    static ImGuiWindow* window_of(ImGuiID window_id) { return ImGui::FindWindowByID(window_id); }
    // The open combo's popup window.
    static ImGuiID combo_popup() { return ImHashStr("##Combo_00"); }

    // The rectangle (screen space) of a widget in `window`, or an empty one
    // when it is not drawn. A widget scrolled out of sight is scrolled in.
    ImRect locate(ImGuiID window_id, ImGuiID widget) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ImGuiWindow* w = window_of(window_id);
            if (!w) return {};
            ImGui::SetFocusID(widget, w);
            GImGui->NavDisableHighlight = true;
            frame();
            w = window_of(window_id);
            if (!w || GImGui->NavId != widget || !GImGui->NavIdIsAlive) return {};
            // Kept relative to where the window's content starts.
            ImRect r = w->NavRectRel[0];
            r.Translate(w->DC.CursorStartPos);
            const ImRect inner = w->InnerRect;
            if (r.Min.y >= inner.Min.y && r.Max.y <= inner.Max.y) return r;
            ImGui::SetScrollY(w, w->Scroll.y + (r.Min.y - inner.Min.y) - inner.GetHeight() / 3);
            frame();
        }
        return {};
    }

    // A left click at the centre of a rectangle.
    void click(const ImRect& r) { click_at(r.GetCenter().x, r.GetCenter().y); }
    void click_at(float x, float y) {
        SDL_WarpMouseInWindow(platform_window(), int(x), int(y));
        frames(2);
        push_button(SDL_MOUSEBUTTONDOWN, x, y);
        frame();
        push_button(SDL_MOUSEBUTTONUP, x, y);
        frame();
        park_pointer();
        frames(2);
    }
    // The pointer in the window's top left corner, over no widget, so that
    // no tooltip ends the text log early.
    void park_pointer() {
        parked_ = true;
        SDL_WarpMouseInWindow(platform_window(), 1, 1);
    }
    bool click(ImGuiID window_id, ImGuiID widget) {
        const ImRect r = locate(window_id, widget);
        if (r.GetWidth() <= 0) return false;
        click(r);
        return true;
    }
    // Keyboard navigation's focus on a widget, as the arrow keys would leave it.
    bool focus(ImGuiID window_id, ImGuiID widget) {
        if (locate(window_id, widget).GetWidth() <= 0) return false;
        GImGui->NavDisableHighlight = false;
        frame();
        return GImGui->NavId == widget;
    }
    void type(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = SDL_GetWindowID(platform_window());
        SDL_strlcpy(e.text.text, text, sizeof e.text.text);
        SDL_PushEvent(&e);
        frames(2);
    }
    void key(SDL_Scancode code) {
        for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
            SDL_Event e{};
            e.type = type;
            e.key.windowID = SDL_GetWindowID(platform_window());
            e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.scancode = code;
            e.key.keysym.sym = SDL_GetKeyFromScancode(code);
            SDL_PushEvent(&e);
            frame();
        }
        frame();
    }

private:
    void push_button(Uint32 type, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(platform_window());
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = int(x);
        e.button.y = int(y);
        SDL_PushEvent(&e);
    }
    std::function<void()> body_;
    std::string text_;
    bool parked_ = false;
};
