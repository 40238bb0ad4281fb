// The small operating-system layer over POSIX, shared by the game program and
// its companion tools: the running program's own path, whole-file
// replacement that is never torn, starting programs from an argument vector
// (never through a shell), and termination requests by signal. Files are
// read through frontend/shared/bounded_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The running program's full path (from /proc/self/exe). False when it
// cannot be read or does not fit in `size` bytes with its terminator; the
// output is then empty.
bool os_program_path(char* out, size_t size);

// Replaces `path` with `data`: the bytes go to a temporary file in the same
// folder, are flushed to the disk and then renamed over the old file, so a
// failure at any point leaves the previous file as it was. True only when
// every byte was written and the rename succeeded.
bool os_replace_file(const char* path, const void* data, size_t length);

// This process's command line as its argument vector (from /proc/self/cmdline).
std::vector<std::string> os_own_arguments();

// Starts `program` with `args` (args[0] is the name the program sees) and the
// current environment, without waiting for it. Descriptors beyond the three
// standard ones are not inherited. `program` without a "/" is looked up on
// PATH. False when the process cannot be started.
bool os_spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Starts `program` (a path: no PATH search) with `args`, exactly the
// environment `env` ("NAME=value" entries) and `folder` as its working
// folder, without waiting for it. Descriptors beyond the three standard ones
// are not inherited. False when it cannot be started, a program that cannot
// be executed or a folder that cannot be entered included (posix_spawn
// reports both).
bool os_spawn_in_folder(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& folder);

// This process's environment as "NAME=value" entries, in its order.
std::vector<std::string> os_environment();

// True when the environment variable is set to exactly one of 1, true, TRUE,
// yes, YES, on, ON. Anything else ("2", "", "True") is false.
bool platform_env_flag(const char* name);

// Runs `program` with `args`, waits for it and collects what it writes on
// standard output. Returns its exit status, or -1 when it could not be
// started or did not end normally.
int os_run_capture(const std::string& program, const std::vector<std::string>& args, std::string* output);

// Catches SIGINT and SIGTERM: the handler only notes the request, which the
// frame loop then answers the way it answers the window being closed, so the
// first signal ends the run with battery RAM and the clock saved.
void os_catch_termination_signals();
// A termination signal has arrived since the handlers were installed.
bool os_termination_requested();
