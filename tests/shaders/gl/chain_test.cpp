// The filter chain in a GL ES context, with the fake library drawing: loads
// that replace or keep the chain, the parameters in declaration order and
// their clamping, overrides through apply and revert, and every frame call
// as the library sees it.
#include <cstring>

#include "gl_fixture.h"

namespace {

using Chain = PresetsGl;

// Runs f with stderr redirected and returns what was written meanwhile. GoogleTest allows one
// stderr capture at a time, so f must not call this again.
std::string captured_log(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// Follows one chain through successful loads, failed loads and an unload. The drawn colour
// identifies which chain is live: red, then green, then -1 once nothing draws.
TEST_F(Chain, ReloadReplacesTheChainAndAFailedLoadKeepsTheOldOne) {
    const std::string red = preset("red.slangp", "fake_color = ff0000\n");
    const std::string green = preset("green.slangp", "fake_color = 00ff00\n");
    std::string log = captured_log([&] { EXPECT_TRUE(slang_chain_load(red, false)); });
    // rfind with position 0 tests only whether the log starts with this text. What follows "in "
    // is left out of the comparison because the load time differs from run to run.
    EXPECT_EQ(log.rfind("[SHADER] loaded " + red + " (0 parameters) in ", 0), 0u) << log;
    EXPECT_EQ(drawn_colour(), 0xFF0000);
    EXPECT_TRUE(slang_chain_load(red, false));
    // Loading the same path again still builds a new chain, so one free is due after the second
    // load. A count of 0 would mean the first chain leaked or the reload was skipped.
    EXPECT_EQ(fake->calls("libra_gl_filter_chain_free"), 1) << "the first chain was freed";
    EXPECT_TRUE(slang_chain_load(green, false));
    EXPECT_EQ(drawn_colour(), 0x00FF00);
    EXPECT_EQ(slang_chain_preset_path(), green);
    EXPECT_FALSE(slang_chain_unoptimized());

    // Each row fails at a different point. The error text starts with the stage that failed, and a
    // missing file counts as a "preset" failure.
    struct row {
        const char* what;
        std::string path;
        std::string error;
    } rows[] = {
        {"compile fails", preset("bad_compile.slangp", "fake_fail = compile\n"), "compile: fake compile failure"},
        {"preset fails", preset("bad_preset.slangp", "fake_fail = preset\n"), "preset: fake preset failure"},
        {"no such file", slang_path_string(shaders.dir() / "missing.slangp"),
         "preset: could not read " + slang_path_string(shaders.dir() / "missing.slangp")},
    };
    // Green was the last good load, so after each failed row both the picture and the reported
    // path must still be green's. The log line is the last error with the tag and the path in
    // front.
    for (const row& r : rows) {
        log = captured_log([&] { EXPECT_FALSE(slang_chain_load(r.path, false)) << r.what; });
        EXPECT_EQ(slang_last_error(), r.error) << r.what;
        EXPECT_EQ(log, "[SHADER] " + r.path + ": " + r.error + "\n") << r.what;
        EXPECT_EQ(drawn_colour(), 0x00FF00) << r.what << ": the old chain still draws";
        EXPECT_EQ(slang_chain_preset_path(), green) << r.what;
    }
    // An empty path unloads and clears the error.
    EXPECT_TRUE(slang_chain_load("", false));
    EXPECT_FALSE(slang_chain_active());
    EXPECT_TRUE(slang_last_error().empty());
    EXPECT_EQ(drawn_colour(), -1);
}

TEST_F(Chain, ParametersInDeclarationOrderWithTheChainsValuesAndClamping) {
    shaders.write("first.slang", "#pragma parameter FIRST \"First\" 0.5 0.0 1.0 0.1\n");
    shaders.write("second.slang", "#pragma parameter SECOND \"Second\" 0 0 1 1\n#include \"inc/common.inc\"\n");
    // This file includes second.slang, which includes it in turn. The scan for declarations has to
    // end despite the cycle and list SECOND and INCLUDED once each.
    shaders.write("inc/common.inc", "#pragma parameter INCLUDED \"\" 0 0 1 1\n#include \"../second.slang\"\n");
    // shader1 is written before shader0, so the passes must be taken by index and not by line:
    // first.slang is scanned before second.slang.
    shaders.write("order.slangp",
                  "shaders = 2\nshader1 = second.slang\nshader0 = first.slang\n"
                  "fake_param = zz_undeclared;;1;0;2;1\n"
                  "fake_param = INCLUDED;Included;0.25;0;1;0.25\n"
                  "fake_param = aa_undeclared;Also;0;0;0;0\n"
                  "fake_param = SECOND;Second;0;-1;1;0.5\n"
                  "fake_param = FIRST;First;0.5;0;1;0.1\n"
                  "INCLUDED = 0.75\n");
    ASSERT_TRUE(slang_chain_load(slang_path_string(shaders.dir() / "order.slangp"), false));
    std::vector<std::string> names;
    for (int i = 0; i < slang_param_count(); ++i) names.push_back(slang_param_at(i)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"FIRST", "SECOND", "INCLUDED", "aa_undeclared", "zz_undeclared"}));
    const slang_param& included = *slang_param_at(slang_param_index("INCLUDED"));
    // The library declares INCLUDED with 0.25, but the preset's own line sets 0.75. That preset
    // value becomes the initial value, against which later changes are judged.
    EXPECT_FLOAT_EQ(included.initial, 0.75f) << "the value the chain reports: the preset's own";
    EXPECT_FLOAT_EQ(included.value, 0.75f);
    EXPECT_EQ(included.description, "Included");
    EXPECT_EQ(slang_param_at(slang_param_index("zz_undeclared"))->description, "zz_undeclared")
        << "no description reads as the name";
    // Lookup is case-sensitive, and a null name gives -1 like an unknown one.
    EXPECT_EQ(slang_param_index("first"), -1);
    EXPECT_EQ(slang_param_index(nullptr), -1);
    // Five parameters make 0 to 4 the valid indices, so 5 is the first one past the end.
    EXPECT_EQ(slang_param_at(5), nullptr);
    EXPECT_EQ(slang_param_at(-1), nullptr);

