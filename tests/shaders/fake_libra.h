// The control interface of the fake shader-preset library (fake_libra.c),
// looked up on the handle the binding opened.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shaders/slang_api.h"

// Holds one function pointer for each control symbol, so a test drives the library instance behind
// the given handle. A symbol that is not found leaves its pointer null, so check complete() before
// calling through any of them.
struct fake_libra {
    int (*live)() = nullptr;
    int (*calls)(const char* entry) = nullptr;
    void (*fail)(const char* entry, int32_t number, const char* message) = nullptr;
    void (*reset)() = nullptr;
    libra_error_t (*make_error)(int32_t number, const char* message) = nullptr;
    int (*record_count)() = nullptr;
    // Returns nonzero when it filled the out-pointers for record i; records() skips an index that
    // gives zero.
    int (*record_at)(int i, const char** entry, const char** what, const uint8_t** bytes, size_t* size) = nullptr;
    void (*add_param)(const char* name, const char* description, float initial, float minimum, float maximum,
                      float step) = nullptr;

    explicit fake_libra(void* handle) {
        bind(handle, "fake_libra_live", live);
        bind(handle, "fake_libra_calls", calls);
        bind(handle, "fake_libra_fail", fail);
        bind(handle, "fake_libra_reset", reset);
        bind(handle, "fake_libra_make_error", make_error);
        bind(handle, "fake_libra_record_count", record_count);
        bind(handle, "fake_libra_record_at", record_at);
        bind(handle, "fake_libra_add_param", add_param);
    }
    bool complete() const {
        return live && calls && fail && reset && make_error && record_count && record_at && add_param;
    }

    // Owns copies of the strings and bytes, so a record stays usable whatever the library does
    // with its own storage later.
    struct record {
        std::string entry, what;
        std::vector<uint8_t> bytes;
    };
    // Every record handed to the library since the last reset, in order.
    std::vector<record> records() const {
        std::vector<record> out;
        for (int i = 0; i < record_count(); ++i) {
            const char *entry = nullptr, *what = nullptr;
            const uint8_t* bytes = nullptr;
            size_t size = 0;
            if (record_at(i, &entry, &what, &bytes, &size)) out.push_back({entry, what, {bytes, bytes + size}});
        }
        return out;
    }

private:
    template <typename F>
    static void bind(void* handle, const char* name, F& slot) {
        // Without the null test, dlsym on glibc would take a null handle as RTLD_DEFAULT and
        // search the whole program. F comes from the member's declared type, so nothing checks
        // that type against the library's real signature.
        slot = handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    }
};
