// The live filter chain and the selection steps around it.
//
// A failed load leaves the previous chain, its parameters and its output
// texture in place, so the picture keeps its last working look while the
// selection goes back to the preset that last loaded. Error counts start
// again with every load, so each preset logs its first frame error and its
// first GL error once.
#include "shaders/slang_chain.h"

#include <GLES3/gl3.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "frontend/prefs.h"
#include "shaders/slang_builder.h"
#include "shaders/slang_library.h"
#include "shaders/slang_preset.h"
#include "shaders/slang_probe.h"
#include "shaders/slang_window.h"

namespace fs = std::filesystem;

namespace {

// Everything the live chain owns. A successful load replaces chain, params and preset_path
// together, so the three describe one preset. The output texture outlives loads and goes away only
// in slang_chain_unload, while working_preset and retest_requested belong to the selection steps
// and are not touched by loading.
struct chain_state {
    libra_gl_filter_chain_t chain = nullptr;
    std::vector<slang_param> params;
    std::string preset_path;
    bool unoptimized = false;
    GLuint output = 0;
    int output_w = 0, output_h = 0;
    // Counts only frames the library accepted since the last load; a failed frame is tried again
    // under the same number.
    uint64_t frame_count = 0;
    uint32_t frame_errors = 0, gl_errors = 0;
    uint64_t previous_frame = 0;  // performance counter; 0 after a load
    bool clear_history = false;
    // A preset reference, not a path; empty stands for Off. Written only after a load succeeded,
    // so it is a selection that can be gone back to.
    std::string working_preset;
    bool retest_requested = false;
};
chain_state g_chain;

// The preset itself has depth 0, so depth 16 is still read and 17 is refused. References, shaders
// and includes share this one count.
const int scan_depth_max = 16;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// glGetError hands out one recorded error per call. Draining them first means that a later check
// reports only what the calls in between raised.
void clear_gl_errors() {
    // Bounded: a lost context may keep answering with an error.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

void free_chain() {
    if (g_chain.chain) slang_api().libra_gl_filter_chain_free(&g_chain.chain);
    g_chain.chain = nullptr;
}

// Prints the stored error text, so slang_set_error has to run before this.
void log_failure(const std::string& path) {
    std::fprintf(stderr, "[SHADER] %s: %s\n", path.c_str(), slang_last_error().c_str());
}

// Lines of a text, each trimmed of " \t\r\n".
template <typename F>
void for_each_line(const std::string& content, F&& f) {
    // A last line without a newline is still passed on, and a final newline adds no empty line:
    // "a\nb" gives a and b, "a\n" gives only a.
    size_t start = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        if (nl == std::string::npos) nl = content.size();
        f(slang_trim(content.substr(start, nl - start)));
        start = nl + 1;
    }
}

// Reads a file the scan may open (depth, visited, a bounded regular file).
bool scan_read(const fs::path& path, std::set<std::string>* visited, int depth, std::string* content) {
    // Depth is tested before the path is recorded, so a file refused for depth can still be read
    // later through a shorter route. Recording the path before reading stops include and reference
    // cycles, and a file that could not be read is not tried twice.
    if (depth > scan_depth_max) return false;
    const std::string key = slang_path_string(path);
    if (!visited->insert(key).second) return false;
    return slang_read_text_file(path, content);
}

// The set finds duplicates and the vector keeps the order, so a name stays where it was first
// declared.
void add_name(const std::string& name, std::vector<std::string>* names, std::set<std::string>* name_set) {
    if (!name.empty() && name_set->insert(name).second) names->push_back(name);
}

}  // namespace

