// The probe cache as a file (the reader's rules, the writer, a save that
// fails half-way), the probe child's environment, record keys and file times.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "frontend/prefs.h"
#include "preset_fixtures.h"
#include "shaders/slang_builder.h"
#include "shaders/slang_probe.h"
#include "startup/temp_state.h"

namespace {

// Checks the text form of the probe cache in both directions, then the same cache through a real
// file, and last what surrounds it: the keys, the file times and the environment for a probe. A
// record maps a preset's key to a time and a small number for the outcome. The cache and the
// preferences belong to the whole process, so the tests that touch them reset them at the start
// and again at the end. After a save, the cache has to be forgotten before a check can tell what
// the file holds.
TEST(ProbeCache, ReaderTable) {
    struct row {
        const char* what;
        std::string text;
        // The second number of a record stands for the word on its line: ok is 1, ok-unoptimized
        // 2, failed 3. An unknown word costs only its own line, while a malformed line ends the
        // reading; the records before it are kept and the ones after it are lost.
        slang_probe_records want;
    } rows[] = {
        {"three words", "ok 12 crt/a.slangp\nok-unoptimized -3 b.slangp\nfailed 0 /abs/c.slangp\n",
         {{"crt/a.slangp", {12, 1}}, {"b.slangp", {-3, 2}}, {"/abs/c.slangp", {0, 3}}}},
        {"a key with spaces is the rest of the line", "ok 5   my presets/crt royale.slangp\r\n",
         {{"my presets/crt royale.slangp", {5, 1}}}},
        {"an unknown word is skipped, reading goes on", "passed 1 a.slangp\nok 2 b.slangp\n", {{"b.slangp", {2, 1}}}},
        {"a later line for the same key wins", "ok 1 a.slangp\nfailed 2 a.slangp\n", {{"a.slangp", {2, 3}}}},
        {"the first bad line ends reading", "ok 1 a.slangp\nok x b.slangp\nok 3 c.slangp\n", {{"a.slangp", {1, 1}}}},
        {"a line without a key ends reading", "ok 1 a.slangp\nok 2\nok 3 c.slangp\n", {{"a.slangp", {1, 1}}}},
        {"a number that does not fit ends reading", "ok 99999999999999999999 a.slangp\n", {}},
        {"an over-long line ends reading",
         "ok 1 a.slangp\nok 2 " + std::string(SLANG_PROBE_LINE_MAX, 'k') + "\nok 3 c.slangp\n",
         {{"a.slangp", {1, 1}}}},
        {"no final line end", "failed 7 a.slangp", {{"a.slangp", {7, 3}}}},
    };
    for (const row& r : rows) EXPECT_EQ(slang_probe_cache_parse(r.text), r.want) << r.what;
}

TEST(ProbeCache, WriterRoundTripsAndNeverWritesALineBreakInAKey) {
    const slang_probe_records records = {
        {"b/crt royale.slangp", {1700000000123456789, 1}},
        {"a.slangp", {-1, 2}},
        {"c.slangp", {0, 3}},
    };
    const std::string text = slang_probe_cache_format(records);
    // The records were listed as b, a, c but are written in key order, so the same records give
    // the same text.
    EXPECT_EQ(text, "ok-unoptimized -1 a.slangp\nok 1700000000123456789 b/crt royale.slangp\nfailed 0 c.slangp\n");
    EXPECT_EQ(slang_probe_cache_parse(text), records);

    slang_probe_records tricky = records;
    // Written as it stands, this key would read back as two records, the second an "ok" for
    // forged.slangp.
    tricky["evil\nok 1 forged.slangp"] = {1, 3};
    // The reader drops a carriage return at the end of a line, so this key would come back as "x".
    tricky["x\r"] = {1, 1};
    // Both records are left out whole, and the others are written as before.
    EXPECT_EQ(slang_probe_cache_format(tricky), text);
}

TEST(ProbeCache, SaveGoesThroughATemporaryFile) {
    temp_state state;
    g_prefs = runtime_prefs{};
    slang_probe_cache_forget();
    const std::string old_text = "ok 1 a.slangp\nfailed 2 b.slangp\n";
    // The file has to be in place before the first lookup, which reads it into the emptied cache.
    write_text(state / "librashader_probe.txt", old_text);
    // A path outside the shader folder keeps its full text as key, so it does not match the record
    // for a.slangp.
    EXPECT_EQ(slang_test_status("/elsewhere/a.slangp"), SLANG_TEST_NONE);
    EXPECT_EQ(slang_probe_cache().size(), 2u);
    // These records exist only in memory until a save. With the two from the file they make the
    // 202 expected below.
    for (int i = 0; i < 200; ++i) slang_probe_cache()["preset" + std::to_string(i) + ".slangp"] = {i, 1};
    {
        // 200 more lines are far longer than 64 bytes, so this save stops in the middle.
        file_size_limit full_disk(64);
        EXPECT_FALSE(slang_probe_cache_save());
    }
    EXPECT_EQ(read_text(state / "librashader_probe.txt"), old_text) << "every old record is still there";
    // The failed save has not emptied the cache in memory, so trying again writes all the records.
    EXPECT_TRUE(slang_probe_cache_save());
    // Without this the count would come from memory and say nothing about the file.
    slang_probe_cache_forget();
    EXPECT_EQ(slang_probe_cache().size(), 202u);
    slang_probe_cache_forget();
}

TEST(ProbeCache, KeysAreRelativeToTheShaderFolder) {
    temp_state state;
    g_prefs = runtime_prefs{};
    // The slash at the end must not matter for the keys.
    g_prefs.shader_slang_dir = "/games/shaders/";
    EXPECT_EQ(slang_presets_relative("/games/shaders/crt/a.slangp"), "crt/a.slangp");
    EXPECT_EQ(slang_presets_relative("/games/shaders"), "/games/shaders");
    EXPECT_EQ(slang_presets_relative("/games/shaders/"), "/games/shaders/");
    // The text starts like the shader folder's, but the folder is a different one, so the path
    // stays whole.
    EXPECT_EQ(slang_presets_relative("/games/shaders2/a.slangp"), "/games/shaders2/a.slangp");
    EXPECT_EQ(slang_presets_relative(state.dir().string() + "/shader_presets/x.slangp"),
              state.dir().string() + "/shader_presets/x.slangp");

    // The file time is the modification time in nanoseconds.
    const auto file = state / "t.slangp";
    write_text(file, "x");
    // UTIME_OMIT leaves the access time alone, and the second entry sets the modification time.
    // 1700000000 seconds and 123456789 nanoseconds make 1700000000123456789.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(slang_file_time(file.string()), 1700000000123456789);
    // A file that does not exist has the time 0.
    EXPECT_EQ(slang_file_time((state / "missing").string()), 0);
    g_prefs = runtime_prefs{};
}

TEST(ProbeChild, EnvironmentDropsTheFiveNamesInAnyCaseAndSetsThem) {
    // KESTREL_SHADER_PRESET starts much like the probe's names but is not one of them, so it must
    // be kept: names are compared whole.
    const std::vector<std::string> parent = {
        "HOME=/root",     "kestrel_shader_probe=/old.slangp", "KESTREL_SHADER_PROBE_UNOPTIMIZED=1",
        "Sdl_AudioDriver=pulse", "KESTREL_NO_LAUNCHER=0", "KESTREL_HIDDEN_WINDOW=", "KESTREL_SHADER_PRESET=x",
        "PATH=/bin"};
    // Inherited entries keep their order and the new ones follow. The parent's
    // KESTREL_SHADER_PROBE_UNOPTIMIZED=1 is dropped and not set again, so an optimized probe does
    // not inherit it.
    EXPECT_EQ(slang_probe_environment(parent, "/p/a b.slangp", false),
              (std::vector<std::string>{"HOME=/root", "KESTREL_SHADER_PRESET=x", "PATH=/bin",
                                        "KESTREL_SHADER_PROBE=/p/a b.slangp", "KESTREL_NO_LAUNCHER=1",
                                        "KESTREL_HIDDEN_WINDOW=1", "SDL_AUDIODRIVER=dummy"}));
    const std::vector<std::string> unoptimized = slang_probe_environment({}, "/p.slangp", true);
    EXPECT_EQ(unoptimized.back(), "KESTREL_SHADER_PROBE_UNOPTIMIZED=1");
    // The four entries that are set either way, and the one for an unoptimized probe.
    EXPECT_EQ(unoptimized.size(), 5u);
}

}  // namespace
