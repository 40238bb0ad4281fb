// Runs the game program headless in a fresh working folder of its own, as a
// player would start it from there, and keeps what it printed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct program_run {
    std::filesystem::path dir;
    int status = -1;

    program_run() {
        char tmpl[] = "/tmp/kestrel-program-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~program_run() { std::filesystem::remove_all(dir); }
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

    // `env` is a list of NAME='value' words put before the program.
    int run(const std::string& program, const std::string& env, const std::string& args) {
        const std::string command = "cd '" + dir.string() + "' && KESTREL_STATE_DIR='" + dir.string() +
                                    "/' KESTREL_HEADLESS=1 SDL_AUDIODRIVER=dummy " + env + " timeout 60 '" + program +
                                    "' " + args + " > out.txt 2> err.txt";
        status = std::system(command.c_str());
        return status;
    }
    std::string read(const char* name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
