// Loading and binding the shader-preset library, its status and error texts,
// the option records and the GL state reset.
#include "shaders/slang_library.h"

#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "frontend/shared/os.h"

// Opens librashader at run time, fills a table of function pointers from it and keeps the result
// in g_library, which the accessors, error helpers and option builders read. The table starts out
// as no-ops, so calls through slang_api() are possible before a load or after a failed one.
// slang_load_library needs a current GL context, because it reads the version text and unit count
// from it; it copies the bound table over only when the outcome is usable. One entry-point list
// generates these names, the stubs and the bindings, which keeps the three in step.
const char* const slang_libra_entry_names[SLANG_LIBRA_ENTRY_COUNT] = {
#define SLANG_LIBRA_NAME(name, result, params) #name,
    SLANG_LIBRA_ENTRY_POINTS(SLANG_LIBRA_NAME)
#undef SLANG_LIBRA_NAME
};

std::atomic<bool> slang_optimizer_off{false};

namespace {

const char* const library_file = "librashader.so";

// The no-op that stands in for an entry point the library lacks: same
// parameters, answers 0 or null.
template <typename F>
struct stub_of;
// Splits a function pointer type into result and parameters so that call has exactly the slot's
// signature. A stub leaves output parameters untouched, which callers must allow for.
template <typename R, typename... A>
struct stub_of<R (*)(A...)> {
    static R call(A...) { return R{}; }
};

template <typename F>
void bind_slot(void* handle, const char* name, F& slot, bool& bound) {
    // A missing symbol leaves both the stub in the slot and the false flag as they were.
    if (void* symbol = dlsym(handle, name)) {
        slot = reinterpret_cast<F>(symbol);
        bound = true;
    }
}

// Binds the slots first..last-1 that the library exports.
void bind_range(slang_binding& b, int first, int last) {
    int i = 0;
// Expands once per entry; i advances even for entries outside the range, so it stays equal to the
// entry's index in b.bound.
#define SLANG_LIBRA_BIND(name, result, params)                                              \
    if (i >= first && i < last) bind_slot(b.handle, #name, b.api.name, b.bound[size_t(i)]); \
    ++i;
    SLANG_LIBRA_ENTRY_POINTS(SLANG_LIBRA_BIND)
#undef SLANG_LIBRA_BIND
}

// "%d.%d" as sscanf reads it: major required, minor 0 when absent.
bool read_version(const char* text, long* major, long* minor) {
    char* end = nullptr;
    *major = std::strtol(text, &end, 10);
    // strtol leaves end at the start when it found no digits.
    if (end == text) return false;
    *minor = 0;
    if (*end == '.') {
        const char* rest = end + 1;
        const long m = std::strtol(rest, &end, 10);
        // "4.6.0" gives minor 6, the second dot ending the number; "4." has no digits after the
        // dot and keeps minor 0.
        if (end != rest) *minor = m;
    }
    return true;
}

using bind_sampler_fn = void (*)(GLuint unit, GLuint sampler);

struct library_state {
    bool tried = false;
    bool available = false;
    std::string status = "librashader has not been loaded yet";
    slang_libra_api api = slang_stub_api();
    bind_sampler_fn bind_sampler = nullptr;
    int sampler_units = 0;
    std::string last_error;
    bool cache_allowed = true;
};
library_state g_library;

}  // namespace

slang_libra_api slang_stub_api() {
    slang_libra_api api;
#define SLANG_LIBRA_STUB(name, result, params) api.name = &stub_of<name##_fn>::call;
    SLANG_LIBRA_ENTRY_POINTS(SLANG_LIBRA_STUB)
#undef SLANG_LIBRA_STUB
    return api;
}

bool slang_gl_version_supported(const char* gl_version) {
    if (!gl_version) return false;
    const char* es = std::strstr(gl_version, "OpenGL ES");
    const char* from = gl_version;
    if (es) {
        // Skips the 9 characters of "OpenGL ES" and anything up to the first digit: "OpenGL ES
        // 3.2" is read from "3.2". A desktop text such as "4.6 (Core Profile)" is read from its
        // start.
        from = es + 9;
        while (*from && !std::isdigit((unsigned char)*from)) ++from;
    }
    long major = 0, minor = 0;
    if (!read_version(from, &major, &minor)) return false;
    if (es) return major >= 3;
    return major >= 4 || (major == 3 && minor >= 3);
}

slang_binding slang_bind_library(const std::vector<std::string>& candidates, const char* gl_version) {
    slang_binding b;
    if (!slang_gl_version_supported(gl_version)) {
        b.outcome = slang_library_outcome::gl_unsupported;
        b.status = std::string("librashader needs OpenGL ES 3.0 or OpenGL 3.3; this context is ") +
                   (gl_version ? gl_version : "unknown");
        return b;
    }
    for (const std::string& candidate : candidates) {
        // RTLD_NOW resolves function symbols at once, so a library with unresolved ones fails here
        // and the next candidate gets its turn, rather than failing at a later call.
        b.handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (b.handle) break;
    }
    if (b.handle) {
        // Only the entries listed before libra_preset_ctx_create are bound until the ABI is known
        // to match; the signatures of the rest hold for that ABI alone. This relies on the version
        // entries coming earlier in the list.
        bind_range(b, 0, slang_libra_entry_libra_preset_ctx_create);
        b.abi_version = b.api.libra_instance_abi_version();
        if (b.abi_version == SLANG_ABI_VERSION)
            bind_range(b, slang_libra_entry_libra_preset_ctx_create, SLANG_LIBRA_ENTRY_COUNT);
    }
    // Tests the flag, not the number, because the stub's answer of 0 cannot be told from a library
    // reporting 0.
    if (!b.handle || !b.bound[slang_libra_entry_libra_instance_abi_version]) {
        b.outcome = slang_library_outcome::not_installed;
        b.status = "librashader is not installed (no librashader library beside the executable)";
    } else if (b.abi_version != SLANG_ABI_VERSION) {
        b.outcome = slang_library_outcome::abi_mismatch;
        b.status = "librashader was found but its ABI is " + std::to_string(b.abi_version) + ", this build expects " +
                   std::to_string(uint64_t(SLANG_ABI_VERSION));
    } else if (!b.bound[slang_libra_entry_libra_gl_filter_chain_create]) {
        b.outcome = slang_library_outcome::no_gl_runtime;
        b.status = "librashader was built without its OpenGL runtime (feature runtime-opengl)";
    } else {
        b.outcome = slang_library_outcome::usable;
        b.api_version = b.api.libra_instance_api_version();
        b.status = "librashader API " + std::to_string(b.api_version) + " on " + gl_version;
    }
    return b;
}

bool slang_load_library() {
    if (g_library.tried) return g_library.available;
    g_library.tried = true;
    std::vector<std::string> candidates;
    char program[4096];
    if (os_program_path(program, sizeof program))
        candidates.push_back((std::filesystem::path(program).parent_path() / library_file).string());
    candidates.push_back(library_file);
    // Null without a current context, which ends as gl_unsupported with "unknown" in the status.
    const GLubyte* version = glGetString(GL_VERSION);
    slang_binding b = slang_bind_library(candidates, reinterpret_cast<const char*>(version));
    g_library.status = b.status;
    // Returning before the copy keeps the process table all stubs, even if the version entries
    // were bound. The status is already stored and explains the failure.
    if (b.outcome != slang_library_outcome::usable) return false;
    g_library.api = b.api;
    // Looked up at run time because the GLES2 header does not declare it; when null, the reset
    // skips samplers.
    g_library.bind_sampler = reinterpret_cast<bind_sampler_fn>(SDL_GL_GetProcAddress("glBindSampler"));
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    g_library.sampler_units = std::clamp<GLint>(units, 0, 64);
    g_library.available = true;
    std::fprintf(stderr, "[SHADER] %s\n", g_library.status.c_str());
    return true;
}

bool slang_available() { return g_library.available; }
const std::string& slang_library_status() { return g_library.status; }
// The reference stays valid, but the table behind it changes from stubs to real entries once
// loading succeeds.
const slang_libra_api& slang_api() { return g_library.api; }

const std::string& slang_last_error() { return g_library.last_error; }
void slang_set_error(const char* text) { g_library.last_error = text ? text : ""; }

std::string slang_error_text_with(const slang_libra_api& api, const char* context, libra_error_t error) {
    std::string text = context ? context : "";
    char* message = nullptr;
    // A null error never reaches the library. The message test matters too: the stub returns 0,
    // which looks like success, yet writes no message.
    const bool wrote = error && api.libra_error_write(error, &message) == 0 && message;
    if (wrote) {
        text += ": ";
        text += message;
    } else {
        text += ": librashader error " + std::to_string(error ? api.libra_error_errno(error) : -1);
    }
    // Freed only after its text was copied, and also when the write reported failure but still set
    // a message.
    if (message) api.libra_error_free_string(&message);
    // This clears the local copy only; the caller's handle is dead afterwards and must not be used
    // or freed again.
    if (error) api.libra_error_free(&error);
    return text;
}

std::string slang_error_text(const char* context, libra_error_t error) {
    return slang_error_text_with(g_library.api, context, error);
}

void slang_error_free(libra_error_t error) {
    if (error) g_library.api.libra_error_free(&error);
}

const void* slang_gl_get_proc(const char* name) { return SDL_GL_GetProcAddress(name); }

void slang_gl_reset_state() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A bound sampler object overrides the texture's own filter and wrap settings, so one left
    // behind would alter later drawing. Units count from 0 here, not from GL_TEXTURE0.
    if (g_library.bind_sampler)
        for (int unit = 0; unit < g_library.sampler_units; ++unit) g_library.bind_sampler(GLuint(unit), 0);
    // Must precede the texture unbind, which acts on the active unit only.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

int slang_sampler_unit_count() { return g_library.bind_sampler ? g_library.sampler_units : 0; }

slang_preset_options_record slang_preset_options() {
    slang_preset_options_record r{};
    r.version = SLANG_LIBRA_RECORD_VERSION;
    r.switches[0] = r.switches[1] = 1;
    return r;
}

slang_chain_options_record slang_chain_options() {
    slang_chain_options_record r{};
    r.version = SLANG_LIBRA_RECORD_VERSION;
    // The record's flag is the inverse of the setting and is copied now, so
    // slang_set_cache_allowed affects only records built after it.
    r.disable_cache = g_library.cache_allowed ? 0 : 1;
    return r;
}

void slang_set_cache_allowed(bool allowed) { g_library.cache_allowed = allowed; }
bool slang_cache_allowed() { return g_library.cache_allowed; }

void slang_install_d3dcompile_hook() {}
bool slang_d3dcompile_hook_installed() { return false; }
const void* slang_real_d3dcompile() { return nullptr; }
