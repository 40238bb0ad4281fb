// What the debug server costs a headless run: the game program on a
// cartridge in benchmark mode, with the server listening on a free port and
// no client, beside the same run whose server could not listen (its port is
// held by this program). The two take turns; the median of each is printed.
//
//   bench_debug_server PROGRAM IMAGE [frames] [runs]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A listening socket on 127.0.0.1 at the kernel's choice of port.
int listen_anywhere(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, (sockaddr*)&a, &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

int free_port() {
    int port = 0;
    const int fd = listen_anywhere(&port);
    if (fd >= 0) close(fd);
    return port;
}

// Seconds of one benchmark run, or a negative value when it failed.
double run_once(const char* program, const char* image, int frames, int port) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrel_debug_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KESTREL_", 8) != 0) env.push_back(*e);
    env.push_back("KESTREL_STATE_DIR=" + dir.string() + "/");
    env.push_back(std::string("KESTREL_ROM_PATH=") + image);
    env.push_back("KESTREL_HEADLESS=1");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("KESTREL_DEBUG_PORT=" + std::to_string(port));
    std::vector<std::string> args = {program, "--benchmark", "--dump-cycle-frames", std::to_string(frames),
                                     "--screenshot-prefix", (dir / "f").string()};
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int status = -1;
    const bool started = posix_spawn(&pid, program, &quiet, nullptr, argv.data(), envp.data()) == 0;
    if (started) waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&quiet);
    std::filesystem::remove_all(dir);
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM IMAGE [frames] [runs]\n", argv[0]);
        return 2;
    }
    const int frames = argc > 3 ? std::atoi(argv[3]) : 3000;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 9;
    int held_port = 0;
    const int holder = listen_anywhere(&held_port);
    if (holder < 0) {
        std::fprintf(stderr, "cannot hold a port\n");
        return 1;
    }
    std::vector<double> listening, without;
    for (int i = 0; i < runs; ++i) {
        const double a = run_once(argv[1], argv[2], frames, free_port());
        const double b = run_once(argv[1], argv[2], frames, held_port);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        listening.push_back(a);
        without.push_back(b);
    }
    close(holder);
    const double fps_listening = frames / median(listening), fps_without = frames / median(without);
    std::printf("%d frames, median of %d runs each\n", frames, runs);
    std::printf("server listening, no client: %8.0f frames/s\n", fps_listening);
    std::printf("no server (port taken):      %8.0f frames/s\n", fps_without);
    std::printf("ratio:                       %8.3f\n", fps_listening / fps_without);
    return 0;
}
