// The per-game profile: the game identifier that per-game options are
// recorded under, the hardware-mode choice offered by the menu, the colour
// correction, and applying a game's stored options ("game.<id>.<key>" in
// runtime_prefs.ini) when the front end attaches to a context.
#pragma once

#include <cstdint>

#include "core/gb_context.h"

// Applies the profile of `identifier` (nothing for an empty one): sets the
// game identifier; chooses the hardware mode (the game's preferred mode,
// else one derived from the context's configuration; DMG without a
// context); reads the stored options "hardware_mode" (dmg, sgb, cgb, gba),
// "palette" (0-4), "cgb_palette" (-1..11), "color_correction" (0-2),
// "shader", "custom_border" and "custom_border_file", ignoring values out of
// range; gives the context its hardware mode; shows the cached SGB border;
// loads the game's cheats.
void prefs_apply_game_profile(gb_context* ctx, const char* identifier);

// The hardware-mode choice: 0 none (no profile applied), 1 DMG, 2 SGB,
// 3 CGB, 4 GBA.
int32_t profile_hardware_mode();
void profile_set_hardware_mode(int32_t mode);
// The colour correction of every upload: 0 off, 1 GBC, 2 GBA.
int32_t profile_color_correction();
void profile_set_color_correction(int32_t correction);
// Back to the start values (no choice, no correction); the game identifier
// is prefs_set_game_identifier's.
void profile_reset();
