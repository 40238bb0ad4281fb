// Save states, rewind, speed, menu and screenshots through the debug server,
// on a machine of our own with a temporary state folder: the replies, the
// files that land there, and the paths a client may not name.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gb.h"
#include "debug/client_path.h"
#include "devices/ext_view.h"
#include "devices/ppu.h"
#include "frontend/accessors.h"
#include "frontend/settings_menu.h"
#include "state/rewind.h"
#include "state/save_state.h"
#include "state/snapshots.h"
#include "frontend/prefs.h"
#include "server_fixture.h"
#include "startup/temp_state.h"
#include "state/hash.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Boots the machine the state tests run on. The image is 32 KB, type 0x03 (a battery-backed MBC1
// board with RAM), and its title STATES is the stem of each slot's file name, so changing the
// title breaks the expected paths below.
ctx_ptr make_machine() {
    const std::vector<uint8_t> rom = cart::builder(0x8000).type(0x03).ram_code(2).title("STATES").build();
    gb_config c{};
    c.model = 0;
    c.reserved1 = 1;
    c.serial_enabled = 1;
    c.reserved2 = 100;
    return boot_context(rom, c);
}

// Directory iteration has no fixed order, so the paths are sorted; two listings of an unchanged
// folder then compare equal with a plain ==.
std::vector<fs::path> listing(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    return names;
}

// A picture where every pixel differs from its neighbours.
std::vector<uint32_t> test_frame(int w, int h) {
    std::vector<uint32_t> f((size_t)w * h);
    // Blue is x ^ y, whose lowest bit flips with a step of one in x or y, so neighbours differ
    // even where other channels overflow. Pixel (1, 0) is FF050001 and (0, 1) is FF000301. From x
    // = 52 on, x * 5 passes 255 and its carry lands in the alpha bits, which are already set.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[(size_t)y * w + x] = 0xFF000000u | uint32_t(x * 5) << 16 | uint32_t(y * 3) << 8 | uint32_t((x ^ y) & 0xFF);
    return f;
}

// Adds a temporary state folder and a booted machine to the running server. The folder is made
// before the machine and removed after it, so it is there for the machine's whole life.
class DebugStates : public debug_server_fixture {
protected:
    void SetUp() override {
        debug_server_fixture::SetUp();
        state = std::make_unique<temp_state>();
        machine = make_machine();
        debug_set_context(machine.get());
        // The last presented frame is global and outlives a test. Without this reset a screenshot
        // could show a picture left by an earlier test instead of falling back to the composed
        // one.
        video_reset_present_state();
    }
    // The base class clears the server's context while the machine still exists; only then is the
    // machine freed. The other way round, the server would hold a pointer to a dead context.
    void TearDown() override {
        video_reset_present_state();
        debug_server_fixture::TearDown();
        machine.reset();
        state.reset();
    }
    std::string dir() const { return state->dir().string() + "/"; }
    // Passes no parts, since these tests only compare whole-machine hashes before and after a
    // command.
    uint64_t hash() const { return hash_state(machine.get(), nullptr); }

    std::unique_ptr<temp_state> state;
    ctx_ptr machine;
};

