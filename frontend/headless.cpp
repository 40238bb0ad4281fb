/*
 * Holds the run's headless and benchmark flags; a headless request also counts from the
 * environment before the flag is set.
 */
#include "frontend/headless.h"

namespace {
bool g_headless = false;
bool g_benchmark = false;
}  // namespace

bool platform_is_headless() { return g_headless; }
bool platform_is_benchmark() { return g_benchmark; }
void platform_set_headless(bool on) { g_headless = on; }
void platform_set_benchmark(bool on) { g_benchmark = on; }

bool platform_headless_requested() { return g_headless || platform_env_flag("KESTREL_HEADLESS"); }
