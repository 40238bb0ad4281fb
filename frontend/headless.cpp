#include "frontend/headless.h"

#include <cstdlib>
#include <cstring>

namespace {
bool g_headless = false;
bool g_benchmark = false;
}  // namespace

bool platform_env_flag(const char* name) {
    if (!name) return false;
    const char* v = std::getenv(name);
    if (!v || !*v) return false;
    static const char* const accepted[] = {"1", "true", "TRUE", "yes", "YES", "on", "ON"};
    for (const char* a : accepted)
        if (std::strcmp(v, a) == 0) return true;
    return false;
}

bool platform_is_headless() { return g_headless; }
bool platform_is_benchmark() { return g_benchmark; }
void platform_set_headless(bool on) { g_headless = on; }
void platform_set_benchmark(bool on) { g_benchmark = on; }

bool platform_headless_requested() { return g_headless || platform_env_flag("KESTREL_HEADLESS"); }
