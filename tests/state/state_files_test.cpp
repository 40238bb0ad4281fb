// State files and the slots: names, writes that fail without harm, files
// refused unread, and what each slot action tells the player.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/gb.h"
#include "frontend/frame_driver.h"
#include "frontend/overlays.h"
#include "frontend/video.h"
#include "frontend/prefs.h"
#include "startup/temp_state.h"
#include "state/hash.h"
#include "state/save_state.h"
#include "state/state_files.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace fs = std::filesystem;

namespace {

// These tests write, load and refuse state files in a temporary folder, then compare folder
// listings, machine hashes, the status line and the posted notice with what is expected. Each test
// gets a freshly booted machine whose only program is a jump to itself at 0x0150, so it runs for
// as many frames as a test asks without input. Preferences, notice, status line and active context
// are globals that the functions under test read or change, so the fixture resets them before each
// test. Slot numbers are zero-based in calls but one-based in file names and messages.
std::vector<uint8_t> cart(const char* title) {
    return cart::builder(0x8000).type(0x02).ram_code(2).title(title).code(0x0150, {0x18, 0xFE}).build();
}

// A failed boot comes back as a null pointer for the caller to check. An empty save name is a real
// case here: the slot files then take their name from the cartridge title.
ctx_ptr machine(const char* save_name, const char* title = "SLOTTEST") {
    ctx_ptr c = boot_context(cart(title), gb_config{0, 0, 0, 0, 0, 0, 1, 1, 0, 100});
    if (c) gb_set_save_name(c.get(), save_name);
    return c;
}

// A sorted set makes the comparison independent of directory order. Comparing whole listings also
// catches a temporary file left behind under an unknown name.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class StateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        g_prefs = runtime_prefs{};
        ui_clear_notice();
        state_status_line[0] = 0;
        ctx = machine("SLOTGAME");
        ASSERT_TRUE(ctx);
        active_context = ctx.get();
    }
    // This runs before the members are destroyed, so the global never points at a freed machine.
    void TearDown() override { active_context = nullptr; }
    std::string slot_path(int slot) {
        char path[PLATFORM_SAVE_PATH_SIZE];
        state_slot_file_path(path, ctx.get(), slot);
        return path;
    }
    // Declared before the machine, so the folder exists first and is removed last.
    temp_state state;
    ctx_ptr ctx;
};

TEST_F(StateFiles, SlotNames) {
    const std::string dir = state.dir().string() + "/";
    auto no_title = cart("X");
    no_title[0x134] = 0x1F;  // the title starts with a control byte
    ctx_ptr untitled = boot_context(no_title, gb_config{0, 0, 0, 0, 0, 0, 1, 1, 0, 100});
    // Out-of-range slots are clamped here: 12 becomes 9 and gives .state10, -3 becomes 0 and gives
    // .state1. Selecting a slot wraps instead.
    const struct {
        const char* what;
        gb_context* ctx;
        int slot;
        std::string file;
    } rows[] = {
        {"first slot", ctx.get(), 0, "SLOTGAME.state1"},
        {"last slot", ctx.get(), 9, "SLOTGAME.state10"},
        {"above the last slot", ctx.get(), 12, "SLOTGAME.state10"},
        {"below the first slot", ctx.get(), -3, "SLOTGAME.state1"},
        {"title without a save name", machine("", "TITLED").release(), 2, "TITLED.state3"},
        {"title starting below 32", untitled.get(), 0, "game.state1"},
        {"no context", nullptr, 4, "game.state5"},
        {"a way out of the state folder", machine("../../escape").release(), 0, "escape.state1"},
        {"a folder name", machine("..").release(), 0, "__.state1"},
    };
    for (const auto& r : rows) {
        char path[PLATFORM_SAVE_PATH_SIZE];
        state_slot_file_path(path, r.ctx, r.slot);
        EXPECT_EQ(std::string(path), dir + r.file) << r.what;
        // Rows built with release() own their machine and free it here. The other two belong to
        // smart pointers, so freeing them would destroy them twice; a new row that borrows a
        // machine must be excluded as well.
        if (r.ctx && r.ctx != ctx.get() && r.ctx != untitled.get()) gb_destroy(r.ctx);
    }
    // Eight bytes cannot hold the path. The old text shows that a failure empties the buffer
    // instead of leaving it alone.
    char small[8] = "x";
    EXPECT_FALSE(state_slot_path(ctx.get(), 0, small, sizeof small));
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(state_slot_path(nullptr, 0, small, sizeof small));
    {
        // A state folder so long that no slot path fits: false, and no stale text.
        scoped_env long_dir("KESTREL_STATE_DIR", ("/tmp/" + std::string(600, 'd')).c_str());
        // Makes the changed variable take effect.
        platform_reset_dirs();
        char out[PLATFORM_SAVE_PATH_SIZE] = "stale";
        EXPECT_FALSE(state_slot_path(ctx.get(), 0, out, sizeof out));
        EXPECT_STREQ(out, "");
    }
    // Must follow the block, once the variable has its old value again; otherwise the last check
    // would still see the overlong folder.
    platform_reset_dirs();
    char big[PLATFORM_SAVE_PATH_SIZE];
    EXPECT_TRUE(state_slot_path(ctx.get(), 1, big, sizeof big));
    EXPECT_EQ(std::string(big), dir + "SLOTGAME.state2");
}

