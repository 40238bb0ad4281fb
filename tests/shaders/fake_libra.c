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
 * It draws through the GL loader it is given (never linking GL): each frame
 * clears the output texture to the colour the preset names. Keys of its own
 * in the preset file steer it:
 *   fake_color = RRGGBB           the colour of every frame (default grey 808080)
 *   fake_fail = preset|compile|frame   that step fails ("fake <step> failure")
 *   fake_gl_error = 1             every frame also raises GL_INVALID_ENUM
 *   fake_param = name;description;initial;minimum;maximum;step   (repeatable;
 *                 an empty description is reported as none)
 *   fake_crash = 1                building the chain dies of SIGSEGV
 *   fake_hang = 1                 building the chain never returns
 * and a line "name = number" for a declared parameter is the chain's value.
 *
 * Built three times: FAKE_LIBRA_ABI (default 2) sets the ABI it reports,
 * and FAKE_LIBRA_WITHOUT_GL_CHAIN_CREATE leaves the GL chain's create entry
 * out, as a build without its GL runtime would. */
#include <GLES2/gl2.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef FAKE_LIBRA_ABI
/* A default only: the build passes another value to get the library whose ABI the program refuses. */
#define FAKE_LIBRA_ABI 2
#endif
/* The binding test expects this number in its status text ("librashader API 1"). */
#define FAKE_LIBRA_API 1

/* Keeps a symbol visible to dlsym even when the library is compiled with hidden visibility. */
#define EXPORT __attribute__((visibility("default")))

/* An error owns its message. The two are separate counted objects, so a complete free lowers the
   live count by two, or by one without a message. */
typedef struct fake_error {
    int32_t number;
    char* message; /* null: no message to write */
} fake_error;

typedef struct fake_ctx {
    uint32_t runtime;
} fake_ctx;

/* The two strings are borrowed: they point into a text table kept beside the records, so a record
   is valid only as long as that table. */
typedef struct fake_param_record {
    const char* name;
    const char* description;
    float initial, minimum, maximum, step;
} fake_param_record;

/* Limits of the fixed tables. Whatever goes beyond them is dropped or cut off without an error. */
enum { MAX_NAMED = 64, MAX_RECORDS = 256, MAX_RECORD_BYTES = 128, MAX_PARAMS = 32 };

/* What the preset file asks of the fake. */
typedef struct fake_config {
    float color[3];
    char fail[16]; /* "preset", "compile", "frame" or empty */
    int gl_error, crash, hang;
    int param_count;
    /* The names and descriptions in these records point into param_texts of the same struct. A
       plain copy of the struct would still point into the original, so a config is handed on by
       pointer. */
    fake_param_record params[MAX_PARAMS];
    /* A name and a description for each parameter, each cut to 63 characters and the ending zero. */
    char param_texts[MAX_PARAMS][2][64];
    int has_value[MAX_PARAMS];
    float value[MAX_PARAMS];
} fake_config;

/* Owns both members until a chain takes them over, after which they are null. */
typedef struct fake_preset {
    char* path;
    fake_config* config;
} fake_preset;

typedef const void* (*fake_gl_loader)(const char* name);

/* GL functions fetched by name through the caller's loader when the chain is built. Each pointer
   is called with the signature given here, so these have to match GL's own. */
typedef struct fake_gl {
    void (*gen_framebuffers)(GLsizei, GLuint*);
    void (*delete_framebuffers)(GLsizei, const GLuint*);
    void (*bind_framebuffer)(GLenum, GLuint);
    void (*framebuffer_texture_2d)(GLenum, GLenum, GLenum, GLuint, GLint);
    void (*viewport)(GLint, GLint, GLsizei, GLsizei);
    void (*clear_color)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*clear)(GLbitfield);
    void (*enable)(GLenum);
} fake_gl;

/* Takes path and config over from the preset. The framebuffer name stays 0 until the first frame
   is drawn. */
typedef struct fake_chain {
    char* path;
    fake_config* config;
    fake_gl_loader loader;
    fake_gl gl;
    GLuint framebuffer;
    uint64_t frames;
    float* values; /* one per parameter: the configured ones, then the preset's */
} fake_chain;

