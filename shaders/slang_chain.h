// The live filter chain: turning the selected preset into the library's GL
// chain, drawing the game picture through it once per presented frame, its
// runtime parameters in the order the preset declares them, the player's
// parameter overrides, and the selection steps (apply, select, go back to
// the preset that last loaded).
//
// The selection lives in the runtime preferences: `g_prefs.shader_slang` is
// the selected preset reference (empty: Off), `g_prefs.shader_slang_params`
// the overrides, and `g_prefs.shader_slang_wanted` the reload request that
// the test gate (shaders/slang_probe.h) consumes. Everything here runs on the
// main thread with the GL context current.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// One runtime parameter of the loaded chain.
struct slang_param {
    std::string name, description;
    float minimum = 0, maximum = 0, step = 0;
    float initial = 0, value = 0;
};

// Loads the preset at `path` into a new chain; the old chain stays drawing
// when this fails. An empty path unloads and succeeds. `without_optimizer`
// counts only where the shader compiler hook is installed.
bool slang_chain_load(const std::string& path, bool without_optimizer);

// Runs the chain on `input` (the screen texture at its size) into the output
// texture of the given size and returns that texture; 0 when there is no
// chain, nothing to draw or the chain failed this frame.
unsigned slang_chain_draw(unsigned input, int input_w, int input_h, int output_w, int output_h);

bool slang_chain_active();
bool slang_chain_unoptimized();
const std::string& slang_chain_preset_path();
// Frame calls that raised a GL error since the chain was loaded.
uint32_t slang_chain_gl_error_count();

int slang_param_count();
const slang_param* slang_param_at(int index);  // null outside 0..count-1
int slang_param_index(const char* name);        // first exact match; -1 for none or null
// Sets a parameter on the chain, clamped into its range when the range is
// not empty. False without a chain, for a bad index, or when the library
// refuses.
bool slang_chain_set_param(int index, float value);

// The next frame call passes the clear-history flag.
void slang_request_history_clear();
// Kills a running probe, frees the chain, forgets its parameters and path,
// deletes the output texture.
void slang_chain_unload();

// The selection steps.
void slang_apply_current();
void slang_select_preset(const std::string& reference);
void slang_revert_to_working();
const std::string& slang_working_preset();
// The player chose the preset again (set with the reload request by
// selecting or saving; the test gate takes it).
bool slang_take_retest_request();
void slang_set_retest_request();
// Start-up: KESTREL_SHADER_PRESET, when set, becomes the selection and
// clears the overrides; a non-empty selection asks for a reload.
void slang_select_from_env();

// The declaration-order scan: the "#pragma parameter" names of a preset's
// passes in the order the preset declares them. `visited` holds lexically
// normal paths; files deeper than 16 or already visited are skipped, and any
// failure ends the scan with the names found so far.
void slang_preset_param_order(const std::filesystem::path& preset, std::vector<std::string>* names,
                              std::set<std::string>* name_set, std::set<std::string>* visited, int depth);
void slang_scan_source(const std::filesystem::path& source, std::vector<std::string>* names,
                       std::set<std::string>* name_set, std::set<std::string>* visited, int depth);
// A value as the scan reads it: a quoted text, else the text up to "#" or ";".
std::string slang_parse_value(const std::string& text);
// Sorts parameters stably by the position of their name in `order`; names
// not in it go last, in name order, as do equal positions.
void slang_sort_params(std::vector<slang_param>* params, const std::vector<std::string>& order);