    struct row {
        const char* name;
        float set, want;
    } rows[] = {
        {"SECOND", 5.0f, 1.0f},
        {"SECOND", -3.0f, -1.0f},
        {"SECOND", 0.5f, 0.5f},
        {"aa_undeclared", 7.5f, 7.5f},  // minimum = maximum: passed through
    };
    for (const row& r : rows) {
        const int i = slang_param_index(r.name);
        ASSERT_TRUE(slang_chain_set_param(i, r.set)) << r.name;
        EXPECT_FLOAT_EQ(slang_param_at(i)->value, r.want) << r.name << " " << r.set;
    }
    EXPECT_FALSE(slang_chain_set_param(9, 0.0f));
    // Arms a failure of the library's setter. Index 0 is FIRST, still at its initial 0.5, so a 0.9
    // stored before the library agreed would show in the check below.
    fake->fail("libra_gl_filter_chain_set_param", 5, "refused");
    EXPECT_FALSE(slang_chain_set_param(0, 0.9f));
    EXPECT_FLOAT_EQ(slang_param_at(0)->value, 0.5f) << "a refused value is not kept";
}

// Overrides are stored by parameter name in the preferences. Selecting, applying and reverting
// each change that map, so the test checks it after every step next to the live values.
TEST_F(Chain, OverridesApplyByNameAndARevertRebuildsThem) {
    const std::string params = "fake_param = curve;Curve;0.5;0;1;0.1\nfake_param = mask;Mask;2;0;4;1\n";
    preset("good.slangp", params);
    preset("bad.slangp", "fake_fail = compile\n");
    g_prefs.shader_slang = "good.slangp";
    // No parameter is called "unknown". Its override must be passed over without failing the load
    // or touching mask, which stays at 2.
    g_prefs.shader_slang_params = {{"curve", 0.9f}, {"unknown", 1.0f}};
    slang_apply_current();
    EXPECT_EQ(slang_working_preset(), "good.slangp");
    EXPECT_FLOAT_EQ(slang_param_at(slang_param_index("curve"))->value, 0.9f);
    EXPECT_FLOAT_EQ(slang_param_at(slang_param_index("mask"))->value, 2.0f);

    // A failed selection goes back: the overrides are those of the live
    // chain that differ from the preset's values.
    slang_select_preset("bad.slangp");
    // The map is already empty before the apply, so the entry found after the failed load can only
    // have been rebuilt from the live chain.
    EXPECT_TRUE(g_prefs.shader_slang_params.empty());
    slang_apply_current();
    EXPECT_EQ(g_prefs.shader_slang, "good.slangp");
    // curve is live at 0.9 against the preset's 0.5 and is written back. mask still equals its
    // preset value of 2, so it gets no entry, and "unknown" is gone because the chain never had
    // it.
    EXPECT_EQ(g_prefs.shader_slang_params, (std::map<std::string, float>{{"curve", 0.9f}}));
    EXPECT_EQ(slang_last_error(), "compile: fake compile failure");
    // Nine significant digits are enough to read back exactly the same float. The one nearest to
    // 0.9 prints as 0.899999976.
    EXPECT_NE(read_text(*scratch / "runtime_prefs.ini").find("shader.slang_param.curve=0.899999976"),
              std::string::npos);
    // Nothing to go back to: the selection already is the working preset.
    g_prefs.shader_slang_params.clear();
    // The live chain still has curve at 0.9, so a revert that rebuilt the map regardless would put
    // the entry back.
    slang_revert_to_working();
    EXPECT_TRUE(g_prefs.shader_slang_params.empty());

    // A "saved:" reference outside the saved-presets folder is refused like an unreadable preset.
    g_prefs.shader_slang = "saved:../../good.slangp";
    slang_apply_current();
    EXPECT_EQ(g_prefs.shader_slang, "good.slangp");
    EXPECT_EQ(slang_last_error(), "preset: could not read saved:../../good.slangp");
    // The two calls are those for good.slangp and bad.slangp; passing on the refused reference
    // would make it three.
    EXPECT_EQ(fake->calls("libra_preset_create_with_options"), 2) << "the refused reference reached no library call";
}

