/* A stand-in for the shader-preset library, for tests. It exports the entry
 * points the program calls, under their names, plus a control interface
 * (fake_libra_*) that tests reach with dlsym on the same handle:
 *   - every object it hands out (contexts, presets, chains, errors, message
 *     texts, parameter lists) is counted until it is freed, so a test can
 *     check that the caller freed everything it was given;
 *   - any entry point that returns an error can be made to fail, with or
 *     without a message;
 *   - every record it is handed (option records, images) is kept byte for
 *     byte, and every call is counted by name.
 * It draws nothing yet: the chain stores the GL loader it was given and
 * counts frames, which is where drawing goes.
 *
 * Built three times: FAKE_LIBRA_ABI (default 2) sets the ABI it reports,
 * and FAKE_LIBRA_WITHOUT_GL_CHAIN_CREATE leaves the GL chain's create entry
 * out, as a build without its GL runtime would. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef FAKE_LIBRA_ABI
#define FAKE_LIBRA_ABI 2
#endif
#define FAKE_LIBRA_API 1

#define EXPORT __attribute__((visibility("default")))

typedef struct fake_error {
    int32_t number;
    char* message; /* null: no message to write */
} fake_error;

typedef struct fake_ctx {
    uint32_t runtime;
} fake_ctx;

typedef struct fake_preset {
    char* path;
} fake_preset;

typedef const void* (*fake_gl_loader)(const char* name);

typedef struct fake_chain {
    char* path;
    fake_gl_loader loader;
    uint64_t frames;
    float* values; /* one per configured parameter */
} fake_chain;

typedef struct fake_param_record {
    const char* name;
    const char* description;
    float initial, minimum, maximum, step;
} fake_param_record;

typedef struct fake_param_list {
    const fake_param_record* records;
    uint64_t count;
} fake_param_list;

typedef struct fake_image {
    uint32_t texture, format, width, height;
} fake_image;

/* --- bookkeeping --- */

static int live_objects;

static void* counted_alloc(size_t size) {
    void* p = calloc(1, size ? size : 1);
    if (p) ++live_objects;
    return p;
}

static void counted_free(void* p) {
    if (!p) return;
    --live_objects;
    free(p);
}

static char* counted_strdup(const char* s) {
    size_t n = strlen(s) + 1;
    char* p = counted_alloc(n);
    if (p) memcpy(p, s, n);
    return p;
}

enum { MAX_NAMED = 64, MAX_RECORDS = 256, MAX_RECORD_BYTES = 128, MAX_PARAMS = 32 };

typedef struct call_count {
    const char* entry;
    int calls;
    int fails; /* an injected failure is armed */
    int32_t number;
    char message[256];
    int has_message;
} call_count;
static call_count named[MAX_NAMED];

static call_count* slot_of(const char* entry) {
    for (int i = 0; i < MAX_NAMED; ++i) {
        if (named[i].entry && strcmp(named[i].entry, entry) == 0) return &named[i];
        if (!named[i].entry) {
            named[i].entry = entry;
            return &named[i];
        }
    }
    return NULL;
}

typedef struct record {
    const char* entry;
    const char* what;
    size_t size;
    uint8_t bytes[MAX_RECORD_BYTES];
} record;
static record records[MAX_RECORDS];
static int record_count;

static void keep_record(const char* entry, const char* what, const void* bytes, size_t size) {
    if (!bytes || record_count == MAX_RECORDS) return;
    record* r = &records[record_count++];
    r->entry = entry;
    r->what = what;
    r->size = size < MAX_RECORD_BYTES ? size : MAX_RECORD_BYTES;
    memcpy(r->bytes, bytes, r->size);
}

static fake_error* new_error(int32_t number, const char* message) {
    fake_error* e = counted_alloc(sizeof *e);
    if (!e) return NULL;
    e->number = number;
    e->message = message ? counted_strdup(message) : NULL;
    return e;
}

/* Counts the call; returns the armed failure's error, if any. */
static fake_error* enter(const char* entry) {
    call_count* c = slot_of(entry);
    if (!c) return NULL;
    ++c->calls;
    return c->fails ? new_error(c->number, c->has_message ? c->message : NULL) : NULL;
}

static fake_param_record params[MAX_PARAMS];
static char param_texts[MAX_PARAMS][2][64];
static int param_count;

/* --- control interface --- */

EXPORT int fake_libra_live(void) { return live_objects; }

