// Loading the shader-preset library at run time: the GL check, opening the
// shared library once per process, binding its entry points, the status
// text shown to the player, the subsystem's last-error text, turning library
// errors into text, the option records the program hands over, and the GL
// state reset after every call into the library.
//
// The shader compiler hook (which elsewhere redirects the GL library's
// look-up of an HLSL compiler so that presets can be compiled without its
// optimizer) has nothing to act on here: Mesa compiles GLSL itself and
// imports no such compiler. Its entry is a no-op so start-up reads the same;
// the optimizer-off switch exists for the chain loader, but nothing reads it,
// so no shader is ever compiled differently because of it.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "shaders/slang_api.h"

// --- The binding as a pure step (no GL calls, no process-wide state) ---

enum class slang_library_outcome {
    usable,
    gl_unsupported,  // the context cannot run the library's GL runtime; nothing was opened
    not_installed,   // no candidate opened, or it has no ABI entry point
    abi_mismatch,    // opened, ABI other than SLANG_ABI_VERSION; every other entry is a no-op
    no_gl_runtime,   // opened, ABI right, but built without its GL filter chain
};

// A table of no-ops only.
slang_libra_api slang_stub_api();

struct slang_binding {
    slang_library_outcome outcome = slang_library_outcome::not_installed;
    std::string status;     // the sentence for the player
    void* handle = nullptr; // the opened library (never closed), or null
    uint64_t abi_version = 0;
    uint64_t api_version = 0;
    slang_libra_api api = slang_stub_api();  // no-ops in every slot that was not bound
    std::array<bool, SLANG_LIBRA_ENTRY_COUNT> bound{};  // which slots the library filled
};

// True when a GL_VERSION text names OpenGL ES 3.0 or later, or desktop
// OpenGL 3.3 or later. False for a null text.
bool slang_gl_version_supported(const char* gl_version);

// Checks the GL version, then opens the first candidate that the dynamic
// loader accepts (a path, or a bare name for the loader's own search) and
// binds it. An opened library stays open whatever the outcome.
slang_binding slang_bind_library(const std::vector<std::string>& candidates, const char* gl_version);

// --- The process's binding ---

// Runs the binding once per process on the current GL context: the library
// beside the program first, then the bare name. Later calls only answer
// whether it is usable; a failure is never retried.
bool slang_load_library();
bool slang_available();
const std::string& slang_library_status();
// The bound table (no-ops until the library is usable).
const slang_libra_api& slang_api();

// --- Errors ---

const std::string& slang_last_error();
void slang_set_error(const char* text);  // null gives the empty text

// "<context>: <message>" from the library's message, else
// "<context>: librashader error <number>" (-1 for a null error). Frees the
// error either way, and the message it was given.
std::string slang_error_text(const char* context, libra_error_t error);
std::string slang_error_text_with(const slang_libra_api& api, const char* context, libra_error_t error);
// Frees a non-null error.
void slang_error_free(libra_error_t error);

// --- GL ---

// The GL loader handed to the chain: SDL's look-up of a GL entry point.
const void* slang_gl_get_proc(const char* name);
// After every chain creation and frame call: framebuffer 0, sampler 0 on
// every known unit, texture unit 0 with no 2D texture, program 0, no array
// buffer.
void slang_gl_reset_state();
// The sampler units the reset covers (GL's combined unit count, clamped to
// 0..64; 0 until the library is usable or when samplers are unknown).
int slang_sampler_unit_count();

// --- Option records ---

slang_preset_options_record slang_preset_options();
slang_chain_options_record slang_chain_options();
// The library's own shader cache is allowed (initially); the probe child
// turns it off before it loads its preset.
void slang_set_cache_allowed(bool allowed);
bool slang_cache_allowed();

// --- Shader compiler hook ---

// A no-op on this platform (see the file comment): the installed flag stays
// off and the real compiler's address stays null.
void slang_install_d3dcompile_hook();
bool slang_d3dcompile_hook_installed();
const void* slang_real_d3dcompile();
// Written by the chain loader (atomic exchange); read by nothing here.
extern std::atomic<bool> slang_optimizer_off;
