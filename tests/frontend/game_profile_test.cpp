// The per-game profile without a window: the stored options it reads, the
// hardware-mode choice and the colour-correction defaults, and the border
// cache path it shows the SGB border from.
#include "frontend/game_profile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/gb.h"
#include "frontend/borders.h"
#include "frontend/cheats.h"
#include "frontend/prefs.h"
#include "guest/game_hooks.h"
#include "startup/temp_state.h"
#include "support/context_ptr.h"

namespace {

// Applies a stored per-game profile through prefs_apply_game_profile and checks where each option
// ends up: in g_prefs, in the gb_context, or behind the profile, border and cheat getters. Stored
// options go into g_prefs.game_options under an identifier before the call, and a gb_config
// supplies the hardware mode when no usable one is stored. All of this except the context is
// process-wide state, so the fixture resets it around each test, and the table tests reset it
// again for each row. The last test needs only the identifier, from which the border cache path is
// built.
class GameProfile : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Without this between rows, the shader "lcd" and the enabled border from one row would still
    // be set in the next, which stores neither and expects "" and false.
    static void reset() {
        g_prefs = runtime_prefs{};
        prefs_set_game_identifier("");
        profile_reset();
        video_set_pending_border("");
        cheats_load(nullptr, 0);
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so both resets run
    // while it exists.
    temp_state state;
};

// Fields not set here are zero. The flags are positional: (1, 0, 1) requires and supports colour,
// without SGB.
gb_config config_with(uint8_t cgb_only, uint8_t sgb_supported, uint8_t cgb_supported) {
    gb_config c{};
    c.cgb_only = cgb_only;
    c.sgb_supported = sgb_supported;
    c.cgb_supported = cgb_supported;
    return c;
}

}  // namespace