/* Passed to its free function by value, so the record array has to be a heap block of its own. */
typedef struct fake_param_list {
    const fake_param_record* records;
    uint64_t count;
} fake_param_list;

/* Passed by value and recorded whole, so the order and size of its fields are part of what tests
   see: four 32-bit numbers, 16 bytes. */
typedef struct fake_image {
    uint32_t texture, format, width, height;
} fake_image;

/* --- bookkeeping --- */

static int live_objects;

/* Memory comes zeroed, and callers rely on it: a new config has no failure set and no parameters,
   and a new chain has no framebuffer. A size of 0 still yields a real block, so null means only
   that memory ran out. */
static void* counted_alloc(size_t size) {
    void* p = calloc(1, size ? size : 1);
    if (p) ++live_objects;
    return p;
}

/* Takes only pointers from counted_alloc, or the live count would drift. Null is ignored without
   counting, which lets callers free members that were handed on or never set. */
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

/* One row for each entry point name, holding both its call count and the failure armed for it. */
typedef struct call_count {
    const char* entry;
    int calls;
    int fails; /* an injected failure is armed */
    int32_t number;
    /* A copy, so the caller's text need not outlive the call that arms the failure. */
    char message[256];
    int has_message;
} call_count;
/* Rows are filled from the front, so the first one without a name ends the search. */
static call_count named[MAX_NAMED];

/* Finds the row of an entry, or claims the first free one. It keeps the pointer and not a copy, so
   the name has to stay valid until the next reset; string literals do. Null means all 64 rows are
   taken by other names. */
static call_count* slot_of(const char* entry) {
    for (int i = 0; i < MAX_NAMED; ++i) {
        /* Compares text and not addresses, since a test's literal lies in another binary than the
           one used here. */
        if (named[i].entry && strcmp(named[i].entry, entry) == 0) return &named[i];
        if (!named[i].entry) {
            named[i].entry = entry;
            return &named[i];
        }
    }
    return NULL;
}

/* `size` is the number of bytes kept, which is less than the number given if the input was larger
   than the buffer. */
typedef struct record {
    const char* entry;
    const char* what;
    size_t size;
    uint8_t bytes[MAX_RECORD_BYTES];
} record;
static record records[MAX_RECORDS];
static int record_count;

/* Reads `size` bytes from the caller's pointer, so the caller's record has to be at least that
   long. A null pointer leaves no record, and once 256 are kept further ones are ignored until a
   reset. */
static void keep_record(const char* entry, const char* what, const void* bytes, size_t size) {
    if (!bytes || record_count == MAX_RECORDS) return;
    record* r = &records[record_count++];
    r->entry = entry;
    r->what = what;
    r->size = size < MAX_RECORD_BYTES ? size : MAX_RECORD_BYTES;
    memcpy(r->bytes, bytes, r->size);
}

/* The message is copied, so callers may pass a local buffer. A null message stays null, which
   makes libra_error_write report that there is nothing to write. */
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
    /* Counted before the failure is looked at, so a call that is made to fail still counts. Each
       failing call gets a new error object that the caller has to free. */
    ++c->calls;
    return c->fails ? new_error(c->number, c->has_message ? c->message : NULL) : NULL;
}

/* Shared by the whole library. read_config copies these into each preset, so a later change does
   not reach presets already loaded. */
static fake_param_record params[MAX_PARAMS];
static char param_texts[MAX_PARAMS][2][64];
static int param_count;

/* --- control interface --- */

EXPORT int fake_libra_live(void) { return live_objects; }

/* Searches without claiming a row, so asking about an entry that was never called gives 0 and
   leaves the table unchanged. */
EXPORT int fake_libra_calls(const char* entry) {
    for (int i = 0; i < MAX_NAMED && named[i].entry; ++i)
        if (strcmp(named[i].entry, entry) == 0) return named[i].calls;
    return 0;
}

/* From now on `entry` fails with this number and message (null: none). */
EXPORT void fake_libra_fail(const char* entry, int32_t number, const char* message) {
    /* May claim the row before the entry has been called. The call count in it is left as it was. */
    call_count* c = slot_of(entry);
    if (!c) return;
    c->fails = 1;
    c->number = number;
    /* Kept apart from the text, so an empty message still differs from no message. */
    c->has_message = message != NULL;
    if (message) snprintf(c->message, sizeof c->message, "%s", message);
}

