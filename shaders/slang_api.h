// The C interface of the shader-preset library as this program uses it: the
// opaque handles, the records handed across, and the table of the 36 entry
// points bound by name at run time (the library is never linked). The
// library is not installed at build time, so every declaration here is our
// own, written from what the program passes and reads; the layouts are
// pinned with static_asserts because the library reads them byte for byte.
// Loading and binding are in shaders/slang_library.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Opaque handles. The library writes a handle through a pointer and clears
// it when it takes ownership.
struct slang_libra_error_object;
struct slang_libra_preset_ctx_object;
struct slang_libra_preset_object;
struct slang_libra_gl_chain_object;
using libra_error_t = slang_libra_error_object*;
using libra_preset_ctx_t = slang_libra_preset_ctx_object*;
using libra_shader_preset_t = slang_libra_preset_object*;
using libra_gl_filter_chain_t = slang_libra_gl_chain_object*;

// The GL loader the chain asks for GL entry points (slang_gl_get_proc).
using slang_gl_loader_fn = const void* (*)(const char* name);

enum : uint64_t {
    SLANG_ABI_VERSION = 2,           // the only library ABI this program speaks
    SLANG_LIBRA_RECORD_VERSION = 5,  // first field of every option record
};
enum : uint32_t { SLANG_LIBRA_RUNTIME_OPENGL = 1 };

// Preset options: version, then two switches that the program turns on.
struct slang_preset_options_record {
    uint64_t version;
    uint8_t switches[2];  // both 1
    uint8_t reserved[6];
};

// Chain options: version, GLSL version (0: the library picks), two switches
// left off, and the switch that keeps the library's own shader cache off
// (set only in the probe child, whose job is to compile from scratch).
struct slang_chain_options_record {
    uint64_t version;
    uint16_t glsl_version;
    uint8_t switches[2];  // both 0
    uint8_t disable_cache;
    uint8_t reserved[3];
};

// Frame options, handed to every frame call: version, the history-clear
// request, and the few values the program sets (all else zero).
struct slang_frame_options_record {
    uint64_t version;
    uint8_t clear_history;
    uint8_t reserved_9[3];
    uint32_t direction;        // 1: frames run forward
    uint32_t reserved_16;
    uint32_t subframes[2];     // 1 and 1: one subframe per frame
    uint32_t reserved_28;
    float frames_per_second;   // the machine's frame rate, 59.7275
    uint32_t frame_time_ms;    // since the previous frame, 0 for the first after a load
    uint32_t reserved_40;
    float option_44;           // 200.0
    uint8_t reserved_48[40];
};

// One GL image: texture name, its internal format and size.
struct slang_libra_gl_image {
    uint32_t texture;
    uint32_t format;
    uint32_t width;
    uint32_t height;
};

// One runtime parameter as the preset reports it.
struct slang_libra_param_record {
    const char* name;
    const char* description;
    float initial;
    float minimum;
    float maximum;
    float step;
};

// The preset's runtime parameters; handed back by value to be freed.
struct slang_libra_param_list {
    const slang_libra_param_record* records;
    uint64_t count;
};