TEST_F(DebugStates, SlotTextAndNumberNameOneFile) {
    // Slots count from 0 in commands but from 1 in file names: slot 3 is STATES.state4.
    const std::string slot_file = dir() + "STATES.state4";
    const std::string as_text = ask(R"({"cmd":"save_state","slot":"3","id":1})");
    EXPECT_EQ(as_text, "{\"id\":1,\"ok\":true,\"path\":\"" + slot_file + "\",\"frame\":0}");
    ASSERT_TRUE(fs::exists(slot_file));
    // Removed so that the second save has to create the file again; otherwise the last existence
    // check would pass on the first save's file.
    fs::remove(slot_file);
    EXPECT_EQ(ask(R"({"cmd":"savestate_save","slot":3,"id":2})"),
              "{\"id\":2,\"ok\":true,\"path\":\"" + slot_file + "\",\"frame\":0}");
    EXPECT_TRUE(fs::exists(slot_file));
    // A request without an id is answered with id 0.
    EXPECT_EQ(ask(R"({"cmd":"save_state"})"), R"({"id":0,"ok":false,"error":"missing path or slot"})");
    // Empty strings count as absent, so they give the same error as leaving both members out.
    EXPECT_EQ(ask(R"({"cmd":"load_state","path":"","slot":""})"),
              R"({"id":0,"ok":false,"error":"missing path or slot"})");
    // A host's own control runs the same command.
    EXPECT_TRUE(debug_run_save_state(7, nullptr));
    // No request was sent, so the reply is read directly instead of through ask(). It reaches the
    // client connected by the earlier asks and carries the host's id 7. The call returned true
    // although the command itself failed, so the outcome is known only from the reply.
    EXPECT_EQ(the_client().line(serve), R"({"id":7,"ok":false,"error":"missing path or slot"})");
}

TEST_F(DebugStates, SlotPathCreatesNothing) {
    // Taken before the query, so that a file or folder made merely by asking for the path would
    // show as a difference.
    const std::vector<fs::path> before = listing(state->dir());
    EXPECT_EQ(ask(R"({"cmd":"save_slot_path","slot":5})"),
              "{\"id\":0,\"ok\":true,\"slot\":5,\"path\":\"" + dir() + "STATES.state6\",\"exists\":false}");
    EXPECT_EQ(listing(state->dir()), before);
    ask(R"({"cmd":"save_state","slot":5})");
    // The same query now reports true, which shows that the path it names is the one a save to
    // slot 5 really writes.
    EXPECT_EQ(json_member(ask(R"({"cmd":"save_slot_path","slot":5})"), "exists"), "true");
}

TEST_F(DebugStates, SaveThenLoadByPathRestoresTheMachine) {
    // Offset 0x40 in work RAM is address C040, the one the poke and the read below use; read_mem
    // reports it in decimal as 49216.
    machine->wram[0x40] = 0x11;
    const uint64_t saved = hash();
    EXPECT_EQ(ask(R"({"cmd":"save_state","path":"s1.state"})"),
              "{\"id\":0,\"ok\":true,\"path\":\"" + dir() + "s1.state\",\"frame\":0}");
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"C040","hex":"99"})"), R"({"id":0,"ok":true})");
    // The poke must change the hash, or the equality after the load would prove nothing.
    EXPECT_NE(hash(), saved);
    EXPECT_EQ(ask(R"({"cmd":"load_state","path":"s1.state"})"),
              "{\"id\":0,\"ok\":true,\"path\":\"" + dir() + "s1.state\",\"frame\":0}");
    EXPECT_EQ(ask(R"({"cmd":"read_mem","addr":"0xC040"})"), R"({"id":0,"ok":true,"addr":49216,"len":1,"hex":"11"})");
    // Compares the whole machine, not just the poked byte, so a part of the state that failed to
    // come back is caught too.
    EXPECT_EQ(hash(), saved);
}

