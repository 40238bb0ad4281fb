// Writing flat .slangp presets and merging presets.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shaders/preset_fixtures.h"

namespace {

// Saves presets and compares the written file byte by byte, or loads it again and compares the
// dumps. two_pass_preset and two_pass_text are the same preset in memory and on disk, so a change
// to one needs the same change in the other. Several tests first save this pair and then check
// that a later save replaces the file entirely or, when it fails, leaves it as it was. Merging
// works on presets in memory alone.
slang_preset two_pass_preset(const fs::path& dir) {
    slang_preset p;
    p.passes.push_back({slang_path_string(dir / "shaders/blur.slang"), {{"filter_linear", "true"}}});
    p.passes.push_back({slang_path_string(dir / "shaders/crt/scan.slang"), {}});
    p.textures.push_back({"LUT", slang_path_string(dir / "lut.png"), {}});
    p.parameters.push_back({"gamma", "2.2"});
    return p;
}

// Paths are written relative to the folder of the saved file, so this text holds only when the
// file is saved directly in the folder given to two_pass_preset. Each group starts after a blank
// line, and the scan pass, which has no options, is just its shader line.
const char* const two_pass_text =
    "shaders = \"2\"\n"
    "\n"
    "shader0 = \"shaders/blur.slang\"\n"
    "filter_linear0 = \"true\"\n"
    "\n"
    "shader1 = \"shaders/crt/scan.slang\"\n"
    "\n"
    "textures = \"LUT\"\n"
    "LUT = \"lut.png\"\n"
    "\n"
    "parameters = \"gamma\"\n"
    "gamma = \"2.2\"\n";

}  // namespace

TEST(PresetWrite, TwoPassPresetByteForByte) {
    temp_folder folder;
    std::string error;
    ASSERT_TRUE(slang_preset_save((folder.dir() / "out.slangp").string(), two_pass_preset(folder.dir()), &error))
        << error;
    EXPECT_EQ(read_text(folder.dir() / "out.slangp"), two_pass_text);

    // No passes: the count line alone, then whatever else there is.
    ASSERT_TRUE(slang_preset_save((folder.dir() / "empty.slangp").string(), slang_preset{}, &error));
    // Groups without content leave nothing behind, not even their blank line.
    EXPECT_EQ(read_text(folder.dir() / "empty.slangp"), "shaders = \"0\"\n");
    slang_preset options_only;
    // A texture's option is written under the texture's name, an underscore and the option, here
    // LUT_linear.
    options_only.textures.push_back({"LUT", slang_path_string(folder.dir() / "l.png"), {{"linear", "true"}}});
    ASSERT_TRUE(slang_preset_save((folder.dir() / "tex.slangp").string(), options_only, &error));
    EXPECT_EQ(read_text(folder.dir() / "tex.slangp"),
              "shaders = \"0\"\n\ntextures = \"LUT\"\nLUT = \"l.png\"\nLUT_linear = \"true\"\n");
}

// The path climbs to the deepest folder both sides share and goes down from there. From
// /p/presets/crt to /p/shaders/a.slang the shared folder is /p, two steps up, hence
// "../../shaders/a.slang". When only the root is shared, the path stays absolute. A slash at the
// end of the folder changes nothing.
TEST(PresetWrite, RelativePaths) {
    struct row {
        const char* path;
        const char* folder;
        const char* written;
    } rows[] = {
        {"/p/presets/shaders/crt/a.slang", "/p/presets", "shaders/crt/a.slang"},
        {"/p/presets/../shaders/a.slang", "/p/presets", "../shaders/a.slang"},
        {"/p/shaders/a.slang", "/p/presets/crt", "../../shaders/a.slang"},
        {"/usr/share/a.slang", "/p/presets", "/usr/share/a.slang"},  // would climb to the root
        {"/a.slang", "/p", "/a.slang"},
        {"/p/presets/a.slang", "/p/presets/", "a.slang"},
    };
    for (const row& r : rows)
        EXPECT_EQ(slang_relative_path(r.path, r.folder), r.written) << r.path << " in " << r.folder;
}