// Quotes protect comment signs: "a;b" # note gives a;b, while crt.slang ; note gives crt.slang. A
// quote that is never closed takes the rest of the line.
std::string slang_parse_value(const std::string& raw) {
    const std::string text = slang_trim(raw);
    if (text.size() > 1 && text[0] == '"') {
        const size_t close = text.find('"', 1);
        return text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return slang_trim(text.substr(0, text.find_first_of("#;")));
}

// Walks depth first: an include is scanned at the line where it stands, so its names come before
// those declared further down. Preprocessor conditions are not evaluated.
void slang_scan_source(const fs::path& source, std::vector<std::string>* names, std::set<std::string>* name_set,
                       std::set<std::string>* visited, int depth) {
    std::string content;
    if (!scan_read(source, visited, depth, &content)) return;
    // Includes are resolved against the folder of the file that names them, not against the
    // preset's folder.
    const fs::path folder = source.parent_path();
    for_each_line(content, [&](const std::string& line) {
        if (starts_with(line, "#include")) {
            const std::string name = slang_parse_value(line.substr(8));
            if (!name.empty()) slang_scan_source(folder / name, names, name_set, visited, depth + 1);
        } else if (starts_with(line, "#pragma parameter")) {
            const std::string rest = slang_trim(line.substr(17));
            // Keeps the first word only: GAMMA "Gamma" 2.2 gives GAMMA. Without a blank the whole
            // rest is the name.
            add_name(rest.substr(0, rest.find_first_of(" \t")), names, name_set);
        }
    });
}

// References are followed while the lines are read, but the preset's own shaders are only
// collected and scanned afterwards. Names from a referenced preset therefore come first, wherever
// the reference line stands.
void slang_preset_param_order(const fs::path& preset, std::vector<std::string>* names,
                              std::set<std::string>* name_set, std::set<std::string>* visited, int depth) {
    std::string content;
    if (!scan_read(preset, visited, depth, &content)) return;
    const fs::path folder = preset.parent_path();
    std::vector<std::pair<uint64_t, std::string>> shaders;
    for_each_line(content, [&](const std::string& line) {
        if (starts_with(line, "#reference")) {
            const std::string name = slang_parse_value(line.substr(10));
            if (!name.empty()) slang_preset_param_order(folder / name, names, name_set, visited, depth + 1);
            return;
        }
        const size_t eq = line.find('=');
        // The size test must come before line[6] is read. Requiring a digit there leaves out the
        // pass count line, as "shaders = 3" has an s in that place. The cast keeps isdigit defined
        // for bytes above 127.
        if (!starts_with(line, "shader") || line.size() < 7 || !std::isdigit((unsigned char)line[6]) ||
            eq == std::string::npos)
            return;
        uint64_t number = 0;
        const char* digits = line.c_str() + 6;
        const auto [end, ec] = std::from_chars(digits, line.c_str() + eq, number);
        if (ec != std::errc()) return;  // a number no pass can have
        // Only blanks may stand between the number and the equals sign: "shader12 = x" is pass 12,
        // while a key such as "shader0_x" is dropped.
        if (!slang_trim(std::string(end, line.c_str() + eq)).empty()) return;
        shaders.emplace_back(number, slang_parse_value(line.substr(eq + 1)));
    });
    // Passes are ordered by number, not by text, so shader10 follows shader2. Entries with the
    // same number keep their file order.
    std::stable_sort(shaders.begin(), shaders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [number, path] : shaders)
        if (!path.empty()) slang_scan_source(folder / path, names, name_set, visited, depth + 1);
}

// With order B, A the parameters A, C, B get ranks 1, 2, 0 and end up as B, A, C. An unknown name
// gets order.size(), one past the last real position, and emplace keeps the first position of a
// repeated name.
void slang_sort_params(std::vector<slang_param>* params, const std::vector<std::string>& order) {
    std::map<std::string, size_t> position;
    for (size_t i = 0; i < order.size(); ++i) position.emplace(order[i], i);
    auto rank = [&](const slang_param& p) {
        const auto it = position.find(p.name);
        return it == position.end() ? order.size() : it->second;
    };
    std::stable_sort(params->begin(), params->end(), [&](const slang_param& a, const slang_param& b) {
        const size_t ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        return a.name < b.name;
    });
}

// Builds the preset, parameters and new chain in locals and touches g_chain only once the new
// chain exists; each earlier failure return leaves the old one drawing. Saved overrides are not
// applied here; slang_apply_current does that afterwards.
bool slang_chain_load(const std::string& path, bool without_optimizer) {
    const slang_libra_api& api = slang_api();
    // Handled before the library is loaded, so switching to Off works even where the library
    // cannot be loaded.
    if (path.empty()) {
        free_chain();
        g_chain.params.clear();
        g_chain.preset_path.clear();
        g_chain.unoptimized = false;
        slang_set_error(nullptr);
        slang_optimizer_off.exchange(false);
        return true;
    }
    if (!slang_load_library()) {
        slang_set_error(slang_library_status().c_str());
        log_failure(path);
        return false;
    }
    const uint64_t started = SDL_GetPerformanceCounter();
    libra_preset_ctx_t context = nullptr;
    // The context is optional: if it cannot be created, its error is freed and the preset is
    // created without one.
    slang_error_free(api.libra_preset_ctx_create(&context));
    if (context) slang_error_free(api.libra_preset_ctx_set_runtime(&context, SLANG_LIBRA_RUNTIME_OPENGL));
    libra_shader_preset_t preset = nullptr;
    const slang_preset_options_record preset_options = slang_preset_options();
    libra_error_t error =
        api.libra_preset_create_with_options(path.c_str(), context ? &context : nullptr, &preset_options, &preset);
    // The create call received the address of this handle, so it is tested again and freed only if
    // it is still set.
    if (context) slang_error_free(api.libra_preset_ctx_free(&context));
    if (error || !preset) {
        slang_set_error(error ? slang_error_text("preset", error).c_str() : ("preset: could not read " + path).c_str());
        log_failure(path);
        if (preset) slang_error_free(api.libra_preset_free(&preset));
        return false;
    }

    std::vector<slang_param> params;
    slang_libra_param_list list{};
    // A failed parameter query does not fail the load; the preset then simply runs with an empty
    // parameter list. The query has to come before chain creation, which takes over the preset
    // handle.
    if (libra_error_t e = api.libra_preset_get_runtime_params(&preset, &list)) {
        slang_error_free(e);
    } else {
        for (uint64_t i = 0; list.records && i < list.count; ++i) {
            const slang_libra_param_record& r = list.records[i];
            slang_param p;
            // The texts are copied into strings because the library's list is freed right after
            // the loop.
            p.name = r.name ? r.name : "";
            p.description = r.description ? r.description : p.name;
            p.minimum = r.minimum;
            p.maximum = r.maximum;
            p.step = r.step;
            p.initial = p.value = r.initial;
            params.push_back(std::move(p));
        }
        slang_error_free(api.libra_preset_free_runtime_params(list));
    }

    // Only a compiler reached through the hook can be told to skip its
    // optimizer; without the hook nothing is compiled differently.
    const bool unoptimized = without_optimizer && slang_d3dcompile_hook_installed();
    // Must be set before the chain is created, since the shaders are compiled during that call.
    slang_optimizer_off.exchange(unoptimized);
    if (unoptimized) std::fprintf(stderr, "[SHADER] %s: compiling without the HLSL optimizer\n", path.c_str());
    libra_gl_filter_chain_t chain = nullptr;
    const slang_chain_options_record chain_options = slang_chain_options();
    error = api.libra_gl_filter_chain_create(&preset, slang_gl_get_proc, &chain_options, &chain);
    if (preset) slang_error_free(api.libra_preset_free(&preset));
    // Runs before the result is checked, so the GL state is reset after a failed creation too.
    slang_gl_reset_state();
    if (error || !chain) {
        // The old chain stays, so the flag goes back to the setting that chain was built with.
        slang_optimizer_off.exchange(g_chain.unoptimized);
        slang_set_error(error ? slang_error_text("compile", error).c_str() : "compile: librashader returned no chain");
        log_failure(path);
        if (chain) slang_error_free(api.libra_gl_filter_chain_free(&chain));
        return false;
    }

    free_chain();
    g_chain.chain = chain;
    g_chain.unoptimized = unoptimized;
    // The value the chain reports replaces the one read from the preset, and becomes the initial
    // value as well. slang_revert_to_working later compares against it to tell which parameters
    // were changed. If the query fails, the preset's value stands.
    for (slang_param& p : params) {
        float value = 0;
        if (libra_error_t e = api.libra_gl_filter_chain_get_param(&g_chain.chain, p.name.c_str(), &value))
            slang_error_free(e);
        else
            p.initial = p.value = value;
    }
    std::vector<std::string> order;
    std::set<std::string> name_set, visited;
    slang_preset_param_order(path, &order, &name_set, &visited, 0);
    slang_sort_params(&params, order);
    g_chain.params = std::move(params);
    g_chain.preset_path = path;
    slang_set_error(nullptr);
    g_chain.frame_count = 0;
    g_chain.frame_errors = g_chain.gl_errors = 0;
    // Makes the first frame report 0 ms instead of the time spent loading.
    g_chain.previous_frame = 0;
    g_chain.clear_history = false;
    const double ms = double(SDL_GetPerformanceCounter() - started) * 1000.0 / double(SDL_GetPerformanceFrequency());
    std::fprintf(stderr, "[SHADER] loaded %s (%zu parameters) in %.0f ms\n", path.c_str(), g_chain.params.size(), ms);
    return true;
}

unsigned slang_chain_draw(unsigned input, int input_w, int input_h, int output_w, int output_h) {
    if (!g_chain.chain || input == 0 || input_w <= 0 || input_h <= 0 || output_w <= 0 || output_h <= 0) return 0;
    // Storage is allocated again only when the size changes, and the same texture name is reused,
    // so the returned name stays the same across resizes.
    if (!g_chain.output || output_w != g_chain.output_w || output_h != g_chain.output_h) {
        clear_gl_errors();
        if (!g_chain.output) glGenTextures(1, &g_chain.output);
        glBindTexture(GL_TEXTURE_2D, g_chain.output);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, output_w, output_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Only level 0 exists. This limit keeps the texture complete even when it is sampled with
        // a mipmap filter; the input texture gets the same limit below.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (glGetError() != GL_NO_ERROR || !g_chain.output) {
            g_chain.output_w = g_chain.output_h = 0;  // the next frame tries again
            return 0;
        }
        g_chain.output_w = output_w;
        g_chain.output_h = output_h;
    }
    glBindTexture(GL_TEXTURE_2D, input);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    const uint64_t now = SDL_GetPerformanceCounter();
    // Whole milliseconds, rounded down: 16,700,000 ticks at 1,000,000,000 per second give 16.
    uint32_t frame_ms = 0;
    if (g_chain.previous_frame)
        frame_ms = uint32_t((now - g_chain.previous_frame) * 1000 / SDL_GetPerformanceFrequency());
    g_chain.previous_frame = now;

    slang_frame_options_record options{};
    options.version = SLANG_LIBRA_RECORD_VERSION;
    options.clear_history = g_chain.clear_history ? 1 : 0;
    options.direction = 1;
    options.subframes[0] = options.subframes[1] = 1;
    options.frames_per_second = 59.7275f;
    options.frame_time_ms = frame_ms;
    options.option_44 = 200.0f;

    clear_gl_errors();
    const slang_libra_gl_image in{input, GL_RGBA8, uint32_t(input_w), uint32_t(input_h)};
    const slang_libra_gl_image out{g_chain.output, GL_RGBA8, uint32_t(output_w), uint32_t(output_h)};
    libra_error_t error =
        slang_api().libra_gl_filter_chain_frame(&g_chain.chain, g_chain.frame_count, in, out, nullptr, nullptr, &options);
    // A GL error is counted and logged but does not fail the frame by itself; the texture is still
    // returned if the library reports success. The count rises by at most one per call.
    if (const GLenum gl_error = glGetError(); gl_error != GL_NO_ERROR) {
        if (g_chain.gl_errors++ == 0)
            std::fprintf(stderr, "[SHADER] GL error 0x%04X during frame %zu of %s\n", unsigned(gl_error),
                         size_t(g_chain.frame_count), g_chain.preset_path.c_str());
    }
    slang_gl_reset_state();
    if (!error) {
        ++g_chain.frame_count;
        // Cleared only after success, so a history clear requested before a failing frame is
        // passed again with the next one.
        g_chain.clear_history = false;
        return g_chain.output;
    }
    // The first failure since the load becomes the stored error text and a log line; later ones
    // are only freed, which keeps a preset failing on every frame from flooding the log.
    if (g_chain.frame_errors++ == 0) {
        slang_set_error(slang_error_text("frame", error).c_str());
        std::fprintf(stderr, "[SHADER] %s\n", slang_last_error().c_str());
    } else {
        slang_error_free(error);
    }
    return 0;
}

