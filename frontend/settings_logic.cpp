// The settings menu's rules that need no UI.
#include "frontend/settings_logic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/gb_context.h"
#include "devices/sgb.h"
#include "frontend/accessors.h"
#include "frontend/borders.h"
#include "frontend/cheats.h"
#include "frontend/game_profile.h"
#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/ui_text.h"

namespace {

// Frames per second of the machine: 4194304 / 70224.
constexpr double k_frames_per_second = 59.72750056960583;

}  // namespace

// ---- speed sliders -------------------------------------------------------------

int menu_speed_position(int32_t stored) { return stored >= MENU_SPEED_MAX ? MENU_SPEED_MAX : int(stored); }

// ui_speed_slider passes this text to ImGui as the slider's format string, so it must hold no '%'.
// A plain number or "Unlimited" prints as it stands.
std::string menu_speed_text(int position) {
    return position >= MENU_SPEED_MAX ? "Unlimited" : std::to_string(position);
}

int32_t menu_speed_snap(int position) {
    // Rounds half up: 114 gives 110, 115 gives 120.
    const int snapped = position - (position + 5) % 10 + 5;
    // The top half-step already counts as unlimited: 1004 gives 1000 and is stored as a number,
    // while 1005 gives 1010 and becomes SPEED_UNLIMITED.
    return snapped >= MENU_SPEED_MAX ? SPEED_UNLIMITED : snapped;
}

// ---- percent sliders -----------------------------------------------------------

bool menu_percent_slider_saves(bool changed, bool dragging, bool released_after_edit) {
    // During a mouse drag the changed frames give false and the release gives true, so one drag
    // writes the file once. A key or controller step has no drag and saves at once.
    return released_after_edit || (changed && !dragging);
}

// ---- cheats ----------------------------------------------------------------------

menu_cheat_page menu_cheats_on_page(const char* search, int page) {
    menu_cheat_page p{};
    // The matches are table indices, not positions in the result, so a caller can hand them
    // straight to cheats_get.
    const std::vector<int> all = cheats_search(search);
    p.matches = int(all.size());
    p.pages = cheats_page_count(p.matches);
    // The page is clamped against this search's matches before it is used as an offset. A page
    // kept from a longer list therefore can't start past the end.
    p.page = cheats_clamp_page(page, p.matches);
    const size_t first = size_t(p.page) * CHEATS_PAGE_SIZE;
    // Both bounds are needed: the first stops a short last page or an empty result, the second
    // stops a full page.
    for (size_t i = first; i < all.size() && i < first + CHEATS_PAGE_SIZE; ++i) p.shown.push_back(all[i]);
    return p;
}

// Pages count from 0 in the code and from 1 on screen: page 0 of 3 with 25 matches reads "Page 1 /
// 3   (25 matches)". One match drops the "es".
std::string menu_cheat_page_text(const menu_cheat_page& p) {
    return ui_format("Page %d / %d   (%d match%s)", p.page + 1, p.pages, p.matches, p.matches == 1 ? "" : "es");
}

int menu_cheat_page_step(int page, int delta, int matches) { return cheats_clamp_page(page + delta, matches); }

// Writes *out only on success, so on false the caller's value stays as it was.
bool menu_parse_cheat_value(const char* text, uint8_t* out) {
    if (!text || !*text) return false;
    // Each character is checked first because strtoul alone would take leading spaces, a sign or
    // "0x", and would stop quietly at the first bad character. The cast keeps a negative char out
    // of isxdigit, where it would be undefined.
    for (const char* c = text; *c; ++c)
        if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
    const unsigned long v = std::strtoul(text, nullptr, 16);
    // Leading zeros pass, so "00FF" gives 255, and "100" fails. Input too long for the type fails
    // here as well, because strtoul then returns its largest value.
    if (v > 0xFF) return false;
    *out = uint8_t(v);
    return true;
}

// ---- rewind ----------------------------------------------------------------------

