// Presenting throughput: the colour conversion of one 160x144 frame on its
// three paths (plain byte swap, palette and correction, screen colour table),
// then whole presents (convert, upload, draw, swap) with each built-in
// shader in an 800x720 window, through a filter chain of the fake
// shader-preset library built beside this program (its frame call only
// clears the output, so the figure is the program's own cost around the
// library: the output texture, the frame call, the GL reset and the "sharp"
// draw of the chain's output), and with the settings menu closed and open
// over the picture. Run with SDL_VIDEODRIVER=offscreen (or under
// a display) for the second part; without a GL context it is skipped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "frontend/platform.h"
#include "frontend/overlays.h"
#include "frontend/prefs.h"
#include "frontend/screen_color.h"
#include "frontend/settings_menu.h"
#include "frontend/shaders_builtin.h"
#include "frontend/video.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_library.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void bench_convert(const char* what, const screen_color_lut* lut, int palette, int correction,
                   const std::vector<uint32_t>& frame) {
    std::vector<uint32_t> up, buf;
    const int n = 20000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) video_convert_pixels(lut, frame.data(), 160, 144, palette, correction, up, buf);
    const double s = seconds_since(t0);
    std::printf("convert %-28s %9.0f frames/s  (%.2f us/frame)\n", what, n / s, s * 1e6 / n);
}

}  // namespace

int main() {
    std::vector<uint32_t> frame(160 * 144);
    uint32_t seed = 1;
    for (uint32_t& p : frame) p = 0xFF000000u | ((seed = seed * 1103515245u + 12345u) >> 8);
    bench_convert("plain", nullptr, 0, 0, frame);
    bench_convert("palette + GBA correction", nullptr, 3, 2, frame);
    screen_model_config config{SCREEN_MODE_BACKLIT, -1, SCREEN_TARGET_SRGB};
    const auto t0 = std::chrono::steady_clock::now();
    screen_color_lut* lut = video_build_screen_lut(&config);
    std::printf("build backlit table          %9.2f ms\n", seconds_since(t0) * 1e3);
    bench_convert("backlit screen table", lut, 0, 0, frame);
    video_free_screen_lut(lut);

    const auto dir = std::filesystem::temp_directory_path() / "kestrel_present_bench";
    std::filesystem::create_directories(dir);
    setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (!platform_init(5) || !platform_video_output()) {
        std::printf("no GL context: whole presents skipped\n");
        return 0;
    }
    auto bench_presents = [&](const char* what) {
        const int n = 300;
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) video_present_frame(frame.data(), true);
        const double s = seconds_since(t1);
        std::printf("present 800x720 %-12s %9.0f presents/s  (%.2f ms each)\n", what, n / s, s * 1e3 / n);
    };
    for (const char* name : {"sharp", "smooth", "lcd"}) {
        video_shaders_select_name(platform_shaders(), name);
        bench_presents(name);
    }
    if (slang_available()) {
        const auto preset = dir / "bench.slangp";
        std::FILE* f = std::fopen(preset.c_str(), "w");
        if (f) {
            std::fputs("shaders = 1\nshader0 = pass.slang\nfake_color = 336699\n", f);
            std::fclose(f);
        }
        video_shaders_select_name(platform_shaders(), "sharp");
        if (slang_chain_load(preset.string(), false)) bench_presents("fake chain");
    } else {
        std::printf("no preset library beside the benchmark (%s): chain presents skipped\n",
                    slang_library_status().c_str());
    }
    // The settings menu over the picture: closed, open, and open with every
    // header expanded (the longest list it lays out).
    slang_chain_unload();
    video_shaders_select_name(platform_shaders(), "sharp");
    g_prefs.ui_pause_in_menu = false;
    struct menu_case {
        const char* what;
        bool open, expanded;
    } cases[] = {{"menu closed", false, false}, {"menu open", true, false}, {"menu, headers open", true, true}};
    for (const menu_case& c : cases) {
        if (c.open) ui_open_settings();
        else ui_close_settings();
        video_present_frame(frame.data(), true);  // the menu's windows come to be
        if (c.expanded)
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                if (std::strncmp(w->Name, "Kestrel/SettingsScroll", 22) == 0)
                    for (const char* header : {"Cheats", "Network", "Advanced"})
                        w->StateStorage.SetInt(w->GetID(header), 1);
        const int n = 300;
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) video_present_frame(frame.data(), true);
        const double s = seconds_since(t1);
        std::printf("present 800x720 %-19s %9.0f presents/s  (%.2f ms each)\n", c.what, n / s, s * 1e3 / n);
        // The UI library's part alone: the frame built, nothing drawn.
        const auto t2 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            ui_draw_menu_and_overlays();
            ImGui::Render();
        }
        const double u = seconds_since(t2);
        std::printf("  its UI frame alone         %9.0f frames/s    (%.3f ms each)\n", n / u, u * 1e3 / n);
    }
    ui_close_settings();
    platform_shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
