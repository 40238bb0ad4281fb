// Building a reply in a buffer of fixed size.
#include "debug/reply_text.h"

#include <cstdarg>
#include <cstdio>

bool debug_text::append(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text + length, size - length, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= size - length) {
        text[length] = 0;
        return false;
    }
    length += (size_t)n;
    return true;
}
