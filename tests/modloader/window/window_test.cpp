// The loader's window in this process, under a virtual X display and with
// SDL's offscreen driver: its first frame against a stored picture for each
// build, and clicks and keys pushed as SDL events.
#include <SDL.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "../package.h"
#include "frontend/shared/os.h"
#include "modloader/window/loader_window.h"

namespace {

// Each test writes mods, settings and game images into a package directory, opens the window on
// it, then queues SDL events and steps the frames by hand. Results are read from the rectangles a
// frame recorded, the loader's state, the hook record and the files written. The order matters:
// SetUp starts SDL before open may be called, the package files go in before open looks at them,
// and a frame must be drawn before a tick, tab or row can be found and clicked.
class LoaderWindow : public loader_test {
protected:
    void SetUp() override {
        loader_test::SetUp();
        // SDL_Init succeeds with whichever driver it picks, so when the variable is set the
        // driver's name is compared too, and a run under another driver stops here.
        if (const char* want = std::getenv("KESTREL_EXPECT_VIDEO_DRIVER")) {
            ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
            ASSERT_STREQ(SDL_GetCurrentVideoDriver(), want);
        } else {
            ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        }
        // Each mod patches one byte at an offset of its own (Knight 0x1000, Mage 0x1001, Castle
        // 0x1002), so the built image shows exactly which mods went in.
        const std::vector<uint8_t> ips = ips_patch({{0x1000, {0x11}}});
        // The name carries printf directives: code that passed it as the format instead of as an
        // argument would read, and with %n write, through arguments that do not exist.
        pkg.put_text("mods/Characters/Knight/mod.ini",
                     "Name = Sir Knight %s %n\nVersion = 1.2\nAuthor = Ann\nDescription = A brave knight.\n");
        pkg.put("mods/Characters/Knight/a.ips", ips);
        pkg.put("mods/Characters/Mage/a.ips", ips_patch({{0x1001, {0x22}}}));
        pkg.put("mods/Scenarios/Castle.big.ips", ips_patch({{0x1002, {0x33}}}));
        pkg.put_text("loader.ini", "[Loader]\nMods=0:Knight\n");
    }
    void TearDown() override {
        // The window goes before SDL_Quit, which ends the library it lives in. This also runs when
        // a test stopped before opening the window.
        loader_window_close(&window);
        SDL_Quit();
        loader_test::TearDown();
    }
    void open(const modloader_build& build) {
        // The expected hash is that of player_rom(), so only that image makes rom_ok true;
        // other_rom() is a file that exists but does not match.
        modloader_init(&loader, &build, pkg.dir().string(), sha256_of(player_rom()));
        ASSERT_TRUE(loader_window_open(&window, &loader)) << SDL_GetError();
        // The tests' own hooks, not the window's boxes.
        modloader_ui_hooks.message = record_box;
    }
    // Only queues the event; the next loader_window_frame handles it. SDL_Event is a union, so
    // just the member that belongs to the type may be filled in: motion and button share the same
    // bytes.
    void push_mouse(Uint32 type, int x, int y) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.windowID = SDL_GetWindowID(window.window);
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.windowID = SDL_GetWindowID(window.window);
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = x;
            e.button.y = y;
        }
        SDL_PushEvent(&e);
    }
    // A click in the middle of the rectangle; false when the window ended.
    bool click(const loader_rect& r) {
        const int x = r.x + r.w / 2, y = r.y + r.h / 2;
        // Move, press and release each get their own frame, so the pointer is over the control
        // before the button goes down. One more frame follows the release, so rectangles read
        // after a tab click come from a frame begun after the switch. No further frame runs once
        // one has returned false.
        push_mouse(SDL_MOUSEMOTION, x, y);
        if (!loader_window_frame(&window)) return false;
        push_mouse(SDL_MOUSEBUTTONDOWN, x, y);
        if (!loader_window_frame(&window)) return false;
        push_mouse(SDL_MOUSEBUTTONUP, x, y);
        return loader_window_frame(&window) && loader_window_frame(&window);
    }
    loader_rect tick_of(size_t mod_index) const {
        for (const auto& [i, r] : window.tick_rects)
            if (i == mod_index) return r;
        ADD_FAILURE() << "no check box drawn for mod " << mod_index;
        // The middle of this rectangle is (-100, -100), outside the window, so a click that
        // follows the failure hits no control.
        return {-100, -100, 1, 1};
    }
    size_t index_of(int category, const std::string& folder) {
        // The distance from the start of loader.mods is the index that tick_rects and row_rects
        // use. It holds only while mod() returns a pointer into that vector.
        return size_t(mod(category, folder) - loader.mods.data());
    }

    loader_window window;
};