#define SLANG_RECORD_TRAITS(T)                           \
    static_assert(std::is_trivially_copyable_v<T>, #T); \
    static_assert(std::is_standard_layout_v<T>, #T)
SLANG_RECORD_TRAITS(slang_preset_options_record);
SLANG_RECORD_TRAITS(slang_chain_options_record);
SLANG_RECORD_TRAITS(slang_frame_options_record);
SLANG_RECORD_TRAITS(slang_libra_gl_image);
SLANG_RECORD_TRAITS(slang_libra_param_record);
SLANG_RECORD_TRAITS(slang_libra_param_list);
#undef SLANG_RECORD_TRAITS
static_assert(sizeof(slang_preset_options_record) == 16 && alignof(slang_preset_options_record) == 8);
static_assert(offsetof(slang_preset_options_record, version) == 0);
static_assert(offsetof(slang_preset_options_record, switches) == 8);
static_assert(sizeof(slang_chain_options_record) == 16 && alignof(slang_chain_options_record) == 8);
static_assert(offsetof(slang_chain_options_record, version) == 0);
static_assert(offsetof(slang_chain_options_record, glsl_version) == 8);
static_assert(offsetof(slang_chain_options_record, switches) == 10);
static_assert(offsetof(slang_chain_options_record, disable_cache) == 12);
static_assert(sizeof(slang_frame_options_record) == 88 && alignof(slang_frame_options_record) == 8);
static_assert(offsetof(slang_frame_options_record, clear_history) == 8);
static_assert(offsetof(slang_frame_options_record, direction) == 12);
static_assert(offsetof(slang_frame_options_record, subframes) == 20);
static_assert(offsetof(slang_frame_options_record, frames_per_second) == 32);
static_assert(offsetof(slang_frame_options_record, frame_time_ms) == 36);
static_assert(offsetof(slang_frame_options_record, option_44) == 44);
static_assert(sizeof(slang_libra_gl_image) == 16);
static_assert(offsetof(slang_libra_gl_image, texture) == 0);
static_assert(offsetof(slang_libra_gl_image, format) == 4);
static_assert(offsetof(slang_libra_gl_image, width) == 8);
static_assert(offsetof(slang_libra_gl_image, height) == 12);
static_assert(sizeof(slang_libra_param_record) == 32);
static_assert(offsetof(slang_libra_param_record, name) == 0);
static_assert(offsetof(slang_libra_param_record, description) == 8);
static_assert(offsetof(slang_libra_param_record, initial) == 16);
static_assert(offsetof(slang_libra_param_record, minimum) == 20);
static_assert(offsetof(slang_libra_param_record, maximum) == 24);
static_assert(offsetof(slang_libra_param_record, step) == 28);
static_assert(sizeof(slang_libra_param_list) == 16);
static_assert(offsetof(slang_libra_param_list, records) == 0);
static_assert(offsetof(slang_libra_param_list, count) == 8);

// The entry points in binding order: X(name, result, (parameters)). Only
// the ABI and API versions are bound before the ABI check. Entries that the
// program only binds (never calls) are declared with the simplest parameters
// that fit their use; nothing calls them through this table.
#define SLANG_LIBRA_ENTRY_POINTS(X)                                                                             \
    X(libra_instance_abi_version, uint64_t, ())                                                                 \
    X(libra_instance_api_version, uint64_t, ())                                                                 \
    X(libra_preset_ctx_create, libra_error_t, (libra_preset_ctx_t * context))                                   \
    X(libra_preset_ctx_free, libra_error_t, (libra_preset_ctx_t * context))                                     \
    X(libra_preset_ctx_set_core_name, libra_error_t, (libra_preset_ctx_t * context, const char* name))          \
    X(libra_preset_ctx_set_content_dir, libra_error_t, (libra_preset_ctx_t * context, const char* folder))      \
    X(libra_preset_ctx_set_param, libra_error_t,                                                                \
      (libra_preset_ctx_t * context, const char* name, const char* value))                                      \
    X(libra_preset_ctx_set_runtime, libra_error_t, (libra_preset_ctx_t * context, uint32_t runtime))            \
    X(libra_preset_ctx_set_core_rotation, libra_error_t, (libra_preset_ctx_t * context, uint32_t value))        \
    X(libra_preset_ctx_set_user_rotation, libra_error_t, (libra_preset_ctx_t * context, uint32_t value))        \
    X(libra_preset_ctx_set_screen_orientation, libra_error_t, (libra_preset_ctx_t * context, uint32_t value))   \
    X(libra_preset_ctx_set_allow_rotation, libra_error_t, (libra_preset_ctx_t * context, bool value))           \
    X(libra_preset_ctx_set_view_aspect_orientation, libra_error_t, (libra_preset_ctx_t * context, uint32_t v))  \
    X(libra_preset_ctx_set_core_aspect_orientation, libra_error_t, (libra_preset_ctx_t * context, uint32_t v))  \
    X(libra_preset_create, libra_error_t, (const char* path, libra_shader_preset_t* preset))                    \
    X(libra_preset_create_with_context, libra_error_t,                                                          \
      (const char* path, libra_preset_ctx_t* context, libra_shader_preset_t* preset))                           \
    X(libra_preset_create_with_options, libra_error_t,                                                          \
      (const char* path, libra_preset_ctx_t* context, const slang_preset_options_record* options,              \
       libra_shader_preset_t* preset))                                                                          \
    X(libra_preset_color_space, libra_error_t, (libra_shader_preset_t * preset, uint32_t * space))              \
    X(libra_preset_free, libra_error_t, (libra_shader_preset_t * preset))                                       \
    X(libra_preset_set_param, libra_error_t, (libra_shader_preset_t * preset, const char* name, float value))   \
    X(libra_preset_get_param, libra_error_t, (libra_shader_preset_t * preset, const char* name, float* value))  \
    X(libra_preset_print, libra_error_t, (libra_shader_preset_t * preset))                                      \
    X(libra_preset_get_runtime_params, libra_error_t,                                                           \
      (libra_shader_preset_t * preset, slang_libra_param_list * list))                                          \
    X(libra_preset_free_runtime_params, libra_error_t, (slang_libra_param_list list))                           \
    X(libra_error_errno, int32_t, (libra_error_t error))                                                        \
    X(libra_error_print, int32_t, (libra_error_t error))                                                        \
    X(libra_error_free, int32_t, (libra_error_t * error))                                                       \
    X(libra_error_write, int32_t, (libra_error_t error, char** message))                                        \
    X(libra_error_free_string, int32_t, (char** message))                                                       \
    X(libra_gl_filter_chain_create, libra_error_t,                                                              \
      (libra_shader_preset_t * preset, slang_gl_loader_fn loader, const slang_chain_options_record* options,    \
       libra_gl_filter_chain_t* chain))                                                                         \
    X(libra_gl_filter_chain_frame, libra_error_t,                                                               \
      (libra_gl_filter_chain_t * chain, uint64_t frame_count, slang_libra_gl_image input,                       \
       slang_libra_gl_image output, const void* viewport, const float* matrix,                                  \
       const slang_frame_options_record* options))                                                              \
    X(libra_gl_filter_chain_free, libra_error_t, (libra_gl_filter_chain_t * chain))                             \
    X(libra_gl_filter_chain_get_param, libra_error_t,                                                           \
      (libra_gl_filter_chain_t * chain, const char* name, float* value))                                        \
    X(libra_gl_filter_chain_set_param, libra_error_t,                                                           \
      (libra_gl_filter_chain_t * chain, const char* name, float value))                                         \
    X(libra_gl_filter_chain_get_active_pass_count, libra_error_t,                                               \
      (libra_gl_filter_chain_t * chain, uint32_t * count))                                                      \
    X(libra_gl_filter_chain_set_active_pass_count, libra_error_t, (libra_gl_filter_chain_t * chain, uint32_t count))

#define SLANG_LIBRA_FN_TYPE(name, result, params) using name##_fn = result(*) params;
SLANG_LIBRA_ENTRY_POINTS(SLANG_LIBRA_FN_TYPE)
#undef SLANG_LIBRA_FN_TYPE

// The bound table: one pointer per entry point, never null (a name the
// library lacks holds a no-op that answers 0 or null).
struct slang_libra_api {
#define SLANG_LIBRA_FIELD(name, result, params) name##_fn name;
    SLANG_LIBRA_ENTRY_POINTS(SLANG_LIBRA_FIELD)
#undef SLANG_LIBRA_FIELD
};

// Slot numbers in binding order, and the names the library exports.
enum slang_libra_entry : int {
#define SLANG_LIBRA_INDEX(name, result, params) slang_libra_entry_##name,
    SLANG_LIBRA_ENTRY_POINTS(SLANG_LIBRA_INDEX)
#undef SLANG_LIBRA_INDEX
    SLANG_LIBRA_ENTRY_COUNT
};
static_assert(SLANG_LIBRA_ENTRY_COUNT == 36);
extern const char* const slang_libra_entry_names[SLANG_LIBRA_ENTRY_COUNT];
