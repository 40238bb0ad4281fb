// Preset references, the two preset folders, display names, and the preset
// builder: one in-memory preset that the player edits in the menu (passes
// reordered, removed, configured; shaders and whole presets added), applies
// through a working file in the saved-presets folder and saves under a name
// of their own. The file it started from is never changed.
//
// References: "saved:" + a file name (a preset in the saved-presets folder),
// a relative path (under the shader folder), an absolute path, or the empty
// text (Off).
#pragma once

#include <cstdint>
#include <string>

#include "shaders/slang_preset.h"

// "saved:" + ".builder.slangp": the working file the builder applies through.
extern const char* const SLANG_WORKING_REFERENCE;

bool slang_is_saved_ref(const std::string& reference);
// A "saved:" reference names one file directly in the saved-presets folder:
// one name, not "." or "..", no separator, no control character.
bool slang_saved_ref_is_valid(const std::string& reference);
// The path text of a reference; empty for the empty reference and for a
// "saved:" reference that names no file directly in the saved-presets folder
// (callers treat that as an unreadable preset).
std::string slang_resolve_preset(const std::string& reference);
// The shader folder and the saved-presets folder, as path texts.
std::string slang_shader_dir();
std::string slang_presets_dir();
// A file-system path as UTF-8 with "/" separators.
std::string slang_path_to_utf8(const std::filesystem::path& path);
std::string slang_preset_display_name(const std::string& reference);
// A typed save name cleaned for use; empty when nothing usable remains.
std::string slang_clean_save_name(const std::string& typed);

// The builder.
void slang_builder_load(const std::string& reference);
void slang_builder_save(const std::string& name);
void slang_builder_save_edits();
void slang_builder_mark_edited();
// Applies the builder's edits when automatic applying is on, it is dirty,
// has passes, the section is open, more than 399 ms passed since the last
// edit and no control is being edited.
void slang_builder_auto_apply(bool section_open, bool item_active);

struct slang_builder_view {
    const slang_preset* preset;
    bool loaded, changed, dirty, auto_apply;
    const std::string* origin;
    const std::string* notice;
};
slang_builder_view slang_builder_state();
slang_preset& slang_builder_preset();
void slang_builder_set_auto_apply(bool on);
// Empties the builder and forgets its origin (its origin was deleted).
void slang_builder_clear_origin();
bool slang_builder_is_on();
// The time source of the automatic apply (milliseconds); replaceable for tests.
extern uint64_t (*slang_builder_clock_ms)();

// Widgets bound to one option of one pass: a combo of labels over values
// (the first value, empty, removes the option) and a check box ("true" when
// on, removed when off). Each change records an edit.
bool slang_builder_combo(slang_pass* pass, const char* label, const char* key, const char* const* labels,
                         const char* const* values, int count, const char* tooltip);
bool slang_builder_checkbox(slang_pass* pass, const char* label, const char* key, const char* tooltip);

// The "Edit Preset" section; `open_now` opens its header this frame.
void slang_builder_section(bool open_now);