void expect_golden(const std::vector<uint32_t>& argb, int w, int h, const std::string& name) {
    std::vector<uint8_t> rgba(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); ++i) {
        // For example 0xFF204060 becomes the bytes 20 40 60 FF. The frame's own top byte is
        // ignored and alpha is always written as opaque.
        rgba[i * 4 + 0] = uint8_t(argb[i] >> 16);
        rgba[i * 4 + 1] = uint8_t(argb[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(argb[i]);
        rgba[i * 4 + 3] = 0xFF;
    }
    const fs::path golden = fs::path(KESTREL_LOADER_GOLDEN_DIR) / name;
    // An update run stores whatever was drawn and returns before any comparison, so its pass says
    // nothing about the picture.
    if (platform_env_flag("KESTREL_UPDATE_GOLDEN")) {
        stbi_write_png(golden.c_str(), w, h, 4, rgba.data(), w * 4);
        std::printf("wrote %s\n", golden.c_str());
        return;
    }
    int gw = 0, gh = 0, n = 0;
    // The last argument makes stb return four channels whatever the file holds, which matches the
    // layout of rgba; n only receives the file's own count.
    std::unique_ptr<uint8_t, void (*)(void*)> want(stbi_load(golden.c_str(), &gw, &gh, &n, 4), stbi_image_free);
    ASSERT_TRUE(want) << golden;
    // The sizes must agree before the loop below, which indexes the stored picture by the length
    // of this frame.
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    size_t bad = 0;
    for (size_t i = 0; i < rgba.size(); ++i) bad += want.get()[i] != rgba[i];
    if (bad) {
        const fs::path actual = fs::path(KESTREL_LOADER_ACTUAL_DIR) / name;
        stbi_write_png(actual.c_str(), w, h, 4, rgba.data(), w * 4);
        ADD_FAILURE() << bad << " channel values differ from " << golden << "; this frame is in " << actual;
    }
}

// A new player's first frame: no image yet, mods listed with one ticked.
TEST_F(LoaderWindow, FirstFrameMatchesItsPictureInEachBuild) {
    for (const modloader_build* build : {&modloader_basic_build, &modloader_full_build}) {
        SCOPED_TRACE(build->program_name);
        // The first pass closes a window that was never opened, the second the one of the previous
        // build. Without the fresh record, the dialog count would carry over from one build to the
        // next.
        loader_window_close(&window);
        window = loader_window{};
        hooks_seen() = hook_record{};
        open(*build);
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(loader_window_frame(&window, &pixels, &w, &h));
        EXPECT_EQ(w, LOADER_WINDOW_WIDTH);
        EXPECT_EQ(h, LOADER_WINDOW_HEIGHT);
        char title[128];
        std::snprintf(title, sizeof title, "%s", SDL_GetWindowTitle(window.window));
        EXPECT_STREQ(title, build->texts.window_title);
        expect_golden(pixels, w, h, std::string("first_frame_") + build->program_name + ".png");
        modloader_window_shown(&loader);
        EXPECT_EQ(hooks_seen().dialogs, 1);
    }
}

TEST_F(LoaderWindow, ClicksTickSwitchTabsAndPlayWithMods) {
    pkg.game();
    // The loader.ini of SetUp names no image, so the loader has to come upon this one by itself;
    // its path is saved as Rom= at the end.
    pkg.put("roms/game.gbc", player_rom());
    open(modloader_full_build);
    ASSERT_TRUE(loader.rom_ok);
    ASSERT_TRUE(loader_window_frame(&window));
    ASSERT_EQ(window.tab_rects.size(), 3u);

    ASSERT_TRUE(click(tick_of(index_of(0, "Mage"))));
    EXPECT_TRUE(mod(0, "Mage")->selected);
    ASSERT_TRUE(click(tick_of(index_of(0, "Knight"))));
    EXPECT_FALSE(mod(0, "Knight")->selected);
    // A row shows its mod's description.
    for (const auto& [i, r] : window.row_rects)
        if (i == index_of(0, "Knight")) {
            // The strip is 10 wide and starts 20 before the row's right end, so the click lands 15
            // from that end and not on the check box.
            ASSERT_TRUE(click({r.x + r.w - 20, r.y, 10, r.h}));
        }
    EXPECT_EQ(loader.description, "A brave knight.");

    ASSERT_TRUE(click(window.tab_rects[1]));
    EXPECT_EQ(window.tab, 1);
    ASSERT_TRUE(click(tick_of(index_of(1, "Castle.big.ips"))));
    EXPECT_TRUE(mod(1, "Castle.big.ips")->selected);

    const loader_layout L = modloader_layout(LOADER_WINDOW_WIDTH, LOADER_WINDOW_HEIGHT);
    EXPECT_FALSE(click(L.buttons[3])) << "the game started: the window ends";
    EXPECT_TRUE(loader.quit);
    ASSERT_EQ(hooks_seen().plans.size(), 1u);
    EXPECT_TRUE(hooks_seen().boxes.empty());
    const std::vector<uint8_t> image = read_bytes(pkg / "cache/modded.gbc");
    ASSERT_EQ(image.size(), player_rom().size());
    EXPECT_EQ(image[0x1000], player_rom()[0x1000]) << "Knight was unticked";
    EXPECT_EQ(image[0x1001], 0x22);
    EXPECT_EQ(image[0x1002], 0x33);
    // Each entry is category:folder, joined by a bar. Knight, ticked at the start, is gone again.
    EXPECT_EQ(ini(), "[Loader]\nMods=0:Mage|1:Castle.big.ips\nRom=" + (pkg / "roms/game.gbc").string() + "\n");
}

// Enter presses Play With Mods when no field is in use; without a usable
// image neither it nor the Play buttons do anything.
TEST_F(LoaderWindow, EnterPressesPlayWithModsOnlyWithAGoodImage) {
    pkg.game();
    pkg.put("roms/game.gbc", other_rom());
    // Replaces the settings of SetUp. The named file exists, so it is its contents that keep
    // rom_ok false.
    pkg.put_text("loader.ini", "[Loader]\nRom=roms/game.gbc\nMods=0:Knight\n");
    open(modloader_basic_build);
    ASSERT_FALSE(loader.rom_ok);
    auto press_enter = [&] {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = SDL_GetWindowID(window.window);
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = SDL_SCANCODE_RETURN;
        e.key.keysym.sym = SDLK_RETURN;
        SDL_PushEvent(&e);
        // Press and release are both queued before the first frame runs; SDL_PushEvent copies the
        // event, so e can be reused.
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        return loader_window_frame(&window) && loader_window_frame(&window);
    };
    const loader_layout L = modloader_layout(LOADER_WINDOW_WIDTH, LOADER_WINDOW_HEIGHT);
    ASSERT_TRUE(press_enter());
    ASSERT_TRUE(click(L.buttons[2]));
    ASSERT_TRUE(click(L.buttons[3]));
    EXPECT_TRUE(hooks_seen().plans.empty());

    pkg.put("roms/game.gbc", player_rom());
    // The path is unchanged but the file behind it is new, so the loader must check it again
    // before Enter can work.
    validate_rom(&loader, true);
    // Not while a field is being used: a click into the ROM field holds it.
    const int x = L.rom_field.x + 20, y = L.rom_field.y + L.rom_field.h / 2;
    // The button stays down while Enter is pressed, so the field is still held; the release comes
    // only after the check.
    push_mouse(SDL_MOUSEMOTION, x, y);
    push_mouse(SDL_MOUSEBUTTONDOWN, x, y);
    ASSERT_TRUE(loader_window_frame(&window));
    ASSERT_TRUE(press_enter());
    EXPECT_TRUE(hooks_seen().plans.empty());
    push_mouse(SDL_MOUSEBUTTONUP, x, y);
    ASSERT_TRUE(loader_window_frame(&window));
    ASSERT_TRUE(click(L.status));  // away from every control: the field lets go
    EXPECT_FALSE(press_enter());
    EXPECT_EQ(hooks_seen().plans.size(), 1u);
    EXPECT_TRUE(fs::exists(pkg / "cache/modded.gbc"));
}

}  // namespace
