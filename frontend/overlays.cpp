// Overlays and on-screen notices.
#include "frontend/overlays.h"

#include <cstdio>

#include "core/gb_context.h"
#include "frontend/accessors.h"
#include "frontend/audio.h"
#include "frontend/input.h"
#include "frontend/settings_menu.h"
#include "frontend/prefs.h"
#include "frontend/ui_text.h"
#include "imgui.h"
#include "state/rewind.h"

namespace {

// There is one slot: a new post replaces the notice showing and restarts its time. Empty text
// marks that there is no notice, so posted_ms means nothing while the text is empty.
ui_notice g_notice{"", 0};

constexpr ImGuiWindowFlags k_overlay_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                             ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
constexpr ImGuiWindowFlags k_passive_flags = k_overlay_flags | ImGuiWindowFlags_NoInputs;

float ui_scale() { return ImGui::GetIO().FontGlobalScale; }

void draw_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.empty())
            ImGui::Spacing();
        else
            ImGui::TextUnformatted(line.c_str());
    }
}

}  // namespace

// ---- the state notice --------------------------------------------------------

void ui_post_notice(const char* text, bool wanted) {
    // A dropped post leaves the notice already showing, and its start time, as they were.
    if (!wanted || ui_settings_open()) return;
    // Null counts as empty text, so posting either one takes down the current notice.
    g_notice.text = text ? text : "";
    g_notice.posted_ms = runtime_ticks_ms();
}

const ui_notice& ui_state_notice() { return g_notice; }

void ui_clear_notice() { g_notice = ui_notice{"", 0}; }

// ---- what the overlays say -------------------------------------------------------

ui_status_inputs ui_current_status_inputs() {
    ui_status_inputs in{};
    in.rewinding = rewind_active();
    // The history is asked for its size only while rewinding; otherwise rewind_states stays 0, and
    // ui_status_lines does not read it then.
    if (in.rewinding) {
        rewind_stats stats{};
        rewind_get_stats(&stats, active_context);
        in.rewind_states = stats.count;
    }
    in.fast_forward = runtime_fast_forward_toggle() || runtime_fast_forward_held();
    in.effective_percent = runtime_effective_speed_percent();
    in.now_ms = runtime_ticks_ms();
    return in;
}

std::vector<ui_status_line> ui_status_lines(const ui_status_inputs& in) {
    std::vector<ui_status_line> lines;
    if (in.rewinding && g_prefs.notify_rewind) {
        const char* text = in.rewind_states > 1 ? "Rewinding." : "Reached end of rewind buffer.";
        lines.push_back({"##rewind_overlay", text, 1.0f});
    }
    if (in.fast_forward && g_prefs.notify_fast_forward) {
        // SPEED_UNLIMITED is a marker value, so it is caught before it could be printed as
        // 2147483647%.
        const std::string text = in.effective_percent == SPEED_UNLIMITED
                                     ? "Fast forward (unlimited)."
                                     : "Fast forward (" + std::to_string(in.effective_percent) + "%).";
        lines.push_back({"##fast_forward_overlay", text, 1.0f});
    }
    // No notify setting is checked here: `wanted` settled that when the notice was posted.
    if (!g_notice.text.empty()) {
        // The subtraction is unsigned: posted at 1000 and read at 900, it wraps to a huge number,
        // which is past the time limit and clears the notice.
        const uint64_t elapsed = in.now_ms - g_notice.posted_ms;  // a clock behind the post: long gone
        if (elapsed >= UI_NOTICE_MS) {
            ui_clear_notice();
        } else {
            float alpha = 1.0f;
            // At 2500 ms the sum is exactly 3000 and the notice is still opaque; at 2750 ms alpha
            // is 250 / 500 = 0.5. It does not reach 0, as at 3000 ms the notice is cleared
            // instead.
            if (elapsed + UI_NOTICE_FADE_MS > UI_NOTICE_MS)
                alpha = float(UI_NOTICE_MS - elapsed) / float(UI_NOTICE_FADE_MS);
            lines.push_back({"##state_notice", g_notice.text, alpha});
        }
    }
    return lines;
}

// The index into names is the bit number, so 0xEE, with bits 0 and 4 clear, gives "Right + A", and
// 0xFF gives "nothing".
std::string ui_held_input_text(uint8_t packed) {
    static const char* const names[8] = {"Right", "Left", "Up", "Down", "A", "B", "Select", "Start"};
    std::string held;
    for (int bit = 0; bit < 8; ++bit) {
        if (packed & (1u << bit)) continue;  // active low: a set bit is released
        if (!held.empty()) held += " + ";
        held += names[bit];
    }
    return held.empty() ? "nothing" : held;
}

std::vector<std::string> ui_pause_lines() {
    std::string back;
    if (g_prefs.emulation_rewind) back = ", " + input_binding_label(INPUT_REWIND) + ": back";
    const uint8_t packed = input_packed_state();
    // The frame count belongs to the input that pacing remembers. After three advances with A
    // held, releasing A shows 0 and holding it again shows 3, since the count stays until a frame
    // is advanced with other input or the pause state changes.
    const uint32_t frames = packed == runtime_paused_input() ? runtime_same_input_frames() : 0;
    return {
        "Paused - " + input_binding_label(INPUT_PAUSE) + ": resume, " + input_binding_label(INPUT_FRAME_ADVANCE) +
            ": advance" + back,
        "Held: " + ui_held_input_text(packed),
        ui_format("Frames run with this input: %u", frames),
    };
}

