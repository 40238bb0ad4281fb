/*
 * Formats tagged log lines to standard error, reads the monotonic clock in milliseconds, and turns
 * typed digits into bounded numbers, the port check being built on the whole-number parser.
 */
#include "net/net_util.h"

#include <time.h>

#include <cstdio>

void net_vlog(const char* tag, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::fprintf(stderr, "%s %s\n", tag, text);
}

uint64_t net_monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

bool net_whole_number(const char* text, uint32_t* out) {
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + uint64_t(*p - '0');
        // Tested after each digit, so the 64-bit value can't wrap: 4294967295 passes, 4294967296
        // is refused.
        if (value > 0xFFFFFFFFull) return false;
    }
    *out = uint32_t(value);
    return true;
}

int32_t net_port_from_text(const char* text) {
    uint32_t value = 0;
    return net_whole_number(text, &value) && value >= 1 && value <= 65535 ? int32_t(value) : 0;
}