bool slang_chain_active() { return g_chain.chain != nullptr; }
bool slang_chain_unoptimized() { return g_chain.chain && g_chain.unoptimized; }
const std::string& slang_chain_preset_path() { return g_chain.preset_path; }
uint32_t slang_chain_gl_error_count() { return g_chain.gl_errors; }

int slang_param_count() { return int(g_chain.params.size()); }

// The pointer leads into the parameter vector, so it must not be kept across a load or an unload.
const slang_param* slang_param_at(int index) {
    if (index < 0 || index >= slang_param_count()) return nullptr;
    return &g_chain.params[size_t(index)];
}

int slang_param_index(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < g_chain.params.size(); ++i)
        if (g_chain.params[i].name == name) return int(i);
    return -1;
}

bool slang_chain_set_param(int index, float value) {
    if (!g_chain.chain || index < 0 || index >= slang_param_count()) return false;
    slang_param& p = g_chain.params[size_t(index)];
    // With a range of 0 to 2, a value of 3.5 becomes 2. The test also guards std::clamp, which is
    // undefined when the minimum is above the maximum.
    if (p.maximum > p.minimum) value = std::clamp(value, p.minimum, p.maximum);
    if (libra_error_t e = slang_api().libra_gl_filter_chain_set_param(&g_chain.chain, p.name.c_str(), value)) {
        slang_error_free(e);
        return false;
    }
    // Recorded only after the library accepted it, so the stored value does not run ahead of the
    // chain.
    p.value = value;
    return true;
}