TEST_F(GameProfile, StoredOptionsTable) {
    using options = std::map<std::string, std::string>;
    // Modes run 1 dmg, 2 sgb, 3 cgb, 4 gba; a boot_palette of -1 is the result when no usable
    // cgb_palette is stored.
    struct row {
        const char* what;
        options stored;
        int32_t mode, palette, boot_palette, correction;
        const char* shader;
        bool border;
        const char* pending;
    } rows[] = {
        {"no stored options: the configuration's mode, nothing else", {}, 3, 0, -1, 0, "", false, ""},
        {"gba: correction GBA", {{"hardware_mode", "gba"}}, 4, 0, -1, 2, "", false, ""},
        {"cgb: correction GBC", {{"hardware_mode", "cgb"}}, 3, 0, -1, 1, "", false, ""},
        {"sgb: no correction", {{"hardware_mode", "sgb"}}, 2, 0, -1, 0, "", false, ""},
        {"dmg: no correction", {{"hardware_mode", "dmg"}}, 1, 0, -1, 0, "", false, ""},
        {"every option in range",
         {{"hardware_mode", "gba"},
          {"palette", "4"},
          {"cgb_palette", "11"},
          {"color_correction", "0"},
          {"shader", "lcd"},
          {"custom_border", "1"},
          {"custom_border_file", "wood.png"}},
         4, 4, 11, 0, "lcd", true, "wood.png"},
        {"lower ends", {{"palette", "0"}, {"cgb_palette", "-1"}, {"color_correction", "2"}}, 3, 0, -1, 2, "", false,
         ""},
        {"out of range or no number: ignored",
         {{"hardware_mode", "CGB"},
          {"palette", "5"},
          {"cgb_palette", "12"},
          {"color_correction", "3"},
          {"custom_border", "0"}},
         3, 0, -1, 0, "", false, ""},
        {"more ignored values",
         {{"hardware_mode", "auto"}, {"palette", "2x"}, {"cgb_palette", "-2"}, {"color_correction", ""},
          {"custom_border", "yes"}},
         3, 0, -1, 0, "", true, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reset();
        if (!r.stored.empty()) g_prefs.game_options["GAME"] = r.stored;
        // A second game with other values: reading the wrong entry would show up as palette 3,
        // which no row expects.
        g_prefs.game_options["OTHER"] = {{"palette", "3"}, {"hardware_mode", "dmg"}};
        // This configuration alone gives mode 3, so a row with an ignored hardware_mode still
        // expects 3. For "CGB" it is the correction of 0 that shows the value was ignored, since
        // an accepted "cgb" gives 1.
        const gb_config config = config_with(1, 0, 1);
        ctx_ptr ctx(gb_create(&config));
        prefs_apply_game_profile(ctx.get(), "GAME");
        EXPECT_STREQ(prefs_game_identifier(), "GAME");
        EXPECT_EQ(profile_hardware_mode(), r.mode);
        EXPECT_EQ(ctx->hardware_mode, uint32_t(r.mode));
        EXPECT_EQ(g_prefs.video_palette, r.palette);
        EXPECT_EQ(ctx->boot_palette_index, r.boot_palette);
        // The default follows a stored hardware mode, not the configuration's, and a stored
        // color_correction overrides it: gba alone gives 2, gba with "0" gives 0.
        EXPECT_EQ(profile_color_correction(), r.correction);
        EXPECT_EQ(g_prefs.shader_active, r.shader);
        // "yes" turns the border on just as "1" does, while "0" leaves it off.
        EXPECT_EQ(g_prefs.border_enabled, r.border);
        EXPECT_EQ(video_pending_border(), r.pending);
        EXPECT_STREQ(cheats_game_name(), "GAME") << "the game's cheats are loaded";
    }
}

TEST_F(GameProfile, HardwareModeChoiceWithoutStoredOptions) {
    // The rows fix the precedence: a colour requirement beats SGB support (1, 1, 1), and SGB
    // support beats colour support (0, 1, 1).
    struct row {
        const char* what;
        bool context;
        gb_config config;
        int32_t mode;
    } rows[] = {
        {"no context", false, {}, GAME_HW_DMG},
        {"requires colour", true, config_with(1, 1, 1), GAME_HW_CGB},
        {"supports SGB", true, config_with(0, 1, 1), GAME_HW_SGB},
        {"supports colour", true, config_with(0, 0, 1), GAME_HW_CGB},
        {"neither", true, config_with(0, 0, 0), GAME_HW_DMG},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reset();
        ctx_ptr ctx(r.context ? gb_create(&r.config) : nullptr);
        prefs_apply_game_profile(ctx.get(), "GAME");
        EXPECT_EQ(profile_hardware_mode(), r.mode);
        if (ctx) {
            EXPECT_EQ(ctx->hardware_mode, uint32_t(r.mode));
        }
    }
    // Without a context the palette index of a context is not looked for.
    reset();
    g_prefs.game_options["GAME"] = {{"cgb_palette", "4"}, {"palette", "1"}};
    prefs_apply_game_profile(nullptr, "GAME");
    // The palette is kept in g_prefs, so it is applied even with no context to write to.
    EXPECT_EQ(g_prefs.video_palette, 1);
}

TEST_F(GameProfile, AnEmptyIdentifierChangesNothing) {
    // An entry under the empty key would set palette 2 if it were looked up; the palette staying 0
    // shows that it is not.
    g_prefs.game_options[""] = {{"palette", "2"}};
    const gb_config config = config_with(1, 0, 1);
    ctx_ptr ctx(gb_create(&config));
    prefs_apply_game_profile(ctx.get(), "");
    prefs_apply_game_profile(ctx.get(), nullptr);
    EXPECT_STREQ(prefs_game_identifier(), "");
    // 0 is none of the four modes, so no choice was made, although this configuration would have
    // given 3.
    EXPECT_EQ(profile_hardware_mode(), 0);
    EXPECT_EQ(ctx->hardware_mode, 0u);
    EXPECT_EQ(g_prefs.video_palette, 0);
}

TEST_F(GameProfile, BorderCachePathIsInsideTheStateDirectory) {
    // Must run before the loop, while the identifier is still the empty one set by reset.
    EXPECT_EQ(video_border_cache_path(), "") << "no game identifier";
    // Only the part after the last slash is kept, and a tab or a name made only of dots turns into
    // underscores, so ".." gives "__.png" instead of a parent directory.
    struct row {
        const char* id;
        const char* file;
    } rows[] = {
        {"Pallwick___Quorvell__USA__1", "Pallwick___Quorvell__USA__1.png"},
        {"../../etc/passwd", "passwd.png"},
        {"..", "__.png"},
        {"a\tb", "a_b.png"},
    };
    for (const row& r : rows) {
        prefs_set_game_identifier(r.id);
        EXPECT_EQ(video_border_cache_path(), (state.dir() / "sgb_borders" / r.file).string()) << r.id;
    }
}