// Each broken file must be refused with the same error and without touching the running machine,
// even if the damage is found late in the file.
TEST_F(DebugStates, BadStateFilesLoadNothing) {
    ASSERT_EQ(json_member(ask(R"({"cmd":"save_state","path":"good.state"})"), "ok"), "true");
    const std::vector<uint8_t> good = read_bytes(state->dir() / "good.state");
    std::vector<uint8_t> corrupt = good;
    // XOR with a nonzero value is sure to change the byte. The length stays the same, so a size
    // check alone cannot find this damage.
    corrupt[corrupt.size() / 2] ^= 0x5A;
    write_bytes(state->dir() / "truncated.state", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    write_bytes(state->dir() / "corrupt.state", corrupt);
    write_bytes(state->dir() / "tiny.state", {1, 2, 3});
    fs::create_directory(state->dir() / "folder.state");
    // Moves the machine on from the saved state, so that a load which applied even part of a file
    // can show in the hash.
    machine->wram[0x40] = 0x42;
    const uint64_t before = hash();
    for (const char* name : {"missing.state", "truncated.state", "corrupt.state", "tiny.state", "folder.state"}) {
        EXPECT_EQ(ask(std::string(R"({"cmd":"load_state","path":")") + name + "\"}"),
                  R"({"id":0,"ok":false,"error":"load failed"})")
            << name;
        EXPECT_EQ(hash(), before) << name;
    }
    // A save that cannot be written whole keeps the old file.
    {
        // The limit is half of what a full state needs, so the write fails partway. It applies
        // only inside this block and is lifted before the files are read back.
        file_size_limit full_disk(good.size() / 2);
        EXPECT_EQ(ask(R"({"cmd":"save_state","path":"good.state"})"), R"({"id":0,"ok":false,"error":"save failed"})");
    }
    EXPECT_EQ(read_bytes(state->dir() / "good.state"), good);
    // A failed save must not leave its unfinished temporary file behind either.
    for (const auto& e : fs::directory_iterator(state->dir()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Calls the path check directly, with no server or machine; a temporary state folder is all it
// needs. Accepted names come back as the folder plus the name, refused ones as an empty string.
TEST(DebugClientPath, OnlyPlainRelativePathsInExistingFolders) {
    temp_state state;
    fs::create_directory(state.dir() / "shots");
    const std::string dir = state.dir().string() + "/";
    // The rows turn on form as well as on target: shots/../s1 would stay inside the folder but is
    // refused for its dots, and shots/deeper/a.png is refused because the folder deeper does not
    // exist.
    struct row {
        const char* path;
        bool allowed;
    } rows[] = {
        {"s1.state", true},     {"shots/a.png", true},   {"shots/deeper/a.png", false}, {"nothere/a.png", false},
        {"../x", false},        {"/x", false},           {"a/../../b", false},          {"shots/../s1", false},
        {"a\\b", false},        {"", false},             {"./s1", false},               {"shots//a", false},
        {"shots/", false},      {"..", false},           {"s1\tx", false},              {"s1\x7f", false},
        {"shots", true},  // names the folder itself: refused later by the write
    };
    for (const row& r : rows) {
        // Starts out non-empty, so the check below proves that a refusal clears the buffer and
        // leaves no old text to be used as a path.
        char out[512] = "x";
        EXPECT_EQ(debug_client_path(r.path, out, sizeof out), r.allowed) << "'" << r.path << "'";
        EXPECT_EQ(std::string(out), r.allowed ? dir + r.path : "") << r.path;
    }
    char out[512];
    EXPECT_FALSE(debug_client_path(nullptr, out, sizeof out));
    // Too long for the buffer: refused, never cut to another name.
    const std::string long_name(600, 'a');
    // 600 characters plus the folder cannot fit in 512 bytes. A shortened name would be a valid
    // path to some other file.
    EXPECT_FALSE(debug_client_path(long_name.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");
}

TEST_F(DebugStates, CommandsRefuseOutsidePathsAndReplaceLinks) {
    fs::create_directory(state->dir() / "shots");
    const std::vector<uint32_t> frame = test_frame(160, 144);
    // Gives the screenshot commands a picture, so a refusal here comes from the path and not from
    // a missing frame.
    video_present_frame(frame.data(), true);
    // The four backslashes become two in the JSON text and one in the decoded path, so the server
    // sees a\b.
    for (const char* path : {"../x", "/tmp/x", "a/../../b", "a\\\\b", "nothere/a.png"}) {
        // Both state and both screenshot commands must apply the path rule before their own
        // checks: window_screenshot answers with the path error, not with its complaint about a
        // missing window.
        for (const char* cmd : {"save_state", "savestate_load", "screenshot", "window_screenshot"})
            EXPECT_EQ(ask(std::string("{\"cmd\":\"") + cmd + "\",\"path\":\"" + path + "\"}"),
                      R"({"id":0,"ok":false,"error":"path not allowed"})")
                << cmd << " " << path;
    }
    // This is where ../x would have landed if a command had followed it.
    EXPECT_FALSE(fs::exists(state->dir().parent_path() / "x"));
    EXPECT_EQ(json_member(ask(R"({"cmd":"screenshot","path":"shots/a.png"})"), "path"), dir() + "shots/a.png");
    EXPECT_TRUE(fs::is_regular_file(state->dir() / "shots/a.png"));

    // A link at the name is replaced; what it pointed at is left alone.
    const fs::path victim = state->dir().parent_path() / ("victim-" + std::to_string(getpid()));
    // The target lies beside the state folder, not in it, so a write through a link would be a
    // write outside. The process id in its name keeps parallel runs apart.
    write_text(victim, "the player's file");
    for (const char* name : {"link.state", "link.png", "link.ppm"}) {
        fs::create_symlink(victim, state->dir() / name);
        const std::string cmd = std::string(name).find(".state") != std::string::npos ? "save_state" : "screenshot";
        EXPECT_EQ(json_member(ask("{\"cmd\":\"" + cmd + "\",\"path\":\"" + name + "\"}"), "ok"), "true") << name;
        // The name must now be a regular file of its own. Had the command opened the link and
        // written through it, the link would still be there and the target's text would be gone.
        EXPECT_FALSE(fs::is_symlink(state->dir() / name)) << name;
        EXPECT_TRUE(fs::is_regular_file(state->dir() / name)) << name;
        EXPECT_EQ(read_text(victim), "the player's file") << name;
    }
    // The target is outside the temporary folder, so it has to be removed by hand.
    fs::remove(victim);
}

TEST_F(DebugStates, ScreenshotFilesAndInlinePixels) {
    const std::vector<uint32_t> frame = test_frame(160, 144);
    // Nothing has been presented yet, so the picture comes from the PPU and the source reads
    // composed. The same command after the next line reports presented.
    EXPECT_EQ(ask(R"({"cmd":"screenshot","path":"x.png"})"), R"({"id":0,"ok":true,"path":")" + dir() +
                                                                  R"(x.png","width":160,"height":144,"frame":0,"source":"composed"})");
    video_present_frame(frame.data(), true);

    // The upper-case extension still selects PNG, and the file keeps the name as it was given.
    EXPECT_EQ(ask(R"({"cmd":"screenshot","path":"shot.PNG"})"),
              R"({"id":0,"ok":true,"path":")" + dir() + R"(shot.PNG","width":160,"height":144,"frame":0,"source":"presented"})");
    const std::vector<uint8_t> png = read_bytes(state->dir() / "shot.PNG");
    // Guards the slice of eight signature bytes below, which would run past the end of a shorter
    // file.
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    int w = 0, h = 0, n = 0;
    // The decoder is asked for three channels whatever the file holds, while n gets the file's own
    // count; n being 3 therefore shows that no alpha was stored.
    uint8_t* rgb = stbi_load_from_memory(png.data(), (int)png.size(), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(w * h, 160 * 144);
    int bad = 0;
    // Frame pixels are 0xAARRGGBB, so the shifts by 16, 8 and 0 pick red, green and blue in the
    // order the decoder returns them. Mismatches are counted to give one failure instead of
    // thousands.
    for (size_t i = 0; i < frame.size(); ++i)
        if (rgb[i * 3] != uint8_t(frame[i] >> 16) || rgb[i * 3 + 1] != uint8_t(frame[i] >> 8) ||
            rgb[i * 3 + 2] != uint8_t(frame[i]))
            ++bad;
    stbi_image_free(rgb);
    EXPECT_EQ(bad, 0);

    // Names without a .png extension get PPM data, even shot.bmp and a bare png with no dot.
    for (const char* name : {"shot.ppm", "shot.bmp", "png"}) {
        ASSERT_EQ(json_member(ask(std::string(R"({"cmd":"screenshot","path":")") + name + "\"}"), "ok"), "true") << name;
        const std::vector<uint8_t> ppm = read_bytes(state->dir() / name);
        const std::string header = "P6\n160 144\n255\n";
        // The header is 15 bytes and the pixels 160 * 144 * 3 = 69120, so the file is exactly
        // 69135 bytes, with no padding between rows.
        ASSERT_EQ(ppm.size(), header.size() + 160 * 144 * 3) << name;
        EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + (long)header.size()), header) << name;
        // Pixel 161 is column 1 of row 1, with red 5. A wrong row length would put another pixel
        // here.
        EXPECT_EQ(ppm[header.size() + 3 * 161], uint8_t(frame[161] >> 16)) << name;
    }

    const std::string inline_reply = ask(R"({"cmd":"screenshot","id":4})");
    ASSERT_TRUE(debug_json_valid(inline_reply.c_str()));
    // rfind from position 0 can match only at the start, so this is a prefix test; the long pixel
    // data is checked separately.
    EXPECT_EQ(inline_reply.rfind(R"({"id":4,"ok":true,"w":160,"h":144,"source":"presented","data":")", 0), 0u);
    const std::string data = json_member(inline_reply, "data");
    // Six hex digits for each of 23040 pixels make 138240.
    ASSERT_EQ(data.size(), 138240u);
    char first[7];
    std::snprintf(first, sizeof first, "%06x", frame[1] & 0xFFFFFF);
    // Digits 6 to 11 are the second pixel, 050001. The first pixel is all zero and would not show
    // a wrong channel order.
    EXPECT_EQ(data.substr(6, 6), first);

    // Recomposed: the PPU's own frame, whatever was presented.
    machine->ppu->rgb_framebuffer[0] = 0xFF123456;
    const std::string composed = ask(R"({"cmd":"screenshot","recompose":1})");
    EXPECT_EQ(json_member(composed, "source"), "composed");
    // The presented frame starts with 000000, so 123456 can only come from the PPU's buffer.
    EXPECT_EQ(json_member(composed, "data").substr(0, 6), "123456");
}

// Writes 200 rows, which has to match the height the test below sets for the view.
int tall_view(gb_context*, uint32_t* destination, int width, const uint32_t*) {
    std::fill_n(destination, (size_t)width * 200, 0xFF00FF00u);
    return 1;
}

TEST_F(DebugStates, ScreenshotErrors) {
    // A game view taller than a frame can be written but not sent inline.
    ws_game_view_hook = tall_view;
    ws_game_view_height_setting = 200;
    // The same 200-row picture is refused inline and accepted for a file on the next line, so the
    // limit belongs to the inline reply and not to the composing.
    EXPECT_EQ(ask(R"({"cmd":"screenshot","recompose":1})"), R"({"id":0,"ok":false,"error":"invalid frame dimensions"})");
    EXPECT_EQ(json_member(ask(R"({"cmd":"screenshot","recompose":1,"path":"tall.ppm"})"), "height"), "200");
    // The view settings are global and would otherwise carry over to later tests.
    ws_reset();
    ws_game_view_height_setting = 144;
    // A folder at the name cannot be replaced.
    fs::create_directory(state->dir() / "taken.png");
    EXPECT_EQ(ask(R"({"cmd":"screenshot","path":"taken.png"})"), R"({"id":0,"ok":false,"error":"write failed"})");
    debug_set_context(nullptr);
    // No frame was presented in this test, so without a machine there is neither a presented nor a
    // composed picture to send.
    EXPECT_EQ(ask(R"({"cmd":"screenshot"})"), R"({"id":0,"ok":false,"error":"no frame available"})");
    // One error text covers both needs: here the path is given and the window is missing, below
    // both are missing.
    EXPECT_EQ(ask(R"({"cmd":"window_screenshot","path":"w.png"})"),
              R"({"id":0,"ok":false,"error":"needs {path} and a window"})");
    EXPECT_EQ(ask(R"({"cmd":"window_screenshot"})"), R"({"id":0,"ok":false,"error":"needs {path} and a window"})");
}

TEST_F(DebugStates, RewindCommands) {
    gb_context* m = machine.get();
    // Room for 600 snapshots and 8 << 20 = 8388608 bytes, the depth and byte_limit that
    // rewind_info reports below.
    ASSERT_TRUE(rewind_create(m, 600, 8u << 20));
    // Each capture gets its own marker: snapshot v holds v in work RAM and guest frame v, so a
    // restored state tells which one it was.
    for (uint8_t v = 1; v <= 3; ++v) {
        m->wram[0x50] = v;
        ++m->guest_frame;
        ASSERT_TRUE(rewind_capture(m));
    }
    rewind_stats before{};
    rewind_get_stats(&before, m);
    ASSERT_EQ(before.count, 3u);
    EXPECT_EQ(ask(R"({"cmd":"rewind","snapshots":0})"), R"({"id":0,"ok":false,"error":"rewind unavailable"})");
    // The newest snapshot is the starting point and not a step back. With three held, one step
    // reaches 2 and two steps reach 1, but a third has nothing to land on.
    EXPECT_EQ(ask(R"({"cmd":"rewind","snapshots":3})"), R"({"id":0,"ok":false,"error":"rewind unavailable"})");
    rewind_stats after{};
    rewind_get_stats(&after, m);
    EXPECT_EQ(after.count, 3u);
    // A refused rewind must not count as a restore or use up snapshots, and the marker below must
    // still be 3.
    EXPECT_EQ(after.restores, before.restores);
    EXPECT_EQ(m->wram[0x50], 3);

    // One step back: the state captured before the newest, which goes.
    EXPECT_EQ(ask(R"({"cmd":"rewind"})"), R"({"id":0,"ok":true,"guest_frame":2})");
    EXPECT_EQ(m->wram[0x50], 2);
    // The byte total depends on how the snapshots are stored, so it is read from the engine
    // instead of being written into the expected reply. The captures member stays at 3 because it
    // is a running total, while count falls to 2.
    rewind_get_stats(&after, m);
    EXPECT_EQ(ask(R"({"cmd":"rewind_info"})"),
              "{\"id\":0,\"ok\":true,\"backend\":\"rb-engine\",\"count\":" + std::to_string(after.count) +
                  ",\"depth\":600,\"bytes\":" + std::to_string(after.bytes) + ",\"byte_limit\":8388608," +
                  "\"interval_frames\":3,\"captures\":3,\"restores\":1,\"failures\":0}");
    EXPECT_EQ(after.count, 2u);

    // A held rewind for the player's next frames; negative counts as 0.
    active_context = m;
    const std::string held = ask(R"({"cmd":"rewind_hold","frames":5})");
    // Only the start of the reply is fixed here; the value of enabled is left open.
    EXPECT_EQ(held.rfind(R"({"id":0,"ok":true,"frames":5,"enabled":)", 0), 0u) << held;
    EXPECT_EQ(json_member(held, "states"), "2");
    EXPECT_EQ(json_member(held, "capacity"), "8388608");
    EXPECT_EQ(json_member(held, "state_size"), std::to_string(state_size_bound(m)));
    EXPECT_TRUE(rewind_active());
    // A hold of 0 frames ends the one in progress, as the next check shows.
    EXPECT_EQ(json_member(ask(R"({"cmd":"rewind_hold","frames":-4})"), "frames"), "0");
    EXPECT_FALSE(rewind_active());
    // The machine dies with the test, so the global pointer to it is cleared and the held-rewind
    // state reset for the tests that follow.
    active_context = nullptr;
    rewind_reset_player();

    debug_set_context(nullptr);
    EXPECT_EQ(ask(R"({"cmd":"rewind"})"), R"({"id":0,"ok":false,"error":"rewind unavailable"})");
    // Without a machine the query still succeeds and reports zeros, while the rewind command
    // itself is an error.
    EXPECT_EQ(ask(R"({"cmd":"rewind_info"})"),
              R"({"id":0,"ok":true,"backend":"rb-engine","count":0,"depth":0,"bytes":0,"byte_limit":0,)"
              R"("interval_frames":3,"captures":0,"restores":0,"failures":0})");
}

TEST_F(DebugStates, RestartNeedsTheBootSnapshot) {
    // The boot snapshot is global, so one left by an earlier test has to go before the refusal can
    // be seen.
    state_clear_boot_snapshot();
    EXPECT_EQ(ask(R"({"cmd":"restart"})"), R"({"id":0,"ok":false,"error":"no boot state to restart from"})");
    active_context = machine.get();  // the snapshot is taken of the context the front end runs
    state_capture_boot_snapshot(machine.get());
    ASSERT_TRUE(state_boot_snapshot_valid());
    EXPECT_EQ(ask(R"({"cmd":"restart","id":2})"), R"({"id":2,"ok":true})");
    // The command leaves a restart request behind; it is withdrawn so that nothing later in the
    // process acts on it.
    state_clear_restart_request();
    state_clear_boot_snapshot();
    active_context = nullptr;
}

TEST_F(DebugStates, SpeedWithoutArgumentsChangesNothingAndStaysJson) {
    runtime_speed_info before{};
    runtime_get_speed_info(&before);
    const double fps = guest_fps;
    // JSON has no NaN, so printing this value as it is would make the whole reply invalid. The
    // reply has to say 0.0 instead.
    guest_fps = std::nan("");
    const std::string reply = ask(R"({"cmd":"speed"})");
    // Restored before the first check, so the NaN lasts for one request only.
    guest_fps = fps;
    EXPECT_TRUE(debug_json_valid(reply.c_str())) << reply;
    EXPECT_EQ(json_member(reply, "guest_fps"), "0.0");
    runtime_speed_info after{};
    runtime_get_speed_info(&after);
    EXPECT_EQ(after.effective_percent, before.effective_percent);
    EXPECT_EQ(after.fast_forward_percent, before.fast_forward_percent);
    EXPECT_EQ(after.max_percent, before.max_percent);
    EXPECT_EQ(after.vsync, before.vsync);
    EXPECT_EQ(json_member(reply, "effective_percent"), std::to_string(before.effective_percent));

    const std::string faster = ask(R"({"cmd":"speed","percent":200})");
    EXPECT_EQ(json_member(faster, "effective_percent"), "200");
    // The speed is shared by the whole process, so it goes back to 100 for later tests.
    ask(R"({"cmd":"speed","percent":100})");
}

TEST_F(DebugStates, MenuRefusedLeaveChangesNothing) {
    // With no launcher, leave:launcher cannot be done. The same request also opens settings and
    // sets the dimming, so it shows whether the server checks everything before it applies
    // anything.
    ui_set_launcher_available(false);
    ui_menu_state before{};
    ui_get_menu_state(&before);
    EXPECT_EQ(ask(R"({"cmd":"menu","leave":"launcher","open":"settings","dim_percent":10})"),
              R"({"id":0,"ok":false,"error":"leave: quit, or launcher where there is one"})");
    ui_menu_state after{};
    ui_get_menu_state(&after);
    EXPECT_EQ(after.settings_open, before.settings_open);
    EXPECT_EQ(after.dim_percent, before.dim_percent);
    EXPECT_EQ(after.opacity_percent, before.opacity_percent);
    EXPECT_EQ(after.pause_in_menu, before.pause_in_menu);
    EXPECT_FALSE(ui_settings_open());
    // The refused leave must not have set the exit kind either.
    EXPECT_NE(runtime_exit_kind(), 1);

    const std::string opened = ask(R"({"cmd":"menu","open":"settings","dim_percent":40,"opacity_percent":101})");
    EXPECT_EQ(json_member(opened, "settings_open"), "true");
    EXPECT_EQ(json_member(opened, "dim_percent"), "40");
    // 101 is out of range and keeps the old opacity, while the valid members of the same request
    // still take effect.
    EXPECT_EQ(json_member(opened, "opacity_percent"), std::to_string(before.opacity_percent));
    EXPECT_EQ(json_member(ask(R"({"cmd":"menu","open":"none"})"), "settings_open"), "false");
    // The menu command changes the global preferences, so they are put back to their defaults.
    g_prefs = runtime_prefs{};
}

}  // namespace
