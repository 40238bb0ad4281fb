// Writing a preset as one flat .slangp file, and merging presets.
#include <filesystem>
#include <optional>
#include <set>

#include "frontend/shared/os.h"
#include "shaders/slang_preset.h"

namespace fs = std::filesystem;

namespace {

std::string joined_names(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ';';
        out += n;
    }
    return out;
}

// Every line goes out as `key = "value"` with nothing escaped, so a line
// break (in either) or a double quote (in the value) would read back as
// something else.
bool reads_back(const std::string& key, const std::string& value) {
    return key.find('\n') == std::string::npos && value.find_first_of("\n\"") == std::string::npos;
}

}  // namespace

void slang_write_kv_line(std::string* out, const std::string& key, const std::string& value) {
    *out += key;
    *out += " = \"";
    *out += value;
    *out += "\"\n";
}

std::string slang_relative_path(const std::string& path, const fs::path& folder) {
    const fs::path target = fs::path(path).lexically_normal();
    const fs::path base = folder.lexically_normal();
    const fs::path relative = target.lexically_relative(base);
    size_t climbs = 0;
    for (const fs::path& element : relative) {
        if (element != "..") break;
        ++climbs;
    }
    size_t depth = 0;
    for (const fs::path& element : base.relative_path())
        if (!element.empty()) ++depth;
    // Climbing as far as the root says nothing the absolute path does not.
    if (!relative.empty() && climbs < depth) return slang_path_string(relative);
    return slang_path_string(target);
}

bool slang_preset_save(const std::string& path, const slang_preset& preset, std::string* error) {
    std::error_code ec;
    fs::path target = fs::absolute(path, ec);
    if (ec) target = path;
    const fs::path folder = target.parent_path();
    fs::create_directories(folder, ec);  // a failure shows when the file is written

    std::string text;
    std::optional<std::string> bad_key;
    const char* bad_reason = "";
    // A key written twice (a texture and a parameter of one name, or a name
    // that another line's key spells) would read back as one value.
    std::set<std::string> keys;
    auto line = [&](const std::string& key, const std::string& value) {
        if (!bad_key && !reads_back(key, value)) {
            bad_key = key;
            bad_reason = " holds a line break or a double quote, which a preset cannot keep";
        } else if (!bad_key && !keys.insert(key).second) {
            bad_key = key;
            bad_reason = " would be written twice, which a preset cannot keep";
        }
        slang_write_kv_line(&text, key, value);
    };
    line("shaders", std::to_string(preset.passes.size()));
    for (size_t i = 0; i < preset.passes.size(); ++i) {
        const slang_pass& pass = preset.passes[i];
        const std::string n = std::to_string(i);
        text += '\n';
        line("shader" + n, slang_relative_path(pass.path, folder));
        for (const slang_kv& option : pass.options) line(option.key + n, option.value);
    }
    if (!preset.textures.empty()) {
        std::vector<std::string> names;
        for (const slang_texture& t : preset.textures) names.push_back(t.name);
        text += '\n';
        line("textures", joined_names(names));
        for (const slang_texture& t : preset.textures) {
            line(t.name, slang_relative_path(t.path, folder));
            for (const slang_kv& option : t.options) line(t.name + "_" + option.key, option.value);
        }
    }
    if (!preset.parameters.empty()) {
        std::vector<std::string> names;
        for (const slang_kv& p : preset.parameters) names.push_back(p.key);
        text += '\n';
        line("parameters", joined_names(names));
        for (const slang_kv& p : preset.parameters) line(p.key, p.value);
    }

    const std::string target_text = slang_path_string(target);
    if (bad_key) {
        if (error)
            *error = "could not write " + target_text + ": " + *bad_key + bad_reason;
        return false;
    }
    // Through a temporary file and a rename: a failed overwrite keeps the
    // preset that was there.
    if (!os_replace_file(target.c_str(), text.data(), text.size())) {
        if (error) *error = "could not write " + target_text;
        return false;
    }
    return true;
}

void slang_preset_merge(slang_preset* destination, const slang_preset& source, bool at_front) {
    if (!destination) return;
    const slang_preset copy = source;  // the source may be the destination itself
    auto& passes = destination->passes;
    passes.insert(at_front ? passes.begin() : passes.end(), copy.passes.begin(), copy.passes.end());
    for (const slang_texture& t : copy.textures) {
        bool present = false;
        for (const slang_texture& d : destination->textures) present = present || d.name == t.name;
        if (!present) destination->textures.push_back(t);
    }
    for (const slang_kv& p : copy.parameters) {
        bool present = false;
        for (const slang_kv& d : destination->parameters) present = present || d.key == p.key;
        if (!present) destination->parameters.push_back(p);
    }
}
