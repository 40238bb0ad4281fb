// Borders around the 160 x 144 picture: a custom 256 x 224 PNG from the
// border list that start-up fills (platform_border_list), and the border a
// Super Game Boy cartridge sends, turned into a texture whenever its
// revision changes and kept as a PNG per game (the SGB border cache) so that
// the next start shows it from the first frame. Presenting decides when a
// border frames the view and draws it. Main thread, GL context current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum : int { BORDER_WIDTH = 256, BORDER_HEIGHT = 224 };

// Loads the selected custom border when border.enabled is on and the list
// is not empty (releasing it otherwise), then applies the window size again.
// A pending name selects its list entry first while no border is loaded.
// Returns 1 when a custom border texture is in place afterwards, else 0.
int video_load_custom_border();
void video_release_custom_border();
unsigned video_custom_border_texture();
// The file name the custom texture was loaded from; empty when none.
const std::string& video_custom_border_name();
// A name to select once the list exists (border.file at start-up, or the
// game profile's "custom_border_file"); empty forgets it.
void video_set_pending_border(const char* name);
const std::string& video_pending_border();
// The selected index into the border list; the menu's "Border" combo.
int video_border_selected();
// Selects a list entry and loads it; an index outside the list does nothing.
void video_select_border(int index);

// state directory + "sgb_borders/" + the game identifier (cleaned as a file
// name) + ".png"; empty while no game identifier is set or when it does not
// fit.
std::string video_border_cache_path();
// Once per drawn frame: follows the active context's Super Game Boy border.
void video_refresh_sgb_border();
void video_release_sgb_border();
unsigned video_sgb_border_texture();
// The SGB texture came from the cache file and stays until the cartridge
// sends a border.
bool video_sgb_border_from_cache();
// Shows the cached SGB border of the current game, when its file is a good
// 256 x 224 PNG and a GL context exists. True when it was loaded.
bool video_load_sgb_border_cache();

// Reads a custom border file as R, G, B, A bytes. A file that is no PNG,
// cannot be decoded or is not 256 x 224 prints one "[BORDER]" line and
// gives false.
bool video_read_custom_border(const std::string& path, std::vector<uint8_t>* rgba);
