// The probe child, the probe cache and the test gate.
//
// Exit codes are 8 bits here: 0, 3, 4 and 5 keep their meaning; a child
// ended by a signal is recorded failed as a crash, one past the time limit is
// killed and recorded failed as too slow, and any other code (or a child that
// cannot start) leads to an in-process load and no record. The shader
// compiler hook is never installed on this platform, so a crash is never
// retried without the optimizer.
#include "shaders/slang_probe.h"

#include <GLES3/gl3.h>
#include <SDL2/SDL.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/shared/os.h"
#include "frontend/paths.h"
#include "frontend/prefs.h"
#include "shaders/slang_builder.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_library.h"

// Decides whether a shader preset may be loaded by first trying it in a separate process running
// this same program, and remembers the verdict by preset key and file time. The gate, called
// repeatedly, drives it: it turns a wanted preset into a running child, polls that child without
// blocking on later calls, then records the verdict and either applies the preset or reverts. The
// child's side loads the preset, draws a few frames and reports through its exit code. Both the
// running test and the cached records live in one unlocked global, so calls must not overlap
// between threads.
slang_probe_os slang_probe_os_hooks = {slang_probe_default_spawn, slang_probe_default_now};

namespace {

// Variables taken out of the parent's environment before the child's own are added. A variable
// newly set in slang_probe_environment belongs here too, or the child could get it twice.
const char* const probe_names[] = {"KESTREL_SHADER_PROBE_UNOPTIMIZED", "KESTREL_SHADER_PROBE", "KESTREL_NO_LAUNCHER",
                                   "KESTREL_HIDDEN_WINDOW", "SDL_AUDIODRIVER"};
const double reap_wait_s = 5.0;

// How a child ended.
struct child_end {
    // The default is an exit with code 0, so a path that learns nothing about the child must set
    // another value.
    enum kind_t { exited, signalled, timed_out } kind = exited;
    int value = 0;  // exit code or signal number
};

// A pid above 0 means a child is running, while a non-empty pending_test means the gate still owes
// a decision. They are separate: the child can be gone before the gate has acted on its result.
struct probe_state {
    pid_t pid = -1;
    std::string path;          // the preset path under test
    double started = 0;        // this child's start
    double shown_started = 0;  // the first start of this test, for the elapsed display
    bool without_optimizer = false;
    std::vector<pid_t> unreaped;  // killed, not yet reaped: waited for, never signalled again
    std::string pending_test;
    slang_probe_records records;
    bool cache_read = false;
};
probe_state g_probe;

double now() { return slang_probe_os_hooks.now_seconds(); }

// Reaps the leftovers that have ended.
void reap_leftovers() {
    // ECHILD means the process is no longer ours to wait for, so its entry goes as well; otherwise
    // it would stay in the list for good.
    std::erase_if(g_probe.unreaped, [](pid_t pid) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

// Waits (wall clock, up to five seconds) for a killed child; one that takes
// longer is reaped by later polls.
bool reap_killed(pid_t pid, int* status) {
    // Reads the system clock directly instead of now(): a replaced hook whose time stands still
    // would keep this loop from reaching its limit.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_us = 100;
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        // An interrupted wait is tried again. Any other error ends the loop, and ECHILD counts as
        // reaped because nothing is left to collect.
        if (r == pid || (r < 0 && errno != EINTR)) return r == pid || errno == ECHILD;
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        if (double(t.tv_sec - start.tv_sec) + double(t.tv_nsec - start.tv_nsec) * 1e-9 >= reap_wait_s) break;
        usleep(useconds_t(pause_us));
        // The pause doubles from 100 us (200, 400, ... 12800) and then stays at 20 ms, so a quick
        // death is noticed at once and a slow one costs little processor time.
        pause_us = std::min(pause_us * 2, 20000L);
    }
    g_probe.unreaped.push_back(pid);
    return false;
}

// Clears the pid even when the child has not been reaped yet; reap_killed has then put it in the
// unreaped list, so the number is not signalled a second time.
void kill_child() {
    if (g_probe.pid <= 0) return;
    kill(g_probe.pid, SIGKILL);
    int status = 0;
    reap_killed(g_probe.pid, &status);
    g_probe.pid = -1;
}

std::string cache_path() {
    char path[PLATFORM_DIR_MAX + 1];
    platform_state_path("librashader_probe.txt", path, sizeof path);
    return path;
}

// Null for a status that has no word keeps such a record out of the cache file.
const char* status_word(int32_t status) {
    switch (status) {
    case SLANG_TEST_OK: return "ok";
    case SLANG_TEST_OK_UNOPTIMIZED: return "ok-unoptimized";
    case SLANG_TEST_FAILED: return "failed";
    default: return nullptr;
    }
}

// The inverse of status_word, found by trying each status in the range. 0 means an unknown word,
// which the parser skips.
int32_t word_status(const std::string& word) {
    for (int32_t s = SLANG_TEST_OK; s <= SLANG_TEST_FAILED; ++s)
        if (word == status_word(s)) return s;
    return 0;
}

}  // namespace

// The pointer arrays borrow the text of args and environment, which outlive the call. posix_spawn
// returns its error instead of setting errno, and a failure becomes -1 here.
pid_t slang_probe_default_spawn(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& environment) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closes descriptors from 3 up in the child, so it holds none of the parent's open files or
    // sockets. Standard error stays open and carries the child's messages.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

double slang_probe_default_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<std::string> slang_probe_environment(const std::vector<std::string>& parent, const std::string& preset,
                                                 bool without_optimizer) {
    std::vector<std::string> out;
    for (const std::string& entry : parent) {
        // An entry without '=' gives npos, so the whole entry is compared as the name.
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const char* n : probe_names) dropped = dropped || strcasecmp(name.c_str(), n) == 0;
        if (!dropped) out.push_back(entry);
    }
    out.push_back("KESTREL_SHADER_PROBE=" + preset);
    out.push_back("KESTREL_NO_LAUNCHER=1");
    out.push_back("KESTREL_HIDDEN_WINDOW=1");
    out.push_back("SDL_AUDIODRIVER=dummy");
    // Set only when wanted, since the child tests for the variable's presence and not its value.
    if (without_optimizer) out.push_back("KESTREL_SHADER_PROBE_UNOPTIMIZED=1");
    return out;
}

