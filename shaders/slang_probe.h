// Trying a preset in a probe child before the running game loads it, the
// probe cache that remembers each preset file's result, and the test gate
// that drives both once per presented frame.
//
// The probe child is this program started again (no shell, argument vector
// {its own path}) with the parent's environment minus the probe's five names
// plus: KESTREL_SHADER_PROBE = the preset path, KESTREL_NO_LAUNCHER = 1,
// KESTREL_HIDDEN_WINDOW = 1, SDL_AUDIODRIVER = dummy and, for a child without
// the optimizer, KESTREL_SHADER_PROBE_UNOPTIMIZED = 1. It inherits only the
// three standard descriptors, lowers its own priority, loads the preset,
// draws three frames and exits 0 (passed), 3 (no library), 4 (a frame failed
// or raised a GL error) or 5 (the preset did not load). The parent polls it
// without waiting, once per frame, and tells an exit code from a signal; a
// child killed (a new test, or past 300 s) is reaped, so none stays a zombie.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum : int32_t {
    SLANG_PROBE_TIMEOUT_S = 300,
    // Recorded statuses, and what a poll answers.
    SLANG_TEST_RUNNING = 0,
    SLANG_TEST_OK = 1,
    SLANG_TEST_OK_UNOPTIMIZED = 2,
    SLANG_TEST_FAILED = 3,
    SLANG_TEST_NONE = 4,  // no probe, no record, or an exit that says nothing
};

// Exit codes of the child.
enum : int { SLANG_PROBE_PASSED = 0, SLANG_PROBE_NO_LIBRARY = 3, SLANG_PROBE_DREW_NOTHING = 4, SLANG_PROBE_LOAD_ERROR = 5 };

// Starting children and telling time, replaceable (tests).
struct slang_probe_os {
    // Starts `program` with the argument vector and environment; the child's
    // pid, or -1 when it could not be started.
    pid_t (*spawn)(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment);
    double (*now_seconds)();  // a monotonic clock
};
extern slang_probe_os slang_probe_os_hooks;
pid_t slang_probe_default_spawn(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& environment);
double slang_probe_default_now();

// The child's environment: `parent` without the five names (in any case),
// then the five set.
std::vector<std::string> slang_probe_environment(const std::vector<std::string>& parent, const std::string& preset,
                                                 bool without_optimizer);

// 0 when a child was started, 4 otherwise (kills a running child first).
int slang_probe_start(const std::string& preset_path);
bool slang_probe_spawn(const std::string& preset_path, bool without_optimizer);
int slang_probe_poll();
void slang_probe_kill();
double slang_probe_elapsed();
bool slang_probe_running();
// Children killed but not yet reaped.
size_t slang_probe_unreaped();
// The child's work, entered from start-up; returns its exit code.
int slang_probe_main(const char* preset_path);

// The preset reference whose probe is running (empty when none).
const std::string& slang_pending_test();
// Kills a running probe and forgets the pending test.
void slang_cancel_pending_test();

// The probe cache, librashader_probe.txt in the state directory.
struct slang_probe_record {
    int64_t file_time = 0;
    int32_t status = 0;
    bool operator==(const slang_probe_record&) const = default;
};
using slang_probe_records = std::map<std::string, slang_probe_record>;
enum : size_t { SLANG_PROBE_LINE_MAX = 8192 };
// The file's records as the reader takes them: a known word, a number and
// the rest of the line as key; unknown words are skipped, the first line
// that does not parse ends reading, later lines win.
slang_probe_records slang_probe_cache_parse(const std::string& text);
// One line per record in key order; keys holding a line break are left out.
std::string slang_probe_cache_format(const slang_probe_records& records);
// Reads the file once per process (the first call); later calls do nothing.
void slang_probe_cache_load();
// Replaces the file whole (through a temporary file); false on failure.
bool slang_probe_cache_save();
slang_probe_records& slang_probe_cache();
// Forgets what was read, so the next use reads the file again.
void slang_probe_cache_forget();
// Erases the records of a preset path; true when any was erased.
bool slang_probe_cache_erase(const std::string& path);

// The record key of a preset path: relative to the shader folder when inside it.
std::string slang_presets_relative(const std::string& path);
// The modification time in nanoseconds; 0 when the file cannot be examined.
int64_t slang_file_time(const std::string& path);
// The recorded status of a path, 4 without a record.
int slang_test_status(const std::string& path);

// The per-frame step: finish a pending test, or start one for a reload
// request, and apply or refuse the preset.
void slang_test_gate();
