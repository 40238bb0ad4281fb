// What every fuzz harness shares. A harness is one source file that defines
// LLVMFuzzerTestOneInput around one real reader of outside input, and
// fuzz_seeds(): a few valid inputs made the way the tests make them, which
// start its corpus.
//
// With Clang and KESTREL_FUZZ the harness links libFuzzer; elsewhere it links
// a small driver (replay_main.cpp) that runs the seeds, a fixed set of
// mutations of them and any files named on the command line, so the harness
// builds and runs in every build and under every sanitizer.
//
// `HARNESS --write-seeds=DIR` writes the seeds into DIR and exits (libFuzzer
// leaves arguments that begin with "--" to the program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using fuzz_input = std::vector<uint8_t>;

std::vector<fuzz_input> fuzz_seeds();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// A fresh folder for this process (in /dev/shm when there is one), removed
// at exit; the harnesses of file readers point the state directory at it.
const std::string& fuzz_scratch_dir();
// The scratch folder, also made the state directory (KESTREL_STATE_DIR) of
// this process on first use.
const std::string& fuzz_state_dir();
// Writes the bytes to the file (replacing it); aborts when that fails, since
// the harness would then test nothing.
void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size);
std::string fuzz_read_file(const std::string& path);

fuzz_input fuzz_bytes(const std::string& text);
// Adds the file's bytes as a seed when it exists and is not empty (the
// cartridges the build assembles).
void fuzz_add_file_seed(std::vector<fuzz_input>& seeds, const char* path);

// A property of the reader that no input may break.
#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
