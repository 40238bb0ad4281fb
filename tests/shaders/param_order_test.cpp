// The order in which a preset declares its parameters: references first,
// passes by number, includes in place, each name at its first declaration;
// loops and oversized or special files end quietly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "preset_fixtures.h"
#include "shaders/slang_chain.h"

namespace {

// Writes small trees of presets and shaders into a temporary folder and checks the parameter names
// that slang_preset_param_order collects from them, in order. Each call of order_of starts with
// empty lists and depth zero, so nothing met in one walk can affect the next. The last two tests
// need no files: they check how slang_sort_params uses such a list of names, and how
// slang_parse_value cuts a value out of the rest of its line.
std::vector<std::string> order_of(const fs::path& preset) {
    std::vector<std::string> names;
    std::set<std::string> name_set, visited;
    slang_preset_param_order(preset, &names, &name_set, &visited, 0);
    return names;
}

TEST(ParamOrder, DeclarationOrderAcrossReferencesPassesAndIncludes) {
    temp_folder f;
    f.write("base.slangp", "shaders = 1\nshader0 = shaders/base.slang\n");
    // The pass lines are out of order on purpose: they must be walked as 0, 1, 2, 10, by number
    // and not as text, which would put 10 before 2. The count of 3 does not keep shader10 out. The
    // last two keys have something other than digits after "shader", so NOT_A_PASS must not
    // appear.
    f.write("root.slangp",
            "#reference \"base.slangp\"\n"
            "shaders = 3\n"
            "shader2 = shaders/third.slang  # comment\n"
            "shader10=shaders/tenth.slang\n"
            "shader1 = \"shaders/second.slang\"\n"
            "shader0 = shaders/first.slang\n"
            "shader1x = shaders/not_a_pass.slang\n"
            "shader3 x = shaders/not_a_pass.slang\n");
    f.write("shaders/base.slang", "#pragma parameter BASE \"Base\" 0 0 1 1\n");
    f.write("shaders/first.slang", "#pragma parameter FIRST \"First\" 0 0 1 1\n#pragma parameter SHARED \"\" 0 0 1 1\n");
    f.write("shaders/second.slang",
            "  #pragma parameter SECOND_A \"A\" 0 0 1 1\n"
            "#include \"inc/common.inc\"\n"
            "#pragma parameter\tSECOND_B\t\"B\" 0 0 1 1\n");
    // SHARED was already declared by first.slang, so here it adds nothing and keeps its earlier
    // place.
    f.write("shaders/inc/common.inc", "#pragma parameter INCLUDED \"I\" 0 0 1 1\n#pragma parameter SHARED \"\" 0 0 1 1\n"
                                      "#include \"loop.inc\"\n");
    // This closes the loop back to common.inc. The repeated include is passed over, and LOOPED
    // after it is still collected.
    f.write("shaders/inc/loop.inc", "#include \"common.inc\"\n#pragma parameter LOOPED \"L\" 0 0 1 1\n");
    f.write("shaders/third.slang", "#pragma parameter THIRD \"T\" 0 0 1 1\n");
    f.write("shaders/tenth.slang", "#pragma parameter TENTH \"X\" 0 0 1 1\n");
    f.write("shaders/not_a_pass.slang", "#pragma parameter NOT_A_PASS \"N\" 0 0 1 1\n");
    EXPECT_EQ(order_of(f.dir() / "root.slangp"),
              (std::vector<std::string>{"BASE", "FIRST", "SHARED", "SECOND_A", "INCLUDED", "LOOPED", "SECOND_B",
                                        "THIRD", "TENTH"}));
}

TEST(ParamOrder, SpecialAndOversizedFilesEndTheScanQuietly) {
    temp_folder f;
    // Only a.slang and b.slang can be read as shaders. Finding B shows that a bad pass is skipped
    // and the later ones are still walked.
    f.write("root.slangp", "shader0 = a.slang\nshader1 = fifo.slang\nshader2 = big.slang\nshader3 = folder\n"
                           "shader4 = b.slang\nshader99999999999999999999999 = b.slang\n");
    f.write("a.slang", "#pragma parameter A \"\" 0 0 1 1\n");
    f.write("b.slang", "#pragma parameter B \"\" 0 0 1 1\n");
    // Opening a FIFO for reading blocks while it has no writer, so a plain open would hang the
    // test here.
    ASSERT_EQ(mkfifo((f.dir() / "fifo.slang").c_str(), 0600), 0);
    // The declaration stands at the very start, before the filler. BIG missing from the result
    // shows that an oversized file is refused whole, not cut at the bound.
    f.write("big.slang", "#pragma parameter BIG \"\" 0 0 1 1\n" + std::string(SLANG_FILE_BYTES_MAX, '/'));
    fs::create_directories(f.dir() / "folder");
    EXPECT_EQ(order_of(f.dir() / "root.slangp"), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(order_of(f.dir() / "missing.slangp").empty());
}

TEST(ParamOrder, SortingPutsUndeclaredNamesLastInNameOrder) {
    std::vector<slang_param> params;
    for (const char* name : {"zeta", "SECOND", "alpha", "FIRST", "beta"}) params.push_back({name, name});
    // "unused" matches no parameter and adds no entry; the list only ranks those that exist.
    slang_sort_params(&params, {"FIRST", "SECOND", "unused"});
    std::vector<std::string> names;
    for (const slang_param& p : params) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"FIRST", "SECOND", "alpha", "beta", "zeta"}));
}

// A quoted value ends at its closing quote and keeps its spaces. A missing closing quote is
// forgiven, but a lone quote stays as it is.
TEST(ParamOrder, ParseValue) {
    struct row {
        const char* text;
        const char* want;
    } rows[] = {
        {"  \"a b.slang\" # c", "a b.slang"}, {"\"unterminated", "unterminated"}, {"a.slang # c", "a.slang"},
        {"a.slang;b", "a.slang"},            {"\"", "\""},                       {"  ", ""},
    };
    for (const row& r : rows) EXPECT_EQ(slang_parse_value(r.text), r.want) << r.text;
}

}  // namespace
