// Small preset folders shared by the reader and writer tests: each fixture
// is a few files written into a fresh folder, read from "root.slangp", and
// the preset it must give (or the error it must fail with).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "frontend/prefs.h"
#include "shaders/slang_builder.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_preset.h"
#include "shaders/slang_probe.h"
#include "shaders/slang_window.h"
#include "startup/temp_state.h"  // read_text, file_size_limit

namespace fs = std::filesystem;

// Turns preset trees written as text into real files, and loaded presets back into text that a
// test can compare. A temp_folder owns one fresh folder and removes it at the end of its scope;
// lay_out writes a preset_fixture into it, and preset_dump renders the loaded result. Because the
// folder's name differs on each run, at_folder replaces it with "@" in dumps and error texts.
// presets_state_test adds the process-wide state, which it resets around each test.
class temp_folder {
public:
    temp_folder() {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/kestrel-slangp-XXXXXX";
        const char* made = mkdtemp(tmpl);
        dir_ = made ? made : "";
    }
    ~temp_folder() {
        // With an error_code these calls report failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        // A test may have taken rights away from the folder. Without giving them back to the owner
        // first, remove_all could fail to delete what is inside.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    // A copy would remove the same folder a second time, perhaps while the other object still uses
    // it.
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const fs::path& dir() const { return dir_; }
    // Writes a file below the folder, making its folders.
    void write(const std::string& relative, const std::string& text) const {
        // The folders have to exist before the stream opens, since ofstream creates a file but not
        // its parents.
        const fs::path p = dir_ / relative;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when write returns. An existing file is replaced. Binary mode keeps
        // the line ends exactly as given.
        std::ofstream(p, std::ios::binary) << text;
    }

private:
    fs::path dir_;
};

// `text` with the folder's path text shown as "@".
inline std::string at_folder(std::string text, const fs::path& dir) {
    // The prefix goes through slang_path_string, as the expected paths in the tests do, so that
    // both have the same spelling.
    const std::string prefix = slang_path_string(dir);
    // The search goes on one character after the "@" just put in, so the replaced text is not
    // looked at again. With the folder /tmp/x, "/tmp/x/a /tmp/x/b" becomes "@/a @/b".
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        text.replace(at, prefix.size(), "@");
    return text;
}

// One line per pass, texture and parameter, options as key=value.
inline std::string preset_dump(const slang_preset& p, const fs::path& dir) {
    // Passes, textures and parameters are written in the order the preset holds them, and so are
    // their options. Comparing two dumps therefore checks order as well as content.
    std::string out;
    // Each option brings its own leading space, so a pass without options ends right after its
    // path.
    auto options = [&](const slang_kv_list& list) {
        for (const slang_kv& kv : list) out += " " + kv.key + "=" + kv.value;
    };
    for (const slang_pass& pass : p.passes) {
        out += "pass " + pass.path;
        options(pass.options);
        out += "\n";
    }
    for (const slang_texture& t : p.textures) {
        out += "texture " + t.name + " " + t.path;
        options(t.options);
        out += "\n";
    }
    for (const slang_kv& kv : p.parameters) out += "param " + kv.key + "=" + kv.value + "\n";
    // Replacing over the finished text reaches the paths of passes and textures alike.
    return at_folder(out, dir);
}

// One row of the table. The files are written in the order listed, under names relative to the
// folder, and "what" is printed when a check fails.
struct preset_fixture {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expect;  // what preset_dump gives, or "error: " and the error text
    // A plain function pointer, so a row can give a lambda only if it captures nothing; the folder
    // comes in as the argument. Rows without special files leave it null.
    void (*setup)(const fs::path& dir) = nullptr;
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest. An empty "expect" is therefore a success whose dump is empty.
    bool fails() const { return expect.rfind("error: ", 0) == 0; }
};

// Lines for the numbers 0 to count - 1. With "t%d = t%d.png\n" and a count of 2 this gives "t0 =
// t0.png" and "t1 = t1.png".
inline std::string numbered_lines(const char* format, int count) {
    std::string out;
    char line[128];
    for (int i = 0; i < count; ++i) {
        // The number is passed twice, so the format may use %d up to twice; an argument it does
        // not use is ignored. A line longer than 127 characters would be cut, and would lose its
        // line break with it.
        std::snprintf(line, sizeof line, format, i, i);
        out += line;
    }
    return out;
}

// The same line `count` times, for rows where one file is named again and again; a count of zero
// gives empty text.
inline std::string repeated(const std::string& line, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += line;
    return out;
}

// A chain of `levels` references below the root; the deepest file names
// the one pass.
inline std::vector<std::pair<std::string, std::string>> reference_chain(int levels) {
    std::vector<std::pair<std::string, std::string>> files;
    // Only the root writes "chain/" before the name. A reference is resolved against the folder of
    // the file that holds it, and the files below are already in chain.
    files.push_back({"root.slangp", "#reference chain/l1.slangp\n"});
    // Links l1 up to the last file but one. With 3 levels the root names l1, l1 names l2, l2 names
    // l3 and l3 holds the pass, which makes four files. With 1 level this loop adds nothing and
    // the root names the last file directly.
    for (int i = 1; i < levels; ++i)
        files.push_back({"chain/l" + std::to_string(i) + ".slangp",
                         "#reference l" + std::to_string(i + 1) + ".slangp\n"});
    // The shader resolves inside chain as well, hence "@/chain/deep.slang" in the row that loads.
    files.push_back({"chain/l" + std::to_string(levels) + ".slangp", "shaders = 1\nshader0 = deep.slang\n"});
    return files;
}

// The same shape, each file naming the next one twice.
inline std::vector<std::pair<std::string, std::string>> fan_out(int levels) {
    std::vector<std::pair<std::string, std::string>> files = reference_chain(levels);
    // Doubles the text of each file except the last, which holds the pass and no reference. Each
    // level doubles the reads: with 16 levels the deepest file would be read 65536 times, so the
    // bound on files has to stop the walk long before its end.
    for (size_t i = 0; i + 1 < files.size(); ++i) files[i].second += files[i].second;
    return files;
}

// The load test and the flat-save test both walk this table, so a new row that loads is also saved
// and read back. Rows for a bound sit next to it: 16 levels load and 17 fail, and 257 passes, 257
// textures, 4097 parameters or 257 references are each just too many. The expected texts spell
// these numbers out, so changing a bound means changing its rows.
inline std::vector<preset_fixture> preset_fixtures() {
    // In the first row the base sets gamma to 2.2 and the root to 1.5, so the root's value stands,
    // while warp keeps the base's 0.1. Paths belong to the file that names them: second.slang in
    // base/full.slangp gives "@/base/second.slang". In the two rows about the chain's bytes,
    // big.slangp is three bytes under SLANG_FILE_BYTES_MAX, so the file alone is accepted and only
    // the sum of the reads can fail; seven reads fit and nine do not.
    std::vector<preset_fixture> rows = {
        {"the root only references a full preset and sets a declared parameter",
         {{"base/full.slangp", "shaders = 2\n"
                               "shader0 = ../shaders/first.slang\n"
                               "filter_linear0 = true\n"
                               "shader1 = second.slang\n"
                               "scale_type1 = viewport\n"
                               "parameters = \"gamma;warp\"\n"
                               "gamma = 2.2\n"
                               "warp = 0.1\n"},
          {"root.slangp", "#reference \"base/full.slangp\"\ngamma = 1.5\n"}},
         "pass @/shaders/first.slang filter_linear=true\n"
         "pass @/base/second.slang scale_type=viewport\n"
         "param gamma=1.5\n"
         "param warp=0.1\n"},
        {"passes come from the end of the chain, parameter values from the root",
         {{"base.slangp", "shaders = 1\nshader0 = a.slang\nfilter_linear0 = false\nparameters = p\np = 1\n"},
          {"root.slangp", "#reference base.slangp\nshaders = 1\nshader0 = b.slang\nfilter_linear0 = true\np = 2\n"}},
         "pass @/a.slang filter_linear=false\n"
         "param p=2\n"},
        {"a pass number without a shader is a gap",
         {{"root.slangp", "shaders = 3\nshader0 = a.slang\nshader2 = c.slang\nfilter_linear2 = true\n"
                          "wrap_mode1 = repeat\nshader3 = past_the_count.slang\n"}},
         "pass @/a.slang\n"
         "pass @/c.slang filter_linear=true\n"},
        {"a count's integer part counts",
         {{"root.slangp", "shaders = 2.7;\nshader0 = a.slang\nshader1 = b.slang\nshader2 = c.slang\n"}},
         "pass @/a.slang\n"
         "pass @/b.slang\n"},
        {"a negative count", {{"root.slangp", "shaders = -1\n"}},
         "error: @/root.slangp: shaders = \"-1\" is not a count"},
        {"a word for a count", {{"root.slangp", "shaders = two\n"}},
         "error: @/root.slangp: shaders = \"two\" is not a count"},
        {"a count too large for its integer part", {{"root.slangp", "shaders = 1e300\n"}},
         "error: @/root.slangp: shaders = \"1e300\" is not a count"},
        {"an infinite count", {{"root.slangp", "shaders = inf\n"}},
         "error: @/root.slangp: shaders = \"inf\" is not a count"},
        {"a count that is not a number", {{"root.slangp", "shaders = nan\n"}},
         "error: @/root.slangp: shaders = \"nan\" is not a count"},
        {"16 levels of references load", reference_chain(16), "pass @/chain/deep.slang\n"},
        {"17 levels fail", reference_chain(17), "error: more than 16 levels of #reference in @/root.slangp"},
        {"a file referencing itself", {{"root.slangp", "#reference root.slangp\nshaders = 0\n"}},
         "error: more than 16 levels of #reference in @/root.slangp"},
        {"a file naming itself twenty times fails at once, not when the reads run out",
         {{"root.slangp", "#reference a.slangp\n"},
          {"a.slangp", "#reference ./a.slangp\n#reference sub/../a.slangp\n" + repeated("#reference a.slangp\n", 18)}},
         "error: more than 16 levels of #reference in @/root.slangp"},
        {"a fan-out without loops: each file names the next twice, 16 levels deep (2^16 reads)",
         fan_out(16), "error: more than 256 preset files in the #reference chain of @/root.slangp"},
        {"two files referencing each other",
         {{"root.slangp", "#reference a.slangp\n"}, {"a.slangp", "#reference b.slangp\n"},
          {"b.slangp", "#reference a.slangp\n"}},
         "error: more than 16 levels of #reference in @/root.slangp"},
        {"a diamond: two files on one base",
         {{"root.slangp", "#reference left.slangp\n#reference right.slangp\n"},
          {"left.slangp", "#reference base.slangp\nx = 1\n"},
          {"right.slangp", "#reference base.slangp\ny = 2\n"},
          {"base.slangp", "shaders = 1\nshader0 = base.slang\n"}},
         "pass @/base.slang\n"
         "param y=2\n"
         "param x=1\n"},
        {"comments, quotes and a stray line",
         {{"root.slangp", "/* a block comment\n   across lines */ shaders = 2\n"
                          "// a comment line\n"
                          "# a hash comment line\n"
                          "shader0 = \"a#b.slang\" // quoted: kept whole\n"
                          "filter_linear0 = \"true\"\n"
                          "a stray line without an equals sign\n"
                          "shader1 = a#b.slang // unquoted: cut at the hash\n"
                          "  = no key\n"}},
         "pass @/a#b.slang filter_linear=true\n"
         "pass @/a\n"},
        {"pass key aliases and texture option suffixes",
         {{"root.slangp", "shaders = 2\nshader0 = a.slang\nshader1 = b.slang\n"
                          "repeat_mode0 = mirrored_repeat\ntexture_wrap_mode1 = clamp_to_edge\nmipmap1 = true\n"
                          "textures = LUT\nLUT = lut.png\nLUT_repeat_mode = repeat\n"}},
         "pass @/a.slang wrap_mode=mirrored_repeat\n"
         "pass @/b.slang wrap_mode=clamp_to_edge mipmap_input=true\n"
         "texture LUT @/lut.png wrap_mode=repeat\n"},
        {"scale options follow the pass's other options",
         {{"root.slangp", "shaders = 1\nshader0 = a.slang\nscale0 = 2.0\nscale_type0 = source\n"
                          "filter_linear0 = true\nscale_x0 = 3\n"}},
         "pass @/a.slang scale_type=source filter_linear=true scale=2.0 scale_x=3\n"},
        {"unlisted keys: numbers are parameters, file names textures",
         {{"root.slangp", "shaders = 0\nparameters = listed\nlisted = bright\nextra = 0.25;\n"
                          "border = frame.png\nborder_linear = true\nflag = yes\nfeedback_pass = 0\n"}},
         "texture border @/frame.png linear=true\n"
         "param listed=0\n"
         "param extra=0.25\n"},
        {"textures: the last definition wins, options in a fixed order",
         {{"base.slangp", "textures = LUT\nLUT = old.png\nLUT_linear = false\n"},
          {"root.slangp", "#reference base.slangp\nLUT = new.png\nLUT_linear = true\ntextures = Noise\n"
                          "Noise = n.png\nNoise_wrap_mode = mirrored_repeat\nNoise_linear = true\n"
                          "Noise_mipmap = false\n"}},
         "texture LUT @/new.png linear=true\n"
         "texture Noise @/n.png mipmap=false linear=true wrap_mode=mirrored_repeat\n"},
        {"a shader number with more digits than a pass number holds is no pass key",
         {{"root.slangp", "shaders = 1\nshader0 = a.slang\nshader123456789012345678901234567890 = huge.slang\n"}},
         // Read like any other unknown key whose value names a file.
         "pass @/a.slang\n"
         "texture shader123456789012345678901234567890 @/huge.slang\n"},
        {"a missing reference", {{"root.slangp", "#reference nothing.slangp\n"}},
         "error: could not read @/nothing.slangp"},
        {"a reference to a folder", {{"root.slangp", "#reference sub\n"}, {"sub/x.slangp", ""}},
         "error: could not read @/sub"},
        {"a reference to a FIFO", {{"root.slangp", "#reference pipe\n"}}, "error: could not read @/pipe",
         [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0); }},
        {"a reference to a device", {{"root.slangp", "#reference /dev/zero\n"}}, "error: could not read /dev/zero"},
        {"a file over the size bound", {{"root.slangp", "shaders = 0\n#" + std::string(SLANG_FILE_BYTES_MAX, 'x')}},
         "error: could not read @/root.slangp"},
        {"more passes than the bound",
         {{"root.slangp", "shaders = 300\n" + numbered_lines("shader%d = s%d.slang\n", 257)}},
         "error: more than 256 passes in @/root.slangp"},
        {"more textures than the bound", {{"root.slangp", numbered_lines("t%d = t%d.png\n", 257)}},
         "error: more than 256 textures in @/root.slangp"},
        {"more parameters than the bound", {{"root.slangp", numbered_lines("p%d = %d\n", 4097)}},
         "error: more than 4096 parameters in @/root.slangp"},
        {"more files than the bound",
         {{"root.slangp", repeated("#reference f.slangp\n", 257)}, {"f.slangp", "shaders = 0\n"}},
         "error: more than 256 preset files in the #reference chain of @/root.slangp"},
        // One line each, so the files cost their reading and little parsing.
        {"one large file named many times, without a loop, up to the chain's bytes",
         {{"root.slangp", repeated("#reference big.slangp\n", 7)},
          {"big.slangp", "shaders = 0\n#" + std::string(SLANG_FILE_BYTES_MAX - 16, 'x')}},
         ""},
        {"one large file named many times, past the chain's bytes",
         {{"root.slangp", repeated("#reference big.slangp\n", 9)},
          {"big.slangp", "shaders = 0\n#" + std::string(SLANG_FILE_BYTES_MAX - 16, 'x')}},
         "error: more than 8388608 bytes of preset files in the #reference chain of @/root.slangp"},
    };
    return rows;
}

// Writes a fixture into `folder` (and any special files it needs).
inline void lay_out(const preset_fixture& f, const temp_folder& folder) {
    // The files come first because writing them makes the folders that "setup" may need.
    for (const auto& [name, text] : f.files) folder.write(name, text);
    // An ASSERT that fails inside "setup" returns only from that function. The failure is
    // recorded, but lay_out and its caller carry on.
    if (f.setup) f.setup(folder.dir());
}

// A fresh state folder and shader folder for the presets' own state: the
// preferences, the probe cache (nothing read yet), an empty builder and the
// lists scanned from the two folders.
class presets_state_test : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp runs, so both folders exist by now.
    void SetUp() override {
        g_prefs = runtime_prefs{};
        // This has to follow the reset, which would wipe it, and come before the scan at the end,
        // which has to find this test's folder and not one from an earlier test.
        g_prefs.shader_slang_dir = shaders.dir().string();
        slang_probe_cache_forget();
        slang_builder_load("");
        slang_take_retest_request();
        slang_scan_presets();
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the preferences stop naming the
        // shader folder before it is deleted.
        g_prefs = runtime_prefs{};
        slang_probe_cache_forget();
    }
    temp_state state;
    temp_folder shaders;
};

