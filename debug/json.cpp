// The JSON reader of the debug requests, the reply escaper and the hex
// parser. One reader validates a whole request object and, when asked,
// copies the value of one top-level member. It is a recursive descent that
// checks the nesting depth before it descends, so no input can exhaust the
// stack; every function stops at the terminator.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "debug/debug_server.h"

namespace {

// Checks a debug request and fetches single members from it without building a tree: each lookup
// walks the whole line again from read_request. The readers hand a position along, each returning
// the place after what it read or null, and a null passes straight up, so one bad byte refuses the
// line. A lookup record goes down with the outermost object only, and copy_value fills the
// caller's buffer when the key matches. Strings pass through string_sink, whether they are
// checked, compared as keys or copied out. The escaper for replies and the hex parser work on
// plain text and share no state with the reader.
constexpr int JSON_MAX_DEPTH = 32;    // the request object is depth 1
// With 8-byte pointers, each read_object call holds 64 key positions and one key buffer on the
// stack, 640 bytes. At 32 nested objects that is about 20 KB, so raising one of these limits
// raises the stack need.
constexpr int JSON_MAX_MEMBERS = 64;  // per object, nested ones included
constexpr size_t JSON_KEY_SIZE = 128;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

const char* skip_space(const char* p) {
    while (is_space((unsigned char)*p)) ++p;
    return p;
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool read_hex4(const char* p, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_digit((unsigned char)p[i]);
        if (d < 0) return false;
        v = v * 16 + (uint32_t)d;
    }
    *out = v;
    return true;
}

// Where a decoded string goes: nowhere (validation only) or a buffer of
// `size` bytes, of which at most size - 1 are filled.
struct string_sink {
    char* out = nullptr;
    size_t size = 0;
    size_t length = 0;
    bool overflow = false;

