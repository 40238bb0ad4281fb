// Overlays and on-screen notices on a fake clock: what each overlay says,
// and where the windows go in UI frames built without a renderer.
#include "frontend/overlays.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/frame_driver.h"
#include "frontend/input.h"
#include "frontend/settings_menu.h"
#include "frontend/pacing.h"
#include "frontend/prefs.h"
#include "frontend/video.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace {

// Checks the overlays in two stages: first as plain data (status lines, pause lines, diagnostics
// lines), then as Dear ImGui windows whose place and presence are read back after a frame. The
// tests share the program's global state: preferences, pacing, the current notice, the settings
// menu and the scripted input. The fixture therefore puts these back to a known start before each
// test. Time comes through k_fake and is kept in two separate counters. g_ms dates the notices and
// moves only when a test sets it, while g_ns serves the pacing code and moves as it is read or
// waited on.
uint64_t g_ms = 0;
uint64_t g_ns = 0;
// Each read moves the clock on by 1000 ns, so code that polls the counter until a deadline still
// gets there. At the frequency below one count is one nanosecond, so a delay of 16 ms adds
// 16,000,000 counts. Neither touches g_ms, so pacing a frame does not age a notice.
uint64_t fake_counter() { return g_ns += 1000; }
uint64_t fake_frequency() { return 1000000000ull; }
void fake_delay(uint32_t ms) { g_ns += uint64_t(ms) * 1000000ull; }
uint64_t fake_ticks() { return g_ms; }
// The functions are matched to the fields by position. Three of them have the same signature, so a
// swapped pair would still compile.
const pacing_clock k_fake = {fake_counter, fake_frequency, fake_delay, fake_ticks};

// Each test starts with default preferences, the clock at 10000 ms, no notice, the menu closed and
// no scripted button held. g_ns is not set back: it simply keeps rising from test to test.
class Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_Init(SDL_INIT_EVENTS);
        g_prefs = runtime_prefs{};
        pacing_reset();
        pacing_set_clock(&k_fake);
        g_ms = 10000;
        ui_clear_notice();
        ui_close_settings();
        // A clear bit means a held button, so 0xFF holds nothing. The joypad bits are worked out
        // again afterwards, as the tests do after each change to these bytes.
        runtime_script_directions = runtime_script_buttons = 0xFF;
        input_update_joypad_bits();
    }
    void TearDown() override {
        ui_close_settings();
        runtime_script_directions = runtime_script_buttons = 0xFF;
        pacing_set_clock(nullptr);
        pacing_reset();
        SDL_Quit();
    }
};

// The status overlays of this moment, as (window, text) pairs, bottom first.
std::vector<std::pair<std::string, std::string>> shown(const ui_status_inputs& in) {
    // Flattened to pairs so that one comparison covers the texts, their windows and their order.
    // The alpha is left out, and the fade has its own test.
    std::vector<std::pair<std::string, std::string>> out;
    for (const ui_status_line& line : ui_status_lines(in)) out.emplace_back(line.window, line.text);
    return out;
}

// Everything but the time stays zero or false: no rewind and no fast-forward, so only a notice can
// give a line.
ui_status_inputs at(uint64_t now) {
    ui_status_inputs in{};
    in.now_ms = now;
    return in;
}

}  // namespace

// A notice lives 3000 ms, and its alpha is the time left divided by 500, capped at 1. Posted at
// 10000 it ends at 13000: at 12750 there are 250 ms left, which gives 0.5, and at 12999 a single
// one, which gives 0.002.
TEST_F(Overlays, StateNoticeIsOpaqueThenFadesOverItsLastHalfSecond) {
    ui_post_notice("Saved state to slot 1.", true);
    EXPECT_EQ(ui_state_notice().posted_ms, 10000u);
    struct row {
        uint64_t now;
        float alpha;
    } rows[] = {
        {10000, 1.0f}, {11000, 1.0f}, {12499, 1.0f}, {12500, 1.0f},
        {12750, 0.5f},  // integer division would give 0 here
        {12900, 0.2f}, {12999, 0.002f},
    };
    for (const row& r : rows) {
        const std::vector<ui_status_line> lines = ui_status_lines(at(r.now));
        ASSERT_EQ(lines.size(), 1u) << r.now;
        EXPECT_STREQ(lines[0].window, "##state_notice");
        EXPECT_EQ(lines[0].text, "Saved state to slot 1.");
        EXPECT_NEAR(lines[0].alpha, r.alpha, 1e-5) << r.now;
    }
    EXPECT_TRUE(ui_status_lines(at(13000)).empty()) << "gone at 3 s";
    EXPECT_EQ(ui_state_notice().text, "") << "and cleared, not only hidden";
    // Asks for a time before the end once more. A notice that was only hidden at 13000 would show
    // again here.
    EXPECT_TRUE(ui_status_lines(at(11000)).empty());
}

