/*
 * Reads and edits INI text held in strings, and measures, cuts and converts the UTF-8 text taken
 * from it. There are two readers: ini_get walks the text once, ignoring sections and returning the
 * first matching key, while profile_get and profile_set split it into lines and stay within one
 * named section. Nothing here touches a file or keeps state, so a caller loads the text, passes it
 * in and writes back what profile_set returns. Keys and section names match without regard to
 * ASCII letter case.
 */
#include "modloader/mod_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Length of the valid UTF-8 sequence at `p` (of `left` bytes), 0 when invalid.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    size_t n;
    // The smallest code point that needs this many bytes. It rejects overlong forms: C0 80 decodes
    // to 0, which is below 0x80.
    uint32_t cp, min;
    if ((b & 0xE0) == 0xC0) n = 2, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) n = 3, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) n = 4, cp = b & 0x07, min = 0x10000;
    else return 0;
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are not valid UTF-8 even when their bytes are well
    // formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Changes only A to Z, so the result does not depend on the locale and bytes of multi-byte
// characters stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_any_case(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && is_space_or_tab(s[a])) ++a;
    while (b > a && (is_space_or_tab(s[b - 1]) || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// One line of a profile file, without its line break.
struct profile_line {
    std::string text;
    bool is_section() const {
        const std::string t = trim(text);
        return !t.empty() && t[0] == '[';
    }
    std::string section() const {
        const std::string t = trim(text);
        size_t end = t.find(']');
        // Without a closing bracket the rest of the line is the name, so "[Loader" still opens the
        // section Loader.
        return trim(t.substr(1, end == std::string::npos ? std::string::npos : end - 1));
    }
    // The key of a "key=value" line; false for comments and other lines.
    bool key(std::string* out) const {
        const std::string t = trim(text);
        // The first "=" divides the line, so a value may contain more of them.
        size_t eq = t.find('=');
        if (t.empty() || t[0] == ';' || eq == std::string::npos) return false;
        *out = trim(t.substr(0, eq));
        return true;
    }
};

std::vector<profile_line> split_lines(const std::string& text) {
    std::vector<profile_line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // A carriage return stays in the text, so lines that are not edited are written back
        // unchanged.
        lines.push_back({text.substr(start, end - start)});
        start = end + 1;
    }
    return lines;
}

// The index of the section's header line, or the line count when absent.
size_t find_section(const std::vector<profile_line>& lines, const char* section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].is_section() && equal_any_case(lines[i].section(), section)) return i;
    return lines.size();
}

}  // namespace

std::string to_utf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    bool valid = true;
    for (size_t i = 0; i < bytes.size() && valid;) {
        size_t n = utf8_sequence(p + i, bytes.size() - i);
        // One invalid sequence makes the whole text Latin-1; the two encodings are not mixed. The
        // zero length does not loop forever, since valid ends the loop.
        valid = n != 0;
        i += n;
    }
    if (valid) return bytes;
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // Latin-1 bytes equal their code points, so two bytes are enough: E9 becomes C3 A9.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

size_t count_chars(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string cut_chars(const std::string& text, size_t max_chars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Cuts just before the first character over the limit, so a multi-byte character is not
        // split: "abcd" with a limit of 3 returns at i = 3 with "abc".
        if (chars++ == max_chars) return text.substr(0, i);
    }
    return text;
}

bool ends_with_any_case(const std::string& name, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(name[name.size() - n + i]) != suffix[i]) return false;
    return true;
}

bool ini_get(const std::string& text, const char* key, std::string* out, size_t max_chars) {
    out->clear();
    const size_t key_length = std::strlen(key);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t p = start;
        start = end + 1;
        while (p < end && (is_space_or_tab(text[p]) || text[p] == '\r')) ++p;
        if (p == end || text[p] == '#' || text[p] == ';' || text[p] == '[') continue;
        // A line no longer than the key has no room for "=", and skipping it keeps the comparison
        // below inside the line.
        if (end - p <= key_length) continue;
        bool match = true;
        for (size_t i = 0; i < key_length && match; ++i) match = lower(text[p + i]) == lower(key[i]);
        if (!match) continue;
        p += key_length;
        while (p < end && is_space_or_tab(text[p])) ++p;
        // Rejects longer keys that begin with this one: for "Name", the line "Names=x" has "s"
        // here.
        if (p == end || text[p] != '=') continue;
        ++p;
        while (p < end && is_space_or_tab(text[p])) ++p;
        size_t q = end;
        while (q > p && (is_space_or_tab(text[q - 1]) || text[q - 1] == '\r')) --q;
        *out = cut_chars(text.substr(p, q - p), max_chars);
        return true;
    }
    return false;
}

std::string profile_get(const std::string& text, const char* section, const char* key, const char* fallback) {
    const std::vector<profile_line> lines = split_lines(text);
    // For a missing section find_section gives the line count, so the loop starts past the end and
    // the fallback is returned.
    for (size_t i = find_section(lines, section) + 1; i < lines.size() && !lines[i].is_section(); ++i) {
        std::string k;
        if (lines[i].key(&k) && equal_any_case(k, key)) {
            const std::string t = trim(lines[i].text);
            return trim(t.substr(t.find('=') + 1));
        }
    }
    return fallback;
}

std::string profile_set(const std::string& text, const char* section, const char* key, const std::string& value) {
    std::vector<profile_line> lines = split_lines(text);
    // New lines end as the first line does. That line is never the one
    // changed (a key follows its section's header), so a second save finds
    // the same ending.
    const std::string eol = !lines.empty() && !lines[0].text.empty() && lines[0].text.back() == '\r' ? "\r" : "";
    const profile_line entry{std::string(key) + "=" + value + eol};
    size_t header = find_section(lines, section);
    if (header == lines.size()) {
        lines.push_back({"[" + std::string(section) + "]" + eol});
        lines.push_back(entry);
    } else {
        size_t last = header;  // the section's last line that is not blank
        bool replaced = false;
        for (size_t i = header + 1; i < lines.size() && !lines[i].is_section() && !replaced; ++i) {
            std::string k;
            if (lines[i].key(&k) && equal_any_case(k, key)) {
                // The first match is replaced and later duplicates stay, which agrees with
                // profile_get reading the first.
                lines[i] = entry;
                replaced = true;
            } else if (!trim(lines[i].text).empty()) {
                last = i;
            }
        }
        // A new key goes after the section's last line with text, ahead of the blank lines before
        // the next header. With "[Loader]", "Rom=a", "" and "[X]", last is 1 and the entry is
        // inserted at index 2.
        if (!replaced) lines.insert(lines.begin() + std::ptrdiff_t(last + 1), entry);
    }
    std::string out;
    // Every line gets a line feed, so a last line that had none gains one.
    for (const profile_line& line : lines) out += line.text + "\n";
    return out;
}