/* Forgets failures, calls, records and parameters (not live objects). */
EXPORT void fake_libra_reset(void) {
    /* Clears the names too, so rows are claimed afresh and pointers to old names are dropped. */
    memset(named, 0, sizeof named);
    record_count = 0;
    param_count = 0;
}

/* Makes the same counted error an entry point would return, so the caller frees it with
   libra_error_free. */
EXPORT fake_error* fake_libra_make_error(int32_t number, const char* message) { return new_error(number, message); }

EXPORT int fake_libra_record_count(void) { return record_count; }

/* Hands out pointers into the static table and copies nothing. They keep their contents until a
   reset lets new records overwrite them. An index out of range returns 0 and leaves the outputs
   untouched. */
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
    /* The text is copied into the static table. The pointers set below stay null for a null
       argument, so "none" is not confused with an empty string. */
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
    /* Called for the count alone: this function returns a plain number and has no way to hand out
       an error. */
    enter("libra_instance_abi_version");
    return FAKE_LIBRA_ABI;
}

EXPORT uint64_t libra_instance_api_version(void) {
    enter("libra_instance_api_version");
    return FAKE_LIBRA_API;
}

/* Runs in the order the other fallible entries share: count and injected failure first, then the
   arguments, then the work. An injected failure therefore leaves the output untouched. */
EXPORT fake_error* libra_preset_ctx_create(fake_ctx** out) {
    fake_error* e = enter("libra_preset_ctx_create");
    if (e) return e;
    if (!out) return new_error(2, "no context pointer");
    *out = counted_alloc(sizeof **out);
    return NULL;
}

/* A failure injected here leaves the context alive and the pointer unchanged, so the caller still
   owns it. */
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
    /* The handle is passed by address, so both the address and the handle behind it can be null. */
    if (!ctx || !*ctx) return new_error(2, "no context");
    (*ctx)->runtime = runtime;
    return NULL;
}

/* Trims in place and returns a pointer into the same buffer, so the result lives only as long as
   the line. Blanks, line ends and quotes go from the end, blanks and then one quote from the
   start: ` "0.125"` with its newline becomes 0.125. */
static char* trim(char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    size_t n = strlen(text);
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n' ||
                 text[n - 1] == '"'))
        text[--n] = 0;
    if (*text == '"') ++text;
    return text;
}

/* Puts a parameter into one config, with the texts copied into that config so that it depends on
   neither the caller's strings nor the shared table. Beyond 32 parameters it does nothing. */
static void add_config_param(fake_config* c, const char* name, const char* description, float initial,
                             float minimum, float maximum, float step) {
    if (c->param_count == MAX_PARAMS) return;
    const int i = c->param_count++;
    snprintf(c->param_texts[i][0], sizeof c->param_texts[i][0], "%s", name ? name : "");
    snprintf(c->param_texts[i][1], sizeof c->param_texts[i][1], "%s", description ? description : "");
    c->params[i].name = name ? c->param_texts[i][0] : NULL;
    c->params[i].description = description ? c->param_texts[i][1] : NULL;
    c->params[i].initial = initial;
    c->params[i].minimum = minimum;
    c->params[i].maximum = maximum;
    c->params[i].step = step;
}

/* Gives the first match. A null name skips the loop and yields -1, like an unknown one. The index
   also fits the chain's values array. */
static int config_param_index(const fake_config* c, const char* name) {
    for (int i = 0; name && i < c->param_count; ++i)
        if (c->params[i].name && strcmp(c->params[i].name, name) == 0) return i;
    return -1;
}