TEST_F(Overlays, NoticesWithTheMenuOpenOrUnwantedAreDropped) {
    ui_open_settings();
    ui_post_notice("Loaded state from slot 2.", true);
    EXPECT_EQ(ui_state_notice().text, "");
    ui_close_settings();
    EXPECT_TRUE(ui_status_lines(at(10001)).empty()) << "dropped, not delayed";
    ui_post_notice("State slot: 3 (empty)", false);
    EXPECT_EQ(ui_state_notice().text, "");
    // A new notice replaces the one showing and starts its time again.
    ui_post_notice("first", true);
    // The first notice would end at 13000. The second, posted at 12000, lasts until 15000, so at
    // 14500 it has exactly 500 ms left and is still opaque.
    g_ms = 12000;
    ui_post_notice("second", true);
    const std::vector<ui_status_line> lines = ui_status_lines(at(14500));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "second");
    EXPECT_FLOAT_EQ(lines[0].alpha, 1.0f);
    // "second" has not run out yet, so the empty text shows that a null post also removes the
    // notice on screen.
    ui_post_notice(nullptr, true);
    EXPECT_EQ(ui_state_notice().text, "") << "no text: no notice";
}

TEST_F(Overlays, StatusOverlaysInTheirOrderAndTheirSettings) {
    using shown_list = std::vector<std::pair<std::string, std::string>>;
    const std::string rw = "##rewind_overlay", ff = "##fast_forward_overlay", sn = "##state_notice";
    // The inputs are filled by position: rewinding, states left in the buffer, fast-forward, speed
    // in percent, time. With 5 states left the text is "Rewinding.", while 1 or 0 reads as the end
    // of the buffer. The two notify flags silence their own overlay only, and the lines that
    // remain close up in the same order.
    struct row {
        const char* what;
        ui_status_inputs in;
        bool notify_rewind, notify_ff, notice;
        shown_list want;
    } rows[] = {
        {"all three", {true, 5, true, 300, 10000}, true, true, true,
         {{rw, "Rewinding."}, {ff, "Fast forward (300%)."}, {sn, "note"}}},
        {"one state left", {true, 1, false, 100, 10000}, true, true, false, {{rw, "Reached end of rewind buffer."}}},
        {"no history", {true, 0, false, 100, 10000}, true, true, false, {{rw, "Reached end of rewind buffer."}}},
        {"rewind notices off: fast forward at the bottom", {true, 5, true, 250, 10000}, false, true, true,
         {{ff, "Fast forward (250%)."}, {sn, "note"}}},
        {"unlimited", {false, 0, true, SPEED_UNLIMITED, 10000}, true, true, false,
         {{ff, "Fast forward (unlimited)."}}},
        {"fast-forward notices off", {true, 5, true, 300, 10000}, true, false, true, {{rw, "Rewinding."}, {sn, "note"}}},
        {"nothing going on", {false, 0, false, 100, 10000}, true, true, false, {}},
    };
    for (const row& r : rows) {
        g_prefs.notify_rewind = r.notify_rewind;
        g_prefs.notify_fast_forward = r.notify_ff;
        // The clock stands still here, so a note from the row before would never run out and would
        // leak into this one.
        ui_clear_notice();
        if (r.notice) ui_post_notice("note", true);
        EXPECT_EQ(shown(r.in), r.want) << r.what;
    }
}

// The toggle runs at speed_max_percent and the held key at speed_fast_forward_percent, hence 300
// first and unlimited later. The returned inputs are a snapshot and have to be fetched again after
// each change.
TEST_F(Overlays, StatusInputsFollowTheSpeedModel) {
    g_prefs.speed_max_percent = 300;
    EXPECT_FALSE(ui_current_status_inputs().fast_forward);
    runtime_set_fast_forward_toggle(true);
    ui_status_inputs in = ui_current_status_inputs();
    EXPECT_TRUE(in.fast_forward);
    EXPECT_EQ(in.effective_percent, 300);
    EXPECT_EQ(in.now_ms, 10000u);
    runtime_set_fast_forward_toggle(false);
    g_prefs.speed_fast_forward_percent = SPEED_UNLIMITED;
    runtime_set_fast_forward_held(true);
    in = ui_current_status_inputs();
    EXPECT_TRUE(in.fast_forward);
    EXPECT_EQ(shown(in), (std::vector<std::pair<std::string, std::string>>{
                             {"##fast_forward_overlay", "Fast forward (unlimited)."}}));
}

