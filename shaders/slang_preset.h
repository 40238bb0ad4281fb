// .slangp presets in memory: reading a preset file with its whole
// "#reference" chain into one flat preset, writing a preset back as one flat
// file, and merging one preset into another. The filter chain itself is
// built by the library straight from the file; this model serves the
// editing side (the builder and the presets window).
//
// Paths inside a preset are path texts: absolute, lexically normal, "/"
// separators, resolved against the folder of the file that names them.
// Nothing read is run; reading never writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

struct slang_kv {
    std::string key, value;
    bool operator==(const slang_kv&) const = default;
};
using slang_kv_list = std::vector<slang_kv>;

// One pass: the shader's path text and its options, keyed by canonical pass
// keys without the pass number ("filter_linear", "scale_type_x", ...).
struct slang_pass {
    std::string path;
    slang_kv_list options;
    bool operator==(const slang_pass&) const = default;
};

// One lookup texture; its options are "mipmap", "linear" or "wrap_mode".
struct slang_texture {
    std::string name, path;
    slang_kv_list options;
    bool operator==(const slang_texture&) const = default;
};

struct slang_preset {
    std::vector<slang_pass> passes;
    std::vector<slang_texture> textures;
    slang_kv_list parameters;  // {name, value text}, in order
    bool operator==(const slang_preset&) const = default;
};

// One file as read: its folder and its pairs in file order ("#reference"
// pairs included).
struct slang_preset_file {
    std::filesystem::path folder;
    slang_kv_list pairs;
};

// One pair of the merged chain with the folder of the file it came from.
struct slang_merge_entry {
    std::string key, value;
    std::filesystem::path folder;
};

// Bounds of one reference chain, past which a load fails with a message
// naming the bound and the root file.
enum : size_t {
    SLANG_FILE_BYTES_MAX = 1u << 20,  // one preset file
    SLANG_CHAIN_FILES_MAX = 256,      // files read for one load, the root included
    SLANG_CHAIN_BYTES_MAX = 8u << 20,  // bytes of those files together
    SLANG_PASSES_MAX = 256,
    SLANG_TEXTURES_MAX = 256,
    SLANG_PARAMETERS_MAX = 4096,
    SLANG_REFERENCE_DEPTH_MAX = 16,
};

// Reads the file and its reference chain. On success replaces the preset's
// passes, textures and parameters; on failure leaves it as it was and sets
// the error text (when one is asked for).
bool slang_preset_load(const std::string& path, slang_preset* preset, std::string* error);

// Reads one file: a regular file of at most SLANG_FILE_BYTES_MAX bytes.
// Otherwise "could not read <path>" and false; the record is then untouched.
bool slang_read_preset_file(std::string* error, const std::filesystem::path& path, slang_preset_file* file);

// The non-empty "#reference" values of a file, in file order, each joined to
// the file's folder (an absolute value stands alone) and made lexically normal.
std::vector<std::filesystem::path> slang_preset_references(const slang_preset_file& file);

// The canonical key of a pass key or alias ("repeat_mode" -> "wrap_mode",
// "mipmap" -> "mipmap_input"); null for any other key.
const char* slang_canonical_pass_key(const std::string& key);

// "shader12" -> "shader", 12. False unless the key ends in decimal digits
// with something before them and the number fits in 64 bits.
bool slang_split_key_index(const std::string& key, std::string* base, uint64_t* number);

// Candidate entries of a texture-option search by key, each list in
// reverse entry order so that its back is the earliest one still to look at.
using slang_key_positions = std::unordered_map<std::string, std::vector<size_t>>;
slang_key_positions slang_candidate_positions(const std::vector<slang_merge_entry>& entries,
                                              const std::vector<size_t>& candidates);
// Collects a texture's options: for "mipmap", "linear" and "wrap_mode" in
// turn, the first candidate not yet taken whose key is the texture's name
// with one of that option's suffixes; its value, trimmed of " \t;", is the
// option, and the entry is taken.
void slang_texture_options(const std::vector<slang_merge_entry>& entries, slang_texture* texture,
                           std::vector<bool>* taken, slang_key_positions* candidates);

// Model operations used by the builder.
std::string slang_kv_value(const slang_pass& pass, const std::string& key);  // first match, else ""
void slang_kv_set(slang_kv_list* list, const std::string& key, const std::string& value);
void slang_pass_set_option(slang_pass* pass, const std::string& key, const std::string& value);  // "" removes
void slang_preset_set_param(slang_preset* preset, const std::string& name, const std::string& value);

// Text operations.
std::string slang_trim(const std::string& text);
std::string slang_trim_chars(const std::string& text, const char* chars);
std::string slang_unquote(const std::string& text);
bool slang_is_number(const std::string& text);
bool slang_ends_with(const std::string& text, const std::string& suffix);
// A file-system path as a path text.
std::string slang_path_string(const std::filesystem::path& path);
// The whole of a regular file of at most SLANG_FILE_BYTES_MAX bytes; false
// for anything else (folders, FIFOs and devices are never opened).
bool slang_read_text_file(const std::filesystem::path& path, std::string* content);

// Writes the preset as one flat file (no "#reference"), paths relative to
// the file's folder where that stays below the folder's root. The text goes
// to a temporary file that replaces the old one only when complete, so a
// failure keeps the old file. False with "could not write <path>..." when
// it cannot be written or a value cannot be written so that it reads back.
bool slang_preset_save(const std::string& path, const slang_preset& preset, std::string* error);

// The text written for `path` inside a preset saved in `folder`.
std::string slang_relative_path(const std::string& path, const std::filesystem::path& folder);

// `key = "value"` and a line feed, nothing escaped.
void slang_write_kv_line(std::string* out, const std::string& key, const std::string& value);

// Adds the source's passes (before or after the destination's), and the
// textures and parameters whose names the destination lacks.
void slang_preset_merge(slang_preset* destination, const slang_preset& source, bool at_front);
