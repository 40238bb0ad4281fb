// A package folder of the mod loader for one test (loader.ini, roms/, mods/,
// cache/, game/), the player's image and a wrong one, and hooks that record
// every box, dialog, folder and start instead of showing or doing them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/shared/gb_sha256.h"
#include "modloader/loader.h"
#include "support/cart_builder.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

inline const std::vector<uint8_t>& player_rom() {
    static const std::vector<uint8_t> rom = cart::builder(0x10000).title("QUORVELL").number_banks().build();
    return rom;
}
inline const std::vector<uint8_t>& other_rom() {
    static const std::vector<uint8_t> rom = cart::builder(0x10000).title("ANOTHER").build();
    return rom;
}

inline std::string sha256_of(const std::vector<uint8_t>& data) {
    char hex[65];
    gb_sha256_hex(data.data(), data.size(), hex);
    return hex;
}

// What the hooks saw.
struct hook_record {
    std::vector<std::pair<box_icon, std::string>> boxes;
    int dialogs = 0;
    std::deque<std::string> answers;  // for the dialog; empty string: cancel
    std::vector<std::string> opened;
    std::vector<launch_plan> plans;
    bool spawn_result = true;
};
inline hook_record& hooks_seen() {
    static hook_record r;
    return r;
}

inline void record_box(box_icon icon, const char* text) { hooks_seen().boxes.emplace_back(icon, text); }
inline bool record_dialog(const modloader_build&, std::string* out) {
    hook_record& r = hooks_seen();
    ++r.dialogs;
    if (r.answers.empty()) return false;
    *out = r.answers.front();
    r.answers.pop_front();
    return !out->empty();
}
inline bool record_folder(const std::string& folder) {
    hooks_seen().opened.push_back(folder);
    return true;
}
inline bool record_spawn(const launch_plan& plan) {
    hooks_seen().plans.push_back(plan);
    return hooks_seen().spawn_result;
}

class package {
public:
    package() {
        char tmpl[] = "/tmp/kestrel-modloader-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~package() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    package(const package&) = delete;
    package& operator=(const package&) = delete;

    const fs::path& dir() const { return dir_; }
    fs::path operator/(const std::string& rel) const { return dir_ / rel; }

    std::string put(const std::string& rel, const std::vector<uint8_t>& data) const {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        write_bytes(p, data);
        return p.string();
    }
    std::string put_text(const std::string& rel, const std::string& text) const {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        write_text(p, text);
        return p.string();
    }
    // game/Quorvell as a shell script.
    std::string game(const std::string& body = "exit 0") const {
        const std::string path = put_text("game/Quorvell", "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }

private:
    fs::path dir_;
};

// A package, the recording hooks and a loader of the given build, started
// by the test (start()) once its files are in place.
class loader_test : public ::testing::Test {
protected:
    void SetUp() override {
        hooks_seen() = hook_record{};
        modloader_ui_hooks = {record_box, record_dialog, record_folder, record_spawn};
    }
    void TearDown() override {
        modloader_ui_hooks = {modloader_default_message, modloader_default_choose_file, modloader_default_open_folder,
                              modloader_default_spawn};
    }
    void start(const modloader_build& build = modloader_basic_build) {
        modloader_init(&loader, &build, pkg.dir().string(), sha256_of(player_rom()));
        modloader_window_shown(&loader);
    }
    // The listed mod of a category and folder, or null.
    mod_entry* mod(int category, const std::string& folder) {
        for (mod_entry& m : loader.mods)
            if (m.category == category && m.folder == folder) return &m;
        return nullptr;
    }
    std::string ini() const { return read_text(pkg / "loader.ini"); }

    package pkg;
    mod_loader loader;
};

// An IPS patch of whole records {offset, bytes}, ended with "EOF".
inline std::vector<uint8_t> ips_patch(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records) {
    std::vector<uint8_t> p = {'P', 'A', 'T', 'C', 'H'};
    for (const auto& [offset, bytes] : records) {
        p.insert(p.end(), {uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), uint8_t(bytes.size() >> 8),
                           uint8_t(bytes.size())});
        p.insert(p.end(), bytes.begin(), bytes.end());
    }
    p.insert(p.end(), {'E', 'O', 'F'});
    return p;
}