TEST_F(StateFiles, WrittenFileLoadsAndResetsTheFrameTiming) {
    const std::string path = (state / "a.state").string();
    // Moves this machine on from its boot state, so that equal hashes after the load mean
    // something.
    for (int i = 0; i < 5; ++i) gb_run_frame(ctx.get());
    ASSERT_TRUE(state_save_file(ctx.get(), path.c_str()));
    EXPECT_EQ(listing(state.dir()), (std::set<std::string>{"a.state"}));
    const uint64_t hash = hash_state(ctx.get(), nullptr);
    auto other = machine("SLOTGAME");
    // Static because the hook is set from a lambda without captures, which can reach only statics
    // and globals. It is zeroed by hand since its value outlives one run of the test.
    static int loaded_hook_calls;
    loaded_hook_calls = 0;
    state_file_loaded_hook = [](gb_context*) { ++loaded_hook_calls; };
    // A value far from the few frames run here, so the check below passes only if the load
    // replaces it.
    presented_frames = 1000;
    ASSERT_TRUE(state_load_file(other.get(), path.c_str()));
    state_file_loaded_hook = nullptr;
    EXPECT_EQ(hash_state(other.get(), nullptr), hash);
    EXPECT_EQ(loaded_hook_calls, 1);
    // A frame that is already finished counts as presented: guest frame 5 with frame_done set
    // gives 6, without it 5.
    EXPECT_EQ(presented_frames, int32_t(other->guest_frame + (other->frame_done ? 1 : 0)));
    EXPECT_FALSE(state_load_file(nullptr, path.c_str()));
    EXPECT_FALSE(state_load_file(other.get(), ""));
    EXPECT_FALSE(state_save_file(other.get(), nullptr));
    EXPECT_FALSE(state_save_file(nullptr, path.c_str()));
}

