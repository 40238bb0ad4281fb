// The loader's plan carried out by the game program itself: on the demo
// cartridge, with a frame limit, the patched image runs in mod mode and is
// refused without it. And the digest built into the loaders is the one the
// game program expects.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "modloader/entry/expected_digest.h"
#include "package.h"
#include "startup/bps_encoder.h"

namespace {

// Runs the plan's program with extra arguments and variables, its output in
// files of the package; the exit code, or -1 when it did not end in time.
int run_plan(const package& pkg, const launch_plan& plan, const std::vector<std::string>& extra_args,
             const std::vector<std::string>& extra_env) {
    // Copies, because the spawn call wants writable char pointers and the caller uses the same
    // plan again.
    std::vector<std::string> args = plan.args, env = plan.env;
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // These point into the strings of args and env, so neither vector may change until the spawn
    // has returned. Both arrays end with a null pointer, as posix_spawn requires.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, plan.folder.c_str());
    // O_TRUNC empties the files of an earlier run, so the messages read afterwards belong to this
    // one.
    posix_spawn_file_actions_addopen(&actions, 1, (pkg / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (pkg / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, plan.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    // 6000 polls of 10 ms allow about 60 seconds. waitpid with WNOHANG returns 0 while the program
    // runs; an end by a signal counts as -1.
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // The wait after the kill reaps the child, which would otherwise stay as a zombie.
    waitpid(pid, nullptr, 0);
    return -1;
}

using ModLoaderEndToEnd = loader_test;

TEST_F(ModLoaderEndToEnd, TheGameRunsThePatchedImageOnlyInModMode) {
    const std::vector<uint8_t> demo = read_bytes(KESTREL_DEMO_CART);
    ASSERT_GE(demo.size(), 0x8000u);
    fs::create_directories(pkg / "game");
    fs::copy_file(KESTREL_DEMO_PROGRAM, pkg / "game/Quorvell");
    pkg.put("roms/demo.gb", demo);
    std::vector<uint8_t> tweaked = demo;
    // XOR with a nonzero value changes the byte whatever it was, so the image is sure to differ
    // from the demo.
    tweaked[0x7FF0] ^= 0x5A;
    pkg.put("mods/Characters/Tweak/tweak.bps", bps_writer::replace_all(demo, tweaked));
    pkg.put_text("loader.ini", "[Loader]\nMods=0:Tweak\n");
    // start() would pass the digest of player_rom(), which the demo does not have, so the loader
    // is set up here with the demo's own.
    modloader_init(&loader, &modloader_basic_build, pkg.dir().string(), sha256_of(demo));
    ASSERT_TRUE(loader.rom_ok) << loader.status;
    ASSERT_TRUE(launch_game(&loader, true)) << (hooks_seen().boxes.empty() ? "" : hooks_seen().boxes[0].second);
    ASSERT_EQ(hooks_seen().plans.size(), 1u);
    // The recording hook stored the plan without starting anything; run_plan() below does the real
    // start from this copy.
    const launch_plan plan = hooks_seen().plans[0];
    const std::vector<uint8_t> modded = read_bytes(pkg / "cache/modded.gbc");
    EXPECT_EQ(modded[0x7FF0], tweaked[0x7FF0]);
    EXPECT_NE(modded, demo);

    const std::vector<std::string> unattended = {"KESTREL_HEADLESS=1", "SDL_AUDIODRIVER=dummy"};
    EXPECT_EQ(run_plan(pkg, plan, {"--limit-frames", "30"}, unattended), 0) << read_text(pkg / "err.txt");
    EXPECT_NE(read_text(pkg / "out.txt").find("[Launcher] ROM: " + (pkg / "cache/modded.gbc").string() + " (selected)"),
              std::string::npos)
        << read_text(pkg / "out.txt");

    launch_plan plain = plan;
    // Drops the mod mode and keeps the ROM path, so the refusal comes from the absent variable and
    // not from another image. The size check proves that one entry went.
    plain.env.erase(std::remove(plain.env.begin(), plain.env.end(), "QUORVELL_MOD_MODE=1"), plain.env.end());
    ASSERT_EQ(plain.env.size() + 1, plan.env.size());
    EXPECT_EQ(run_plan(pkg, plain, {"--limit-frames", "30"}, unattended), 1);
    EXPECT_NE(read_text(pkg / "err.txt").find("[Launcher] Selected ROM is missing or does not match this build: " +
                                              (pkg / "cache/modded.gbc").string()),
              std::string::npos)
        << read_text(pkg / "err.txt");
}

TEST(ModLoaderDigest, IsTheGameProgramsOwn) {
    std::ifstream manifest(KESTREL_GAME_MANIFEST);
    ASSERT_TRUE(manifest) << KESTREL_GAME_MANIFEST;
    std::string line, digest;
    // The prefix, with its tab, is 15 characters long, so the digest starts at index 15. Without
    // such a line digest stays empty and the length check fails.
    while (std::getline(manifest, line))
        if (line.rfind("# image_sha256\t", 0) == 0) digest = line.substr(15);
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_EQ(std::string(modloader_expected_sha256()), digest);
}

}  // namespace
