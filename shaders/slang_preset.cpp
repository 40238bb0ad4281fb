// Reading .slangp presets: one file's key/value pairs, then the whole
// "#reference" chain merged into one preset.
//
// Merge order decides precedence: the most deeply and most recently read
// file comes first and the root file last. Pass count, shader paths and pass
// options come from the first file that gives them (the end of the chain);
// parameter values are overridden by every later file, so the root's win; a
// texture takes its path from the last file that defines it.
#include "shaders/slang_preset.h"

#include <sys/types.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>

#include "frontend/shared/bounded_file.h"

namespace fs = std::filesystem;

namespace {

const char* const canonical_pass_keys[] = {
    "filter_linear", "wrap_mode", "frame_count_mod", "srgb_framebuffer", "float_framebuffer",
    "mipmap_input",  "alias",     "scale_type",      "scale_type_x",     "scale_type_y",
    "scale",         "scale_x",   "scale_y",
};

struct alias {
    const char* key;
    const char* canonical;
};
const alias pass_key_aliases[] = {
    {"repeat_mode", "wrap_mode"},
    {"texture_wrap_mode", "wrap_mode"},
    {"mipmap", "mipmap_input"},
};

struct suffix {
    const char* text;
    const char* option;
};
const suffix texture_suffixes[] = {
    {"_linear", "linear"},
    {"_wrap_mode", "wrap_mode"},
    {"_repeat_mode", "wrap_mode"},
    {"_mipmap", "mipmap"},
};
const char* const texture_option_order[] = {"mipmap", "linear", "wrap_mode"};

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool is_scale_key(const std::string& base) { return base == "scale" || base == "scale_x" || base == "scale_y"; }

bool has_texture_suffix(const std::string& key) {
    for (const suffix& s : texture_suffixes)
        if (slang_ends_with(key, s.text)) return true;
    return false;
}

// What identifies a file however it is named: a file met again above itself
// on its own chain is a reference loop, also through links.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_identity&) const = default;
};

// The whole of a regular file of bounded size (a FIFO is refused without
// waiting for a writer), with the identity of the file actually read.
bool read_bounded(const fs::path& path, std::string* content, file_identity* identity) {
    file_read got;
    if (file_read_bounded(path.c_str(), SLANG_FILE_BYTES_MAX, FILE_READ_WHOLE, &got) != FILE_READ_OK) return false;
    content->assign(reinterpret_cast<const char*>(got.data), got.length);
    std::free(got.data);
    *identity = {dev_t(got.device), ino_t(got.inode)};
    return true;
}

void parse_lines(const std::string& content, slang_kv_list* pairs) {
    bool in_comment = false;
    size_t start = 0;
    while (start <= content.size()) {
        const size_t nl = content.find('\n', start);
        std::string line = content.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? content.size() + 1 : nl + 1;
        if (in_comment) {
            const size_t end = line.find("*/");
            if (end == std::string::npos) continue;
            line.erase(0, end + 2);
        }
        line = slang_trim(line);
        in_comment = false;
        while (starts_with(line, "/*")) {
            const size_t end = line.find("*/", 2);
            if (end != std::string::npos) {
                line = slang_trim(line.substr(end + 2));
            } else {
                line.clear();
                in_comment = true;
            }
        }
        if (line.empty()) continue;
        if (starts_with(line, "#reference")) {
            pairs->push_back({"#reference", slang_unquote(line.substr(10))});
            continue;
        }
        if (line[0] == '#' || starts_with(line, "//")) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;  // not a pair: this line alone is skipped
        std::string key = slang_trim(line.substr(0, eq));
        if (key.empty()) continue;
        std::string value = slang_trim(line.substr(eq + 1));
        const size_t close = value.empty() || value[0] != '"' ? std::string::npos : value.find('"', 1);
        if (close != std::string::npos) {
            value = value.substr(1, close - 1);
        } else {
            value = value.substr(0, value.find("//"));
            value = slang_unquote(value.substr(0, value.find('#')));
        }
        pairs->push_back({std::move(key), std::move(value)});
    }
}

// The bytes of a reference chain read so far, against its bound: a chain
// without loops may still name one large file many times.
struct chain_bytes {
    size_t read = 0;
    std::string error;  // the message once past the bound
};

// One file read and parsed; with a chain, a file that takes it past its
// bound is not parsed and fails with the chain's message.
bool read_file(std::string* error, const fs::path& path, slang_preset_file* file, file_identity* identity,
               chain_bytes* chain = nullptr) {
    std::string content;
    if (!read_bounded(path, &content, identity)) {
        if (error) *error = "could not read " + slang_path_string(path);
        return false;
    }
    if (chain && (chain->read += content.size()) > SLANG_CHAIN_BYTES_MAX) {
        if (error) *error = chain->error;
        return false;
    }
    file->folder = path.parent_path();
    file->pairs.clear();
    parse_lines(content, &file->pairs);
    return true;
}