void slang_request_history_clear() { g_chain.clear_history = true; }

// Needs the GL context still current, as it deletes the output texture. working_preset is kept, so
// the selection steps still know the last preset that loaded.
void slang_chain_unload() {
    slang_probe_kill();
    free_chain();
    g_chain.params.clear();
    g_chain.preset_path.clear();
    g_chain.unoptimized = false;
    slang_optimizer_off.exchange(false);
    if (g_chain.output) glDeleteTextures(1, &g_chain.output);
    g_chain.output = 0;
    g_chain.output_w = g_chain.output_h = 0;
}

// Resolves the selection, loads it and then sets the overrides on the new chain. A reference that
// does not resolve or a load that fails ends in slang_revert_to_working instead.
void slang_apply_current() {
    // This is an alias of the preference, which slang_revert_to_working overwrites, so messages
    // that use it must come before that call.
    const std::string& reference = g_prefs.shader_slang;
    const std::string path = slang_resolve_preset(reference);
    if (!reference.empty() && path.empty()) {
        // A "saved:" reference that names no file of the saved-presets folder.
        slang_set_error(("preset: could not read " + reference).c_str());
        log_failure(reference);
        slang_revert_to_working();
        return;
    }
    // The recorded test result of this path decides whether the shaders are compiled without the
    // optimizer.
    const bool without_optimizer = slang_test_status(path) == SLANG_TEST_OK_UNOPTIMIZED;
    if (!slang_chain_load(path, without_optimizer)) {
        slang_revert_to_working();
        return;
    }
    g_chain.working_preset = reference;
    // Runs after the load because the indices belong to the new chain. Overrides for names this
    // preset lacks are skipped but stay in the preferences, and values out of range are clamped.
    for (const auto& [name, value] : g_prefs.shader_slang_params) {
        const int index = slang_param_index(name.c_str());
        if (index >= 0) slang_chain_set_param(index, value);
    }
}

