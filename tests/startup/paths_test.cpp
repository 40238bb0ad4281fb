// Directory resolution, bounded path building, whole-file reads and the
// never-torn file replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "frontend/shared/os.h"
#include "frontend/paths.h"
#include "frontend/shared/bounded_file.h"
#include "temp_state.h"

namespace {

// Keeps the trailing slash, the form in which the directory functions return their results. It is
// the expected answer wherever no variable overrides the default.
std::string program_folder() {
    char path[2048];
    EXPECT_TRUE(os_program_path(path, sizeof path));
    std::string p(path);
    return p.substr(0, p.rfind('/') + 1);
}

TEST(Paths, StateDirectoryChoice) {
    struct Case {
        const char* what;
        const char* state_env;
        const char* appimage_env;
        std::string want;
    };
    // The rows also fix the precedence: the state variable beats the image file's folder, which
    // beats the program's own folder. In the second row both variables are set and the first one
    // wins without gaining a second slash.
    const Case cases[] = {
        {"state variable gets a separator", "/tmp/saves", nullptr, "/tmp/saves/"},
        {"state variable keeps its separator", "/tmp/saves/", "/opt/x.AppImage", "/tmp/saves/"},
        {"empty state variable is ignored", "", nullptr, program_folder()},
        {"image file's folder", nullptr, "/opt/apps/Kestrel.AppImage", "/opt/apps/"},
        {"program folder", nullptr, nullptr, program_folder()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_env state("KESTREL_STATE_DIR", c.state_env);
        scoped_env image("APPIMAGE", c.appimage_env);
        // Has to follow the two variables, since the next call resolves the directory from the
        // environment and then keeps it.
        platform_reset_dirs();
        EXPECT_EQ(platform_state_dir(), c.want);
    }
    // The variables have been restored by now, so this drops the last row's answer before another
    // test asks for the directory.
    platform_reset_dirs();
}

TEST(Paths, AssetDirectoryAndResolvedOnce) {
    {
        scoped_env asset("KESTREL_ASSET_DIR", "/tmp/assets");
        platform_reset_dirs();
        EXPECT_STREQ(platform_asset_dir(), "/tmp/assets/");
    }
    // Resolved once: changing the environment has no effect until a reset.
    EXPECT_STREQ(platform_asset_dir(), "/tmp/assets/");
    // The scoped variable has already gone, so resolving afresh falls back to the program's
    // folder.
    platform_reset_dirs();
    EXPECT_EQ(platform_asset_dir(), program_folder());
}

TEST(Paths, JoinsThatDoNotFitFail) {
    temp_state state;
    // Eight bytes cannot hold the folder plus the name. The old contents must be replaced by an
    // empty string, so a caller that ignores the failure opens nothing instead of a wrong file.
    char small[8] = "junk";
    platform_state_path("runtime_prefs.ini", small, sizeof small);
    EXPECT_STREQ(small, "") << "a cut path would name another file";

    std::string long_name(PLATFORM_DIR_MAX, 'n');
    char big[4096];
    platform_state_path(long_name.c_str(), big, sizeof big);
    EXPECT_STREQ(big, "");

    platform_state_path("rom.cfg", big, sizeof big);
    EXPECT_EQ(std::string(big), (state / "rom.cfg").string());
    // A null name adds nothing, which leaves the folder itself with its separator.
    platform_state_path(nullptr, big, sizeof big);
    EXPECT_EQ(std::string(big), state.dir().string() + "/");
}

// Save names come from the game, so they are reduced to one harmless component. Text up to the
// last slash or backslash is dropped, a name of dots becomes underscores, control characters
// become underscores, and an empty or null name becomes "game". A missing extension becomes
// ".sav".
TEST(Paths, SavePathStaysInTheStateFolder) {
    temp_state state;
    const std::string dir = state.dir().string() + "/";
    struct Case {
        const char* name;
        const char* ext;
        std::string want;
    };
    const Case cases[] = {
        {"QUORVELL", "", dir + "QUORVELL.sav"},
        {"folder/x", ".rtc", dir + "x.rtc"},
        {"../x", ".sav", dir + "x.sav"},
        {"..\\..\\x", ".sav", dir + "x.sav"},
        {"..", ".sav", dir + "__.sav"},
        {"a/..", ".sav", dir + "__.sav"},
        {"ends/", ".sav", dir + "ends_.sav"},
        {"tab\there", ".sav", dir + "tab_here.sav"},
        {"", ".sav", dir + "game.sav"},
        {nullptr, nullptr, dir + "game.sav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        char out[PLATFORM_SAVE_PATH_SIZE];
        EXPECT_EQ(std::string(platform_save_path(out, c.name, c.ext)), c.want);
    }
    char out[PLATFORM_SAVE_PATH_SIZE];
    // 600 characters do not fit the save path buffer. The result is empty, not shortened, because
    // two long names could otherwise share one save file.
    std::string huge(600, 'A');
    EXPECT_STREQ(platform_save_path(out, huge.c_str(), ".sav"), "");
}

TEST(Paths, FolderAndSeparatorHelpers) {
    char out[PLATFORM_DIR_MAX + 1] = "unchanged";
    // Without a slash there is no folder to report, and the output is left untouched, so a caller
    // can put a default there beforehand.
    platform_dir_of_path("noslash", out);
    EXPECT_STREQ(out, "unchanged");
    platform_dir_of_path("/a/b/c.gb", out);
    EXPECT_STREQ(out, "/a/b/");
    platform_add_separator("/a", out);
    EXPECT_STREQ(out, "/a/");
    // The added separator would make this PLATFORM_DIR_MAX characters, one more than is allowed,
    // so the result is empty.
    platform_add_separator(std::string(PLATFORM_DIR_MAX - 1, 'x').c_str(), out);
    EXPECT_STREQ(out, "");

    // A writable array, because the call ends the folder part by overwriting the last slash with a
    // NUL. The returned name points into the same array and needs no freeing. With no slash the
    // array stays whole and null is returned.
    char path[] = "/games/rom.gbc";
    char* name = platform_file_name_of_path(path);
    EXPECT_STREQ(name, "rom.gbc");
    EXPECT_STREQ(path, "/games");
    char bare[] = "rom.gbc";
    EXPECT_EQ(platform_file_name_of_path(bare), nullptr);
    EXPECT_STREQ(bare, "rom.gbc");
}

TEST(Paths, ReadFile) {
    temp_state state;
    int size = -1;
    EXPECT_EQ(platform_read_file((state / "missing").c_str(), &size, FILE_BOUND_TEXT), nullptr);
    EXPECT_EQ(platform_read_file(state.dir().c_str(), &size, FILE_BOUND_TEXT), nullptr) << "a folder is not a file";

    write_bytes(state / "empty", {});
    // An empty file still gives a buffer, so null means failure and nothing else. The caller frees
    // the buffer even when the size is 0.
    uint8_t* buf = platform_read_file((state / "empty").c_str(), &size, FILE_BOUND_TEXT);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 0);
    std::free(buf);

    write_bytes(state / "three", {1, 2, 3});
    buf = platform_read_file((state / "three").c_str(), &size, FILE_BOUND_TEXT);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(buf[2], 3);
    std::free(buf);
    EXPECT_EQ(platform_read_file((state / "three").c_str(), &size, 2), nullptr) << "one byte over the bound";
}

// Sparse files cost no disk: their size is what the reader must refuse.
void make_sparse(const std::filesystem::path& p, uint64_t size) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), off_t(size)), 0);
    std::fclose(f);
}