// Leaves shown_started alone, so a second child within one test can restart the time limit without
// resetting the displayed time. On failure the probe state is unchanged.
bool slang_probe_spawn(const std::string& preset_path, bool without_optimizer) {
    char program[4096];
    if (!os_program_path(program, sizeof program)) return false;
    const pid_t pid = slang_probe_os_hooks.spawn(program, {program},
                                                 slang_probe_environment(os_environment(), preset_path, without_optimizer));
    if (pid <= 0) return false;
    g_probe.pid = pid;
    g_probe.path = preset_path;
    g_probe.started = now();
    g_probe.without_optimizer = without_optimizer;
    return true;
}

// Returns 0 once a child is running and SLANG_TEST_NONE when none could be started. An earlier
// child is killed first, because only one pid is tracked.
int slang_probe_start(const std::string& preset_path) {
    slang_probe_kill();
    if (preset_path.empty() || !slang_probe_spawn(preset_path, false)) return SLANG_TEST_NONE;
    g_probe.shown_started = g_probe.started;
    return 0;
}

// Reports a finished child once: the pid is cleared before the verdict is returned, so the next
// call gives SLANG_TEST_NONE. Failures also set the error text.
int slang_probe_poll() {
    reap_leftovers();
    if (g_probe.pid <= 0) return SLANG_TEST_NONE;
    child_end end;
    int status = 0;
    const pid_t r = waitpid(g_probe.pid, &status, WNOHANG);
    if (r == 0) {
        // The limit is checked only after waitpid says the child still runs, so one that finished
        // late but before this poll keeps its own result.
        if (now() - g_probe.started < double(SLANG_PROBE_TIMEOUT_S)) return SLANG_TEST_RUNNING;
        kill(g_probe.pid, SIGKILL);
        reap_killed(g_probe.pid, &status);
        // The status collected after the kill is ignored, so the child counts as timed out even if
        // it ended by itself just before the signal.
        end.kind = child_end::timed_out;
    } else if (r == g_probe.pid && WIFEXITED(status)) {
        end.value = WEXITSTATUS(status);
    } else if (r == g_probe.pid && WIFSIGNALED(status)) {
        end.kind = child_end::signalled;
        end.value = WTERMSIG(status);
    } else {
        end.value = -1;  // lost (not our child any more): says nothing
    }
    g_probe.pid = -1;
    const std::string path = std::move(g_probe.path);
    g_probe.path.clear();
    const char* mode = g_probe.without_optimizer ? " (HLSL optimizer off)" : "";
    switch (end.kind) {
    case child_end::exited:
        std::fprintf(stderr, "[SHADER] probe of %s%s: exit 0x%08lX\n", path.c_str(), mode, (unsigned long)end.value);
        break;
    case child_end::signalled:
        std::fprintf(stderr, "[SHADER] probe of %s%s: signal %d\n", path.c_str(), mode, end.value);
        break;
    case child_end::timed_out:
        std::fprintf(stderr, "[SHADER] probe of %s%s: killed after %d s\n", path.c_str(), mode,
                     int(SLANG_PROBE_TIMEOUT_S));
        break;
    }
    if (end.kind == child_end::signalled) {
        slang_set_error((path + " crashed a test run (signal " + std::to_string(end.value) +
                         "), so it was not loaded")
                            .c_str());
        return SLANG_TEST_FAILED;
    }
    if (end.kind == child_end::timed_out) {
        slang_set_error(
            (path + " did not finish compiling within five minutes in a test run, so it was not loaded").c_str());
        return SLANG_TEST_FAILED;
    }
    switch (end.value) {
    case SLANG_PROBE_PASSED: return g_probe.without_optimizer ? SLANG_TEST_OK_UNOPTIMIZED : SLANG_TEST_OK;
    case SLANG_PROBE_LOAD_ERROR:
        slang_set_error((path + " could not be loaded in a test run, so it was not loaded").c_str());
        return SLANG_TEST_FAILED;
    case SLANG_PROBE_DREW_NOTHING:
        slang_set_error((path + " cannot be drawn on this renderer (GL rejected one of its passes in a test run), so "
                                "it was not loaded")
                            .c_str());
        return SLANG_TEST_FAILED;
    default: return SLANG_TEST_NONE;
    }
}

