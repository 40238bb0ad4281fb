// printf-style formatting into a string.
#include "frontend/ui_text.h"

#include <cstdarg>
#include <cstdio>

// Measures the length with one vsnprintf pass and writes with a second, which needs its own copy
// of the arguments; an empty or failed measurement gives an empty string.
std::string ui_format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(size_t(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(size_t(n));
    }
    va_end(again);
    return text;
}
