// Building a reply in a buffer of fixed size: formatted pieces are appended
// while they fit, so a reply never overruns its buffer and never ends in
// half a piece.
#pragma once

#include <cstddef>

struct debug_text {
    char* text;
    size_t size;
    size_t length = 0;

    debug_text(char* buffer, size_t buffer_size) : text(buffer), size(buffer_size) { text[0] = 0; }
    // False, keeping nothing of the piece, when it does not fit.
    bool append(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