std::string menu_rewind_summary(const runtime_rewind_info& info, int granularity, int buffer_mb) {
    // A state is taken every `granularity` frames, so states times granularity is the frames held.
    // 600 states at granularity 4 are 2400 frames, about 40 s.
    const double held = double(granularity) * double(info.states) / k_frames_per_second;
    // The estimate below divides by used_bytes, so zero must leave here. With 60 states or fewer
    // the average size of a state is too rough to project from.
    if (info.byte_budget == 0 || info.used_bytes == 0 || info.states <= 60)
        return ui_format("Holds %.0f s", held);
    // Scales the present history by budget over use. With 600 states at granularity 4 filling 16
    // of 64 MB, 4 * 599 * 4 / 59.73 gives about 160 s. The max keeps the room from falling below
    // what is already held, which the "- 1" would cause in a full buffer.
    const double room = std::max(held, double(info.byte_budget) / double(info.used_bytes) *
                                           double(info.states - 1) * double(granularity) / k_frames_per_second);
    return ui_format("Holds %.0f s, room for about %.0f s (%.1f of %d MB)", held, room,
                   double(info.used_bytes) / (1024.0 * 1024.0), buffer_mb);
}

// Changes the shown copy only: a stored 0 shows as 10 and 2000 as 1024, while the setting keeps
// its value.
int menu_rewind_buffer_shown(int32_t stored_mb) { return std::clamp(int(stored_mb), 10, 1024); }

// ---- binding rows ----------------------------------------------------------------

menu_binding_layout menu_binding_widths(float content_width, float clear_width, float spacing) {
    menu_binding_layout l{};
    l.one_line = content_width >= 720.0f;
    if (!l.one_line) {
        l.slots_x = 0;
        // Narrow layout: a button shares its line with one Clear button and one gap. A width of
        // 600 with a 60 wide Clear and spacing 10 gives 530.
        l.button_width = std::max(120.0f, content_width - clear_width - spacing);
    } else {
        // Wide layout: the name takes 26%, then two slots share what two Clear buttons and four
        // gaps leave. A width of 1000 with Clear 60 and spacing 10 starts the slots at 260 and
        // gives (1000 - 260 - 120 - 40) / 2 = 290 per button.
        l.slots_x = 0.26f * content_width;
        l.button_width =
            std::max(120.0f, (content_width - 0.26f * content_width - 2 * clear_width - 4 * spacing) / 2);
    }
    return l;
}

// ---- leaving ---------------------------------------------------------------------

menu_leave_step menu_leave_next(int32_t state, menu_leave_input input, bool restart_possible, bool launcher) {
    switch (input) {
    case menu_leave_input::restart_button:
        // A refused button keeps the present state instead of clearing it, so it can't cancel a
        // question that is already pending.
        return {restart_possible ? int32_t(LEAVE_RESTART) : state, menu_leave_action::none};
    case menu_leave_input::launcher_button:
        return {launcher ? int32_t(LEAVE_LAUNCHER) : state, menu_leave_action::none};
    case menu_leave_input::quit_button: return {LEAVE_QUIT, menu_leave_action::none};
    case menu_leave_input::confirm:
        // The action goes out together with LEAVE_NONE, so a confirm fires once. With nothing
        // pending it does nothing.
        switch (state) {
        case LEAVE_RESTART: return {LEAVE_NONE, menu_leave_action::restart};
        case LEAVE_LAUNCHER: return {LEAVE_NONE, menu_leave_action::exit_to_launcher};
        case LEAVE_QUIT: return {LEAVE_NONE, menu_leave_action::quit};
        default: return {LEAVE_NONE, menu_leave_action::none};
        }
    case menu_leave_input::cancel:
    case menu_leave_input::dialog_closed: return {LEAVE_NONE, menu_leave_action::none};
    }
    // Reached only by an input value outside the enumerators; the state is kept.
    return {state, menu_leave_action::none};
}

// LEAVE_NONE falls to the default too, since leave_dialog asks for a title even when nothing is
// pending. ImGui builds the window's identity from "###" onward, so the three titles name one
// popup.
const char* menu_leave_title(int32_t state) {
    switch (state) {
    case LEAVE_RESTART: return "Restart the game?###leave_game";
    case LEAVE_LAUNCHER: return "Return to the launcher?###leave_game";
    default: return "Quit the game?###leave_game";
    }
}

