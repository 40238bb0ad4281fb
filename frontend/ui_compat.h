// The few Dear ImGui calls whose form changed between the library release we
// build against (1.86) and later ones, each behind one name so the menu code
// builds on both. Keyed on IMGUI_VERSION_NUM; nothing else of the library's
// interface differs for the menu.
#pragma once

#include "imgui.h"

// The SDL2 platform back end's header was renamed after 1.86.
#if __has_include("backends/imgui_impl_sdl2.h")
#define UI_COMPAT_SDL_BACKEND_HEADER "backends/imgui_impl_sdl2.h"
#else
#define UI_COMPAT_SDL_BACKEND_HEADER "backends/imgui_impl_sdl.h"
#endif

// The text as a tooltip while the last item is hovered.
inline void ui_compat_item_tooltip(const char* text) {
#if IMGUI_VERSION_NUM >= 18970
    ImGui::SetItemTooltip("%s", text);
#else
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
#endif
}

// A child window that keyboard and controller navigation walk through as if
// its items were the parent's.
inline bool ui_compat_begin_flattened_child(const char* id, const ImVec2& size) {
#if IMGUI_VERSION_NUM >= 19009
    return ImGui::BeginChild(id, size, ImGuiChildFlags_NavFlattened);
#elif IMGUI_VERSION_NUM >= 19000
    return ImGui::BeginChild(id, size, ImGuiChildFlags_None, ImGuiWindowFlags_NavFlattened);
#else
    return ImGui::BeginChild(id, size, false, ImGuiWindowFlags_NavFlattened);
#endif
}

// Escape went down this frame.
inline bool ui_compat_escape_pressed() {
#if IMGUI_VERSION_NUM >= 18700
    return ImGui::IsKeyPressed(ImGuiKey_Escape, false);
#else
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
#endif
}

// The controller's right face button went down this frame. Before named
// gamepad keys the SDL back end feeds that button (B) to the navigation's
// Cancel input.
inline bool ui_compat_gamepad_cancel_pressed() {
#if IMGUI_VERSION_NUM >= 18700
    return ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false);
#else
    const ImGuiIO& io = ImGui::GetIO();
    return io.NavInputs[ImGuiNavInput_Cancel] > 0.0f && io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0f;
#endif
}