// A failed write keeps the earlier file and leaves nothing beside it.
TEST_F(StateFiles, FailedWritesKeepTheEarlierFile) {
    const fs::path slot = slot_path(0);
    write_bytes(slot, {1, 2, 3});
    const auto before = listing(state.dir());

    // A folder in the way of the file.
    const fs::path blocked = state / "blocked.state";
    fs::create_directory(blocked);
    EXPECT_FALSE(state_write_file(ctx.get(), blocked.c_str()));
    EXPECT_TRUE(fs::is_directory(blocked));
    // Removed so that the later listing can equal the one taken at the start.
    fs::remove(blocked);

    // A disk that fills up half way.
    {
        // The limit holds only inside this block, as it would also cut short later writes by the
        // test itself.
        file_size_limit full(512);
        EXPECT_FALSE(state_write_file(ctx.get(), slot.c_str()));
    }
    EXPECT_EQ(read_bytes(slot), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(listing(state.dir()), before);

    // A folder the program may not write to. Permissions do not stop root,
    // so then the write runs in a child that gives up its rights.
    fs::permissions(state.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path locked = state / "locked";
    fs::create_directory(locked);
    write_bytes(locked / "SLOTGAME.state1", {4, 5});
    // Without write permission no entry can be created, renamed or removed here, while listing and
    // reading still work for the checks below.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string target = (locked / "SLOTGAME.state1").string();
    bool written;
    if (geteuid() == 0) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The group goes first, because after setuid the process may no longer change it. Exit
            // codes: 2 means rights were kept, 1 the file was written, 0 the write was refused.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            // _exit skips destructors and exit handlers, so the child does not clean up what the
            // parent still uses.
            _exit(state_write_file(ctx.get(), target.c_str()) ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal must not pass for a refused write.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "could not drop rights";
        written = WEXITSTATUS(status) == 1;
    } else {
        written = state_write_file(ctx.get(), target.c_str());
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(read_bytes(target), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(listing(locked), (std::set<std::string>{"SLOTGAME.state1"}));
    // Gives write permission back so that the folder's contents can be deleted.
    fs::permissions(locked, fs::perms::owner_all);
}

// Files of the wrong kind or size are refused before they are read; a pipe
// would otherwise block the game. The kernel's access events tell whether a
// file was read.
TEST_F(StateFiles, WrongFilesAreRefusedUnread) {
    for (int i = 0; i < 3; ++i) gb_run_frame(ctx.get());
    const uint64_t hash = hash_state(ctx.get(), nullptr);
    const fs::path small = state / "small.state", huge = state / "huge.state", dir = state / "dir.state",
                   pipe = state / "pipe.state";
    write_bytes(small, std::vector<uint8_t>(223, 0));
    { std::ofstream(huge, std::ios::binary).put(0); }
    // One byte above 64 MiB.
    fs::resize_file(huge, 0x4000001);  // sparse
    fs::create_directory(dir);
    // No one writes to this pipe, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Non-blocking, so the final read returns at once when no event is queued.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watches start after the files are filled. IN_ACCESS reports reads, so opening a file or
    // asking for its size raises no event.
    for (const fs::path& p : {small, huge}) ASSERT_GE(inotify_add_watch(watch, p.c_str(), IN_ACCESS), 0) << p;
    for (const fs::path& p : {small, huge, dir, pipe, state / "missing.state"}) {
        EXPECT_FALSE(state_read_file(ctx.get(), p.c_str())) << p;
        EXPECT_FALSE(state_load_file(ctx.get(), p.c_str())) << p;
    }
    // Refused loads leave the running machine unchanged.
    EXPECT_EQ(hash_state(ctx.get(), nullptr), hash);
    alignas(inotify_event) char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a refused file was read";
    close(watch);
}

// Each slot action: its status line and the notice it posts (text and
// whether it is wanted), with and without the notify setting.
TEST_F(StateFiles, SlotActionsReportWhatHappened) {
    const std::string path = slot_path(2);
    enum file_kind { none, good, damaged, folder };
    // Failures and an empty slot are shown even with notify off; only successes depend on the
    // setting.
    const struct {
        const char* action;
        file_kind file;
        bool notify;
        std::string status;
        std::string notice;
        bool wanted;
    } rows[] = {
        {"save", none, true, "Save slot 3 succeeded: " + path, "Saved state to slot 3.", true},
        {"save", good, false, "Save slot 3 succeeded: " + path, "Saved state to slot 3.", false},
        {"save", folder, false, "Save slot 3 failed: " + path, "Failed to save state to slot 3.", true},
        {"load", good, true, "Load slot 3 succeeded: " + path, "Loaded state from slot 3.", true},
        {"load", good, false, "Load slot 3 succeeded: " + path, "Loaded state from slot 3.", false},
        {"load", none, false, "Load slot 3 failed: Slot is empty", "State slot 3 is empty.", true},
        {"load", damaged, false, "Load slot 3 failed: " + path, "Failed to load state from slot 3.", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.action) + " " + r.status);
        // Handles a file, a folder or nothing at all, whichever the previous row left.
        fs::remove_all(path);
        if (r.file == good) {
            ASSERT_TRUE(state_save_file(ctx.get(), path.c_str()));
        }
        if (r.file == damaged) write_bytes(path, std::vector<uint8_t>(300, 0x55));
        // A folder blocks the save even for root, unlike permissions.
        if (r.file == folder) fs::create_directory(path);
        g_prefs.notify_save_load = r.notify;
        ui_clear_notice();
        if (std::string(r.action) == "save")
            state_save_slot(ctx.get(), 2);
        else
            state_load_slot(ctx.get(), 2);
        EXPECT_EQ(std::string(state_status_line), r.status);
        // Only a wanted notice shows.
        EXPECT_EQ(ui_state_notice().text, r.wanted ? r.notice : "");
    }
    fs::remove_all(path);
    // Without a game nothing is tried and nothing posted.
    ui_clear_notice();
    state_save_slot(nullptr, 4);
    EXPECT_STREQ(state_status_line, "Save slot 5 failed: No active game context");
    state_load_slot(nullptr, 4);
    EXPECT_STREQ(state_status_line, "Load slot 5 failed: No active game context");
    EXPECT_EQ(ui_state_notice().text, "");
}

TEST_F(StateFiles, SelectingWrapsStoresAndShowsTheSlotTime) {
    g_prefs.savestate_slot = 0;
    // 0 - 1 = -1 wraps to 9, shown as slot 10; below, 9 + 1 wraps to 0 and 12 wraps to 2.
    state_select_slot(g_prefs.savestate_slot - 1);
    EXPECT_EQ(g_prefs.savestate_slot, 9);
    EXPECT_STREQ(state_status_line, "Selected slot 10");
    EXPECT_EQ(ui_state_notice().text, "State slot: 10 (empty)");
    // The choice is written to the preferences file on selection, as the zero-based number.
    EXPECT_NE(read_text(state / "runtime_prefs.ini").find("savestate.slot=9\n"), std::string::npos);
    state_select_slot(g_prefs.savestate_slot + 1);
    EXPECT_EQ(g_prefs.savestate_slot, 0);
    EXPECT_STREQ(state_status_line, "Selected slot 1");

    // The slot file's time, as local time.
    const std::string path = slot_path(2);
    ASSERT_TRUE(state_save_file(ctx.get(), path.c_str()));
    // The first entry is the access time, the second the modification time.
    const struct timespec times[2] = {{1136171040, 0}, {1136171040, 0}};  // 2006-01-02 03:04 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // Set before the notice is built, since the expected text is the UTC time.
    scoped_env tz("TZ", "UTC");
    state_select_slot(12);
    EXPECT_EQ(g_prefs.savestate_slot, 2);
    EXPECT_EQ(ui_state_notice().text, "State slot: 3 (saved Jan 02 03:04)");
    g_prefs.notify_slot = false;
    ui_clear_notice();
    // Selecting the current slot again is still a selection; notify_slot silences the notice but
    // not the status line.
    state_select_slot(2);
    EXPECT_EQ(ui_state_notice().text, "") << "notify.slot off: not shown";
    EXPECT_STREQ(state_status_line, "Selected slot 3");
}

}  // namespace
