// Small helpers shared by the link cable and LAN discovery: tagged log
// lines, the monotonic clock and port numbers typed as text.
#pragma once

#include <cstdarg>
#include <cstdint>

// "<tag> " + the formatted text + newline on standard error, in one write.
void net_vlog(const char* tag, const char* format, va_list args);
// Milliseconds of the monotonic clock.
uint64_t net_monotonic_ms();
// A whole decimal number (digits only, at least one) within 32 bits.
bool net_whole_number(const char* text, uint32_t* out);
// A whole number in 1-65535, else 0.
int32_t net_port_from_text(const char* text);
