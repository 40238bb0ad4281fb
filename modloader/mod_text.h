// Texts of the mod loader's files: mod.ini and loader.ini are read as UTF-8,
// or as Latin-1 when they are not valid UTF-8, and limits on their fields
// count characters, never cutting one in half.
#pragma once

#include <cstddef>
#include <string>

// The bytes as UTF-8 text: unchanged when they are valid UTF-8 (no overlong
// forms, surrogates or values past U+10FFFF), else read as Latin-1.
std::string to_utf8(const std::string& bytes);

// The first `max_chars` characters of UTF-8 text.
std::string cut_chars(const std::string& text, size_t max_chars);
// Characters (code points) in UTF-8 text.
size_t count_chars(const std::string& text);

// The name ends with the lower-case suffix, in any case (".IPS", ".Gbc").
bool ends_with_any_case(const std::string& name, const char* suffix);

// mod.ini's reader: the value of the first line anywhere in `text` that holds
// `key` (any case), optional spaces or tabs, "=" and the value. Comment
// lines ("#", ";") and section headers ("[") are skipped. The value loses
// surrounding spaces and tabs and is cut to `max_chars` characters. False,
// with `out` empty, when no line holds the key.
bool ini_get(const std::string& text, const char* key, std::string* out, size_t max_chars = std::string::npos);

// loader.ini's reader and writer, in the manner of profile files: sections
// and keys in any case, values without surrounding spaces. profile_get gives
// `fallback` when the key is absent. profile_set changes the first line of
// the key in the section, or adds the key at the end of the section (the
// section at the end of the text), and keeps every other line as it was.
std::string profile_get(const std::string& text, const char* section, const char* key, const char* fallback = "");
std::string profile_set(const std::string& text, const char* section, const char* key, const std::string& value);
