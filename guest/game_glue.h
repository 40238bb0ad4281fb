// Attaching this game's cartridge image to a machine context: configure the
// launcher for the game, find and read the image, load it and reset.
#pragma once

#include "core/gb_context.h"

// The save identifier (also the save name of every context): the game's
// built-in one for a build of the game's own image, else one made from the
// translated image's header, so that two images never share a save.
const char* game_save_identifier(void);
// The file name of the enhancement patch beside the program (the save
// identifier's counterpart: the game's, or the image's own).
const char* game_patch_name(void);

// Finds, checks and loads the image into `ctx` and resets the machine into
// the post-boot state. Without a usable image it prints why and ends the
// process with exit code 1.
void game_attach_rom(gb_context* ctx);