// The bytes of the last record of `what` the fake was handed.
std::vector<uint8_t> last_record(const fake_libra& fake, const char* what) {
    // Each match overwrites the one before, so the newest record wins. The result is empty when
    // there is no match.
    std::vector<uint8_t> bytes;
    for (const fake_libra::record& r : fake.records())
        if (r.what == what) bytes = r.bytes;
    return bytes;
}
// Reads four bytes in the machine's own byte order. The copy avoids a misaligned read, and b must
// hold at least at + 4 bytes.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Checks the exact bytes that reach the library, then the rules that span frames: what is sent
// once, what counts up, what survives a resize and what a new load starts again.
TEST_F(Chain, FrameCallsAsTheLibrarySeesThem) {
    const std::string path = preset("blue.slangp", "fake_color = 0000ff\n");
    ASSERT_TRUE(slang_chain_load(path, false));
    GLuint input = 0;
    glGenTextures(1, &input);
    glBindTexture(GL_TEXTURE_2D, input);
    // The pixels stay undefined, which does no harm because the fake library draws a solid colour
    // whatever the input holds.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 160, 144, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);

    // The request has to outlive the record reset, since it is kept on the caller's side until the
    // next frame. Resetting here leaves only the records of the draw below.
    slang_request_history_clear();
    fake->reset();
    const unsigned out = slang_chain_draw(input, 160, 144, 320, 288);
    ASSERT_NE(out, 0u);
    // The far corner of a 320 by 288 picture, so a draw covering only the 160 by 144 input size
    // would fail.
    EXPECT_EQ(texel(out, 319, 287), 0x0000FFu);
    std::vector<uint8_t> options = last_record(*fake, "frame options");
    ASSERT_EQ(options.size(), 88u);
    // The expected block is built byte by byte from zeros instead of from the struct, so a shifted
    // field or a stray value anywhere in the 88 bytes breaks the comparison.
    std::vector<uint8_t> want(88, 0);
    const uint64_t version = 5;
    std::memcpy(&want[0], &version, 8);
    want[8] = 1;  // the history-clear request
    // Pairs of byte offset and 32-bit value. The 0 at offset 36 is the frame time: the first frame
    // after a load has no earlier one to measure from.
    const uint32_t words[][2] = {{12, 1}, {20, 1}, {24, 1}, {32, 0x426EE8F6}, {36, 0}, {44, 0x43480000}};
    for (const auto& w : words) std::memcpy(&want[w[0]], &w[1], 4);
    EXPECT_EQ(options, want) << "the first frame after a load: 0 ms, history cleared";
    const std::vector<uint8_t> in_image = last_record(*fake, "input image");
    const std::vector<uint8_t> out_image = last_record(*fake, "output image");
    // An image record holds the texture name at 0, the format at 4, the width at 8 and the height
    // at 12.
    EXPECT_EQ(u32_at(in_image, 0), input);
    EXPECT_EQ(u32_at(in_image, 4), uint32_t(GL_RGBA8));
    EXPECT_EQ(u32_at(in_image, 8), 160u);
    EXPECT_EQ(u32_at(in_image, 12), 144u);
    EXPECT_EQ(u32_at(out_image, 0), out);
    EXPECT_EQ(u32_at(out_image, 8), 320u);
    EXPECT_EQ(u32_at(out_image, 12), 288u);
    EXPECT_EQ(u32_at(last_record(*fake, "frame count"), 0), 0u);
    // The library left its framebuffer bound; the reset after the call put GL back.
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    // The test never sets this parameter, so a 0 must come from the draw. The input has a single
    // level, and with GL's default limit a mipmapping filter would treat it as incomplete and
    // sample black.
    GLint max_level = -1;
    glBindTexture(GL_TEXTURE_2D, input);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(max_level, 0);

    // The wait is at least 30 ms. The check below asks for only 25, which leaves room for rounding
    // in millisecond timers.
    SDL_Delay(30);
    EXPECT_EQ(slang_chain_draw(input, 160, 144, 320, 288), out) << "same size, same texture";
    options = last_record(*fake, "frame options");
    EXPECT_EQ(options[8], 0) << "the request is passed once";
    EXPECT_GE(u32_at(options, 36), 25u) << "the time since the previous frame";
    EXPECT_EQ(u32_at(last_record(*fake, "frame count"), 0), 1u);
    // A new size keeps the texture name and holds the new size.
    EXPECT_EQ(slang_chain_draw(input, 160, 144, 100, 60), out);
    EXPECT_EQ(texel(out, 99, 59), 0x0000FFu);

    // Nothing to draw: no frame call and no GL call (a pending error stays pending).
    const int frames = fake->calls("libra_gl_filter_chain_frame");
    // An invalid enum leaves GL_INVALID_ENUM pending. glGetError clears what it returns, so
    // finding the error afterwards shows that the refused draws did not even query GL.
    glEnable(0xDEAD);
    for (const auto& size : {std::pair{0, 60}, std::pair{100, 0}, std::pair{-1, 60}})
        EXPECT_EQ(slang_chain_draw(input, 160, 144, size.first, size.second), 0u);
    EXPECT_EQ(slang_chain_draw(0, 160, 144, 100, 60), 0u);
    EXPECT_EQ(slang_chain_draw(input, 0, 144, 100, 60), 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
    EXPECT_EQ(fake->calls("libra_gl_filter_chain_frame"), frames);

    // A new load starts the frame count and the frame time again.
    ASSERT_TRUE(slang_chain_load(path, false));
    // The size is the same as before the reload, so the zeros below come from the load and not
    // from a resize.
    slang_chain_draw(input, 160, 144, 100, 60);
    EXPECT_EQ(u32_at(last_record(*fake, "frame count"), 0), 0u);
    EXPECT_EQ(u32_at(last_record(*fake, "frame options"), 36), 0u);
    glDeleteTextures(1, &input);
}

// Separates two kinds of trouble. A GL error still yields a picture and is only counted and
// logged, while a failed frame call yields nothing and sets the last error. Each is logged once
// until the next load.
TEST_F(Chain, FrameErrorsAndGlErrorsAreLoggedOncePerLoad) {
    const std::string gl_error = preset("gl_error.slangp", "fake_color = 00ffff\nfake_gl_error = 1\n");
    ASSERT_TRUE(slang_chain_load(gl_error, false));
    std::string log = captured_log([&] {
        EXPECT_EQ(drawn_colour(), 0x00FFFF) << "a GL error still returns the picture";
        EXPECT_EQ(drawn_colour(), 0x00FFFF);
    });
    EXPECT_EQ(log, "[SHADER] GL error 0x0500 during frame 0 of " + gl_error + "\n");
    // Both draws are counted although the log has one line. The last error stays empty because the
    // chain still works.
    EXPECT_EQ(slang_chain_gl_error_count(), 2u);
    EXPECT_TRUE(slang_last_error().empty());

    const std::string failing = preset("frame_error.slangp", "fake_fail = frame\n");
    ASSERT_TRUE(slang_chain_load(failing, false));
    EXPECT_EQ(slang_chain_gl_error_count(), 0u);
    log = captured_log([&] {
        EXPECT_EQ(drawn_colour(), -1);
        EXPECT_EQ(drawn_colour(), -1);
    });
    EXPECT_EQ(log, "[SHADER] frame: fake frame failure\n");
    EXPECT_EQ(slang_last_error(), "frame: fake frame failure");
    ASSERT_TRUE(slang_chain_load(failing, false));
    log = captured_log([&] { drawn_colour(); });
    EXPECT_EQ(log, "[SHADER] frame: fake frame failure\n") << "logged again after a new load";

    slang_chain_unload();
    EXPECT_FALSE(slang_chain_active());
    EXPECT_EQ(slang_param_count(), 0);
    EXPECT_TRUE(slang_chain_preset_path().empty());
    // By now chains have been replaced, have failed in a frame and been unloaded, so a nonzero
    // count means one of those paths kept a library object.
    EXPECT_EQ(fake->live(), 0);
}

}  // namespace
