// The game program on the demo cartridge, run headless as a user would run
// it, driven by a client over the debug port; and the same program when the
// default port is taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server.h"
#include "debug_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct program_run {
    fs::path dir;
    pid_t pid = -1;

    // Starts the game program headless on the demo cartridge with a fresh
    // state folder; `extra_env` entries are NAME=value.
    program_run(const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& extra_env) {
        dir = fs::temp_directory_path() / ("kestrel_debug_" + name + "_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "KESTREL_", 8) != 0) env.push_back(*e);
        env.push_back("KESTREL_STATE_DIR=" + dir.string() + "/");
        env.push_back("KESTREL_ROM_PATH=" KESTREL_DEMO_CART);
        env.push_back("KESTREL_HEADLESS=1");
        env.push_back("SDL_AUDIODRIVER=dummy");
        for (const std::string& e : extra_env) env.push_back(e);
        std::vector<std::string> argv = {KESTREL_GAME_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> envp, argp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~program_run() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    // The exit code, or -1 when it did not end within the timeout.
    int wait_exit(int timeout_ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::string errors() const {
        std::ifstream f(dir / "err.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

// The value of a numeric member in a reply or event line.
long long number_of(const std::string& line, const char* key) {
    char text[64];
    if (!debug_json_get(line.c_str(), key, text, sizeof text)) return -1;
    return std::strtoll(text, nullptr, 0);
}

TEST(DebugProgram, AClientPausesStepsWatchesAndSteersTheDemo) {
    const int port = free_port();
    program_run run("drive", {"--limit-frames", "6000"}, {"KESTREL_DEBUG_PORT=" + std::to_string(port)});
    ASSERT_GT(run.pid, 0);
    test_client c(port, 20000);
    ASSERT_TRUE(c.connected()) << run.errors();

    c.send_line("{\"cmd\":\"pause\",\"id\":1}");
    const std::string paused = c.line(nullptr, 10000);
    ASSERT_EQ(paused.rfind("{\"id\":1,\"ok\":true,\"paused\":true,\"frame\":", 0), 0u) << paused << run.errors();
    const long long at = number_of(paused, "frame");
    c.send_line("{\"cmd\":\"run_status\",\"id\":2}");
    const std::string status = c.line(nullptr, 10000);
    EXPECT_NE(status.find("\"running\":false,\"paused\":true,\"frame\":" + std::to_string(at) + ","), std::string::npos)
        << status;
    // Held: the frame number stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.send_line("ping");
    EXPECT_EQ(number_of(c.line(nullptr, 10000), "frame"), at);

    c.send_line("{\"cmd\":\"step\",\"count\":2,\"id\":3}");
    EXPECT_EQ(c.line(nullptr, 10000), "{\"id\":3,\"ok\":true,\"stepping\":2}");
    EXPECT_EQ(c.line(nullptr, 10000), "{\"event\":\"step_done\",\"frame\":" + std::to_string(at + 2) + "}");

    c.send_line("{\"cmd\":\"watch\",\"addr\":\"C001\",\"id\":4}");
    EXPECT_EQ(c.line(nullptr, 10000), "{\"id\":4,\"ok\":true,\"slot\":0,\"addr\":\"0xC001\"}");
    c.send_line("{\"cmd\":\"set_input\",\"buttons\":\"R\",\"id\":5}");
    EXPECT_EQ(c.line(nullptr, 10000),
              "{\"id\":5,\"ok\":true,\"cmd\":\"set_input\",\"buttons\":\"R\",\"mask\":1,"
              "\"frames\":0,\"frame\":" +
                  std::to_string(at + 2) + "}");
    c.send_line("{\"cmd\":\"continue\",\"id\":6}");
    EXPECT_EQ(c.line(nullptr, 10000), "{\"id\":6,\"ok\":true,\"paused\":false}");

    // The sprite moves right one pixel a frame while R is held.
    long long last_frame = -1;
    int events = 0;
    for (; events < 50; ++events) {
        const std::string e = c.line(nullptr, 10000);
        ASSERT_EQ(e.rfind("{\"event\":\"watchpoint\",\"addr\":\"0xC001\",", 0), 0u) << e;
        EXPECT_EQ(number_of(e, "new"), (number_of(e, "old") + 1) & 0xFF) << e;
        const long long frame = number_of(e, "frame");
        EXPECT_GT(frame, last_frame);
        EXPECT_GT(frame, at + 2);
        last_frame = frame;
    }
    // The frame limit ends the run normally; the connection closes with it.
    EXPECT_TRUE(c.ended(nullptr, 60000));
    EXPECT_EQ(run.wait_exit(60000), 0) << run.errors();
    const std::string log = run.errors();
    EXPECT_NE(log.find("[debug] TCP server listening on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[debug] Server shut down\n"), std::string::npos) << log;
}

TEST(DebugProgram, RunsWhenTheDefaultPortIsTaken) {
    // Hold the default port (or find it held by someone else already).
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(DEBUG_DEFAULT_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool held = bind(holder, (sockaddr*)&a, sizeof a) == 0 && listen(holder, 1) == 0;
    if (!held) {
        ASSERT_EQ(errno, EADDRINUSE);
    }
    {
        program_run run("taken", {"--limit-frames", "30"}, {});
        ASSERT_GT(run.pid, 0);
        EXPECT_EQ(run.wait_exit(60000), 0) << run.errors();
        const std::string log = run.errors();
        EXPECT_NE(log.find("[debug] Failed to bind port 4370\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[LIMIT] Reached frame limit 30"), std::string::npos) << log;
    }
    close(holder);
}

}  // namespace