std::vector<std::string> ui_diagnostics_lines(float ui_fps) {
    std::vector<std::string> lines = {
        ui_format("FPS: %.1f", double(ui_fps)),
        "Press ESC for Menu",
        "Use F1 or a shortcut binding for Overlay",
        ui_format("Viewport: %d x %d (%s)", g_viewport.game_width, g_viewport.game_height,
               video_scaling_mode_name(g_prefs.video_scaling_mode)),
    };
    const pacing_stats pacing = pacing_get_stats();
    // paced_calls divides the totals below, so with no paced frame yet the list ends here, without
    // the audio and interpreter lines too. Benchmark and paused calls do not count as paced.
    if (pacing.paced_calls == 0) return lines;
    const double frames = pacing.paced_calls;
    lines.push_back(ui_format("Render: %.1fms, VSync: %.1fms", video_render_total_ms() / frames,
                           pacing.total_wait_ms / frames));
    lines.push_back(ui_format("Upload: %.2f Compose: %.2f Present: %.2f", g_frame_timing.upload_ms,
                           g_frame_timing.compose_ms, g_frame_timing.present_ms));
    lines.push_back(ui_format("AudioBuf: %u/%u, Underruns:%u", audio_ring_fill(), (unsigned)AUDIO_RING_FRAMES,
                           audio_underrun_events()));
    lines.push_back(ui_format("Smooth Slow Frames: %s", runtime_smooth_lcd_transitions() ? "On" : "Off"));
    lines.push_back(audio_stats_text());
    const gb_context* ctx = active_context;
    if (ui_has_fallback_stats(ctx)) {
        lines.push_back("");
        lines.push_back(ui_format("Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
                               (unsigned long long)ctx->total_fallbacks, (unsigned long long)ctx->total_entries));
        const gb_interp_hotspot& top = ctx->hotspots[0];
        if (top.valid && top.entries != 0)
            lines.push_back(ui_format("Hotspot: %03X:%04X (%llu hits)", top.bank, top.addr,
                                   (unsigned long long)top.entries));
    }
    return lines;
}

// ---- drawing -----------------------------------------------------------------------

float ui_overlay_notice(const char* window, const char* text, float alpha, float offset) {
    const float s = ui_scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot (0, 1) makes the position the window's bottom left corner, so it can be placed
    // before its auto-resized height is known.
    ImGui::SetNextWindowPos(ImVec2(8 * s, display.y - 8 * s - offset), ImGuiCond_Always, ImVec2(0, 1));
    ImGui::SetNextWindowBgAlpha(0.55f);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
    ImGui::Begin(window, nullptr, k_passive_flags);
    ImGui::TextUnformatted(text);
    // The height has to be read before End, while this window is still the current one.
    const float h = ImGui::GetWindowHeight();
    ImGui::End();
    ImGui::PopStyleVar();
    // At scale 1 a first notice 30 high returns 34, so the next one sits 4 above it. A window
    // without height takes up no room.
    return h > 0 ? offset + h + 4 * s : offset;
}

void ui_draw_status_overlays() {
    float offset = 0;
    for (const ui_status_line& line : ui_status_lines(ui_current_status_inputs()))
        offset = ui_overlay_notice(line.window, line.text.c_str(), line.alpha, offset);
}

void ui_draw_pause_overlay() {
    const float s = ui_scale();
    ImGui::SetNextWindowPos(ImVec2(8 * s, 8 * s), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.55f);
    ImGui::Begin("##pause_overlay", nullptr, k_passive_flags);
    draw_lines(ui_pause_lines());
    ImGui::End();
}

void ui_draw_fps_overlay() {
    const float s = ui_scale();
    // The pivot (1, 0) pins the top right corner, so the window widens to the left when the number
    // gains a digit.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x - 8 * s, 8 * s), ImGuiCond_Always, ImVec2(1, 0));
    ImGui::SetNextWindowBgAlpha(0.55f);
    ImGui::Begin("##fps_overlay", nullptr, k_passive_flags);
    ImGui::Text("%.1f FPS", guest_fps);
    ImGui::End();
}

void ui_draw_diagnostics_overlay() {
    audio_update_stats();
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.35f);
    // Unlike the other overlays it takes the mouse.
    ImGui::Begin("Overlay", nullptr, k_overlay_flags);
    draw_lines(ui_diagnostics_lines(ImGui::GetIO().Framerate));
    ImGui::End();
}

// A menu that closes itself during its draw has already used up the else branch, so the
// diagnostics overlay waits for the next present, while the pause and status overlays can appear
// in this one.
void ui_draw_menu_and_overlays() {
    // The menu can close itself while it draws; each step asks again.
    if (ui_settings_open())
        ui_draw_settings_menu();
    else if (g_prefs.diag_show_overlay)
        ui_draw_diagnostics_overlay();
    if (g_prefs.diag_show_fps) ui_draw_fps_overlay();
    if (runtime_paused() && !ui_settings_open()) ui_draw_pause_overlay();
    if (!ui_settings_open()) ui_draw_status_overlays();
}