EXPORT int fake_libra_calls(const char* entry) {
    for (int i = 0; i < MAX_NAMED && named[i].entry; ++i)
        if (strcmp(named[i].entry, entry) == 0) return named[i].calls;
    return 0;
}

/* From now on `entry` fails with this number and message (null: none). */
EXPORT void fake_libra_fail(const char* entry, int32_t number, const char* message) {
    call_count* c = slot_of(entry);
    if (!c) return;
    c->fails = 1;
    c->number = number;
    c->has_message = message != NULL;
    if (message) snprintf(c->message, sizeof c->message, "%s", message);
}

/* Forgets failures, calls, records and parameters (not live objects). */
EXPORT void fake_libra_reset(void) {
    memset(named, 0, sizeof named);
    record_count = 0;
    param_count = 0;
}

EXPORT fake_error* fake_libra_make_error(int32_t number, const char* message) { return new_error(number, message); }

EXPORT int fake_libra_record_count(void) { return record_count; }

EXPORT int fake_libra_record_at(int i, const char** entry, const char** what, const uint8_t** bytes, size_t* size) {
    if (i < 0 || i >= record_count) return 0;
    *entry = records[i].entry;
    *what = records[i].what;
    *bytes = records[i].bytes;
    *size = records[i].size;
    return 1;
}

/* A runtime parameter every preset reports from now on. */
EXPORT void fake_libra_add_param(const char* name, const char* description, float initial, float minimum,
                                 float maximum, float step) {
    if (param_count == MAX_PARAMS) return;
    fake_param_record* p = &params[param_count];
    snprintf(param_texts[param_count][0], sizeof param_texts[0][0], "%s", name ? name : "");
    snprintf(param_texts[param_count][1], sizeof param_texts[0][1], "%s", description ? description : "");
    p->name = name ? param_texts[param_count][0] : NULL;
    p->description = description ? param_texts[param_count][1] : NULL;
    p->initial = initial;
    p->minimum = minimum;
    p->maximum = maximum;
    p->step = step;
    ++param_count;
}

/* --- the library's entry points --- */

EXPORT uint64_t libra_instance_abi_version(void) {
    enter("libra_instance_abi_version");
    return FAKE_LIBRA_ABI;
}

EXPORT uint64_t libra_instance_api_version(void) {
    enter("libra_instance_api_version");
    return FAKE_LIBRA_API;
}

EXPORT fake_error* libra_preset_ctx_create(fake_ctx** out) {
    fake_error* e = enter("libra_preset_ctx_create");
    if (e) return e;
    if (!out) return new_error(2, "no context pointer");
    *out = counted_alloc(sizeof **out);
    return NULL;
}

EXPORT fake_error* libra_preset_ctx_free(fake_ctx** ctx) {
    fake_error* e = enter("libra_preset_ctx_free");
    if (e) return e;
    if (ctx) {
        counted_free(*ctx);
        *ctx = NULL;
    }
    return NULL;
}

EXPORT fake_error* libra_preset_ctx_set_runtime(fake_ctx** ctx, uint32_t runtime) {
    fake_error* e = enter("libra_preset_ctx_set_runtime");
    if (e) return e;
    if (!ctx || !*ctx) return new_error(2, "no context");
    (*ctx)->runtime = runtime;
    return NULL;
}

EXPORT fake_error* libra_preset_create_with_options(const char* path, fake_ctx** ctx, const void* options,
                                                    fake_preset** out) {
    (void)ctx;
    keep_record("libra_preset_create_with_options", "preset options", options, 16);
    fake_error* e = enter("libra_preset_create_with_options");
    if (e) return e;
    FILE* f = path ? fopen(path, "rb") : NULL;
    if (!f) {
        char text[512];
        snprintf(text, sizeof text, "could not read %s", path ? path : "(null)");
        return new_error(3, text);
    }
    fclose(f);
    fake_preset* p = counted_alloc(sizeof *p);
    if (p) p->path = counted_strdup(path);
    *out = p;
    return NULL;
}

static void free_preset(fake_preset* p) {
    if (!p) return;
    counted_free(p->path);
    counted_free(p);
}

EXPORT fake_error* libra_preset_free(fake_preset** preset) {
    fake_error* e = enter("libra_preset_free");
    if (e) return e;
    if (preset) {
        free_preset(*preset);
        *preset = NULL;
    }
    return NULL;
}