const char* menu_leave_text(int32_t state) {
    return state == LEAVE_RESTART ? "The game starts over from the boot. Its own saves are kept."
                                  : "Anything the game has not saved is lost.";
}

const char* menu_leave_button(int32_t state) {
    switch (state) {
    case LEAVE_RESTART: return "Restart";
    case LEAVE_LAUNCHER: return "Return to Launcher";
    default: return "Quit";
    }
}

// ---- Look --------------------------------------------------------------------------

menu_look_visibility menu_look_visible(const menu_look_inputs& in) {
    menu_look_visibility v{};
    // Modes 3 and 4 are the "CGB" and "GBA" entries of hardware_mode_combo. They swap the palette
    // list for colour correction, so exactly one of the two shows.
    const bool colour = in.hardware_mode == 3 || in.hardware_mode == 4;
    v.hardware_mode = in.has_game_id;
    v.palette = !colour;
    // The context test is a precondition of cgb_palette_combo, which reads ctx without checking
    // it.
    v.cgb_bios_palette = colour && in.context && !in.rom_supports_cgb;
    v.color_correction = colour;
    v.shader = in.shaders;
    v.sgb_colors = in.hardware_mode == 2 && in.sgb_palettes_ready;
    v.sgb_border = in.sgb_border_texture;
    v.sgb_border_same_line = v.sgb_colors && v.sgb_border;
    v.custom_border = in.borders;
    // Joins the line of whichever SGB checkbox was drawn before it; with neither drawn it starts
    // its own line.
    v.custom_border_same_line = in.borders && (v.sgb_colors || v.sgb_border);
    v.border_hint = !in.borders;
    return v;
}

bool menu_rom_supports_cgb(const gb_context* ctx) {
    if (!ctx) return false;
    // The size test makes the read of 0x143 valid. Header values 0x80 and 0xC0 both have bit 7 set
    // and count as colour support. Without a long enough ROM the context's configuration decides.
    if (ctx->rom && ctx->rom_size > 0x143) return (ctx->rom[0x143] & 0x80) != 0;
    return ctx->config.cgb_supported != 0;
}

menu_look_inputs menu_look_current(const gb_context* ctx) {
    menu_look_inputs in{};
    const char* id = prefs_game_identifier();
    in.has_game_id = id && *id;
    in.hardware_mode = profile_hardware_mode();
    in.context = ctx != nullptr;
    in.rom_supports_cgb = menu_rom_supports_cgb(ctx);
    in.shaders = platform_shaders() != nullptr;
    // The null tests run left to right, so sgb_palettes_ready gets a real device.
    in.sgb_palettes_ready = ctx && ctx->sgb && sgb_palettes_ready(ctx->sgb);
    in.sgb_border_texture = video_sgb_border_texture() != 0;
    in.borders = !platform_border_list().empty();
    return in;
}

// ---- diagnostics ------------------------------------------------------------------

std::vector<std::string> menu_fallback_lines(const gb_context* ctx) {
    std::vector<std::string> lines;
    // Nothing of ctx is read before this test passes.
    if (!ui_has_fallback_stats(ctx)) return lines;
    const gb_interp_hotspot& top = ctx->hotspots[0];
    lines.push_back(ui_format("Frame Fallbacks: %u", ctx->frame_fallbacks));
    lines.push_back(ui_format("Total Fallbacks: %llu", (unsigned long long)ctx->total_fallbacks));
    // The casts match %llu, whatever width the counters have.
    lines.push_back(ui_format("Interp Instr: frame %llu total %llu", (unsigned long long)ctx->frame_interp_instructions,
                              (unsigned long long)ctx->total_instructions));
    lines.push_back(
        ui_format("Top Hotspot: %03X:%04X (%llu hits)", top.bank, top.addr, (unsigned long long)top.entries));
    if (ctx->coverage_gap)
        lines.push_back(ui_format("Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap_opcode, ctx->coverage_gap_bank,
                                  ctx->coverage_gap_addr));
    return lines;
}
