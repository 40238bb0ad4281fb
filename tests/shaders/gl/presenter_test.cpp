// The presenter with a chain: the chain's output in the viewport (black
// around it) or over the whole window, the built-in picture for a frame the
// chain does not draw, and a history clear when the screen texture is made
// again.
#include <stb/stb_image.h>

#include "frontend/video.h"
#include "gl_fixture.h"

namespace {

pid_t no_child(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) { return -1; }

struct shot {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(w) + size_t(x)]; }
};

class Presenter : public PresetsGl {
protected:
    Presenter() {
        start_w = 400;
        start_h = 300;
    }
    void SetUp() override {
        PresetsGl::SetUp();
        slang_probe_os_hooks.spawn = no_child;
        frame.assign(160 * 144, 0xFF000000u);
        for (int i = 0; i < 160 * 144; ++i) frame[size_t(i)] |= (i % 160 < 80) ? 0x00FFFF00u : 0x000000FFu;
    }
    shot present(const char* name) {
        const fs::path path = *scratch / name;
        EXPECT_TRUE(video_set_window_screenshot(path.c_str()));
        video_present_frame(frame.data(), true);
        shot s;
        int n = 0;
        uint8_t* data = stbi_load(path.c_str(), &s.w, &s.h, &n, 3);
        if (!data) return s;
        for (int i = 0; i < s.w * s.h; ++i)
            s.rgb.push_back(uint32_t(data[i * 3]) << 16 | uint32_t(data[i * 3 + 1]) << 8 | data[i * 3 + 2]);
        stbi_image_free(data);
        return s;
    }
    // Pixels inside the viewport that are not `inside`, and outside it that are not `outside`.
    static int mismatches(const shot& s, const video_viewport& v, uint32_t inside, uint32_t outside) {
        int bad = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const bool in = x >= v.game_x && x < v.game_x + v.game_width && y >= v.game_y &&
                                y < v.game_y + v.game_height;
                bad += s.at(x, y) != (in ? inside : outside);
            }
        return bad;
    }
    std::vector<uint32_t> frame;
};

TEST_F(Presenter, ChainOutputInTheViewportOrTheWholeWindow) {
    preset("magenta.slangp", "fake_color = ff00ff\n");
    slang_select_preset("magenta.slangp");
    shot s = present("viewport.png");
    ASSERT_TRUE(slang_chain_active()) << "the presenter's gate loaded it";
    ASSERT_EQ(s.w, 400);
    EXPECT_EQ(g_viewport.game_width, 320);  // integer scaling, 2x, centred
    EXPECT_EQ(g_viewport.game_x, 40);
    EXPECT_EQ(mismatches(s, g_viewport, 0xFF00FF, 0x000000), 0);
    g_prefs.shader_slang_fill_window = true;
    s = present("whole.png");
    EXPECT_EQ(mismatches(s, {0, 0, 400, 300}, 0xFF00FF, 0x000000), 0);
}

TEST_F(Presenter, AFrameTheChainDoesNotDrawShowsTheBuiltInPicture) {
    preset("failing.slangp", "fake_fail = frame\n");
    slang_select_preset("failing.slangp");
    const shot s = present("failing.png");
    ASSERT_TRUE(slang_chain_active());
    EXPECT_EQ(slang_last_error(), "frame: fake frame failure");
    ASSERT_EQ(s.w, 400);
    // The built-in "sharp" picture: the frame's two halves, 2x, in the viewport.
    const video_viewport& v = g_viewport;
    EXPECT_EQ(s.at(v.game_x + 10, v.game_y + 10), 0xFFFF00u);
    EXPECT_EQ(s.at(v.game_x + v.game_width - 10, v.game_y + 10), 0x0000FFu);
    EXPECT_EQ(s.at(5, 5), 0x000000u);
}

TEST_F(Presenter, ANewScreenTextureClearsTheChainsHistory) {
    preset("blue.slangp", "fake_color = 0000ff\n");
    slang_select_preset("blue.slangp");
    present("one.png");
    present("two.png");
    auto last_clear_flag = [&] {
        uint8_t flag = 0xFF;
        for (const fake_libra::record& r : fake->records())
            if (r.what == "frame options") flag = r.bytes[8];
        return flag;
    };
    EXPECT_EQ(last_clear_flag(), 0);
    ASSERT_TRUE(video_create_screen_texture());
    present("three.png");
    EXPECT_EQ(last_clear_flag(), 1);
    present("four.png");
    EXPECT_EQ(last_clear_flag(), 0);
}

}  // namespace