// Leaves pending_test as it is. With a test pending, the gate's next poll would find no child and
// load the preset in-process; slang_cancel_pending_test clears both.
void slang_probe_kill() {
    kill_child();
    g_probe.path.clear();
}

double slang_probe_elapsed() { return g_probe.pid > 0 ? now() - g_probe.shown_started : 0.0; }
bool slang_probe_running() { return g_probe.pid > 0; }

size_t slang_probe_unreaped() {
    reap_leftovers();
    return g_probe.unreaped.size();
}

// Runs in the child and needs a current GL context. The return value is the exit code that
// slang_probe_poll interprets.
int slang_probe_main(const char* preset_path) {
    // No core file for a preset that crashes the compiler, and the game the
    // player is running keeps the processor first.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // -1 is a valid priority as well as the error return, so only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const int priority = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) setpriority(PRIO_PROCESS, 0, priority + 10);
    const bool without_optimizer = std::getenv("KESTREL_SHADER_PROBE_UNOPTIMIZED") != nullptr;
    slang_set_cache_allowed(false);
    if (!slang_load_library()) return SLANG_PROBE_NO_LIBRARY;
    const std::string path = preset_path ? preset_path : "";
    if (!slang_chain_load(path, without_optimizer)) {
        std::fprintf(stderr, "[SHADER] probe %s: %s\n", "load error", slang_last_error().c_str());
        return SLANG_PROBE_LOAD_ERROR;
    }
    const std::vector<uint8_t> grey(160 * 144 * 4, 128);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 160, 144, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    bool drew = true;
    // The draw call stands left of && so that all three frames are drawn even after one fails; one
    // failure is enough to make the result false.
    for (int i = 0; i < 3; ++i) drew = slang_chain_draw(texture, 160, 144, 640, 576) != 0 && drew;
    // Waits for the GL commands to complete, so a driver crash while running them happens before a
    // pass can be reported.
    glFinish();
    glDeleteTextures(1, &texture);
    const bool passed = drew && slang_chain_gl_error_count() == 0;
    std::fprintf(stderr, "[SHADER] probe %s: %s\n", passed ? "ok" : "drew nothing", path.c_str());
    std::fflush(stderr);
    return passed ? SLANG_PROBE_PASSED : SLANG_PROBE_DREW_NOTHING;
}

const std::string& slang_pending_test() { return g_probe.pending_test; }

void slang_cancel_pending_test() {
    if (g_probe.pending_test.empty()) return;
    slang_probe_kill();
    g_probe.pending_test.clear();
}

// A malformed or overlong line ends the parse and keeps the records before it, while a well-formed
// line with an unknown word is only skipped. For "ok 1005 crt/my preset.slangp" the word is "ok",
// the time 1005 and the key the rest, spaces included. A repeated key keeps the last record.
slang_probe_records slang_probe_cache_parse(const std::string& text) {
    slang_probe_records records;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        if (nl - start > SLANG_PROBE_LINE_MAX) break;
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // word, number, white space, the rest of the line
        const size_t word_end = line.find_first_of(" \t");
        if (word_end == 0 || word_end == std::string::npos) break;
        const std::string word = line.substr(0, word_end);
        size_t at = line.find_first_not_of(" \t", word_end);
        if (at == std::string::npos) break;
        int64_t file_time = 0;
        const auto [end, ec] = std::from_chars(line.data() + at, line.data() + line.size(), file_time);
        if (ec != std::errc()) break;
        at = size_t(end - line.data());
        // Rejects a number that runs into other text, such as "12x".
        if (at < line.size() && line[at] != ' ' && line[at] != '\t') break;
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) break;
        const int32_t status = word_status(word);
        if (status) records[line.substr(at)] = {file_time, status};
    }
    return records;
}

