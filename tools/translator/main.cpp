// kestrel_translator IMAGE OUTDIR [options]
//
// Translates one cartridge image into generated guest code.
//   --name NAME          C++ namespace kt_NAME and page-table name (default "game")
//   --seeds FILE         extra roots, in the interpreter's fallback-log format
//   --shards N           number of region source files shard_00.cpp.. (default 8)
//   --region-size N      soft number of instructions per region (default 384)
//   --empty              no code: every page falls back to the interpreter
//   --install            make this the program's translation and expect this image
//   --header-config      with --install: the machine configuration from the header
//   --game-sha256 HEX    the digest of the game's own image: an installed
//                        translation of any other image names its saves
//                        from the image's header
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/translator/translator.h"

namespace {

bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Writes only when the content changed, so an unchanged translation does not
// make the build compile it again.
bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
    std::string old;
    if (read_file(path.string(), &old) && old == text) return true;
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

bool valid_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kestrel_translator IMAGE OUTDIR [--name NAME] [--seeds FILE]... [--shards N]\n"
                 "                          [--region-size N] [--empty] [--install] [--header-config]\n"
                 "                          [--game-sha256 HEX]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace translator;
    if (argc < 3) return usage();
    const auto started = std::chrono::steady_clock::now();
    options opts;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--name") {
            const char* v = value();
            if (!v || !valid_name(v)) return usage();
            opts.name = v;
        } else if (arg == "--seeds") {
            const char* v = value();
            std::string text;
            if (!v || !read_file(v, &text)) {
                std::fprintf(stderr, "translator: cannot read seeds %s\n", v ? v : "");
                return 1;
            }
            auto seeds = parse_seeds(text);
            opts.seeds.insert(opts.seeds.end(), seeds.begin(), seeds.end());
        } else if (arg == "--shards" || arg == "--region-size") {
            const char* v = value();
            long n = v ? std::strtol(v, nullptr, 10) : 0;
            if (n < 1 || n > 100000) return usage();
            if (arg == "--shards") opts.shards = static_cast<unsigned>(n);
            else opts.region_instructions = static_cast<size_t>(n);
        } else if (arg == "--empty") {
            opts.empty = true;
        } else if (arg == "--install") {
            opts.install = true;
        } else if (arg == "--header-config") {
            opts.header_config = true;
        } else if (arg == "--game-sha256") {
            const char* v = value();
            if (!v) return usage();
            opts.game_sha256 = v;
        } else {
            return usage();
        }
    }

    image img;
    std::string raw;
    if (!read_file(argv[1], &raw) || raw.size() < 0x150) {
        std::fprintf(stderr, "translator: cannot read a cartridge image from %s\n", argv[1]);
        return 1;
    }
    img.bytes.assign(raw.begin(), raw.end());

    translation t;
    t.img = &img;
    t.opts = opts;
    discover(t);
    form_regions(t);
    auto problems = self_check(t);
    if (!problems.empty()) {
        for (const auto& p : problems) std::fprintf(stderr, "translator: %s\n", p.c_str());
        std::fprintf(stderr, "translator: %zu problem(s); nothing written\n", problems.size());
        return 1;
    }
    auto files = emit(t);
    std::filesystem::path dir = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const auto& [name, text] : files) {
        if (!write_if_changed(dir / name, text)) {
            std::fprintf(stderr, "translator: cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    size_t untranslated = 0;
    for (const auto& [at, d] : t.code) untranslated += !d.translated;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::printf("[translate] %s: entries=%zu instructions=%zu regions=%zu untranslated=%zu time_ms=%lld\n",
                opts.name.c_str(), t.relation.size(), t.code.size(), t.regions.size(), untranslated,
                static_cast<long long>(ms));
    return 0;
}
