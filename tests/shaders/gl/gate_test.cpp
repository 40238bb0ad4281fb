// The test gate: every branch with a stand-in spawner (forked children that
// end as told) and a clock of the test's own, then real probe children of
// this program.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "gl_fixture.h"

namespace {

// How a stand-in child ends.
struct child_plan {
    // value is the exit code for exits and the signal number for signalled; the other two ignore
    // it. An empty plan {} therefore exits with 0, which the gate takes as a pass.
    enum { exits, signalled, runs, not_started } how = exits;
    int value = 0;
};
child_plan g_plan;
std::vector<std::vector<std::string>> g_spawned;  // each child's environment
// Kept for the whole test so that its end can check that no child was left unreaped.
std::vector<pid_t> g_pids;
// Seconds, and they move only when a test adds to them. Time limits are therefore reached without
// waiting.
double g_now = 1000;

// Forks a child that ends as g_plan says and ignores the program and its arguments. The
// environment is recorded first, so an attempt that fails to start still counts as a spawn.
pid_t fake_spawn(const std::string&, const std::vector<std::string>&, const std::vector<std::string>& environment) {
    g_spawned.push_back(environment);
    if (g_plan.how == child_plan::not_started) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        // Keeps the deliberate crashes from leaving core files behind.
        setrlimit(RLIMIT_CORE, &no_core);
        if (g_plan.how == child_plan::signalled) {
            // Ended by the signal itself even where a sanitizer build has a handler for it.
            signal(g_plan.value, SIG_DFL);
            raise(g_plan.value);
        }
        while (g_plan.how == child_plan::runs) pause();
        // _exit skips exit handlers, destructors and the flushing of buffers copied from the
        // parent. A plain return or exit would carry on with the test program's own state in the
        // child.
        _exit(g_plan.value);
    }
    g_pids.push_back(pid);
    return pid;
}

double fake_now() { return g_now; }

// Records the real children's pids.
pid_t recording_spawn(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
    const pid_t pid = slang_probe_default_spawn(program, args, environment);
    g_pids.push_back(pid);
    return pid;
}

