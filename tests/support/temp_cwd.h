// A fresh temporary folder as the working folder for one test; the old
// working folder comes back and the folder goes away afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

class temp_cwd {
public:
    explicit temp_cwd(const char* tag = "kestrel-cwd") {
        std::string tmpl = "/tmp/" + std::string(tag) + "-XXXXXX";
        dir_ = mkdtemp(tmpl.data());
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~temp_cwd() {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    temp_cwd(const temp_cwd&) = delete;
    temp_cwd& operator=(const temp_cwd&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_, old_;
};