// The low four bits are directions and the high four are buttons, with a clear bit for held. 0x7B
// is 0111 1011: bits 2 and 7 are clear, which gives Up and Start.
TEST_F(Overlays, HeldInputNamesInLineOrder) {
    struct row {
        uint8_t packed;
        const char* text;
    } rows[] = {
        {0xFF, "nothing"},
        {0xEE, "Right + A"},  // Right is bit 0, A bit 4
        {0x7B, "Up + Start"},
        {0x00, "Right + Left + Up + Down + A + B + Select + Start"},
    };
    for (const row& r : rows) EXPECT_EQ(ui_held_input_text(r.packed), r.text) << int(r.packed);
}

TEST_F(Overlays, PauseOverlayNamesTheKeysWhatIsHeldAndTheFramesRunWithIt) {
    // Built from the current bindings, so the test does not depend on which keys are the defaults.
    const std::string keys = "Paused - " + input_binding_label(INPUT_PAUSE) + ": resume, " +
                             input_binding_label(INPUT_FRAME_ADVANCE) + ": advance";
    runtime_script_directions = 0xFE;  // Right
    runtime_script_buttons = 0xFE;     // A
    input_update_joypad_bits();
    runtime_set_paused(true);
    std::vector<std::string> lines = ui_pause_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], keys + ", " + input_binding_label(INPUT_REWIND) + ": back");
    EXPECT_EQ(lines[1], "Held: Right + A");
    EXPECT_EQ(lines[2], "Frames run with this input: 0");
    // Two frame advances with the same input.
    for (int i = 0; i < 2; ++i) {
        // Each round requests one frame and then paces it, so two rounds give the count of 2
        // expected below.
        runtime_add_frame_advance();
        runtime_pace_frame(PACE_FRAME_CYCLES);
    }
    EXPECT_EQ(ui_pause_lines()[2], "Frames run with this input: 2");
    // Other input than the frames ran with: none yet.
    runtime_script_buttons = 0xFF;
    input_update_joypad_bits();
    lines = ui_pause_lines();
    EXPECT_EQ(lines[1], "Held: Right");
    EXPECT_EQ(lines[2], "Frames run with this input: 0");
    g_prefs.emulation_rewind = false;
    EXPECT_EQ(ui_pause_lines()[0], keys) << "no rewind key without rewind";
    runtime_set_paused(false);
}

TEST_F(Overlays, DiagnosticsLinesGrowOnceFramesArePaced) {
    std::vector<std::string> lines = ui_diagnostics_lines(59.94f);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "FPS: 59.9");
    EXPECT_EQ(lines[1], "Press ESC for Menu");
    // rfind with position 0 can match only at the very start, so a result of 0 means the line has
    // this prefix.
    EXPECT_EQ(lines[3].rfind("Viewport: ", 0), 0u);
    EXPECT_NE(lines[3].find("(Pixel Perfect)"), std::string::npos) << lines[3];
    runtime_pace_frame(PACE_FRAME_CYCLES);
    lines = ui_diagnostics_lines(60.0f);
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[4].rfind("Render: ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[6].rfind("AudioBuf: ", 0), 0u) << lines[6];
    EXPECT_NE(lines[6].find("/16384, Underruns:"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[7], "Smooth Slow Frames: On");
    EXPECT_EQ(lines.back().rfind("Audio: ", 0), 0u) << "no interpreter lines without a context";
}

namespace {

// A Dear ImGui context with its font atlas built and no renderer.
class headless_ui {
public:
    // No platform back end runs here, so the display size and frame time it would supply are set
    // by hand. A null IniFilename keeps window positions from being loaded from or saved to disk,
    // which would carry over between runs.
    headless_ui(float width, float height, float scale) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        io.FontGlobalScale = scale;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Called for its side effect: it builds the font atlas, which NewFrame() needs. The atlas
        // owns the pixels, so there is nothing to free.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~headless_ui() { ImGui::DestroyContext(); }
    void frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        body();
        ImGui::Render();
    }
    // The window drawn in the last frame, else null.
    static const ImGuiWindow* drawn(const char* name) {
        // ImGui keeps a window's record after it stops being submitted, so finding it by name is
        // not enough. Active tells whether the last frame drew it.
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->Active ? w : nullptr;
    }
};

}  // namespace

