// Inside the settings menu: the small drawing helpers its sections share and
// the sections themselves (settings_sections.cpp, settings_advanced.cpp).
// Every helper records the rectangle of what it drew (ui_settings_item_rect).
// Only the menu's own files include this.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/ui_text.h"
#include "imgui.h"

namespace settings_ui {

// Records the last item under `key`.
void track(const std::string& key);


// Plain text.
void text(const std::string& line);
// Dimmed text (the library's disabled text colour), plain and wrapped.
void dimmed(const std::string& text);
void dimmed_wrapped(const std::string& text);
// The tooltip of the last item while it is hovered.
void tooltip(const std::string& text);

bool button(const char* label, const ImVec2& size = ImVec2(0, 0));
// A checkbox on a setting; a change saves the settings.
bool checkbox_saved(const char* label, bool* setting);
// A checkbox whose change the caller handles.
bool checkbox(const char* label, bool* value);
// An integer slider (no text entry when `no_input`); true on a change.
bool slider(const char* label, int* value, int lo, int hi, bool no_input = true);
// A combo over `count` names; `item` outside the list previews `fallback`.
// True when another entry was chosen (`item` holds it).
bool combo(const char* label, int* item, const char* const* names, int count, const char* fallback = "");

// The sections, in the order the menu draws them.
void section_playback();
void section_audio();
void section_look();
void section_savestates();
void section_notifications();
void header_cheats();
void header_advanced();

// The cheat list's state, kept between openings.
struct cheat_list_state {
    char search[64];
    int32_t page;
    int edit_index;  // the cheat the editor popup shows, -1 none
};
cheat_list_state& cheat_list();
// The Rewind Buffer slider's copy and whether it is being dragged.
struct rewind_edit_state {
    int value;
    bool dragging;
};
rewind_edit_state& rewind_edit();

}  // namespace settings_ui
