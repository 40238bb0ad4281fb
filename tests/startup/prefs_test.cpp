// runtime_prefs.ini: defaults, accepted ranges, the round trip, and lines
// that must not turn into other keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "frontend/input.h"
#include "frontend/pacing.h"
#include "frontend/prefs.h"
#include "frontend/shared/bounded_file.h"
#include "temp_state.h"

namespace {

// Fixture for tests that go through the real preferences file. The temp_state member is built
// before SetUp runs, so prefs_path already points into a fresh folder when a test first loads or
// saves.
class Prefs : public ::testing::Test {
protected:
    // Preferences are process-wide, so values left by an earlier test would leak into this one.
    // With an empty identifier no game is selected, the state in which per-game option writes are
    // expected to be dropped.
    void SetUp() override {
        g_prefs = runtime_prefs{};
        prefs_set_game_identifier("");
    }
    // Replaces the whole file and then loads it. Loading starts over from defaults instead of
    // merging: entries that were in g_prefs but are not in the text are expected to be gone
    // afterwards.
    void load_text(const std::string& text) {
        write_text(state / "runtime_prefs.ini", text);
        prefs_load();
    }
    temp_state state;
};

// The fields are moved off their defaults first, so the checks prove that prefs_load itself resets
// them when there is no file. The fast-forward toggle is reached through functions, not g_prefs,
// and must be cleared by the load as well.
TEST_F(Prefs, MissingFileGivesDefaults) {
    g_prefs.ui_menu_dim = 5;
    g_prefs.speed_max_percent = 300;
    g_prefs.launcher_skip = 1;
    runtime_set_fast_forward_toggle(true);
    prefs_load();
    EXPECT_FALSE(runtime_fast_forward_toggle());
    EXPECT_EQ(g_prefs.ui_menu_dim, 60);
    EXPECT_EQ(g_prefs.speed_max_percent, PREFS_PERCENT_UNLIMITED);
    EXPECT_EQ(g_prefs.launcher_skip, -1);
    EXPECT_EQ(g_prefs.window_scale, 5);
    EXPECT_EQ(g_prefs.link_port, 1989);
    EXPECT_EQ(prefs_path(), (state / "runtime_prefs.ini").string());
}

TEST_F(Prefs, ValuesAndRanges) {
    struct Case {
        std::string line;
        // A getter, because the field has to be read after this row's line is loaded. int64_t
        // holds flags, numbers and string lengths alike.
        std::function<int64_t()> field;
        int64_t want;
    };
    // Bad numbers are treated in two ways, depending on the key. Some are clamped, as volume 250
    // to 200 or fullscreen -3 to 0; others fall back to the default, as scale 9 to 5, port 65536
    // to 1989 and volume -1 to 100. Flags are not read as words: "false" and "yes" both count as
    // 1. A 40-character relay code is cut to 32; 30 letters, four spaces and an x are cut to 32
    // and then trimmed to 30.
    const Case cases[] = {
        {"audio.muted=false", [] { return g_prefs.audio_muted; }, 1},
        {"audio.muted=0", [] { return g_prefs.audio_muted; }, 0},
        {"audio.latency_ms=0", [] { return g_prefs.audio_latency_ms; }, 80},
        {"audio.volume_percent=250", [] { return g_prefs.audio_volume_percent; }, 200},
        {"audio.volume_percent=-1", [] { return g_prefs.audio_volume_percent; }, 100},
        {"window.scale=9", [] { return g_prefs.window_scale; }, 5},
        {"window.scale=3", [] { return g_prefs.window_scale; }, 3},
        {"video.fullscreen=7", [] { return g_prefs.video_fullscreen; }, 2},
        {"video.fullscreen=-3", [] { return g_prefs.video_fullscreen; }, 0},
        {"speed.max_percent=fast", [] { return g_prefs.speed_max_percent; }, PREFS_PERCENT_UNLIMITED},
        {"speed.max_percent=0", [] { return g_prefs.speed_max_percent; }, PREFS_PERCENT_UNLIMITED},
        {"speed.max_percent=1005", [] { return g_prefs.speed_max_percent; }, PREFS_PERCENT_UNLIMITED},
        {"speed.max_percent=400", [] { return g_prefs.speed_max_percent; }, 400},
        {"speed.fast_forward_percent=109", [] { return g_prefs.speed_fast_forward_percent; }, 250},
        {"speed.fast_forward_percent=0", [] { return g_prefs.speed_fast_forward_percent; }, PREFS_PERCENT_UNLIMITED},
        {"emulation.rewind_granularity=33", [] { return g_prefs.emulation_rewind_granularity; }, 1},
        {"emulation.rewind_buffer_mb=1024", [] { return g_prefs.emulation_rewind_buffer_mb; }, 1024},
        {"emulation.preemptive_frames=5", [] { return g_prefs.emulation_preemptive_frames; }, -1},
        {"link.port=65536", [] { return g_prefs.link_port; }, 1989},
        {"link.port=99999999999999", [] { return g_prefs.link_port; }, 1989},
        {"savestate.slot=9", [] { return g_prefs.savestate_slot; }, 9},
        {"savestate.notify_slot=0", [] { return g_prefs.notify_slot; }, 0},
        {"sgb.enabled=0", [] { return g_prefs.sgb_colors; }, 0},
        {"launcher.skip=yes", [] { return g_prefs.launcher_skip; }, 1},
        {"  ui.theme  =  2  ", [] { return g_prefs.ui_theme; }, 2},
        {"# ui.theme=2", [] { return g_prefs.ui_theme; }, 0},
        {"ui.theme 2", [] { return g_prefs.ui_theme; }, 0},
        {"relay.code=" + std::string(40, 'c'), [] { return int64_t(g_prefs.relay_code.size()); }, 32},
        // The cut ends in spaces, which a value read back never has.
        {"relay.code=" + std::string(30, 'c') + "    x", [] { return int64_t(g_prefs.relay_code.size()); }, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each row starts from defaults, so a rejected value cannot pass or fail because of the
        // row before it.
        g_prefs = runtime_prefs{};
        load_text(c.line + "\n");
        EXPECT_EQ(c.field(), c.want);
    }
}

// Saves a changed set of preferences, clears the struct, loads the file and compares. A setting
// that is added to the struct but not to both save and load is only noticed here if it gets a line
// in each half.
TEST_F(Prefs, RoundTripKeepsEverySetting) {
    // A reference, so after the reload p shows the newly loaded values, while saved further down
    // is an independent copy of what was written.
    runtime_prefs& p = g_prefs;
    p.audio_muted = true;
    p.audio_volume_percent = 150;
    p.audio_device_name = "USB Headset";
    p.speed_fast_forward_percent = PREFS_PERCENT_UNLIMITED;
    p.speed_max_percent = 300;
    p.window_scale = 2;
    p.video_fullscreen = 1;
    p.video_linear_filter = 1;
    p.emulation_preemptive_frames = 2;
    p.emulation_rewind_buffer_mb = 64;
    p.ui_menu_opacity = 40;
    p.savestate_slot = 7;
    p.notify_rewind = false;
    p.launcher_skip = 0;
    p.shader_active = "sharp";
    p.shader_slang = "presets/crt.slangp";
    // 0.125 is an exact binary fraction, so it survives the trip through decimal text and the maps
    // can be compared with plain equality.
    p.shader_slang_params["curvature"] = 0.125f;
    p.lan_uuid = "0a1b2c3d-0000-4000-8000-000000000001";
    p.link_port = 5000;
    p.border_enabled = true;
    p.border_file = "frame.png";
    // Bindings live in tables outside g_prefs, indexed by action and then slot, but they travel in
    // the same file.
    input_keyboard_bindings()[INPUT_START][1] = {INPUT_BIND_KEY, 44};
    input_controller_bindings()[INPUT_PAUSE][0] = {INPUT_BIND_AXIS_NEGATIVE, 3};
    // The identifier must be set before the options, because they are filed under the game that is
    // current at the time of the call.
    prefs_set_game_identifier("QUORVELL");
    prefs_set_game_option("hardware_mode", "cgb");
    prefs_set_game_int("palette", 3);
    ASSERT_TRUE(prefs_save());
    const runtime_prefs saved = g_prefs;

    // Clearing the struct means that a non-default value seen after the load can only have come
    // from the file.
    g_prefs = runtime_prefs{};
    prefs_load();
    EXPECT_EQ(p.audio_muted, saved.audio_muted);
    EXPECT_EQ(p.audio_volume_percent, 150);
    EXPECT_EQ(p.audio_device_name, "USB Headset");
    EXPECT_EQ(p.speed_fast_forward_percent, PREFS_PERCENT_UNLIMITED);
    EXPECT_EQ(p.speed_max_percent, 300);
    EXPECT_EQ(p.window_scale, 2);
    EXPECT_EQ(p.video_fullscreen, 1);
    EXPECT_EQ(p.video_linear_filter, 1);
    EXPECT_EQ(p.emulation_preemptive_frames, 2);
    EXPECT_EQ(p.emulation_rewind_buffer_mb, 64);
    EXPECT_EQ(p.ui_menu_opacity, 40);
    EXPECT_EQ(p.savestate_slot, 7);
    EXPECT_FALSE(p.notify_rewind);
    EXPECT_EQ(p.launcher_skip, 0);
    EXPECT_EQ(p.shader_active, "sharp");
    EXPECT_EQ(p.shader_slang, "presets/crt.slangp");
    // Nothing above assigns this flag; it is expected to be true once a preset path has been
    // loaded.
    EXPECT_TRUE(p.shader_slang_wanted);
    EXPECT_EQ(p.shader_slang_params, saved.shader_slang_params);
    EXPECT_EQ(p.lan_uuid, saved.lan_uuid);
    EXPECT_EQ(p.link_port, 5000);
    EXPECT_EQ(p.border_file, "frame.png");
    EXPECT_EQ(input_keyboard_bindings()[INPUT_START][1], (input_binding{INPUT_BIND_KEY, 44}));
    EXPECT_EQ(input_controller_bindings()[INPUT_PAUSE][0], (input_binding{INPUT_BIND_AXIS_NEGATIVE, 3}));
    EXPECT_EQ(p.game_options, saved.game_options);

    const std::string text = read_text(state / "runtime_prefs.ini");
    // rfind with position 0 can only match at the start, so this pins the first two keys and their
    // order.
    EXPECT_EQ(text.rfind("audio.enabled=1\naudio.muted=1\n", 0), 0u) << text;
    EXPECT_NE(text.find("speed.fast_forward_percent=0\n"), std::string::npos);
    // One search string covers both lines, so they must be adjacent and in the map's sorted order.
    // The integer option is stored as the text "3".
    EXPECT_NE(text.find("game.QUORVELL.hardware_mode=cgb\ngame.QUORVELL.palette=3\n"), std::string::npos);
}

// Unset values are saved in two ways. Keys with a distinct "not chosen" state, such as
// launcher.skip with its -1, are left out; others are written even when empty or at their default.
TEST_F(Prefs, OmittedUnsetKeys) {
    ASSERT_TRUE(prefs_save());
    const std::string text = read_text(state / "runtime_prefs.ini");
    for (const char* key : {"emulation.preemptive_frames=", "launcher.skip=", "shader.active=", "lan.uuid=", "border.file="})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    // The line break in the search text proves that nothing follows the equals sign, or that the
    // value is exactly 0, which stands for unlimited.
    for (const char* key : {"shader.slang=\n", "relay.url=\n", "speed.max_percent=0\n"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

// The file holds one key per line, so a break inside a value or a name could plant another
// setting. Values are cut at the first CR or LF; options whose names hold a break or an equals
// sign do not come back at all.
TEST_F(Prefs, LineBreaksInValuesCannotAddKeys) {
    g_prefs.audio_device_name = "Speakers\nwindow.scale=1\rui.theme=2";
    g_prefs.lan_nickname = "me \t\r\nlink.port=1";
    prefs_set_game_identifier("GAME");
    prefs_set_game_option("shader", "sharp\nsavestate.slot=9");
    prefs_set_game_option("evil\nwindow.scale", "1");
    // Written as it stands, this would read back as option "a" with the value "b=1".
    prefs_set_game_option("a=b", "1");
    g_prefs.shader_slang_params["x\nwindow.scale"] = 1.0f;
    ASSERT_TRUE(prefs_save());
    // Written as it reads back: without the white space before the break.
    EXPECT_NE(read_text(state / "runtime_prefs.ini").find("\nlan.nickname=me\n"), std::string::npos);

    g_prefs = runtime_prefs{};
    prefs_load();
    // These four are the keys that the text after the breaks tries to set, so each must still have
    // its default.
    EXPECT_EQ(g_prefs.window_scale, 5);
    EXPECT_EQ(g_prefs.ui_theme, 0);
    EXPECT_EQ(g_prefs.link_port, 1989);
    EXPECT_EQ(g_prefs.savestate_slot, 0);
    EXPECT_EQ(g_prefs.audio_device_name, "Speakers");
    EXPECT_EQ(g_prefs.game_options["GAME"], (std::map<std::string, std::string>{{"shader", "sharp"}}));
}

TEST_F(Prefs, GameOptionsNeedAnIdentifier) {
    prefs_set_game_option("palette", "2");
    EXPECT_TRUE(g_prefs.game_options.empty());
    prefs_set_game_identifier("A.B");  // would read back as game "A"
    prefs_set_game_bool("border", true);
    EXPECT_TRUE(g_prefs.game_options.empty());
    prefs_set_game_identifier("GAME");
    prefs_set_game_bool("border", true);
    EXPECT_EQ(g_prefs.game_options["GAME"]["border"], "1");

    // The identifier ends at the first dot, so "game.X.sub.key" is option "sub.key" of game X. An
    // empty identifier, option name or parameter name drops the line.
    load_text("game.X.=1\ngame..y=1\ngame.X.sub.key=v\nshader.slang_param.=2\n");
    EXPECT_EQ(g_prefs.game_options, (std::map<std::string, std::map<std::string, std::string>>{{"X", {{"sub.key", "v"}}}}));
    EXPECT_TRUE(g_prefs.shader_slang_params.empty());
}

TEST_F(Prefs, NonFiniteParameterOverridesAreDropped) {
    // 1e40 is finite as a double but lies beyond the largest float, about 3.4e38, so it would turn
    // into infinity when stored.
    load_text("shader.slang_param.a=inf\nshader.slang_param.b=nan\nshader.slang_param.c=-INF\n"
              "shader.slang_param.d=1e40\nshader.slang_param.e=0.25\n");
    EXPECT_EQ(g_prefs.shader_slang_params, (std::map<std::string, float>{{"e", 0.25f}}));
}

// Four lines, of which one is valid: slot 2 is out of range, one action name is empty and one line
// has no action part. Going through every action and slot also catches a bad line that lands in
// the wrong place.
TEST_F(Prefs, BindingLinesNeedSlotZeroOrOne) {
    load_text("keyboard.start.2=key:40\nkeyboard.start.1=key:44\ncontroller..0=button:1\nkeyboard.0=key:4\n");
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
        for (int slot = 0; slot < INPUT_SLOTS; ++slot) {
            const input_binding want = (a == INPUT_START && slot == 1) ? input_binding{INPUT_BIND_KEY, 44}
                                                                       : input_keyboard_defaults()[a][slot];
            EXPECT_EQ(input_keyboard_bindings()[a][slot], want) << a << "." << slot;
            EXPECT_EQ(input_controller_bindings()[a][slot], input_controller_defaults()[a][slot]);
        }
}

TEST_F(Prefs, OverlongLineContinuesAsANewLine) {
    // "audio.device_name=" is 18 characters long, so with 1005 letters the first piece is exactly
    // 1023. What follows is parsed as a line of its own, which is why window.scale takes effect.
    load_text("audio.device_name=" + std::string(1023 - 18, 'n') + "window.scale=3\n");
    EXPECT_EQ(g_prefs.audio_device_name.size(), 1023u - 18);
    EXPECT_EQ(g_prefs.window_scale, 3);
}

// A file of INT_MAX bytes (sparse, so it costs no disk) once overflowed the
// reading loop's index; it is now refused by its size, unread.
TEST_F(Prefs, FileBeyondTheTextBoundIsIgnored) {
    write_text(state / "runtime_prefs.ini", "window.scale=3\n");
    ASSERT_EQ(truncate((state / "runtime_prefs.ini").c_str(), off_t(INT32_MAX)), 0);
    prefs_load();
    EXPECT_EQ(g_prefs.window_scale, 5);

    // Shrinking keeps the leading bytes, so the setting is still at the start, followed by zero
    // bytes. The bound is inclusive, and the 5 checked above shows that the 3 comes from this
    // load.
    ASSERT_EQ(truncate((state / "runtime_prefs.ini").c_str(), off_t(FILE_BOUND_TEXT)), 0);
    prefs_load();
    EXPECT_EQ(g_prefs.window_scale, 3) << "a file at the bound is read";
}

// Preset parameters and per-game options are open-ended: each kind keeps
// its first 4096 entries, says so once, and the keys after them still count.
TEST_F(Prefs, OpenEndedEntriesAreBounded) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "shader.slang_param.p" + std::to_string(i) + "=1\n";
        // Spread over three games, so the limit is shown to count options of all games together
        // and not per game.
        text += "game.g" + std::to_string(i % 3) + ".k" + std::to_string(i) + "=v\n";
    }
    text += "shader.slang_param.p0=2\ngame.g0.k0=w\nwindow.scale=3\n";
    testing::internal::CaptureStderr();
    load_text(text);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(g_prefs.shader_slang_params.size(), 4096u);
    size_t options = 0;
    for (const auto& [id, map] : g_prefs.game_options) options += map.size();
    EXPECT_EQ(options, 4096u);
    EXPECT_EQ(g_prefs.shader_slang_params["p0"], 2.0f) << "an entry already kept is still updated";
    EXPECT_EQ(g_prefs.game_options["g0"]["k0"], "w");
    EXPECT_EQ(g_prefs.window_scale, 3);
    // An exact comparison, so each kind reports once although 904 entries of each are dropped. The
    // parameter line comes first in every round, hence the order of the messages.
    EXPECT_EQ(err,
              "[SDL] runtime_prefs.ini holds more than 4096 shader.slang_param entries; the rest are ignored\n"
              "[SDL] runtime_prefs.ini holds more than 4096 game entries; the rest are ignored\n");
}

TEST_F(Prefs, FailedSaveIsReportedAndKeepsTheOldFile) {
    write_text(state / "runtime_prefs.ini", "window.scale=2\n");
    testing::internal::CaptureStderr();
    bool saved;
    {
        // The limit holds only inside this block. The old file surviving means that a save must
        // not truncate or overwrite it before the new contents are complete.
        file_size_limit full_disk(100);  // the write stops part-way through
        saved = prefs_save();
    }
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(saved);
    EXPECT_NE(err.find("[SDL] Failed to save runtime prefs to "), std::string::npos);
    EXPECT_EQ(read_text(state / "runtime_prefs.ini"), "window.scale=2\n");
}

}  // namespace
