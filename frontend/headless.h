// The windowless-run flags and the one rule for reading boolean environment
// flags of the front end (KESTREL_HEADLESS, KESTREL_BENCHMARK,
// KESTREL_HIDDEN_WINDOW, KESTREL_WINDOW_SHOTS). Kept free of SDL so that
// the launcher and tests can ask without a display.
#pragma once

// True when the variable is set to exactly one of 1, true, TRUE, yes, YES,
// on, ON. Anything else ("2", "", "True") is false.
bool platform_env_flag(const char* name);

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