    void put(unsigned char c) {
        if (!out) return;
        // One byte stays free for finish: size 4 takes three bytes and the fourth sets overflow.
        // Adding to length, not subtracting from size, keeps a size of 0 from wrapping.
        if (length + 1 < size)
            out[length++] = (char)c;
        else
            overflow = true;
    }
    // Encodes as UTF-8, so U+00E9 becomes the two bytes C3 A9.
    void put_code_point(uint32_t cp) {
        if (cp < 0x80) {
            put((unsigned char)cp);
        } else if (cp < 0x800) {
            put((unsigned char)(0xC0 | (cp >> 6)));
            put((unsigned char)(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            put((unsigned char)(0xE0 | (cp >> 12)));
            put((unsigned char)(0x80 | ((cp >> 6) & 0x3F)));
            put((unsigned char)(0x80 | (cp & 0x3F)));
        } else {
            put((unsigned char)(0xF0 | (cp >> 18)));
            put((unsigned char)(0x80 | ((cp >> 12) & 0x3F)));
            put((unsigned char)(0x80 | ((cp >> 6) & 0x3F)));
            put((unsigned char)(0x80 | (cp & 0x3F)));
        }
    }
    void finish() {
        if (out && size) out[length] = 0;
    }
};

// `p` is at the opening quote. Returns the position after the closing quote,
// or null when the string is invalid.
const char* read_string(const char* p, string_sink* sink) {
    ++p;
    for (;;) {
        // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and fail the control-byte test below.
        unsigned char c = (unsigned char)*p;
        if (c == '"') {
            sink->finish();
            return p + 1;
        }
        if (c < 0x20) return nullptr;  // a raw control byte, or the end of the text
        if (c != '\\') {
            sink->put(c);
            ++p;
            continue;
        }
        // If the text ends after the backslash, c is the terminator and p moves beyond it. The
        // default case then returns before p is read again.
        c = (unsigned char)p[1];
        p += 2;
        switch (c) {
            case '"': sink->put('"'); break;
            case '\\': sink->put('\\'); break;
            case '/': sink->put('/'); break;
            case 'b': sink->put('\b'); break;
            case 'f': sink->put('\f'); break;
            case 'n': sink->put('\n'); break;
            case 'r': sink->put('\r'); break;
            case 't': sink->put('\t'); break;
            case 'u': {
                uint32_t cp;
                // A decoded zero would end the C string early, so it is refused, as is a low
                // surrogate with no high one before it.
                if (!read_hex4(p, &cp) || cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return nullptr;
                p += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low;
                    if (p[0] != '\\' || p[1] != 'u' || !read_hex4(p + 2, &low) || low < 0xDC00 || low > 0xDFFF)
                        return nullptr;
                    p += 6;
                    // The pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
                    cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
                }
                sink->put_code_point(cp);
                break;
            }
            default: return nullptr;
        }
    }
}

// Reads the longest number it can and leaves the rest to the caller. For 01 it returns at the 1,
// which the caller refuses because it is neither a comma nor a closing bracket.
const char* read_number(const char* p) {
    if (*p == '-') ++p;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (is_digit((unsigned char)*p)) ++p;
    } else {
        return nullptr;
    }
    if (*p == '.') {
        ++p;
        if (!is_digit((unsigned char)*p)) return nullptr;
        while (is_digit((unsigned char)*p)) ++p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!is_digit((unsigned char)*p)) return nullptr;
        while (is_digit((unsigned char)*p)) ++p;
    }
    return p;
}

const char* read_literal(const char* p) {
    for (const char* word : {"true", "false", "null"}) {
        const size_t n = std::strlen(word);
        if (std::strncmp(p, word, n) == 0) return p + n;
    }
    return nullptr;
}

// The member lookup of debug_json_get.
struct lookup {
    const char* key;
    char* buffer;
    size_t size;
    // Found without copied means the member exists but is a container, is invalid or does not fit;
    // debug_json_get fails in each case.
    bool found = false;
    bool copied = false;
};

const char* read_value(const char* p, int depth);
// Here depth is the object's own level, while for read_value it is the level of the surrounding
// container.
const char* read_object(const char* p, int depth, lookup* wanted);

// Arrays and objects: validated by a lookup, never copied.
bool is_container(char c) { return c == '{' || c == '['; }

const char* read_array(const char* p, int depth) {
    p = skip_space(p + 1);
    if (*p == ']') return p + 1;
    for (;;) {
        p = read_value(p, depth);
        if (!p) return nullptr;
        p = skip_space(p);
        if (*p == ']') return p + 1;
        if (*p != ',') return nullptr;
        p = skip_space(p + 1);
    }
}

// `p` is at the first character of a value inside a container of `depth`.
const char* read_value(const char* p, int depth) {
    switch (*p) {
        case '{':
        case '[':
            if (depth + 1 > JSON_MAX_DEPTH) return nullptr;
            return *p == '{' ? read_object(p, depth + 1, nullptr) : read_array(p, depth + 1);
        case '"': {
            string_sink none;
            return read_string(p, &none);
        }
        case 't':
        case 'f':
        case 'n': return read_literal(p);
        default: return read_number(p);
    }
}

// Two keys are the same after unescaping; `earlier` is the raw position of a
// key already read (valid, so it decodes again without failing).
bool same_key(const char* earlier, const char* key, size_t key_length) {
    char other[JSON_KEY_SIZE];
    string_sink sink;
    sink.out = other;
    sink.size = sizeof other;
    read_string(earlier, &sink);
    return sink.length == key_length && std::memcmp(other, key, key_length) == 0;
}

// The looked-up member's value: copied when it is a string or a scalar that
// fits; containers are validated but never copied.
const char* copy_value(const char* p, int depth, lookup* wanted) {
    wanted->found = true;
    if (*p == '"') {
        string_sink sink;
        sink.out = wanted->buffer;
        sink.size = wanted->size;
        const char* end = read_string(p, &sink);
        wanted->copied = end && wanted->size > 0 && !sink.overflow;
        return end;
    }
    const char* end = read_value(p, depth);
    if (end && !is_container(*p)) {
        const size_t n = (size_t)(end - p);
        if (n < wanted->size) {
            std::memcpy(wanted->buffer, p, n);
            wanted->buffer[n] = 0;
            wanted->copied = true;
        }
    }
    return end;
}

const char* read_object(const char* p, int depth, lookup* wanted) {
    p = skip_space(p + 1);
    if (*p == '}') return p + 1;
    // Keeps raw positions instead of decoded keys, which would take 64 * 128 bytes per object;
    // same_key decodes them again when needed.
    const char* keys[JSON_MAX_MEMBERS];
    int members = 0;
    for (;;) {
        if (*p != '"' || members == JSON_MAX_MEMBERS) return nullptr;
        char key[JSON_KEY_SIZE];
        string_sink sink;
        sink.out = key;
        sink.size = sizeof key;
        const char* after = read_string(p, &sink);
        if (!after || sink.overflow) return nullptr;
        for (int i = 0; i < members; ++i)
            if (same_key(keys[i], key, sink.length)) return nullptr;
        keys[members++] = p;
        p = skip_space(after);
        if (*p != ':') return nullptr;
        p = skip_space(p + 1);
        if (wanted && std::strlen(wanted->key) == sink.length && std::memcmp(wanted->key, key, sink.length) == 0)
            p = copy_value(p, depth, wanted);
        else
            p = read_value(p, depth);
        if (!p) return nullptr;
        p = skip_space(p);
        if (*p == '}') return p + 1;
        if (*p != ',') return nullptr;
        p = skip_space(p + 1);
    }
}

bool read_request(const char* line, lookup* wanted) {
    if (!line) return false;
    const char* p = skip_space(line);
    if (*p != '{') return false;
    p = read_object(p, 1, wanted);
    return p && *skip_space(p) == 0;
}

}  // namespace