std::string slang_probe_cache_format(const slang_probe_records& records) {
    std::string out;
    for (const auto& [key, record] : records) {
        const char* word = status_word(record.status);
        // A line break inside a key would split the record into two lines when read back.
        if (!word || key.empty() || key.find_first_of("\r\n") != std::string::npos) continue;
        out += std::string(word) + " " + std::to_string(record.file_time) + " " + key + "\n";
    }
    return out;
}

void slang_probe_cache_load() {
    if (g_probe.cache_read) return;
    // Set before the read, so a missing or unreadable file is not tried again on each access.
    g_probe.cache_read = true;
    std::string content;
    if (slang_read_text_file(cache_path(), &content)) g_probe.records = slang_probe_cache_parse(content);
}

// Writes what is in memory without loading first, so records must have been fetched through
// slang_probe_cache() beforehand or the file's old ones are lost.
bool slang_probe_cache_save() {
    const std::string text = slang_probe_cache_format(g_probe.records);
    const std::string path = cache_path();
    const bool ok = !path.empty() && os_replace_file(path.c_str(), text.data(), text.size());
    if (!ok) std::fprintf(stderr, "[SHADER] could not write %s\n", path.c_str());
    return ok;
}

// Hands out the live map: changes through it stay in memory until slang_probe_cache_save.
slang_probe_records& slang_probe_cache() {
    slang_probe_cache_load();
    return g_probe.records;
}

// Unsaved changes are dropped, and the next access reads the file again.
void slang_probe_cache_forget() {
    g_probe.records.clear();
    g_probe.cache_read = false;
}

bool slang_probe_cache_erase(const std::string& path) { return slang_probe_cache().erase(slang_presets_relative(path)) > 0; }

// With a shader folder "/s", "/s/crt/a.slangp" becomes "crt/a.slangp", and a path outside it stays
// whole. Cache lookups, inserts and erases must share this form to find the same record.
std::string slang_presets_relative(const std::string& path) {
    const std::string prefix = slang_shader_dir() + "/";
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
    return path;
}

int64_t slang_file_time(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. Two saves within one second can
    // thus still differ.
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
}

// Gives the recorded verdict without comparing file times, so it may describe an earlier state of
// the file; the gate does compare them.
int slang_test_status(const std::string& path) {
    const slang_probe_records& records = slang_probe_cache();
    const auto it = records.find(slang_presets_relative(path));
    return it == records.end() ? SLANG_TEST_NONE : it->second.status;
}

void slang_test_gate() {
    // A pending test comes first: a newly wanted preset is not looked at until this one ends or is
    // cancelled.
    if (!g_probe.pending_test.empty()) {
        const int status = slang_probe_poll();
        if (status == SLANG_TEST_RUNNING) return;
        const std::string path = slang_resolve_preset(g_probe.pending_test);
        g_probe.pending_test.clear();
        // No verdict means nothing to record, so the preset is loaded directly.
        if (status == SLANG_TEST_NONE) {
            slang_apply_current();
            return;
        }
        slang_probe_cache()[slang_presets_relative(path)] = {slang_file_time(path), status};
        slang_probe_cache_save();
        if (status == SLANG_TEST_FAILED)
            slang_revert_to_working();
        else
            slang_apply_current();
        return;
    }
    if (!g_prefs.shader_slang_wanted) return;
    // Cleared before any decision, so one request is handled once.
    g_prefs.shader_slang_wanted = false;
    const bool retest = slang_take_retest_request();
    const std::string path = slang_resolve_preset(g_prefs.shader_slang);
    bool needs_test = false;
    if (!path.empty() && slang_available()) {
        const slang_probe_records& records = slang_probe_cache();
        const auto it = records.find(slang_presets_relative(path));
        const bool same_file = it != records.end() && it->second.file_time == slang_file_time(path);
        if (same_file && it->second.status == SLANG_TEST_FAILED && !retest) {
            slang_set_error((slang_preset_display_name(g_prefs.shader_slang) +
                             " failed a test run before, so it was not loaded. Pick it again to retest it.")
                                .c_str());
            slang_revert_to_working();
            return;
        }
        // A test is needed for an unknown or changed file, or for a known failure picked again. An
        // unchanged file recorded as ok goes straight to loading.
        needs_test = !same_file || it->second.status == SLANG_TEST_FAILED;
    }
    // If the child cannot be started, control falls through to the direct load below. Otherwise
    // the preference text is kept and resolved again when the test ends.
    if (needs_test && slang_probe_start(path) == 0) {
        g_probe.pending_test = g_prefs.shader_slang;
        return;
    }
    slang_apply_current();
}
