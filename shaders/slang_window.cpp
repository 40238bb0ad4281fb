// The presets window: the lists, the picker, deleting saved presets and the
// section itself, top to bottom as the player meets it.
#include "shaders/slang_window.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "frontend/paths.h"
#include "frontend/prefs.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "shaders/slang_builder.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_library.h"
#include "shaders/slang_probe.h"

namespace fs = std::filesystem;

namespace {

// Both sizes count the terminating zero, so the filter holds at most 127 bytes and the folder
// field 511.
enum : size_t { FILTER_SIZE = 128, FOLDER_FIELD_SIZE = 512 };

// The one state behind every function here. `found` and `shaders` hold paths relative to
// `scanned_dir`, `saved` holds "saved:" references, and `combined` is a copy of both preset lists
// in picker order, so a change to either list must be followed by slang_list_preset_paths.
struct window_state {
    std::vector<std::string> found, shaders, saved, combined;
    std::string scanned_dir;
    bool scanned = false;
    char filter[FILTER_SIZE] = {};
    char folder_field[FOLDER_FIELD_SIZE] = {};
    // Set once the field has been copied from the preferences; copying on every draw would
    // overwrite what the player is typing.
    bool folder_field_filled = false;
    // References awaiting confirmation. A non-empty list is what opens the modal, so both of its
    // buttons must empty it.
    std::vector<std::string> deletion;
    std::string notice;
    bool drawn = false;
    bool open_request = false;
    bool builder_open_request = false;
};
window_state g_window;

// Works byte by byte. The cast matters because tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower((unsigned char)c));
    return text;
}

// Refers to the item drawn last, so the call has to follow its widget directly. The "%s" keeps a
// percent sign in the text from being read as a format.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

bool name_is_hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

void sort_nocase(std::vector<std::string>* list) { std::sort(list->begin(), list->end(), slang_less_nocase); }

