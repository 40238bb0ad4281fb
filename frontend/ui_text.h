// printf-style formatting into a string, for the texts the menu and the
// overlays build.
#pragma once

#include <string>

std::string ui_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