// Signal 0 sends nothing and only asks whether the pid exists. A child that has ended but was not
// waited for still exists, so ESRCH shows that it was collected as well as dead.
bool reaped(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Starts each test with good.slangp loaded and drawing green, so a refused preset has something to
// fall back to and the picture tells the two apart.
class Gate : public PresetsGl {
protected:
    void SetUp() override {
        PresetsGl::SetUp();
        // These globals outlive a single test, so leftovers would distort the spawn counts and pid
        // checks of the next one.
        g_spawned.clear();
        g_pids.clear();
        g_now = 1000;
        good = preset("good.slangp", "fake_color = 00ff00\n");
        other = preset("other.slangp", "fake_color = ff00ff\n");
        // The preset that last loaded, drawing green.
        g_prefs.shader_slang = "good.slangp";
        // Loads directly, without going through the gate, so no probe child is involved in the
        // setup.
        slang_apply_current();
        ASSERT_EQ(slang_working_preset(), "good.slangp");
    }
    // Frames of the gate until no test is pending, for at most a minute
    // (the stand-in clock moves one second a frame; the children get real
    // time to end).
    void run_gate() {
        // The first call may settle the matter from the cache, and then the loop never runs. For a
        // child that never ends, five minutes pass in about 300 rounds of 2 ms, well under the
        // real limit of a minute.
        slang_test_gate();
        const uint64_t until = SDL_GetTicks64() + 60000;
        while (!slang_pending_test().empty() && SDL_GetTicks64() < until) {
            SDL_Delay(2);
            g_now += 1;
            slang_test_gate();
        }
    }
    std::string good, other;
};

// Each row is one path through the gate: a cached verdict, or a child and the way it ended. The
// row then fixes which preset is live, what the player is told and what the cache file holds.
TEST_F(Gate, EveryBranchWithAStandInSpawnerAndClock) {
    slang_probe_os_hooks = {fake_spawn, fake_now};
    // A cache line is the verdict, the file time and the preset name. It counts only while the
    // time matches the file, so rows with time 1 stand for a file changed since its test.
    const std::string other_time = std::to_string(slang_file_time(other));
    const std::string failed_before =
        "other.slangp failed a test run before, so it was not loaded. Pick it again to retest it.";
    struct row {
        const char* what;
        std::string cache;    // librashader_probe.txt before the frame
        bool retest;          // the player picked it again
        // Exit code 0 is a pass, 4 means nothing was drawn and 5 that the preset did not load.
        // Code 3, or one the gate does not know such as 77, says nothing about the preset, so it
        // is loaded in-process and no verdict is recorded.
        child_plan child;
        bool spawns;
        const char* selection_after;
        std::string error;    // the last-error text after
        std::string record;   // the cache file after ("" unchanged)
    } rows[] = {
        {"no record: tested, passed, loaded", "", false, {}, true, "other.slangp", "",
         "ok " + other_time + " other.slangp\n"},
        {"passed with the same file time: loaded at once", "ok " + other_time + " other.slangp\n", false, {}, false,
         "other.slangp", "", ""},
        {"passed, file touched since: tested again", "ok 1 other.slangp\n", false, {}, true, "other.slangp", "",
         "ok " + other_time + " other.slangp\n"},
        {"an unoptimized pass loads normally", "ok-unoptimized " + other_time + " other.slangp\n", false, {}, false,
         "other.slangp", "", ""},
        {"failed before, not picked again: refused", "failed " + other_time + " other.slangp\n", false, {}, false,
         "good.slangp", failed_before, ""},
        {"failed before, picked again: tested", "failed " + other_time + " other.slangp\n", true, {}, true,
         "other.slangp", "", "ok " + other_time + " other.slangp\n"},
        {"failed, but the file changed: tested", "failed 1 other.slangp\n", false, {}, true, "other.slangp", "",
         "ok " + other_time + " other.slangp\n"},
        {"no child could start: loaded in-process", "", false, {child_plan::not_started}, true, "other.slangp", "",
         ""},
        {"no library in the child: loaded in-process, no record", "", false, {child_plan::exits, 3}, true,
         "other.slangp", "", ""},
        {"any other exit code: loaded in-process, no record", "", false, {child_plan::exits, 77}, true,
         "other.slangp", "", ""},
        {"did not load in the child", "", false, {child_plan::exits, 5}, true, "good.slangp",
         other + " could not be loaded in a test run, so it was not loaded", "failed " + other_time + " other.slangp\n"},
        {"drew nothing in the child", "", false, {child_plan::exits, 4}, true, "good.slangp",
         other + " cannot be drawn on this renderer (GL rejected one of its passes in a test run), so it was not loaded",
         "failed " + other_time + " other.slangp\n"},
        {"crashed", "", false, {child_plan::signalled, SIGSEGV}, true, "good.slangp",
         other + " crashed a test run (signal 11), so it was not loaded", "failed " + other_time + " other.slangp\n"},
        {"aborted", "", false, {child_plan::signalled, SIGABRT}, true, "good.slangp",
         other + " crashed a test run (signal 6), so it was not loaded", "failed " + other_time + " other.slangp\n"},
        {"still running after five minutes", "", false, {child_plan::runs}, true, "good.slangp",
         other + " did not finish compiling within five minutes in a test run, so it was not loaded",
         "failed " + other_time + " other.slangp\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Drops the verdicts held in memory. Otherwise the gate could answer from the row before
        // instead of from the file written next.
        slang_probe_cache_forget();
        write_text(*scratch / "librashader_probe.txt", r.cache);
        // Rows that succeed expect an empty error text, so a message from the previous row must
        // not linger.
        slang_set_error(nullptr);
        g_spawned.clear();
        g_plan = r.child;
        g_prefs.shader_slang = "other.slangp";
        g_prefs.shader_slang_wanted = true;
        // The request is made for this row only. It is what turns a matching "failed" record from
        // a refusal into a new test.
        if (r.retest) slang_set_retest_request();
        run_gate();
        EXPECT_EQ(g_spawned.size(), r.spawns ? 1u : 0u);
        if (!g_spawned.empty()) {
            // The child learns which preset to test from its environment, and gets the full path
            // and not the short name used in the preferences.
            const std::vector<std::string>& env = g_spawned[0];
            EXPECT_NE(std::find(env.begin(), env.end(), "KESTREL_SHADER_PROBE=" + other), env.end());
        }
        EXPECT_EQ(g_prefs.shader_slang, r.selection_after);
        EXPECT_EQ(slang_working_preset(), r.selection_after);
        // Reads the actual picture, since the two names above could be right while the wrong chain
        // is still drawing.
        EXPECT_EQ(drawn_colour(), std::string(r.selection_after) == "good.slangp" ? 0x00FF00 : 0xFF00FF);
        EXPECT_EQ(slang_last_error(), r.error);
        // An empty record means the file must be exactly what was written before the frame. For
        // the in-process rows that is an empty file.
        EXPECT_EQ(read_text(*scratch / "librashader_probe.txt"), r.record.empty() ? r.cache : r.record);
        EXPECT_FALSE(g_prefs.shader_slang_wanted);
        // Back to the preset that last loaded for the next row.
        g_prefs.shader_slang = "good.slangp";
        slang_apply_current();
    }
    // Includes the child that ran past the time limit, which had to be killed and then waited for.
    // The row that could not start a child added no pid.
    for (pid_t pid : g_pids) EXPECT_TRUE(reaped(pid)) << pid;
    EXPECT_EQ(slang_probe_unreaped(), 0u);

    // Off needs no test; neither does a request that was never made.
    g_spawned.clear();
    // The wanted flag is off after the last row, so this call must leave the loaded chain alone.
    // Below, the flag is set with an empty selection, which unloads the chain without starting a
    // child.
    slang_test_gate();
    EXPECT_TRUE(slang_chain_active());
    g_prefs.shader_slang.clear();
    g_prefs.shader_slang_wanted = true;
    slang_test_gate();
    EXPECT_TRUE(g_spawned.empty());
    EXPECT_FALSE(slang_chain_active());
}

// A pending test must not disturb what is on screen, and choosing something else must end it at
// once.
TEST_F(Gate, WhileATestRunsTheCurrentLookStaysAndANewSelectionKillsIt) {
    slang_probe_os_hooks = {fake_spawn, fake_now};
    g_plan = {child_plan::runs};
    g_prefs.shader_slang = "other.slangp";
    g_prefs.shader_slang_wanted = true;
    slang_test_gate();
    ASSERT_EQ(slang_pending_test(), "other.slangp");
    // One second short of the five minutes, so the test is still pending. The clock moves only
    // here, so the elapsed time is exactly 299.
    g_now += 299;
    slang_test_gate();
    EXPECT_EQ(slang_pending_test(), "other.slangp");
    EXPECT_EQ(drawn_colour(), 0x00FF00);
    EXPECT_DOUBLE_EQ(slang_probe_elapsed(), 299.0);
    ASSERT_EQ(g_pids.size(), 1u);
    // No gate frame follows, so killing and reaping the child has to be finished when this call
    // returns.
    slang_select_preset("good.slangp");
    EXPECT_TRUE(slang_pending_test().empty());
    EXPECT_FALSE(slang_probe_running());
    EXPECT_EQ(slang_probe_elapsed(), 0.0);
    EXPECT_TRUE(reaped(g_pids[0]));
}

// Runs the real spawner, with keys in the preset making the library in the child fail, crash or
// hang. The clock is still the test's own, so a slow machine cannot run into the time limit.
TEST_F(Gate, RealProbeChildren) {
    slang_probe_os_hooks = {recording_spawn, fake_now};
    // error is only the tail of the message, with the preset's path put in front when it is
    // compared. word is the verdict that starts the cache line.
    struct row {
        const char* what;
        const char* keys;
        const char* selection_after;
        std::string error;
        const char* word;
    } rows[] = {
        {"loads and draws", "fake_color = ff00ff\n", "probed.slangp", "", "ok"},
        {"does not load", "fake_fail = preset\n", "good.slangp", " could not be loaded in a test run, so it was not loaded",
         "failed"},
        {"a frame fails", "fake_fail = frame\n", "good.slangp",
         " cannot be drawn on this renderer (GL rejected one of its passes in a test run), so it was not loaded",
         "failed"},
        {"a frame raises a GL error", "fake_gl_error = 1\n", "good.slangp",
         " cannot be drawn on this renderer (GL rejected one of its passes in a test run), so it was not loaded",
         "failed"},
        {"crashes the compiler", "fake_crash = 1\n", "good.slangp", " crashed a test run (signal 11), so it was not loaded",
         "failed"},
        {"never finishes", "fake_hang = 1\n", "good.slangp",
         " did not finish compiling within five minutes in a test run, so it was not loaded", "failed"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = preset("probed.slangp", r.keys);
        // Every row writes the same file name, perhaps within the resolution of the file time. A
        // verdict left in memory or on disk could match the new file and no child would start.
        slang_probe_cache_forget();
        std::filesystem::remove(*scratch / "librashader_probe.txt");
        slang_set_error(nullptr);
        slang_select_preset("probed.slangp");
        slang_test_gate();
        // The first frame only starts the child; its result is picked up by a later one.
        ASSERT_EQ(slang_pending_test(), "probed.slangp");
        // Real time for a real child, up to a minute; the hang meets the
        // time limit by the test's clock after a second.
        const uint64_t until = SDL_GetTicks64() + 60000;
        for (int i = 0; !slang_pending_test().empty() && SDL_GetTicks64() < until; ++i) {
            SDL_Delay(10);
            // A hundred rounds of 10 ms give the hanging child about a second of real time. Then a
            // single jump of the clock takes it to the limit.
            if (std::string(r.keys) == "fake_hang = 1\n" && i == 100) g_now += double(SLANG_PROBE_TIMEOUT_S);
            slang_test_gate();
        }
        ASSERT_TRUE(slang_pending_test().empty()) << "the child ended";
        EXPECT_EQ(g_prefs.shader_slang, r.selection_after);
        EXPECT_EQ(slang_last_error(), r.error.empty() ? "" : path + r.error);
        EXPECT_EQ(read_text(*scratch / "librashader_probe.txt"),
                  std::string(r.word) + " " + std::to_string(slang_file_time(path)) + " probed.slangp\n");
        g_prefs.shader_slang = "good.slangp";
        slang_apply_current();
    }
    // A new selection kills a running child, which is reaped.
    preset("probed.slangp", "fake_hang = 1\n");
    slang_probe_cache_forget();
    std::filesystem::remove(*scratch / "librashader_probe.txt");
    slang_select_preset("probed.slangp");
    slang_test_gate();
    ASSERT_EQ(slang_pending_test(), "probed.slangp");
    // Gives the child time to start up, so that the new selection has to kill a process that is
    // really running.
    SDL_Delay(200);
    slang_select_preset("good.slangp");
    EXPECT_TRUE(slang_pending_test().empty());
    for (pid_t pid : g_pids) EXPECT_TRUE(reaped(pid)) << pid;
    EXPECT_EQ(slang_probe_unreaped(), 0u);
    // With no children left, waitpid fails with -1. It would return 0 for one still running and a
    // pid for one that ended without being collected.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child of ours is left";
}

}  // namespace