// The one reader of outside files: sizes come from the opened descriptor,
// only regular files are read, and each kind has its bound.
TEST(Paths, BoundedReader) {
    temp_state state;
    make_sparse(state / "rom_at_bound.gb", FILE_BOUND_IMAGE);
    make_sparse(state / "rom_over_bound.gb", FILE_BOUND_IMAGE + 1);
    make_sparse(state / "text_over_bound.ini", FILE_BOUND_TEXT + 1);
    // The file is more than three times the first-line bound, so the prefix read has to stop at
    // the bound instead of refusing the file for its size.
    write_text(state / "line.cfg", "/roms/game.gbc\n" + std::string(FILE_BOUND_FIRST_LINE * 3, 'x'));
    ASSERT_EQ(mkfifo((state / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        uint64_t bound;
        file_read_mode mode;
        file_read_status want;
        size_t want_length;
    };
    // Each bound is tested on both sides, at the limit and one byte beyond. A whole read refuses a
    // larger file, while a prefix read returns the first bytes of it: 16 from an image that is
    // itself over its bound.
    const Case cases[] = {
        {"image at its bound", (state / "rom_at_bound.gb").string(), FILE_BOUND_IMAGE, FILE_READ_WHOLE, FILE_READ_OK,
         size_t(FILE_BOUND_IMAGE)},
        {"image one byte over", (state / "rom_over_bound.gb").string(), FILE_BOUND_IMAGE, FILE_READ_WHOLE,
         FILE_READ_TOO_LARGE, 0},
        {"text one byte over", (state / "text_over_bound.ini").string(), FILE_BOUND_TEXT, FILE_READ_WHOLE,
         FILE_READ_TOO_LARGE, 0},
        {"first bytes of a long file", (state / "line.cfg").string(), FILE_BOUND_FIRST_LINE, FILE_READ_PREFIX,
         FILE_READ_OK, size_t(FILE_BOUND_FIRST_LINE)},
        {"prefix of an image over the bound", (state / "rom_over_bound.gb").string(), 16, FILE_READ_PREFIX,
         FILE_READ_OK, 16},
        {"a FIFO is refused without waiting for a writer", (state / "fifo").string(), FILE_BOUND_TEXT,
         FILE_READ_WHOLE, FILE_READ_NOT_REGULAR, 0},
        {"a device never ends", "/dev/zero", FILE_BOUND_TEXT, FILE_READ_PREFIX, FILE_READ_NOT_REGULAR, 0},
        {"a folder", state.dir().string(), FILE_BOUND_TEXT, FILE_READ_WHOLE, FILE_READ_NOT_REGULAR, 0},
        {"missing", (state / "none").string(), FILE_BOUND_TEXT, FILE_READ_WHOLE, FILE_READ_CANNOT_OPEN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file_read got;
        EXPECT_EQ(file_read_bounded(c.path.c_str(), c.bound, c.mode, &got), c.want);
        EXPECT_EQ(got.length, c.want_length);
        // Data and length must agree with the status: a failure gives null and 0, so the free()
        // below is harmless in every row.
        EXPECT_EQ(got.data != nullptr, c.want == FILE_READ_OK);
        std::free(got.data);
    }
    EXPECT_FALSE(file_opens_for_reading((state / "none").c_str()));
    // This helper answers whether an open succeeds, not whether the file is regular. The bounded
    // reader above refuses the same FIFO.
    EXPECT_TRUE(file_opens_for_reading((state / "fifo").c_str())) << "opens, without blocking";
}

// A write that fails half-way (here: the file-size limit stops it) keeps the
// previous file whole and leaves no temporary file behind.
TEST(Paths, InterruptedWriteKeepsTheOldFile) {
    temp_state state;
    const auto target = state / "game.sav";
    write_bytes(target, std::vector<uint8_t>(64, 0xAA));

    std::vector<uint8_t> big(4096, 0x55);
    bool written;
    {
        // The limit of 100 bytes stops the 4096-byte write part-way. It sits in its own scope so
        // that it is lifted before the second write, which must succeed.
        file_size_limit full_disk(100);
        written = platform_write_file(target.c_str(), big.data(), big.size());
    }

    EXPECT_FALSE(written);
    EXPECT_EQ(read_bytes(target), std::vector<uint8_t>(64, 0xAA));
    size_t entries = 0;
    // Counts what is in the folder: one entry means game.sav alone, so the failed attempt removed
    // its temporary file.
    for (const auto& e : std::filesystem::directory_iterator(state.dir())) (void)e, ++entries;
    EXPECT_EQ(entries, 1u);

    EXPECT_TRUE(platform_write_file(target.c_str(), big.data(), big.size()));
    EXPECT_EQ(read_bytes(target), big);
    // A missing parent folder is a failure; the writer does not create it.
    EXPECT_FALSE(platform_write_file((state / "no-such-folder" / "x").c_str(), big.data(), 1));
}

TEST(Paths, TextHelpers) {
    // Arrays, not literals, since trimming may write into the text.
    char a[] = " \t value \r\n";
    EXPECT_STREQ(cheats_trim(a), "value");
    char quoted[] = "  \"name\" ";
    EXPECT_STREQ(cheats_trim_quotes(quoted), "name");
    // A single quote character cannot be both the opening and the closing one, so it is kept.
    char lone[] = "\"";
    EXPECT_STREQ(cheats_trim_quotes(lone), "\"");
    EXPECT_EQ(cheats_hex_digit('b'), 11);
    EXPECT_EQ(cheats_hex_digit('F'), 15);
    EXPECT_EQ(cheats_hex_digit('g'), -1);
    // 'B' is 0x42 and 'a' is 0x61, so byte order puts "B" first. A comparison that ignored case
    // would give the opposite.
    EXPECT_LT(cheats_compare_names("B", "a"), 0);
}

TEST(Os, RunCaptureTakesAnArgumentVector) {
    std::string out;
    // The argument reaches the program as one word: no shell splits or expands it.
    EXPECT_EQ(os_run_capture("printf", {"printf", "%s", "a b; echo $HOME"}, &out), 0);
    EXPECT_EQ(out, "a b; echo $HOME");
    // -1 tells a program that could not be started from one that ran, whose exit status is
    // returned, as with the 0 above.
    EXPECT_EQ(os_run_capture("kestrel-no-such-program", {"kestrel-no-such-program"}, &out), -1);
}

// Deleting to the home trash: the info file claims the name (a second file
// of the same name gets "name.2.ext"), the file moves into files/, and its
// Path is the percent-encoded absolute path. Without a home trash nothing
// is offered; across file systems nothing is moved.
TEST(Trash, MovesIntoTheHomeTrashWithItsInfoFile) {
    temp_state state;
    const auto data_home = state / "data";
    // The data folder must exist before the support check; the last part of this test shows that
    // an absent one turns the feature off.
    std::filesystem::create_directories(data_home);
    scoped_env xdg("XDG_DATA_HOME", data_home.c_str());
    EXPECT_TRUE(platform_trash_supported());
    EXPECT_STREQ(platform_trash_name(), "Trash");

    const auto folder = state / "my presets";
    std::filesystem::create_directories(folder);
    // The same name is trashed twice, so the second round must find a free name and leave the
    // first file's contents and info file alone.
    for (int round = 0; round < 2; ++round) {
        write_text(folder / "crt 100%.slangp", "shaders = 0\n");
        ASSERT_TRUE(platform_move_to_trash((folder / "crt 100%.slangp").c_str())) << round;
        EXPECT_FALSE(std::filesystem::exists(folder / "crt 100%.slangp"));
    }
    const auto trash = data_home / "Trash";
    EXPECT_EQ(read_text(trash / "files" / "crt 100%.slangp"), "shaders = 0\n");
    EXPECT_TRUE(std::filesystem::exists(trash / "files" / "crt 100%.2.slangp"));
    const std::string info = read_text(trash / "info" / "crt 100%.slangp.trashinfo");
    // Replaces the 10 characters of "my presets" in the expected path. In the file name the space
    // becomes %20 and the percent sign %25, so "crt 100%" turns into "crt%20100%25".
    const std::string encoded_folder = std::string(folder.c_str()).replace(folder.string().find("my presets"), 10,
                                                                           "my%20presets");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + encoded_folder + "/crt%20100%25.slangp\nDeletionDate=", 0), 0u)
        << info;
    // The time of deletion varies, so the text before it is compared exactly and the rest by
    // length, using a sample date in the same format.
    EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=" + encoded_folder +
                                       "/crt%20100%25.slangp\nDeletionDate=2024-01-01T00:00:00\n")
                               .size());
    EXPECT_TRUE(std::filesystem::exists(trash / "info" / "crt 100%.2.slangp.trashinfo"));
    EXPECT_FALSE(platform_move_to_trash((folder / "missing.slangp").c_str()));

    // A file in files/ whose info file is gone keeps its place: the move
    // takes the next name and leaves no info file for the taken one.
    write_text(trash / "files" / "orphan.slangp", "older");
    write_text(folder / "orphan.slangp", "newer");
    ASSERT_TRUE(platform_move_to_trash((folder / "orphan.slangp").c_str()));
    EXPECT_EQ(read_text(trash / "files" / "orphan.slangp"), "older");
    EXPECT_EQ(read_text(trash / "files" / "orphan.2.slangp"), "newer");
    EXPECT_FALSE(std::filesystem::exists(trash / "info" / "orphan.slangp.trashinfo"));
    EXPECT_TRUE(std::filesystem::exists(trash / "info" / "orphan.2.slangp.trashinfo"));

    // A file on another file system stays where it is, and leaves no info file.
    struct stat here, shm;
    const auto other = std::filesystem::path("/dev/shm") / ("kestrel-trash-" + std::to_string(getpid()));
    // A rename cannot cross file systems, so this part runs only where /dev/shm is a different
    // device from the state folder. The process id in the name keeps parallel runs apart.
    if (stat(state.dir().c_str(), &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev) {
        write_text(other, "x");
        EXPECT_FALSE(platform_move_to_trash(other.c_str()));
        EXPECT_EQ(read_text(other), "x");
        EXPECT_FALSE(std::filesystem::exists(trash / "info" / (other.filename().string() + ".trashinfo")));
        std::filesystem::remove(other);
    }

    // Both variables lead nowhere: HOME has to be changed too, because it is the standard fallback
    // for finding the data folder. Deleting must then fail and leave the file in place, not erase
    // it.
    scoped_env no_xdg("XDG_DATA_HOME", (state / "absent").c_str());
    scoped_env home("HOME", (state / "absent").c_str());
    EXPECT_FALSE(platform_trash_supported());
    write_text(folder / "kept.slangp", "x");
    EXPECT_FALSE(platform_move_to_trash((folder / "kept.slangp").c_str()));
    EXPECT_TRUE(std::filesystem::exists(folder / "kept.slangp"));
}

}  // namespace