void slang_revert_to_working() {
    if (!slang_available() || g_prefs.shader_slang == g_chain.working_preset) return;
    g_prefs.shader_slang = g_chain.working_preset;
    g_prefs.shader_slang_params.clear();
    for (const slang_param& p : g_chain.params)
        if (!(p.value == p.initial)) g_prefs.shader_slang_params[p.name] = p.value;
    prefs_save();
}

// Loads no chain itself: it records the choice, drops the old overrides and raises the reload and
// retest requests. Choosing Off leaves the builder's content as it is.
void slang_select_preset(const std::string& reference) {
    slang_cancel_pending_test();
    g_prefs.shader_slang = reference;
    g_prefs.shader_slang_params.clear();
    g_prefs.shader_slang_wanted = true;
    g_chain.retest_requested = true;
    slang_clear_deletion_notice();
    if (!reference.empty()) slang_builder_load(reference);
    prefs_save();
}

const std::string& slang_working_preset() { return g_chain.working_preset; }

// Reading also clears the request, so each one is answered once.
bool slang_take_retest_request() {
    const bool requested = g_chain.retest_requested;
    g_chain.retest_requested = false;
    return requested;
}

void slang_set_retest_request() { g_chain.retest_requested = true; }

void slang_select_from_env() {
    // A variable that is set but empty selects Off, and the test below then asks for no reload.
    if (const char* preset = std::getenv("KESTREL_SHADER_PRESET")) {
        g_prefs.shader_slang = preset;
        g_prefs.shader_slang_params.clear();
    }
    if (!g_prefs.shader_slang.empty()) g_prefs.shader_slang_wanted = true;
}