bool debug_json_valid(const char* line) { return read_request(line, nullptr); }

bool debug_json_get(const char* line, const char* key, char* buffer, size_t size) {
    if (!key || !buffer || size == 0) return false;
    lookup wanted{key, buffer, size};
    // The value may already be in the buffer when a later part of the line proves invalid, or be
    // cut short by overflow. The buffer is therefore emptied on failure, so no partial value
    // remains.
    const bool ok = read_request(line, &wanted) && wanted.found && wanted.copied;
    if (!ok) buffer[0] = 0;
    return ok;
}

char* debug_json_get_string(const char* line, const char* key, char* buffer, size_t size) {
    return debug_json_get(line, key, buffer, size) ? buffer : nullptr;
}

int32_t debug_json_get_int(const char* line, const char* key, int32_t default_value) {
    char text[64];
    if (!debug_json_get(line, key, text, sizeof text)) return default_value;
    const char* p = text;
    const bool negative = *p == '-';
    // Strings arrive here without their quotes, so "12" reads like 12. A leading plus can only
    // come from such a string, because read_number refuses it.
    if (*p == '-' || *p == '+') ++p;
    if (!*p) return default_value;
    int64_t value = 0;
    for (; *p; ++p) {
        if (!is_digit((unsigned char)*p)) return default_value;
        value = value * 10 + (*p - '0');
        // Testing after each digit keeps the 64-bit value from overflowing. The limit lets
        // 2147483648 through because -2147483648 is valid; without the minus the range test below
        // refuses it.
        if (value > (int64_t)INT32_MAX + 1) return default_value;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return default_value;
    return (int32_t)value;
}

// Stops at the first non-hex character without reporting it: 12zz gives 0x12 and an empty text 0.
// Beyond eight digits the top ones drop out, so 123456789 gives 0x23456789. Callers that must
// refuse bad text check it first.
int32_t debug_parse_hex(const char* text) {
    if (!text) return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint32_t value = 0;
    for (int d; (d = hex_digit((unsigned char)*text)) >= 0; ++text) value = value * 16 + (uint32_t)d;
    return (int32_t)value;
}

// The destination must hold DEBUG_JSON_ESCAPE_SIZE bytes; a null source gives an empty string.
void debug_json_escape(const char* source, char* destination) {
    size_t n = 0;
    const size_t limit = DEBUG_JSON_ESCAPE_SIZE - 1;
    for (const char* s = source; s && *s; ++s) {
        const unsigned char c = (unsigned char)*s;
        char form[8];
        size_t length = 1;
        if (c == '"' || c == '\\') {
            form[0] = '\\';
            form[1] = (char)c;
            length = 2;
        } else if (c < 0x20) {
            std::snprintf(form, sizeof form, "\\u%04x", c);
            length = 6;
        } else {
            form[0] = (char)c;
        }
        // Stops before a form that does not fit whole, so long text is cut between escapes and
        // never inside one.
        if (n + length > limit) break;
        std::memcpy(destination + n, form, length);
        n += length;
    }
    destination[n] = 0;
}