/* The parameters added through the control interface come first. */
static void read_config(FILE* f, fake_config* c) {
    /* The default grey: 0x80 is 128, scaled to the 0 to 1 range that glClearColor takes. */
    c->color[0] = c->color[1] = c->color[2] = 128 / 255.0f;
    for (int i = 0; i < param_count; ++i)
        add_config_param(c, params[i].name, params[i].description, params[i].initial, params[i].minimum,
                         params[i].maximum, params[i].step);
    char line[512];
    /* Number lines are held back until the whole file is read, because a value may stand above the
       fake_param line that declares it. */
    char values[MAX_PARAMS][2][64];
    int value_count = 0;
    while (fgets(line, sizeof line, f)) {
        char* eq = strchr(line, '=');
        /* Lines without "=" are skipped, which is why any readable file can serve as a preset. */
        if (!eq) continue;
        *eq = 0;
        char* key = trim(line);
        char* value = trim(eq + 1);
        if (strcmp(key, "fake_color") == 0) {
            /* RRGGBB is split by shifts: FF8000 gives 255, 128 and 0, stored as 1.0, about 0.502
               and 0. */
            unsigned rgb = (unsigned)strtoul(value, NULL, 16);
            c->color[0] = ((rgb >> 16) & 0xFF) / 255.0f;
            c->color[1] = ((rgb >> 8) & 0xFF) / 255.0f;
            c->color[2] = (rgb & 0xFF) / 255.0f;
        } else if (strcmp(key, "fake_fail") == 0) {
            snprintf(c->fail, sizeof c->fail, "%s", value);
        } else if (strcmp(key, "fake_gl_error") == 0) {
            c->gl_error = atoi(value);
        } else if (strcmp(key, "fake_crash") == 0) {
            c->crash = atoi(value);
        } else if (strcmp(key, "fake_hang") == 0) {
            c->hang = atoi(value);
        } else if (strcmp(key, "fake_param") == 0) {
            char* field[6] = {0};
            int n = 0;
            /* strsep keeps empty fields, which strtok would merge. So "gain;;1;0;2;0.1" still has
               six fields and gives a parameter with no description, initial 1, range 0 to 2 and
               step 0.1. Lines with fewer fields are ignored. */
            for (char *rest = value, *part; n < 6 && (part = strsep(&rest, ";")) != NULL;) field[n++] = part;
            if (n == 6)
                add_config_param(c, field[0], field[1][0] ? field[1] : NULL, strtof(field[2], NULL), strtof(field[3], NULL),
                                 strtof(field[4], NULL), strtof(field[5], NULL));
        } else if (value_count < MAX_PARAMS) {
            /* Every other key lands here, including ordinary ones such as "shaders". Those that
               match no parameter are dropped below; after 32 such lines the rest are not kept. */
            snprintf(values[value_count][0], sizeof values[0][0], "%s", key);
            snprintf(values[value_count][1], sizeof values[0][1], "%s", value);
            ++value_count;
        }
    }
    /* The initial values go in first, so parameters without a line of their own keep them. */
    for (int i = 0; i < c->param_count; ++i) c->value[i] = c->params[i].initial;
    /* Applied in file order, so the last line for a name decides. */
    for (int v = 0; v < value_count; ++v) {
        const int i = config_param_index(c, values[v][0]);
        if (i >= 0) {
            c->value[i] = strtof(values[v][1], NULL);
            c->has_value[i] = 1;
        }
    }
}

EXPORT fake_error* libra_preset_create_with_options(const char* path, fake_ctx** ctx, const void* options,
                                                    fake_preset** out) {
    (void)ctx;
    /* Recorded before the failure check, so a call made to fail still shows which options it was
       given. */
    keep_record("libra_preset_create_with_options", "preset options", options, 16);
    fake_error* e = enter("libra_preset_create_with_options");
    if (e) return e;
    /* A null path takes the same way out as a file that cannot be opened. */
    FILE* f = path ? fopen(path, "rb") : NULL;
    if (!f) {
        char text[512];
        snprintf(text, sizeof text, "could not read %s", path ? path : "(null)");
        /* `text` is a local buffer; this works because the error keeps its own copy. */
        return new_error(3, text);
    }
    fake_config* config = counted_alloc(sizeof *config);
    if (!config) {
        fclose(f);
        return new_error(4, "out of memory");
    }
    read_config(f, config);
    fclose(f);
    /* Checked after the file is closed and before the preset exists, so the config is the only
       thing to give back. */
    if (strcmp(config->fail, "preset") == 0) {
        counted_free(config);
        return new_error(6, "fake preset failure");
    }
    fake_preset* p = counted_alloc(sizeof *p);
    if (p) {
        p->path = counted_strdup(path);
        p->config = config;
    } else {
        counted_free(config);
    }
    *out = p;
    return NULL;
}

