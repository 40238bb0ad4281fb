// A started platform (window, GL ES context, UI) with the fake shader-preset
// library beside this program, a temporary state folder and a shader folder
// of small presets the fake understands. The same program is its own probe
// child: started with KESTREL_SHADER_PROBE it runs platform start-up, which
// ends the process with the probe's code (main.cpp).
#pragma once

#include <GLES3/gl3.h>
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "frontend/shared/os.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "preset_fixtures.h"
#include "shaders/fake_libra.h"
#include "shaders/slang_builder.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_library.h"
#include "shaders/slang_probe.h"
#include "shaders/slang_window.h"

// A busy virtual display can refuse a connection for a moment.
inline bool start_platform() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (platform_init(2)) return true;
        SDL_Delay(200);
    }
    return false;
}

// The fake opened by start-up (beside this program).
inline void* fake_handle() {
    char program[4096];
    if (!os_program_path(program, sizeof program)) return nullptr;
    const std::string path = (fs::path(program).parent_path() / "librashader.so").string();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);  // start-up's own reference keeps it loaded
    return h;
}

// 0xRRGGBB of one texel of a texture.
inline uint32_t texel(GLuint texture, int x, int y) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    uint8_t p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

class PresetsGl : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = std::make_unique<temp_state>();
        g_prefs = runtime_prefs{};
        platform_set_start_window_size(start_w, start_h);
        ASSERT_TRUE(start_platform());
        platform_set_start_window_size(0, 0);
        ASSERT_GE(platform_gl_major_version(), 3) << "the library needs OpenGL ES 3";
        ASSERT_TRUE(slang_available()) << slang_library_status();
        fake = std::make_unique<fake_libra>(fake_handle());
        ASSERT_TRUE(fake->complete());
        fake->reset();
        g_prefs.shader_slang_dir = shaders.dir().string();
        slang_probe_cache_forget();
        slang_set_error(nullptr);
        // Nothing loaded, nothing selected: the preset that last loaded is Off.
        g_prefs.shader_slang.clear();
        slang_apply_current();
        g_prefs.shader_slang_wanted = false;
        slang_take_retest_request();
        slang_builder_load("");
        slang_scan_presets();
    }
    void TearDown() override {
        slang_probe_os_hooks = {slang_probe_default_spawn, slang_probe_default_now};
        slang_cancel_pending_test();
        platform_shutdown();
        if (fake) {
            EXPECT_EQ(fake->live(), 0) << "everything the library handed out was freed";
        }
        slang_probe_cache_forget();
        g_prefs = runtime_prefs{};
        scratch.reset();
    }
    // A preset of the fake: `keys` are its own lines (fake_color = ...).
    std::string preset(const std::string& name, const std::string& keys) {
        shaders.write(name, "shaders = 1\nshader0 = pass.slang\n" + keys);
        return slang_path_string(shaders.dir() / name);
    }
    // The chain drawn on a 160 x 144 texture into 64 x 48: the colour, or
    // -1 when nothing was drawn.
    int64_t drawn_colour() {
        GLuint input = 0;
        glGenTextures(1, &input);
        glBindTexture(GL_TEXTURE_2D, input);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 160, 144, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        const unsigned out = slang_chain_draw(input, 160, 144, 64, 48);
        const int64_t colour = out ? int64_t(texel(out, 10, 10)) : -1;
        glDeleteTextures(1, &input);
        return colour;
    }

    int start_w = 0, start_h = 0;
    std::unique_ptr<temp_state> scratch;
    temp_folder shaders;
    std::unique_ptr<fake_libra> fake;
};