// Cuts text that does not fit: 600 bytes into a 512-byte field keep the first 511 and a zero.
// `size` must be at least 1, or `size - 1` wraps.
void copy_field(char* field, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// Opened by the state of `deletion` rather than by the buttons themselves, so the buttons only
// fill the list and this runs on every draw of the section to open, show and finish the question.
void delete_modal() {
    window_state& w = g_window;
    if (!w.deletion.empty() && !ImGui::IsPopupOpen("###slang_delete")) ImGui::OpenPopup("###slang_delete");
    const bool one = w.deletion.size() == 1;
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // ImGui takes the ID from "###" onward, so both titles name the same popup that OpenPopup
    // opened above.
    if (!ImGui::BeginPopupModal(one ? "Delete this preset?###slang_delete" : "Delete your presets?###slang_delete",
                                nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    if (one)
        ImGui::Text("Delete %s?", slang_preset_display_name(w.deletion[0]).c_str());
    else
        ImGui::Text("Delete all %zu presets you saved?", w.deletion.size());
    if (platform_trash_supported())
        ImGui::Text("Deleted presets go to the %s, where they can be restored.", platform_trash_name());
    else
        ImGui::TextUnformatted("This can't be undone.");
    ImGui::TextUnformatted("The presets in the shader folder stay as they are.");
    if (ImGui::Button("Delete")) {
        // The list is moved out and then cleared explicitly, because a moved-from vector has no
        // guaranteed content; anything left in it would open the modal again on the next draw.
        const std::vector<std::string> list = std::move(w.deletion);
        w.deletion.clear();
        slang_delete_presets(list);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || ImGui::IsKeyPressedMap(ImGuiKey_Escape) ||
        ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed)) {
        w.deletion.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws one slider per runtime parameter of the active chain. A change goes to the chain at once,
// while the preferences keep just the values that differ from the preset's own.
void parameters_section() {
    const int count = slang_param_count();
    if (!slang_chain_active() || count == 0) return;
    char header[64];
    // The part after "###" fixes the header's ID, so it stays open or closed when another preset
    // changes the count in the title.
    std::snprintf(header, sizeof header, "Parameters (%d)###slang_params", count);
    if (!ImGui::CollapsingHeader(header)) return;
    if (ImGui::Button("Reset All")) {
        // Resetting takes both steps: the loop changes the running chain, and clearing the map
        // drops the stored values.
        for (int i = 0; i < count; ++i) slang_chain_set_param(i, slang_param_at(i)->initial);
        g_prefs.shader_slang_params.clear();
        prefs_save();
    }
    for (int i = 0; i < count; ++i) {
        const slang_param& p = *slang_param_at(i);
        ImGui::PushID(i);
        // Negated so that equal, reversed and NaN limits all end up here: without a range there is
        // nothing to slide, and the description is shown as plain text.
        if (!(p.minimum < p.maximum)) {
            ImGui::TextUnformatted(p.description.c_str());
        } else {
            // Picks just enough decimals for the step: 1 gives "%.0f", 0.05 gives "%.2f", and
            // 0.001 or a step of 0 gives "%.3f".
            const char* format = p.step >= 1 ? "%.0f" : p.step >= 0.1f ? "%.1f" : p.step >= 0.01f ? "%.2f" : "%.3f";
            float v = p.value;
            const bool moved = ImGui::SliderFloat(p.description.c_str(), &v, p.minimum, p.maximum, format);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s (default %g)", p.name.c_str(), double(p.initial));
            if (moved && slang_chain_set_param(i, slang_snap_to_step(v, p.minimum, p.step))) {
                // Read again after the call, so the preferences store the value the chain now
                // holds rather than the raw slider position. A value back at its initial one is
                // erased instead of stored.
                const slang_param& now = *slang_param_at(i);
                if (now.value == now.initial)
                    g_prefs.shader_slang_params.erase(now.name);
                else
                    g_prefs.shader_slang_params[now.name] = now.value;
            }
            // Saves once when the slider is let go; `moved` is true on many frames of a drag, and
            // saving there would write the file each time.
            if (ImGui::IsItemDeactivatedAfterEdit()) prefs_save();
        }
        ImGui::PopID();
    }
}

}  // namespace

// A strict ordering, as std::sort requires. "CRT" comes before "crt-geom": the first three
// characters tie and 3 < 8. Names that differ just in case count as equal, so sorting may leave
// them in either order.
bool slang_less_nocase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower((unsigned char)a[i]), cb = std::tolower((unsigned char)b[i]);
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

// The text must be longer than the suffix, so a file named just ".slangp" does not match; the same
// check keeps the substr position from wrapping.
bool slang_ends_with_nocase(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() && lower(text.substr(text.size() - suffix.size())) == lower(suffix);
}

// Words may occur in any order and inside other words: "gbc hand" matches "handheld/gbc-lcd". A
// null or empty filter has no words and matches every name.
bool slang_filter_matches(const char* filter, const std::string& name) {
    const std::string haystack = lower(name);
    const std::string words = lower(filter ? filter : "");
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        // `end > start` skips the empty words that leading or doubled spaces produce.
        if (end > start && haystack.find(words.substr(start, end - start)) == std::string::npos) return false;
        start = end + 1;
    }
    return true;
}

float slang_snap_to_step(float v, float minimum, float step) {
    if (!(step > 0)) return v;
    return minimum + step * std::round((v - minimum) / step);
}

// Fits the picker's `display_name` parameter for lists whose entries are shown as they are.
std::string slang_picker_name_identity(const std::string& text) { return text; }

// Rebuilds all the lists from disk. Positions in the earlier lists mean nothing afterwards.
void slang_scan_presets() {
    window_state& w = g_window;
    w.found.clear();
    w.shaders.clear();
    w.saved.clear();
    w.scanned_dir = slang_shader_dir();
    // Set before the walk, together with `scanned_dir`, so a missing or unreadable folder is tried
    // once and not again on every draw.
    w.scanned = true;
    const fs::path root(w.scanned_dir);
    std::error_code ec;
    // Links to folders are not followed (the iterator's default), so a link
    // loop cannot trap the walk.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (name_is_hidden(path)) {
            // A hidden folder is skipped with everything below it, not just by its own name.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            // is_directory may have set `ec`, and the loop condition would take that as the end of
            // the walk.
            ec.clear();
            continue;
        }
        // A separate error code: an entry that cannot be examined is passed over without stopping
        // the loop, which watches `ec`.
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        const std::string name = path.filename().string();
        // Forward slashes on every platform, so the same preset gives the same reference
        // everywhere.
        const std::string relative = path.lexically_relative(root).generic_string();
        if (slang_ends_with_nocase(name, ".slangp"))
            w.found.push_back(relative);
        else if (slang_ends_with_nocase(name, ".slang"))
            w.shaders.push_back(relative);
    }
    ec.clear();
    for (fs::directory_iterator it(slang_presets_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code fec;
        if (name.empty() || name[0] == '.' || !slang_ends_with_nocase(name, ".slangp") || !it->is_regular_file(fec))
            continue;
        // The prefix tells a saved preset from a shader-folder path of the same name:
        // "saved:mine.slangp" against "mine.slangp".
        w.saved.push_back("saved:" + name);
    }
    sort_nocase(&w.found);
    sort_nocase(&w.shaders);
    sort_nocase(&w.saved);
    // Has to come after the sorting, since the combined list copies the others in their present
    // order.
    slang_list_preset_paths();
}

// Puts the working preset first, if its file exists, then the saved presets, then the folder's.
// The window uses the picker's answer as an index into this list.
void slang_list_preset_paths() {
    window_state& w = g_window;
    w.combined.clear();
    std::error_code ec;
    if (fs::exists(slang_resolve_preset(SLANG_WORKING_REFERENCE), ec)) w.combined.push_back(SLANG_WORKING_REFERENCE);
    w.combined.insert(w.combined.end(), w.saved.begin(), w.saved.end());
    w.combined.insert(w.combined.end(), w.found.begin(), w.found.end());
}

// These four return the live lists, not copies; a scan, an addition or a deletion can change them,
// so don't hold indices or iterators across one.
const std::vector<std::string>& slang_found_presets() { return g_window.found; }
const std::vector<std::string>& slang_found_shaders() { return g_window.shaders; }
const std::vector<std::string>& slang_saved_presets() { return g_window.saved; }
const std::vector<std::string>& slang_preset_list() { return g_window.combined; }

void slang_add_saved_preset(const std::string& reference) {
    std::vector<std::string>& saved = g_window.saved;
    if (std::find(saved.begin(), saved.end(), reference) == saved.end()) saved.push_back(reference);
    sort_nocase(&saved);
    slang_list_preset_paths();
}

const std::string& slang_deletion_notice() { return g_window.notice; }
void slang_clear_deletion_notice() { g_window.notice.clear(); }

// Removes each file and then every trace of its reference: the saved list, the probe record, the
// selection and the builder's origin. Don't pass the window's own saved list, because the loop
// erases from it while reading `references`.
void slang_delete_presets(const std::vector<std::string>& references) {
    window_state& w = g_window;
    const bool trash = platform_trash_supported();
    size_t deleted = 0;
    std::string failed;
    bool records_erased = false;
    for (const std::string& reference : references) {
        // Keeps files of the shader folder from being deleted here. Such a reference is neither
        // counted nor reported as failed.
        if (!slang_is_saved_ref(reference)) continue;
        const std::string path = slang_resolve_preset(reference);
        // The probe is stopped before its file goes away, so no test of a deleted preset stays
        // pending.
        if (!path.empty() && reference == slang_pending_test()) slang_cancel_pending_test();
        std::error_code ec;
        // fs::remove also answers false when the file did not exist, so that counts as a failure
        // and the entry stays listed until the next scan.
        const bool gone = !path.empty() && (trash ? platform_move_to_trash(path.c_str()) : fs::remove(path, ec));
        if (!gone) {
            failed += (failed.empty() ? "" : ", ") + slang_preset_display_name(reference);
            continue;
        }
        ++deleted;
        std::erase(w.saved, reference);
        // The erase stands left of `||` on purpose: the other way round, the first true result
        // would skip the call for all later presets.
        records_erased = slang_probe_cache_erase(path) || records_erased;
        if (g_prefs.shader_slang == reference) slang_select_preset("");
        if (g_prefs.shader_slang_builder_origin == reference) g_prefs.shader_slang_builder_origin.clear();
        if (*slang_builder_state().origin == reference) slang_builder_clear_origin();
    }
    // Written once after the loop, and not at all if no record was erased.
    if (records_erased) slang_probe_cache_save();
    slang_list_preset_paths();
    prefs_save();
    // Builds, for example, "Deleted 2 presets." or, with one failure and no success, "Deleted 0
    // presets. Could not delete NAME."
    w.notice = "Deleted " + std::to_string(deleted) + (deleted == 1 ? " preset" : " presets");
    if (deleted != 0 && trash) w.notice += std::string(" (in the ") + platform_trash_name() + ")";
    w.notice += ".";
    if (!failed.empty()) w.notice += " Could not delete " + failed + ".";
}

// Rows and list entries are numbered separately: `shown` maps a visible row to its index in
// `list`, and `names` runs parallel to it. If the filter leaves entries 4 and 9, clicking the
// second row returns 9. The caller owns the filter buffer, so its text lasts between draws.
int slang_preset_picker(const char* label, const char* preview, char* filter, size_t filter_size,
                        const std::vector<std::string>& list, const std::string& current,
                        std::string (*display_name)(const std::string&), bool offer_off, bool flag_failed) {
    if (!ImGui::BeginCombo(label, preview, ImGuiComboFlags_HeightLarge)) return -1;
    int chosen = -1;
    const bool appearing = ImGui::IsWindowAppearing();
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##filter", "Filter, e.g. \"crt\" or \"handheld gbc\"", filter, filter_size);
    std::vector<int> shown;
    std::vector<std::string> names;
    // Stays -1 when the filter hides the current entry; then no row is highlighted or scrolled to.
    int current_row = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string name = display_name(list[i]);
        if (!slang_filter_matches(filter, name)) continue;
        if (list[i] == current) current_row = int(shown.size());
        shown.push_back(int(i));
        names.push_back(std::move(name));
    }
    // Drawn outside the filtered rows, so "Off" can be reached whatever the filter says.
    if (offer_off && ImGui::Selectable("Off", current.empty())) chosen = -2;
    auto row = [&](int r) {
        const int index = shown[size_t(r)];
        std::string text = names[size_t(r)];
        // Looked up while drawing a row, not while filtering, so after the first frame just the
        // visible rows pay for resolving a path and finding its status.
        if (flag_failed && slang_test_status(slang_resolve_preset(list[size_t(index)])) == SLANG_TEST_FAILED)
            text += "  (failed a test run)";
        // The list index makes the ID unique even when two entries have the same display name.
        ImGui::PushID(index);
        if (ImGui::Selectable(text.c_str(), r == current_row)) chosen = index;
        // Limited to the appearing frame; repeating it would pull the list back whenever the
        // player scrolls.
        if (r == current_row && appearing) ImGui::SetScrollHereY(0.5f);
        ImGui::PopID();
    };
    if (appearing) {
        // The first frame draws every row, so the current one can be
        // scrolled to the middle; later frames draw only the visible rows.
        for (int r = 0; r < int(shown.size()); ++r) row(r);
    } else {
        ImGuiListClipper clipper;
        clipper.Begin(int(shown.size()));
        while (clipper.Step())
            for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) row(r);
    }
    ImGui::EndCombo();
    return chosen;
}