TEST_F(Overlays, WindowsSitInTheirCornersAndNoticesStackUpwards) {
    const float s = 1.25f, W = 1000, H = 800;
    headless_ui ui(W, H, s);
    g_prefs.diag_show_fps = true;
    g_prefs.speed_max_percent = 300;
    runtime_set_fast_forward_toggle(true);
    runtime_set_paused(true);
    ui_post_notice("Saved state to slot 1.", true);
    for (int i = 0; i < 3; ++i) ui.frame(ui_draw_menu_and_overlays);  // sizes settle after the first

    const ImGuiWindow* ff = headless_ui::drawn("##fast_forward_overlay");
    const ImGuiWindow* notice = headless_ui::drawn("##state_notice");
    const ImGuiWindow* fps = headless_ui::drawn("##fps_overlay");
    const ImGuiWindow* pause = headless_ui::drawn("##pause_overlay");
    ASSERT_TRUE(ff && notice && fps && pause);
    EXPECT_EQ(headless_ui::drawn("Overlay"), nullptr) << "diag.show_overlay is off";
    // With s = 1.25 the margin is 10 pixels and the gap between notices 5. The fast-forward box
    // therefore ends at y = 790, and the FPS box ends at x = 990.
    EXPECT_FLOAT_EQ(ff->Pos.x, 8 * s);
    EXPECT_FLOAT_EQ(ff->Pos.y + ff->Size.y, H - 8 * s);
    EXPECT_FLOAT_EQ(notice->Pos.x, 8 * s);
    EXPECT_FLOAT_EQ(notice->Pos.y + notice->Size.y, ff->Pos.y - 4 * s) << "4s above the notice below it";
    EXPECT_FLOAT_EQ(fps->Pos.x + fps->Size.x, W - 8 * s);
    EXPECT_FLOAT_EQ(fps->Pos.y, 8 * s);
    EXPECT_FLOAT_EQ(pause->Pos.x, 8 * s);
    EXPECT_FLOAT_EQ(pause->Pos.y, 8 * s);
    EXPECT_GT(pause->Size.x, fps->Size.x);

    // A notice's return value is the offset for the next one.
    float next = 0;
    ui.frame([&] { next = ui_overlay_notice("##probe", "x", 1.0f, 30.0f); });
    // Drawn a second time because a window anchored by its bottom edge needs the height measured
    // in the frame before. The offset of 30 then puts its bottom at 800 - 10 - 30 = 760.
    ui.frame([&] { next = ui_overlay_notice("##probe", "x", 1.0f, 30.0f); });
    const ImGuiWindow* probe = headless_ui::drawn("##probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_FLOAT_EQ(next, 30.0f + probe->Size.y + 4 * s);
    EXPECT_FLOAT_EQ(probe->Pos.y + probe->Size.y, H - 8 * s - 30.0f);
    runtime_set_paused(false);
}

TEST_F(Overlays, TheOpenMenuTakesThePlaceOfEveryOverlayButTheFpsCounter) {
    headless_ui ui(800, 720, 1.0f);
    g_prefs.diag_show_fps = true;
    g_prefs.diag_show_overlay = true;
    runtime_set_fast_forward_toggle(true);
    runtime_set_paused(true);
    ui_post_notice("Saved state to slot 1.", true);
    // This frame without the menu shows that these windows do get drawn, so their absence below is
    // the menu's doing.
    ui.frame(ui_draw_menu_and_overlays);
    EXPECT_NE(headless_ui::drawn("Overlay"), nullptr);
    EXPECT_NE(headless_ui::drawn("##pause_overlay"), nullptr);
    EXPECT_NE(headless_ui::drawn("##state_notice"), nullptr);
    ui_open_settings();
    ui.frame(ui_draw_menu_and_overlays);
    EXPECT_EQ(headless_ui::drawn("Overlay"), nullptr);
    EXPECT_EQ(headless_ui::drawn("##pause_overlay"), nullptr);
    EXPECT_EQ(headless_ui::drawn("##fast_forward_overlay"), nullptr);
    EXPECT_EQ(headless_ui::drawn("##state_notice"), nullptr);
    EXPECT_NE(headless_ui::drawn("##fps_overlay"), nullptr);
    // A notice posted before the menu opened survives, unlike one posted while it is open, which
    // is dropped. The clock has not moved, so it cannot have expired either.
    EXPECT_EQ(ui_state_notice().text, "Saved state to slot 1.") << "kept for when the menu closes";
    ui_close_settings();
    runtime_set_paused(false);
}
