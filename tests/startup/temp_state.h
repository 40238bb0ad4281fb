// A fresh temporary folder used as the state directory for one test; the
// environment and the resolved directories are put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "frontend/paths.h"
#include "support/test_files.h"

class temp_state {
public:
    temp_state() {
        char tmpl[] = "/tmp/kestrel-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        env_ = std::make_unique<scoped_env>("KESTREL_STATE_DIR", dir_.c_str());
        platform_reset_dirs();
    }
    ~temp_state() {
        env_.reset();
        platform_reset_dirs();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<scoped_env> env_;
};