void slang_presets_window_request_open() { g_window.open_request = true; }

void slang_presets_window() {
    window_state& w = g_window;
    // Applies to the next item, so it must stand directly before the header. The flag is cleared
    // at once, leaving the player free to collapse the section again.
    if (w.open_request) ImGui::SetNextItemOpen(true);
    w.open_request = false;
    if (!ImGui::CollapsingHeader("Shader Presets (librashader)")) return;
    if (!slang_available()) {
        ImGui::TextWrapped("%s.", slang_library_status().c_str());
        ImGui::TextWrapped("Presets need librashader.so (built with its OpenGL runtime) beside the executable.");
        return;
    }
    // Scans on the first draw with the library available and whenever the folder differs from the
    // scanned one, which is how a new folder setting takes effect.
    if (!w.scanned || slang_shader_dir() != w.scanned_dir) slang_scan_presets();
    // The first draw hands the selected preset to the builder, unless something has already been
    // loaded there.
    if (!w.drawn) {
        w.drawn = true;
        if (!slang_builder_state().loaded) slang_builder_load(g_prefs.shader_slang);
    }
    if (!w.folder_field_filled) {
        copy_field(w.folder_field, sizeof w.folder_field, g_prefs.shader_slang_dir);
        w.folder_field_filled = true;
    }

    ImGui::TextWrapped("RetroArch .slangp presets. While one is on it replaces the Shader setting above.");
    const std::string selection = g_prefs.shader_slang;
    const int picked = slang_preset_picker("Preset", slang_preset_display_name(selection).c_str(), w.filter,
                                           sizeof w.filter, w.combined, selection, slang_preset_display_name, true,
                                           true);
    if (picked == -2)
        slang_select_preset("");
    else if (picked >= 0)
        slang_select_preset(w.combined[size_t(picked)]);
    ImGui::Text("%zu presets in %s%s", w.found.size(), w.scanned_dir.c_str(),
                w.saved.empty() ? "" : ", and the ones you saved");

    // Taken after the pick and by reference, so the buttons below act on the new selection, and a
    // "Turn Off" is seen by the check for "Delete Preset" in the same draw.
    const std::string& current = g_prefs.shader_slang;
    if (!current.empty()) {
        if (ImGui::Button("Edit Preset")) {
            const slang_builder_view b = slang_builder_state();
            // Loads just when the builder has no changes and shows another preset, so pressing the
            // button does not discard edits; the builder is opened either way.
            if (!b.changed && *b.origin != current) slang_builder_load(current);
            w.builder_open_request = true;
        }
        tooltip("Open this preset's passes below, to change how it is set up.");
        ImGui::SameLine();
        // Just raises a flag; nothing is loaded during this draw.
        if (ImGui::Button("Reload")) g_prefs.shader_slang_wanted = true;
        ImGui::SameLine();
        if (ImGui::Button("Turn Off")) slang_select_preset("");
        // The working preset is excluded, so it gets no delete button.
        if (slang_is_saved_ref(current) && current != SLANG_WORKING_REFERENCE) {
            ImGui::SameLine();
            if (ImGui::Button("Delete Preset")) w.deletion = {current};
            tooltip("Delete this preset of yours.");
        }
    }
    if (ImGui::Button("Rescan Folder")) slang_scan_presets();
    if (!w.saved.empty()) {
        ImGui::SameLine();
        // A copy, because the deletion itself erases from `w.saved`.
        if (ImGui::Button("Delete All My Presets")) w.deletion = w.saved;
        tooltip("Delete every preset you saved, leaving the folder's own.");
    }
    // Stands after the buttons that fill `deletion`, so the question opens in the same draw, and
    // outside their conditions, so it is still drawn when those buttons are not.
    delete_modal();
    if (!w.notice.empty()) ImGui::TextWrapped("%s", w.notice.c_str());

    if (ImGui::Checkbox("Preset draws the whole window", &g_prefs.shader_slang_fill_window)) prefs_save();
    ImGui::TextWrapped(
        "For bezel presets (Mega Bezel, koko-aio) that draw a television around the picture. Others stretch to the "
        "window with this on.");
    if (ImGui::InputTextWithHint("Shader folder", "shaders beside the game", w.folder_field, sizeof w.folder_field,
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
        // Reached on Enter alone; applying every keystroke would set off a scan for each
        // half-typed path.
        g_prefs.shader_slang_dir = w.folder_field;
        prefs_save();
    }
    ImGui::TextWrapped(
        "Any folder of .slangp presets, such as RetroArch's shaders_slang. Press Enter to apply; leave empty for the "
        "default.");

    // A running test takes the place of the last error, so an old message is not shown beside a
    // new attempt.
    if (!slang_pending_test().empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.85f, 0.35f, 1.0f));
        ImGui::TextWrapped(
            "Compiling %s in the background (%.0f s). The current look stays until it is ready; the largest presets "
            "take about a minute the first time.",
            slang_preset_display_name(slang_pending_test()).c_str(), slang_probe_elapsed());
        ImGui::PopStyleColor();
    } else if (!slang_last_error().empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.4f, 1.0f));
        ImGui::TextWrapped("%s", slang_last_error().c_str());
        ImGui::PopStyleColor();
    }
    // Names the working preset rather than the selection, since the current look stays while a
    // selected preset is still being tested.
    if (slang_chain_unoptimized())
        ImGui::TextWrapped("Compiled with the HLSL optimizer off: Microsoft's shader compiler crashes on %s otherwise.",
                           slang_preset_display_name(slang_working_preset()).c_str());
    ImGui::Separator();
    parameters_section();
    slang_builder_section(w.builder_open_request);
    // Cleared after being passed on, so the builder is asked to open for a single draw.
    w.builder_open_request = false;
}
