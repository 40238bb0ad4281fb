// Runs the game program headless in a fresh working folder of its own, as a
// player would start it from there, and keeps what it printed; waiting for
// it, or started in the background.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

struct program_run {
    std::filesystem::path dir;
    int status = -1;
    pid_t pid = -1;  // of a run started with start()

    program_run() {
        char tmpl[] = "/tmp/kestrel-program-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~program_run() {
        if (pid > 0) {
            kill(-pid, SIGKILL);  // the shell and the program
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(dir);
    }
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

    // `env` is a list of NAME='value' words put before the program.
    int run(const std::string& program, const std::string& env, const std::string& args) {
        status = std::system(command(program, env, args).c_str());
        return status;
    }
    // The same run without waiting for it, for tests that talk to the
    // program while it runs; finish() collects its exit code.
    bool start(const std::string& program, const std::string& env, const std::string& args) {
        const std::string line = command(program, env, args);
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", line.c_str(), (char*)nullptr);
            _exit(127);
        }
        return pid > 0;
    }
    // The exit code of a started run, or -1 when it did not end normally
    // within the timeout.
    int finish(int timeout_ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pid > 0 && std::chrono::steady_clock::now() < until) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string read(const char* name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string command(const std::string& program, const std::string& env, const std::string& args) const {
        return "cd '" + dir.string() + "' && KESTREL_STATE_DIR='" + dir.string() +
               "/' KESTREL_HEADLESS=1 SDL_AUDIODRIVER=dummy " + env + " timeout 60 '" + program + "' " + args +
               " > out.txt 2> err.txt";
    }
};