TEST(PresetWrite, OverwriteAndAMissingFolder) {
    temp_folder folder;
    // Neither "new" nor "sub" exists yet, so the first save has to make them.
    const fs::path target = folder.dir() / "new/sub/out.slangp";
    std::string error;
    ASSERT_TRUE(slang_preset_save(target.string(), two_pass_preset(folder.dir()), &error)) << error;
    // The second preset is much shorter than the first, so any text left over from the old file
    // would show up after its single line.
    ASSERT_TRUE(slang_preset_save(target.string(), slang_preset{}, &error)) << error;
    EXPECT_EQ(read_text(target), "shaders = \"0\"\n") << "replaced entirely";
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1)
        << "no temporary file left behind";
}

namespace {
// Runs `body` as an unprivileged user when this process is root (for whom
// folder permissions mean nothing); true when it returned true.
bool run_unprivileged(bool (*body)(const fs::path&), const fs::path& dir) {
    if (geteuid() != 0) return body(dir);
    // Giving up root cannot be undone in this process, so the body runs in a child and the parent
    // keeps its rights for the rest of the tests.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group any more. The && means the body does not run if either step fails.
        const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && body(dir);
        // _exit ends the child here without destructors or exit handlers. Returning instead would
        // carry on with the tests in a second process and delete the folder the parent is still
        // using.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Only the exit status crosses back to the parent, which is why the body answers with a bool
    // and has no EXPECT of its own. A failed fork, a child killed by a signal and a nonzero status
    // all give false.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

TEST(PresetWrite, AFailedSaveKeepsTheOldFile) {
    temp_folder folder;
    const fs::path target = folder.dir() / "keep.slangp";
    std::string error;
    // This is the file that each failing save below must leave untouched, so its text is compared
    // again after every attempt.
    ASSERT_TRUE(slang_preset_save(target.string(), two_pass_preset(folder.dir()), &error));
    const std::string target_text = slang_path_string(target);

    // The disk fills up in the middle of the write.
    {
        // The limit lasts until the end of this block, so the saves after it do not run into it.
        // The 200-digit value alone is longer than the 64 bytes.
        file_size_limit limit(64);
        slang_preset bigger = two_pass_preset(folder.dir());
        bigger.parameters.push_back({"a_long_parameter_name", std::string(200, '7')});
        EXPECT_FALSE(slang_preset_save(target.string(), bigger, &error));
    }
    // A failed write names the file and nothing else; the refusals below add a reason after the
    // path.
    EXPECT_EQ(error, "could not write " + target_text);
    EXPECT_EQ(read_text(target), two_pass_text);

    // A value that cannot be read back is refused before anything is written.
    for (const char* bad : {"two\nlines", "a \"quoted\" word"}) {
        // A fresh preset each time, so that the value under test is the only thing wrong with it.
        slang_preset p = two_pass_preset(folder.dir());
        p.parameters[0].value = bad;
        EXPECT_FALSE(slang_preset_save(target.string(), p, &error)) << bad;
        EXPECT_EQ(error, "could not write " + target_text +
                             ": gamma holds a line break or a double quote, which a preset cannot keep");
        EXPECT_EQ(read_text(target), two_pass_text);
    }
    // So is a key that two lines would need: a texture named like a parameter.
    {
        slang_preset p = two_pass_preset(folder.dir());
        // The file would hold two lines starting with "gamma =", one for the texture's path and
        // one for the parameter's value, and a reader could not tell which was meant.
        p.textures.push_back({p.parameters[0].key, slang_path_string(folder.dir() / "lut.png"), {}});
        EXPECT_FALSE(slang_preset_save(target.string(), p, &error));
        EXPECT_EQ(error, "could not write " + target_text + ": gamma would be written twice, which a preset cannot keep");
        EXPECT_EQ(read_text(target), two_pass_text);
    }

    // A folder that may not be written.
    fs::permissions(folder.dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_TRUE(run_unprivileged(
        [](const fs::path& dir) {
            // The lambda captures nothing, as run_unprivileged takes a plain function pointer. It
            // therefore gets the folder as an argument and keeps its own error text.
            std::string e;
            return !slang_preset_save((dir / "keep.slangp").string(), slang_preset{}, &e) &&
                   e == "could not write " + slang_path_string(dir / "keep.slangp");
        },
        folder.dir()));
    EXPECT_EQ(read_text(target), two_pass_text);
}

TEST(PresetWrite, EveryFixtureReadsBackTheSameAfterAFlatSave) {
    for (const preset_fixture& f : preset_fixtures()) {
        // A fixture that fails to load gives no preset to save.
        if (f.fails()) continue;
        temp_folder folder;
        lay_out(f, folder);
        slang_preset first, second;
        std::string error;
        ASSERT_TRUE(slang_preset_load((folder.dir() / "root.slangp").string(), &first, &error)) << f.what;
        // Saved in another folder, so that relative paths climb out of it.
        const fs::path flat = folder.dir() / "saved/flat.slangp";
        // From "saved", a shader at "@/a.slang" is written as "../a.slang" and must resolve to the
        // same place when it is read again.
        ASSERT_TRUE(slang_preset_save(flat.string(), first, &error)) << f.what << ": " << error;
        // The references were resolved by the load, so the saved file has to stand without them.
        EXPECT_EQ(read_text(flat).find("#reference"), std::string::npos) << f.what;
        ASSERT_TRUE(slang_preset_load(flat.string(), &second, &error)) << f.what << ": " << error;
        // Comparing dumps covers the order of passes, textures, parameters and options as well as
        // their values, and a mismatch prints as readable text.
        EXPECT_EQ(preset_dump(second, folder.dir()), preset_dump(first, folder.dir())) << f.what;
    }
}

TEST(PresetWrite, MergeAtEitherEnd) {
    slang_preset dst;
    dst.passes = {{"/d0.slang", {}}, {"/d1.slang", {}}};
    // LUT and gamma are in both presets with different values, to show which side wins; Noise and
    // warp are only in the source.
    dst.textures = {{"LUT", "/dst.png", {}}};
    dst.parameters = {{"gamma", "2.2"}};
    slang_preset src;
    src.passes = {{"/s0.slang", {}}, {"/s1.slang", {}}};
    src.textures = {{"LUT", "/src.png", {}}, {"Noise", "/noise.png", {{"linear", "true"}}}};
    src.parameters = {{"gamma", "1.0"}, {"warp", "0.5"}};

    auto paths = [](const slang_preset& p) {
        std::string out;
        for (const slang_pass& pass : p.passes) out += pass.path + " ";
        return out;
    };
    // Two copies of the same destination, so that neither merge sees the result of the other.
    slang_preset front = dst, back = dst;
    slang_preset_merge(&front, src, true);
    slang_preset_merge(&back, src, false);
    // A null destination is ignored.
    slang_preset_merge(nullptr, src, true);
    EXPECT_EQ(paths(front), "/s0.slang /s1.slang /d0.slang /d1.slang ");
    EXPECT_EQ(paths(back), "/d0.slang /d1.slang /s0.slang /s1.slang ");
    const std::vector<slang_texture> textures = {{"LUT", "/dst.png", {}},
                                                 {"Noise", "/noise.png", {{"linear", "true"}}}};
    const slang_kv_list parameters = {{"gamma", "2.2"}, {"warp", "0.5"}};
    // The flag decides only where the passes go. Textures and parameters come out the same for
    // both ends: the destination's first, then the names it did not have.
    for (const slang_preset* p : {&front, &back}) {
        EXPECT_EQ(p->textures, textures) << "the destination keeps its own";
        EXPECT_EQ(p->parameters, parameters) << "the destination keeps its own";
    }
    slang_preset self = dst;
    // Source and destination are the same object here. Adding passes while reading from the same
    // list could go on without end or read storage that has moved, so the expected result is each
    // pass exactly twice.
    slang_preset_merge(&self, self, false);
    EXPECT_EQ(paths(self), "/d0.slang /d1.slang /d0.slang /d1.slang ");
}