/* Either member may be null once a chain has taken it; then only the preset itself is freed. */
static void free_preset(fake_preset* p) {
    if (!p) return;
    counted_free(p->path);
    counted_free(p->config);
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

/* Copies the record array so the list can be freed separately. The strings inside still belong to
   the preset's config, so they have to be read before the config is freed. */
EXPORT fake_error* libra_preset_get_runtime_params(fake_preset** preset, fake_param_list* out) {
    fake_error* e = enter("libra_preset_get_runtime_params");
    if (e) return e;
    if (!preset || !*preset || !out) return new_error(2, "no preset");
    const fake_config* c = (*preset)->config;
    const int n = c->param_count;
    /* One record is allocated even for an empty list, so there is always a block for the matching
       free call. */
    fake_param_record* copy = counted_alloc(sizeof *copy * (size_t)(n ? n : 1));
    if (copy) memcpy(copy, c->params, sizeof *copy * (size_t)n);
    out->records = copy;
    out->count = (uint64_t)n;
    return NULL;
}

EXPORT fake_error* libra_preset_free_runtime_params(fake_param_list list) {
    fake_error* e = enter("libra_preset_free_runtime_params");
    if (e) return e;
    /* Frees the array only, not the strings. The cast drops the const that the list type puts on
       it. */
    counted_free((void*)list.records);
    return NULL;
}

/* A null error answers -1, the number the binding test expects in the text for a null error. */
EXPORT int32_t libra_error_errno(fake_error* error) {
    enter("libra_error_errno");
    return error ? error->number : -1;
}

EXPORT int32_t libra_error_free(fake_error** error) {
    enter("libra_error_free");
    /* In the three error functions that return a status, 1 means there was nothing to do and 0
       means done. */
    if (!error || !*error) return 1;
    counted_free((*error)->message);
    counted_free(*error);
    *error = NULL;
    return 0;
}

/* Hands out a copy of the message, which the caller frees with libra_error_free_string; the error
   itself still has to be freed separately. Without a message `out` is not touched. */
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
/* Builds the chain from a preset and takes it over on success. On the error paths the preset stays
   with the caller, who still has to free it. */
EXPORT fake_error* libra_gl_filter_chain_create(fake_preset** preset, fake_gl_loader loader, const void* options,
                                                fake_chain** out) {
    keep_record("libra_gl_filter_chain_create", "chain options", options, 16);
    fake_error* e = enter("libra_gl_filter_chain_create");
    if (e) return e;
    if (!preset || !*preset || !out) return new_error(2, "no preset");
    fake_config* config = (*preset)->config;
    if (config->crash) {
        /* The default action, as in a program without a handler of its own: a
         * sanitizer build catches SIGSEGV and would end with an exit code instead. */
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
    while (config->hang) pause();
    /* Comes before anything is allocated or taken from the preset, so there is nothing to undo. */
    if (strcmp(config->fail, "compile") == 0) return new_error(7, "fake compile failure");
    fake_chain* c = counted_alloc(sizeof *c);
    if (!c) return new_error(4, "out of memory");
    c->loader = loader;
    /* The loader returns an untyped pointer, so each result is cast to the signature of its field.
       No GL call is made yet; the first one happens when a frame is drawn. */
    c->gl.gen_framebuffers = (void (*)(GLsizei, GLuint*))loader("glGenFramebuffers");
    c->gl.delete_framebuffers = (void (*)(GLsizei, const GLuint*))loader("glDeleteFramebuffers");
    c->gl.bind_framebuffer = (void (*)(GLenum, GLuint))loader("glBindFramebuffer");
    c->gl.framebuffer_texture_2d = (void (*)(GLenum, GLenum, GLenum, GLuint, GLint))loader("glFramebufferTexture2D");
    c->gl.viewport = (void (*)(GLint, GLint, GLsizei, GLsizei))loader("glViewport");
    c->gl.clear_color = (void (*)(GLfloat, GLfloat, GLfloat, GLfloat))loader("glClearColor");
    c->gl.clear = (void (*)(GLbitfield))loader("glClear");
    c->gl.enable = (void (*)(GLenum))loader("glEnable");
    c->values = counted_alloc(sizeof *c->values * (size_t)(config->param_count ? config->param_count : 1));
    /* The chain gets its own copy of the values, so setting a parameter later leaves the config as
       it was read. */
    for (int i = 0; i < config->param_count; ++i) c->values[i] = config->value[i];
    /* The chain takes the preset. */
    c->path = (*preset)->path;
    c->config = config;
    (*preset)->path = NULL;
    (*preset)->config = NULL;
    /* Path and config were nulled just above, so this frees the empty preset and not what the
       chain now owns. */
    free_preset(*preset);
    *preset = NULL;
    *out = c;
    return NULL;
}
#endif

EXPORT fake_error* libra_gl_filter_chain_frame(fake_chain** chain, uint64_t frame_count, fake_image input,
                                               fake_image output, const void* viewport, const float* matrix,
                                               const void* options) {
    (void)viewport;
    (void)matrix;
    /* Every frame leaves up to four records in this order, even when the call is then made to
       fail. A null options pointer leaves three. The 88 bytes of options fit the 128-byte buffer
       whole. */
    keep_record("libra_gl_filter_chain_frame", "frame count", &frame_count, sizeof frame_count);
    keep_record("libra_gl_filter_chain_frame", "input image", &input, sizeof input);
    keep_record("libra_gl_filter_chain_frame", "output image", &output, sizeof output);
    keep_record("libra_gl_filter_chain_frame", "frame options", options, 88);
    fake_error* e = enter("libra_gl_filter_chain_frame");
    if (e) return e;
    if (!chain || !*chain) return new_error(2, "no chain");
    fake_chain* c = *chain;
    if (strcmp(c->config->fail, "frame") == 0) return new_error(8, "fake frame failure");
    /* The framebuffer stays bound: putting GL back is the caller's job. */
    if (!c->framebuffer) c->gl.gen_framebuffers(1, &c->framebuffer);
    /* The framebuffer is made on the first frame and reused, so one name serves the chain until it
       is freed. */
    c->gl.bind_framebuffer(GL_FRAMEBUFFER, c->framebuffer);
    /* Attached anew on every frame, since the caller may pass a different output texture each
       time. */
    c->gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output.texture, 0);
    c->gl.viewport(0, 0, (GLsizei)output.width, (GLsizei)output.height);
    /* The configured colour at full opacity is the whole picture; the input image is recorded but
       never sampled. */
    c->gl.clear_color(c->config->color[0], c->config->color[1], c->config->color[2], 1.0f);
    c->gl.clear(GL_COLOR_BUFFER_BIT);
    if (c->config->gl_error) c->gl.enable(0xDEAD); /* GL_INVALID_ENUM */
    ++c->frames;
    return NULL;
}

/* Needs the GL context current if the chain has drawn a frame, because the framebuffer is deleted
   here. A chain that never drew makes no GL call. */
EXPORT fake_error* libra_gl_filter_chain_free(fake_chain** chain) {
    fake_error* e = enter("libra_gl_filter_chain_free");
    if (e) return e;
    if (chain && *chain) {
        fake_chain* c = *chain;
        if (c->framebuffer) c->gl.delete_framebuffers(1, &c->framebuffer);
        /* Path and config came from the preset and are freed here, which completes the handover
           made at creation. */
        counted_free(c->path);
        counted_free(c->config);
        counted_free(c->values);
        counted_free(c);
        *chain = NULL;
    }
    return NULL;
}


EXPORT fake_error* libra_gl_filter_chain_get_param(fake_chain** chain, const char* name, float* value) {
    fake_error* e = enter("libra_gl_filter_chain_get_param");
    if (e) return e;
    /* A null chain and an unknown name both give -1 and so the same error. */
    const int i = chain && *chain ? config_param_index((*chain)->config, name) : -1;
    if (i < 0 || !value) return new_error(5, "no such parameter");
    *value = (*chain)->values[i];
    return NULL;
}

/* Stores the value as given, without limiting it to the parameter's minimum and maximum, so a test
   reads back exactly what was set. */
EXPORT fake_error* libra_gl_filter_chain_set_param(fake_chain** chain, const char* name, float value) {
    fake_error* e = enter("libra_gl_filter_chain_set_param");
    if (e) return e;
    const int i = chain && *chain ? config_param_index((*chain)->config, name) : -1;
    if (i < 0) return new_error(5, "no such parameter");
    (*chain)->values[i] = value;
    return NULL;
}
