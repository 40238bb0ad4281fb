/*
 * Wraps POSIX calls for replacing files, starting programs, reading the process's own details and
 * noting termination signals. All three ways of starting a program build a list of descriptor
 * actions and pass through one helper, which picks a PATH search or a direct path. Only the
 * capturing variant waits for its child; the other two return once the spawn is done. Signal
 * handling shares a single flag, set by the handler and polled by the program.
 */
#include "frontend/shared/os.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

bool os_program_path(char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = 0;
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
    // counts as too small: with size 16, a path of 15 bytes fits and one of 16 fails.
    ssize_t n = readlink("/proc/self/exe", out, size);
    if (n <= 0 || size_t(n) >= size) {
        out[0] = 0;
        return false;
    }
    out[n] = 0;
    return true;
}

namespace {

bool write_all(int fd, const uint8_t* p, size_t length) {
    // write may accept only part of the bytes, so the loop continues from where it stopped; a call
    // interrupted by a signal is simply repeated.
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

// Flushes the folder entry of a renamed file; best effort, since some file
// systems refuse fsync on directories.
void sync_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // "a.sav" gives ".", "/a.sav" gives "/", and "/x/a.sav" gives "/x".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// A null-terminated pointer array in the form exec expects. It borrows the strings' storage, so
// the source vector must stay alive and unchanged while the block is in use.
struct argv_block {
    std::vector<char*> ptrs;
    explicit argv_block(const std::vector<std::string>& args) {
        for (const std::string& a : args) ptrs.push_back(const_cast<char*>(a.c_str()));
        ptrs.push_back(nullptr);
    }
};

// The argument vector defaults to {program}; `env` null means this process's
// own environment.
int spawn(const std::string& program, const std::vector<std::string>& args, posix_spawn_file_actions_t* actions,
          pid_t* pid, char* const* env = nullptr) {
    // The strings must outlive the spawn: argv_block only points into them.
    const std::vector<std::string> argv_text = args.empty() ? std::vector<std::string>{program} : args;
    argv_block argv(argv_text);
    char* const* envp = env ? env : environ;
    if (program.find('/') != std::string::npos)
        return posix_spawn(pid, program.c_str(), actions, nullptr, argv.ptrs.data(), envp);
    return posix_spawnp(pid, program.c_str(), actions, nullptr, argv.ptrs.data(), envp);
}

}  // namespace

bool os_replace_file(const char* path, const void* data, size_t length) {
    // Null data is accepted with length 0, which produces an empty file.
    if (!path || !*path || (!data && length)) return false;
    std::string target(path);
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // writes the unique name over the X characters, so `temp` holds the real name afterwards.
    std::string temp = target + ".tmp-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // The contents must reach the disk before the rename; otherwise a power loss could leave the
    // new name pointing at incomplete data.
    bool ok = write_all(fd, static_cast<const uint8_t*>(data), length) && fsync(fd) == 0;
    // Keep the permissions of the file being replaced, or the usual ones of a
    // new file, rather than mkstemp's owner-only mode.
    struct stat st;
    // The mask drops the file-type bits and keeps permissions with the setuid, setgid and sticky
    // bits. fchmod ignores the umask, so a new file gets exactly 0644.
    mode_t mode = stat(path, &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (ok) ok = fchmod(fd, mode) == 0;
    // close can report a late write error, so its result counts before the old file is given up.
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(temp.c_str(), path) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    sync_folder_of(target);
    return true;
}

std::vector<std::string> os_own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        // Each argument ends in a NUL, and empty ones are kept: the bytes of "a", "" and "b" give
        // three entries.
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

bool os_spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int rc = spawn(program, args, &actions, &pid);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

bool os_spawn_in_folder(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& folder) {
    // Without this check the shared helper would search PATH for a bare name.
    if (program.find('/') == std::string::npos) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child before the program is executed, so a relative
    // program path is resolved from `folder`; this process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // An empty `env` still yields an array holding the null terminator, so its pointer is not null
    // and the child gets an empty environment instead of inheriting this one.
    argv_block envp(env);
    pid_t pid = 0;
    int rc = spawn(program, args, &actions, &pid, envp.ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

std::vector<std::string> os_environment() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
}

bool platform_env_flag(const char* name) {
    if (!name) return false;
    const char* v = std::getenv(name);
    if (!v || !*v) return false;
    static const char* const accepted[] = {"1", "true", "TRUE", "yes", "YES", "on", "ON"};
    for (const char* a : accepted)
        if (std::strcmp(v, a) == 0) return true;
    return false;
}

int os_run_capture(const std::string& program, const std::vector<std::string>& args, std::string* output) {
    int pipe_fds[2];
    // Close-on-exec keeps programs started elsewhere at the same time from holding the write end
    // open, which would delay the end of the output.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order: the pipe must become standard output before every descriptor
    // from 3 up is closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int rc = spawn(program, args, &actions, &pid);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before reading, or read would never report the
    // end of the output.
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return -1;
    }
    std::string text;
    char buf[4096];
    // Output is drained before waiting. A child that writes more than the pipe can hold would
    // block, and waiting for it first would hang both.
    for (;;) {
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (output) *output = text;
    // A child ended by a signal has no exit status and yields -1, the same as a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// volatile sig_atomic_t is the type a signal handler may portably write while the main program
// reads it.
volatile sig_atomic_t g_termination_requested = 0;

void note_termination(int) { g_termination_requested = 1; }

}  // namespace

void os_catch_termination_signals() {
    struct sigaction action {};
    action.sa_handler = note_termination;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes many interrupted system calls instead of failing them with EINTR. The
    // handler stays installed, so repeated signals only set the flag again.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Nothing here clears the flag, so once true the answer stays true.
bool os_termination_requested() { return g_termination_requested != 0; }