// References still to read: one file's list, its level below the root and
// the files above it on its chain.
struct pending_list {
    std::vector<fs::path> paths;
    size_t level;
    std::vector<file_identity> above;
};

// The parameters being gathered, with an index by name (a chain may set
// thousands).
struct parameter_set {
    slang_kv_list list;
    std::unordered_map<std::string, size_t> at;
    void set(const std::string& name, const std::string& value) {
        auto [it, added] = at.try_emplace(name, list.size());
        if (added) list.push_back({name, value});
        else list[it->second].value = value;
    }
};

void add_pass_option(slang_kv_list* options, const std::string& key, const std::string& value) {
    for (const slang_kv& kv : *options)
        if (kv.key == key) return;
    options->push_back({key, slang_trim_chars(value, " \t;")});
}

std::string joined_path(const fs::path& folder, const std::string& value) { return slang_path_string(folder / value); }

// The pass count: the value parsed whole as a double, not negative, and with
// an integer part that a count can hold (so "inf", "nan" and "1e300" are no
// counts).
bool parse_count(const std::string& raw, uint64_t* count) {
    const std::string text = slang_trim_chars(raw, " \t;");
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return false;
    if (!std::isfinite(value) || !(value >= 0) || value >= 0x1p64) return false;
    *count = uint64_t(value);
    return true;
}

}  // namespace

std::string slang_trim_chars(const std::string& text, const char* chars) {
    const size_t first = text.find_first_not_of(chars);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string slang_trim(const std::string& text) { return slang_trim_chars(text, " \t\r\n"); }

std::string slang_unquote(const std::string& text) {
    std::string t = slang_trim(text);
    if (t.empty() || t[0] != '"') return t;
    if (t.size() >= 2 && t.back() == '"') return t.substr(1, t.size() - 2);
    return t.substr(1);
}

bool slang_is_number(const std::string& text) {
    const std::string t = slang_trim_chars(text, " \t;");
    if (t.empty()) return false;
    char* end = nullptr;
    std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size();
}

bool slang_ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string slang_path_string(const fs::path& path) { return path.lexically_normal().generic_string(); }

bool slang_read_text_file(const fs::path& path, std::string* content) {
    file_identity identity;
    return read_bounded(path, content, &identity);
}

const char* slang_canonical_pass_key(const std::string& key) {
    for (const char* k : canonical_pass_keys)
        if (key == k) return k;
    for (const alias& a : pass_key_aliases)
        if (key == a.key) return a.canonical;
    return nullptr;
}

bool slang_split_key_index(const std::string& key, std::string* base, uint64_t* number) {
    size_t digits = key.size();
    while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9') --digits;
    if (digits == 0 || digits == key.size()) return false;
    uint64_t n = 0;
    for (size_t i = digits; i < key.size(); ++i) {
        const uint64_t d = uint64_t(key[i] - '0');
        if (n > (UINT64_MAX - d) / 10) return false;  // more digits than a pass number holds
        n = n * 10 + d;
    }
    *base = key.substr(0, digits);
    *number = n;
    return true;
}

slang_key_positions slang_candidate_positions(const std::vector<slang_merge_entry>& entries,
                                              const std::vector<size_t>& candidates) {
    slang_key_positions positions;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) positions[entries[*it].key].push_back(*it);
    return positions;
}

void slang_texture_options(const std::vector<slang_merge_entry>& entries, slang_texture* texture,
                           std::vector<bool>* taken, slang_key_positions* candidates) {
    for (const char* option : texture_option_order) {
        std::vector<size_t>* best = nullptr;
        for (const suffix& s : texture_suffixes) {
            if (std::strcmp(s.option, option) != 0) continue;
            auto it = candidates->find(texture->name + s.text);
            if (it == candidates->end()) continue;
            std::vector<size_t>& left = it->second;
            while (!left.empty() && (*taken)[left.back()]) left.pop_back();
            if (!left.empty() && (!best || left.back() < best->back())) best = &left;
        }
        if (!best) continue;
        const size_t at = best->back();
        (*taken)[at] = true;
        texture->options.push_back({option, slang_trim_chars(entries[at].value, " \t;")});
    }
}

std::string slang_kv_value(const slang_pass& pass, const std::string& key) {
    for (const slang_kv& kv : pass.options)
        if (kv.key == key) return kv.value;
    return "";
}