EXPORT fake_error* libra_preset_get_runtime_params(fake_preset** preset, fake_param_list* out) {
    fake_error* e = enter("libra_preset_get_runtime_params");
    if (e) return e;
    if (!preset || !*preset || !out) return new_error(2, "no preset");
    fake_param_record* copy = counted_alloc(sizeof *copy * (size_t)(param_count ? param_count : 1));
    if (copy) memcpy(copy, params, sizeof *copy * (size_t)param_count);
    out->records = copy;
    out->count = (uint64_t)param_count;
    return NULL;
}

EXPORT fake_error* libra_preset_free_runtime_params(fake_param_list list) {
    fake_error* e = enter("libra_preset_free_runtime_params");
    if (e) return e;
    counted_free((void*)list.records);
    return NULL;
}

EXPORT int32_t libra_error_errno(fake_error* error) {
    enter("libra_error_errno");
    return error ? error->number : -1;
}

EXPORT int32_t libra_error_free(fake_error** error) {
    enter("libra_error_free");
    if (!error || !*error) return 1;
    counted_free((*error)->message);
    counted_free(*error);
    *error = NULL;
    return 0;
}

EXPORT int32_t libra_error_write(fake_error* error, char** out) {
    enter("libra_error_write");
    if (!error || !out || !error->message) return 1;
    *out = counted_strdup(error->message);
    return 0;
}

EXPORT int32_t libra_error_free_string(char** text) {
    enter("libra_error_free_string");
    if (!text || !*text) return 1;
    counted_free(*text);
    *text = NULL;
    return 0;
}

#ifndef FAKE_LIBRA_WITHOUT_GL_CHAIN_CREATE
EXPORT fake_error* libra_gl_filter_chain_create(fake_preset** preset, fake_gl_loader loader, const void* options,
                                                fake_chain** out) {
    keep_record("libra_gl_filter_chain_create", "chain options", options, 16);
    fake_error* e = enter("libra_gl_filter_chain_create");
    if (e) return e;
    if (!preset || !*preset || !out) return new_error(2, "no preset");
    fake_chain* c = counted_alloc(sizeof *c);
    if (!c) return new_error(4, "out of memory");
    c->loader = loader;
    c->values = counted_alloc(sizeof *c->values * (size_t)(param_count ? param_count : 1));
    for (int i = 0; i < param_count; ++i) c->values[i] = params[i].initial;
    /* The chain takes the preset. */
    c->path = (*preset)->path;
    (*preset)->path = NULL;
    free_preset(*preset);
    *preset = NULL;
    *out = c;
    return NULL;
}
#endif

EXPORT fake_error* libra_gl_filter_chain_frame(fake_chain** chain, uint64_t frame_count, fake_image input,
                                               fake_image output, const void* viewport, const float* matrix,
                                               const void* options) {
    (void)frame_count;
    (void)viewport;
    (void)matrix;
    keep_record("libra_gl_filter_chain_frame", "input image", &input, sizeof input);
    keep_record("libra_gl_filter_chain_frame", "output image", &output, sizeof output);
    keep_record("libra_gl_filter_chain_frame", "frame options", options, 88);
    fake_error* e = enter("libra_gl_filter_chain_frame");
    if (e) return e;
    if (!chain || !*chain) return new_error(2, "no chain");
    ++(*chain)->frames;
    return NULL;
}

EXPORT fake_error* libra_gl_filter_chain_free(fake_chain** chain) {
    fake_error* e = enter("libra_gl_filter_chain_free");
    if (e) return e;
    if (chain && *chain) {
        counted_free((*chain)->path);
        counted_free((*chain)->values);
        counted_free(*chain);
        *chain = NULL;
    }
    return NULL;
}

static int param_index(const char* name) {
    for (int i = 0; name && i < param_count; ++i)
        if (params[i].name && strcmp(params[i].name, name) == 0) return i;
    return -1;
}

EXPORT fake_error* libra_gl_filter_chain_get_param(fake_chain** chain, const char* name, float* value) {
    fake_error* e = enter("libra_gl_filter_chain_get_param");
    if (e) return e;
    const int i = param_index(name);
    if (!chain || !*chain || i < 0 || !value) return new_error(5, "no such parameter");
    *value = (*chain)->values[i];
    return NULL;
}

EXPORT fake_error* libra_gl_filter_chain_set_param(fake_chain** chain, const char* name, float value) {
    fake_error* e = enter("libra_gl_filter_chain_set_param");
    if (e) return e;
    const int i = param_index(name);
    if (!chain || !*chain || i < 0) return new_error(5, "no such parameter");
    (*chain)->values[i] = value;
    return NULL;
}
