// The per-game profile.
#include "frontend/game_profile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "frontend/borders.h"
#include "frontend/cheats.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/shaders_builtin.h"
#include "guest/game_hooks.h"

namespace {

// Zero in both fields means no profile applied and no correction; profile_reset returns to exactly
// this.
struct profile_state {
    int32_t hardware_mode = 0;
    int32_t color_correction = 0;
};
profile_state g_profile;

// A whole decimal number within [lo, hi]; anything else is no value.
bool int_in_range(const std::string& text, long lo, long hi, int32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // With the range 0 to 4, "4" passes while "5", "4x" and an overflowing number fail, leaving
    // the output untouched.
    if (errno || *end || v < lo || v > hi) return false;
    *out = int32_t(v);
    return true;
}

// The game's own preference wins if it lies in the valid range. Otherwise SGB is tested before
// optional CGB support, so a cartridge supporting both starts as SGB.
int32_t default_hardware_mode(const gb_context* ctx) {
    if (!ctx) return GAME_HW_DMG;
    const int preferred = game_hardware_mode();
    if (preferred >= GAME_HW_DMG && preferred <= GAME_HW_GBA) return preferred;
    if (ctx->config.cgb_only) return GAME_HW_CGB;
    if (ctx->config.sgb_supported) return GAME_HW_SGB;
    if (ctx->config.cgb_supported) return GAME_HW_CGB;
    return GAME_HW_DMG;
}

}  // namespace

// The hardware mode is settled first because the default colour correction depends on it. An empty
// identifier returns before anything is changed.
void prefs_apply_game_profile(gb_context* ctx, const char* identifier) {
    if (!identifier || !*identifier) return;
    prefs_set_game_identifier(identifier);
    profile_state& p = g_profile;
    p.hardware_mode = default_hardware_mode(ctx);

    const auto stored = g_prefs.game_options.find(identifier);
    bool border_choice = false;
    if (stored != g_prefs.game_options.end()) {
        const std::map<std::string, std::string>& o = stored->second;
        auto option = [&](const char* key) -> const std::string* {
            const auto it = o.find(key);
            return it == o.end() ? nullptr : &it->second;
        };
        int32_t n = 0;
        if (const std::string* v = option("hardware_mode")) {
            static const char* const names[] = {"dmg", "sgb", "cgb", "gba"};
            // The list follows the order of the mode values: "cgb" at index 2 gives GAME_HW_DMG +
            // 2. An unknown name matches nothing and keeps the default mode.
            for (int i = 0; i < 4; ++i)
                if (*v == names[i]) p.hardware_mode = GAME_HW_DMG + i;
        }
        if (const std::string* v = option("palette"); v && int_in_range(*v, 0, 4, &n)) g_prefs.video_palette = n;
        if (const std::string* v = option("cgb_palette"); v && ctx && int_in_range(*v, -1, 11, &n))
            ctx->boot_palette_index = n;
        if (const std::string* v = option("color_correction")) {
            if (int_in_range(*v, 0, 2, &n)) p.color_correction = n;
        } else {
            // Only a missing key derives the correction from the mode: 2 for GBA, 1 for CGB, 0 for
            // the rest.
            p.color_correction = p.hardware_mode == GAME_HW_GBA ? 2 : p.hardware_mode == GAME_HW_CGB ? 1 : 0;
        }
        if (const std::string* v = option("shader")) {
            // The name is stored even when no shader set exists yet, so the preference holds the
            // game's choice either way.
            g_prefs.shader_active = *v;
            if (builtin_shader_set* shaders = platform_shaders()) video_shaders_select_name(shaders, v->c_str());
        }
        if (const std::string* v = option("custom_border")) {
            g_prefs.border_enabled = *v != "0";
            border_choice = true;
        }
        if (const std::string* v = option("custom_border_file")) {
            video_set_pending_border(v->c_str());
            border_choice = true;
        }
    }
    // Start-up loaded the global border before any game was known: the
    // game's own choice takes its place now (its file wins over the one
    // already shown).
    if (border_choice && platform_gl_context()) {
        // The border on show is released only if a file is pending; a bare on or off choice leaves
        // it loaded.
        if (!video_pending_border().empty()) video_release_custom_border();
        video_load_custom_border();
    }
    if (ctx) ctx->hardware_mode = uint32_t(p.hardware_mode);
    video_load_sgb_border_cache();
    cheats_load(identifier, 0);
}

int32_t profile_hardware_mode() { return g_profile.hardware_mode; }
void profile_set_hardware_mode(int32_t mode) { g_profile.hardware_mode = mode; }
int32_t profile_color_correction() { return g_profile.color_correction; }
// Values outside 0 to 2 are ignored and the current correction stays.
void profile_set_color_correction(int32_t correction) {
    if (correction >= 0 && correction <= 2) g_profile.color_correction = correction;
}
void profile_reset() { g_profile = profile_state{}; }