void slang_kv_set(slang_kv_list* list, const std::string& key, const std::string& value) {
    for (slang_kv& kv : *list) {
        if (kv.key == key) {
            kv.value = value;
            return;
        }
    }
    list->push_back({key, value});
}

void slang_pass_set_option(slang_pass* pass, const std::string& key, const std::string& value) {
    if (value.empty()) {
        std::erase_if(pass->options, [&](const slang_kv& kv) { return kv.key == key; });
        return;
    }
    slang_kv_set(&pass->options, key, value);
}

void slang_preset_set_param(slang_preset* preset, const std::string& name, const std::string& value) {
    if (preset) slang_kv_set(&preset->parameters, name, value);
}

bool slang_read_preset_file(std::string* error, const fs::path& path, slang_preset_file* file) {
    file_identity identity;
    slang_preset_file read;
    if (!read_file(error, path, &read, &identity)) return false;
    *file = std::move(read);
    return true;
}

std::vector<fs::path> slang_preset_references(const slang_preset_file& file) {
    std::vector<fs::path> paths;
    for (const slang_kv& kv : file.pairs)
        if (kv.key == "#reference" && !kv.value.empty()) paths.push_back((file.folder / kv.value).lexically_normal());
    return paths;
}

bool slang_preset_load(const std::string& path, slang_preset* preset, std::string* error) {
    std::error_code ec;
    fs::path root = fs::absolute(path, ec);
    if (ec) root = path;
    root = root.lexically_normal();
    const std::string root_text = slang_path_string(root);
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };

    // 1-2. The root, then its references: a stack of pending lists, each
    // file read going to the front of the merge order.
    std::vector<slang_preset_file> read_order;  // reversed below: the merge order
    slang_preset_file root_file;
    file_identity root_identity;
    std::string read_error;
    chain_bytes bytes{0, "more than " + std::to_string(size_t(SLANG_CHAIN_BYTES_MAX)) +
                             " bytes of preset files in the #reference chain of " + root_text};
    if (!read_file(&read_error, root, &root_file, &root_identity, &bytes)) return fail(read_error);
    const std::string depth_error = "more than 16 levels of #reference in " + root_text;
    std::vector<pending_list> stack;
    if (auto refs = slang_preset_references(root_file); !refs.empty())
        stack.push_back({std::move(refs), 1, {root_identity}});
    size_t files = 1;
    while (!stack.empty()) {
        pending_list list = std::move(stack.back());
        stack.pop_back();
        if (list.level > SLANG_REFERENCE_DEPTH_MAX) return fail(depth_error);
        for (const fs::path& p : list.paths) {
            if (++files > SLANG_CHAIN_FILES_MAX)
                return fail("more than " + std::to_string(size_t(SLANG_CHAIN_FILES_MAX)) +
                            " preset files in the #reference chain of " + root_text);
            slang_preset_file file;
            file_identity identity;
            if (!read_file(&read_error, p, &file, &identity, &bytes)) return fail(read_error);
            // A file above itself on its own chain would only repeat until
            // the level limit (and a file naming itself k times would be read
            // k^16 times): it fails at once.
            for (const file_identity& above : list.above)
                if (above == identity) return fail(depth_error);
            if (auto refs = slang_preset_references(file); !refs.empty()) {
                std::vector<file_identity> above = list.above;
                above.push_back(identity);
                stack.push_back({std::move(refs), list.level + 1, std::move(above)});
            }
            read_order.push_back(std::move(file));
        }
    }

    // 3. Merge entries.
    std::vector<slang_merge_entry> entries;
    auto add_file = [&](const slang_preset_file& f) {
        for (const slang_kv& kv : f.pairs)
            if (kv.key != "#reference") entries.push_back({kv.key, kv.value, f.folder});
    };
    for (auto it = read_order.rbegin(); it != read_order.rend(); ++it) add_file(*it);
    add_file(root_file);
    std::vector<bool> taken(entries.size(), false);

    // 4. The texture and parameter name lists, first-seen order.
    std::unordered_set<std::string> texture_names, parameter_names;
    for (size_t i = 0; i < entries.size(); ++i) {
        const slang_merge_entry& e = entries[i];
        if (e.key != "textures" && e.key != "parameters") continue;
        taken[i] = true;
        auto& names = e.key == "textures" ? texture_names : parameter_names;
        size_t start = 0;
        while (start <= e.value.size()) {
            size_t end = e.value.find(';', start);
            if (end == std::string::npos) end = e.value.size();
            std::string piece = slang_trim(e.value.substr(start, end - start));
            if (!piece.empty()) names.insert(std::move(piece));
            start = end + 1;
        }
    }

    // 5. Shader paths by pass number (the first of each number counts).
    std::map<uint64_t, std::string> shader_paths;
    std::string base;
    uint64_t number = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (taken[i] || !slang_split_key_index(entries[i].key, &base, &number) || base != "shader") continue;
        shader_paths.try_emplace(number, joined_path(entries[i].folder, entries[i].value));
        taken[i] = true;
    }

    // 6. Listed textures and their options.
    std::vector<slang_texture> textures;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (taken[i] || !texture_names.count(entries[i].key)) continue;
        textures.push_back({entries[i].key, joined_path(entries[i].folder, entries[i].value), {}});
        taken[i] = true;
    }
    {
        std::vector<size_t> all(entries.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        slang_key_positions candidates = slang_candidate_positions(entries, all);
        for (slang_texture& t : textures) slang_texture_options(entries, &t, &taken, &candidates);
    }

    // 7. Parameters, the pass count, pass options; the rest is deferred.
    parameter_set parameters;
    std::map<uint64_t, slang_kv_list> pass_options;
    const std::string* count_text = nullptr;
    std::vector<size_t> deferred;
    auto too_many_parameters = [&] { return parameters.list.size() > SLANG_PARAMETERS_MAX; };
    const std::string parameters_error =
        "more than " + std::to_string(size_t(SLANG_PARAMETERS_MAX)) + " parameters in " + root_text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (taken[i]) continue;
        const slang_merge_entry& e = entries[i];
        if (parameter_names.count(e.key)) {
            parameters.set(e.key, slang_is_number(e.value) ? slang_trim_chars(e.value, " \t;") : "0");
            if (too_many_parameters()) return fail(parameters_error);
        } else if (e.key == "shaders") {
            if (!count_text) count_text = &e.value;
        } else if (e.key == "feedback_pass") {
            // not part of the editable model
        } else if (const char* key = slang_split_key_index(e.key, &base, &number) ? slang_canonical_pass_key(base)
                                                                                   : nullptr;
                   key && !is_scale_key(base)) {
            add_pass_option(&pass_options[number], key, e.value);
        } else {
            deferred.push_back(i);
        }
    }

    // 8. Deferred: scale options, unlisted numeric parameters, unlisted
    // textures (a value naming a file with an extension).
    std::vector<slang_texture> further;
    for (size_t i : deferred) {
        const slang_merge_entry& e = entries[i];
        if (slang_split_key_index(e.key, &base, &number) && is_scale_key(base)) {
            add_pass_option(&pass_options[number], base, e.value);
        } else if (slang_is_number(e.value)) {
            parameters.set(e.key, slang_trim_chars(e.value, " \t;"));
            if (too_many_parameters()) return fail(parameters_error);
        } else if (fs::path(e.value).filename().has_extension() && !has_texture_suffix(e.key)) {
            further.push_back({e.key, joined_path(e.folder, e.value), {}});
        }
    }
    {
        std::vector<bool> taken_here(entries.size(), false);
        slang_key_positions candidates = slang_candidate_positions(entries, deferred);
        for (slang_texture& t : further) slang_texture_options(entries, &t, &taken_here, &candidates);
    }
    textures.insert(textures.end(), std::make_move_iterator(further.begin()), std::make_move_iterator(further.end()));

    // 9. One texture per name: the first keeps its place, the last its contents.
    std::vector<slang_texture> folded;
    std::unordered_map<std::string, size_t> texture_at;
    for (slang_texture& t : textures) {
        auto [it, added] = texture_at.try_emplace(t.name, folded.size());
        if (added) {
            folded.push_back(std::move(t));
        } else {
            folded[it->second].path = std::move(t.path);
            folded[it->second].options = std::move(t.options);
        }
    }
    if (folded.size() > SLANG_TEXTURES_MAX)
        return fail("more than " + std::to_string(size_t(SLANG_TEXTURES_MAX)) + " textures in " + root_text);

    // 10. The pass count.
    uint64_t count = 0;
    if (count_text && !parse_count(*count_text, &count))
        return fail(root_text + ": shaders = \"" + *count_text + "\" is not a count");

    // 11. Passes 0..count-1 that have a shader path, in number order.
    std::vector<slang_pass> passes;
    for (const auto& [n, shader] : shader_paths) {
        if (n >= count) break;
        if (passes.size() == SLANG_PASSES_MAX)
            return fail("more than " + std::to_string(size_t(SLANG_PASSES_MAX)) + " passes in " + root_text);
        auto options = pass_options.find(n);
        passes.push_back({shader, options == pass_options.end() ? slang_kv_list{} : std::move(options->second)});
    }

    // 12.
    preset->passes = std::move(passes);
    preset->textures = std::move(folded);
    preset->parameters = std::move(parameters.list);
    return true;
}
