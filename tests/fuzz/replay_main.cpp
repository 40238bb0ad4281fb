// The driver of a harness built without libFuzzer: runs every seed, a fixed
// set of mutations of each (the same on every run), and every file named on
// the command line or found in a folder named there. It ends with
// the count of inputs run; a harness that fails aborts instead.
#include <cstring>
#include <filesystem>

#include "fuzz_support.h"

namespace {

constexpr int MUTATIONS_PER_SEED = 200;

struct rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
};

// One small change of the kinds that find reader faults: a flipped bit, an
// extreme byte, a cut, a repeated run or bytes inserted.
fuzz_input mutate(fuzz_input in, rng& r) {
    static const uint8_t extremes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', '=', '"', '.'};
    const int changes = 1 + int(r.below(4));
    for (int c = 0; c < changes; ++c) {
        switch (r.below(5)) {
            case 0:
                if (!in.empty()) in[r.below(in.size())] ^= uint8_t(1u << r.below(8));
                break;
            case 1:
                if (!in.empty()) in[r.below(in.size())] = extremes[r.below(sizeof extremes)];
                break;
            case 2:
                in.resize(r.below(in.size() + 1));
                break;
            case 3:
                if (!in.empty()) {
                    const size_t from = r.below(in.size());
                    const size_t n = 1 + r.below(std::min<size_t>(64, in.size() - from));
                    const fuzz_input run(in.begin() + long(from), in.begin() + long(from + n));
                    in.insert(in.begin() + long(r.below(in.size() + 1)), run.begin(), run.end());
                }
                break;
            default: {
                const size_t at = r.below(in.size() + 1);
                const size_t n = 1 + r.below(8);
                for (size_t i = 0; i < n; ++i) in.insert(in.begin() + long(at), uint8_t(r.next()));
                break;
            }
        }
    }
    return in;
}

int run(const fuzz_input& in) { return LLVMFuzzerTestOneInput(in.data(), in.size()); }

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    size_t inputs = 0;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            const std::filesystem::path p = argv[i];
            std::vector<std::filesystem::path> files;
            if (std::filesystem::is_directory(p)) {
                for (const auto& e : std::filesystem::directory_iterator(p))
                    if (e.is_regular_file()) files.push_back(e.path());
            } else {
                files.push_back(p);
            }
            for (const auto& f : files) {
                const std::string text = fuzz_read_file(f.string());
                run(fuzz_bytes(text));
                ++inputs;
            }
        }
    } else {
        rng r;
        for (const fuzz_input& seed : fuzz_seeds()) {
            run(seed);
            ++inputs;
            for (int m = 0; m < MUTATIONS_PER_SEED; ++m, ++inputs) run(mutate(seed, r));
        }
    }
    std::printf("fuzz replay: %zu inputs\n", inputs);
    return 0;
}
