// The windowless-run flags of the front end (KESTREL_HEADLESS,
// KESTREL_BENCHMARK; with the flag rule also KESTREL_HIDDEN_WINDOW and
// KESTREL_WINDOW_SHOTS). Kept free of SDL so that the launcher and tests can
// ask without a display.
#pragma once

// The flag rule itself, platform_env_flag, lives in the OS layer, which the
// companion tools share.
#include "frontend/shared/os.h"

// The headless and benchmark flags of this run. Both start off; platform
// start-up turns headless on from KESTREL_HEADLESS and benchmark on from
// KESTREL_BENCHMARK or headless. `--benchmark` sets benchmark earlier.
bool platform_is_headless();
bool platform_is_benchmark();
void platform_set_headless(bool on);
void platform_set_benchmark(bool on);

// Whether this run will be (or already is) headless: the flag, or the
// environment asking for it before start-up has read it.
bool platform_headless_requested();
