/*
 * Gives the harnesses one temporary folder per process, file helpers that work inside it, and a
 * start-up hook that can dump the seed corpus instead of fuzzing. The folder is made on the first
 * request and its path kept in one shared string, which later calls return and the exit handler
 * uses for removal. Code that reads KESTREL_STATE_DIR must run after the first fuzz_state_dir
 * call, which sets it.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string scratch;

void remove_scratch() {
    std::error_code ec;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
}

}  // namespace

const std::string& fuzz_scratch_dir() {
    if (scratch.empty()) {
        // In memory where the system has it: every input is written and read
        // back, and a disk makes that thousands of times slower (truncating
        // a file just written starts its write-back).
        std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/kestrel-fuzz-XXXXXX"
                                                                    : "/tmp/kestrel-fuzz-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer.
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        // The trailing slash lets callers append a bare file name.
        scratch = tmpl + "/";
        std::atexit(remove_scratch);
    }
    return scratch;
}

const std::string& fuzz_state_dir() {
    static const std::string& dir = [] () -> const std::string& {
        setenv("KESTREL_STATE_DIR", fuzz_scratch_dir().c_str(), 1);
        return fuzz_scratch_dir();
    }();
    return dir;
}

void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    out.close();
    // Output is buffered, so a full disk may show only at the flush in close; the check has to
    // follow it.
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

std::string fuzz_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fuzz_input fuzz_bytes(const std::string& text) { return fuzz_input(text.begin(), text.end()); }

void fuzz_add_file_seed(std::vector<fuzz_input>& seeds, const char* path) {
    // A null or empty path and an unreadable file all end as an empty string, which adds no seed.
    const std::string bytes = path && *path ? fuzz_read_file(path) : std::string();
    if (!bytes.empty()) seeds.push_back(fuzz_bytes(bytes));
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* flag = "--write-seeds=";
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        if (std::strncmp(arg, flag, std::strlen(flag)) != 0) continue;
        // The rest of the argument is the folder: "--write-seeds=out" gives "out", then
        // out/seed-0, out/seed-1.
        const std::filesystem::path dir = arg + std::strlen(flag);
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const std::vector<fuzz_input> seeds = fuzz_seeds();
        for (size_t n = 0; n < seeds.size(); ++n) {
            const std::string path = (dir / ("seed-" + std::to_string(n))).string();
            fuzz_write_file(path, seeds[n].data(), seeds[n].size());
        }
        std::printf("wrote %zu seeds to %s\n", seeds.size(), dir.c_str());
        std::exit(0);
    }
    return 0;
}
