// Binding the shader-preset library: the outcomes over the three builds of
// the fake library, the GL version check, the no-ops in unbound slots, error
// texts, and the option records as the library receives them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shaders/fake_libra.h"
#include "shaders/slang_library.h"

namespace {

// The build defines these macros as the paths of the three fake libraries. They are separate
// files, so each one loaded has its own call counts, live count and armed failures.
const std::string usable_library = KESTREL_FAKE_LIBRA_USABLE;
const std::string abi1_library = KESTREL_FAKE_LIBRA_ABI1;
const std::string no_gl_library = KESTREL_FAKE_LIBRA_NO_GL;
// A version string that passes the GL check (ES 3.0 or later), so in the tests that use it the
// outcome depends on the library alone.
const char* const es32 = "OpenGL ES 3.2 Mesa 22.3.6";

// Tells whether a library is already in this process. RTLD_NOLOAD makes dlopen return a handle
// only for a library that is loaded, so the question itself never loads one and cannot change the
// answer.
bool loaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);  // drops only the reference RTLD_NOLOAD added
    return h != nullptr;
}

// The entry points the fake exports: the ones the program calls.
const std::vector<int> fake_exports = {
    slang_libra_entry_libra_instance_abi_version,
    slang_libra_entry_libra_instance_api_version,
    slang_libra_entry_libra_preset_ctx_create,
    slang_libra_entry_libra_preset_ctx_free,
    slang_libra_entry_libra_preset_ctx_set_runtime,
    slang_libra_entry_libra_preset_create_with_options,
    slang_libra_entry_libra_preset_free,
    slang_libra_entry_libra_preset_get_runtime_params,
    slang_libra_entry_libra_preset_free_runtime_params,
    slang_libra_entry_libra_error_errno,
    slang_libra_entry_libra_error_free,
    slang_libra_entry_libra_error_write,
    slang_libra_entry_libra_error_free_string,
    slang_libra_entry_libra_gl_filter_chain_create,
    slang_libra_entry_libra_gl_filter_chain_frame,
    slang_libra_entry_libra_gl_filter_chain_free,
    slang_libra_entry_libra_gl_filter_chain_get_param,
    slang_libra_entry_libra_gl_filter_chain_set_param,
};

// Lists the bound slots in ascending order. Vector comparison depends on order, so the expected
// lists, fake_exports included, have to follow the order of the entry enum.
std::vector<int> bound_slots(const slang_binding& b) {
    std::vector<int> out;
    for (int i = 0; i < SLANG_LIBRA_ENTRY_COUNT; ++i)
        if (b.bound[size_t(i)]) out.push_back(i);
    return out;
}

}  // namespace

TEST(Binding, OutcomesOverTheFakeBuildsAndTheirStatusTexts) {
    // The build without a GL chain exports everything else, so its expected list is the full one
    // minus the create entry.
    std::vector<int> without_chain_create = fake_exports;
    std::erase(without_chain_create, int(slang_libra_entry_libra_gl_filter_chain_create));
    // With the wrong ABI the binder keeps these two slots and nothing more, even though the ABI 1
    // build exports the other entry points as well.
    const std::vector<int> versions_only = {slang_libra_entry_libra_instance_abi_version,
                                            slang_libra_entry_libra_instance_api_version};
    // One bind per row. The candidates are tried in order, and `what` only labels a failed check.
    struct row {
        const char* what;
        std::vector<std::string> candidates;
        slang_library_outcome outcome;
        const char* status;
        std::vector<int> bound;
    } rows[] = {
        {"usable build", {usable_library}, slang_library_outcome::usable,
         "librashader API 1 on OpenGL ES 3.2 Mesa 22.3.6", fake_exports},
        {"the first candidate missing, the second usable", {"/nonexistent/librashader.so", usable_library},
         slang_library_outcome::usable, "librashader API 1 on OpenGL ES 3.2 Mesa 22.3.6", fake_exports},
        {"ABI 1", {abi1_library}, slang_library_outcome::abi_mismatch,
         "librashader was found but its ABI is 1, this build expects 2", versions_only},
        {"no GL chain", {no_gl_library}, slang_library_outcome::no_gl_runtime,
         "librashader was built without its OpenGL runtime (feature runtime-opengl)", without_chain_create},
        {"nothing to open", {"/nonexistent/librashader.so", "librashader.so"}, slang_library_outcome::not_installed,
         "librashader is not installed (no librashader library beside the executable)", {}},
        {"a library without the ABI entry point", {"libz.so.1"}, slang_library_outcome::not_installed,
         "librashader is not installed (no librashader library beside the executable)", {}},
    };
    for (const row& r : rows) {
        // The version string is the same for each row, so rows differ only through the libraries
        // they offer.
        const slang_binding b = slang_bind_library(r.candidates, es32);
        EXPECT_EQ(b.outcome, r.outcome) << r.what;
        EXPECT_EQ(b.status, r.status) << r.what;
        EXPECT_EQ(bound_slots(b), r.bound) << r.what;
    }
    // Whatever the outcome, a library once opened stays open.
    EXPECT_TRUE(loaded(abi1_library));
    // The binding structs of the loop are gone by now, so a library found here was not closed
    // along with its binding.
    EXPECT_TRUE(loaded(no_gl_library));
    // The ABI is asked before anything else is bound, and only once.
    const slang_binding abi1 = slang_bind_library({abi1_library}, es32);
    // Wraps the handle of the open library to reach its control functions. Later binds of the same
    // path get the same loaded copy, and so the same counters.
    fake_libra fake(abi1.handle);
    ASSERT_TRUE(fake.complete());
    // Drops the calls counted during the table above and the bind just made, so the numbers below
    // belong to the one bind that follows.
    fake.reset();
    slang_bind_library({abi1_library}, es32);
    EXPECT_EQ(fake.calls("libra_instance_abi_version"), 1);
    // The API version slot is bound for an ABI 1 library but not called: the mismatch ends the
    // bind first.
    EXPECT_EQ(fake.calls("libra_instance_api_version"), 0);
}

// Each string goes through the check twice, once directly and once as the argument of a bind. The
// limit differs by kind: "OpenGL ES 3.2" passes, while the desktop string "3.2.0" fails because
// desktop GL needs 3.3. A missing minor number is accepted, as "4" and "OpenGL ES 3" show.
TEST(Binding, GlVersionCheck) {
    struct row {
        const char* version;
        bool passes;
    } rows[] = {
        {"OpenGL ES 3.0 Mesa 23.1.2 (llvmpipe)", true},
        {"OpenGL ES 3.2 Mesa 22.3.6", true},
        {"OpenGL ES 3", true},
        {"OpenGL ES 2.0 Mesa 22.3.6", false},
        {"OpenGL ES-CM 1.1 Mesa", false},
        {"OpenGL ES", false},
        {"3.2.0 NVIDIA 535.54", false},
        {"3.3.0 NVIDIA 535.54", true},
        {"4.6.0 Compatibility Profile", true},
        {"4", true},
        {"version unknown", false},
        {nullptr, false},
    };
    for (const row& r : rows) {
        // Streaming a null char pointer is undefined, so the null row needs a printable label of
        // its own.
        const char* what = r.version ? r.version : "(null)";
        EXPECT_EQ(slang_gl_version_supported(r.version), r.passes) << what;
        // The library offered is the usable one, so a refusal can only come from the version
        // string.
        const slang_binding b = slang_bind_library({usable_library}, r.version);
        if (r.passes) {
            EXPECT_EQ(b.outcome, slang_library_outcome::usable) << what;
            continue;
        }
        EXPECT_EQ(b.outcome, slang_library_outcome::gl_unsupported) << what;
        // The version is quoted unchanged in the status, and a null one is reported as "unknown".
        // The std::string operand makes + join text instead of adding pointers.
        EXPECT_EQ(b.status, std::string("librashader needs OpenGL ES 3.0 or OpenGL 3.3; this context is ") +
                                (r.version ? r.version : "unknown"))
            << what;
        EXPECT_EQ(b.handle, nullptr) << what << ": refused before anything is opened";
    }
}

namespace {
// Calls an entry point with every argument zero and reports whether it
// answered zero (or null).
template <typename R, typename... A>
bool answers_zero(R (*f)(A...)) {
    // The parameter types are deduced from the function pointer, so one helper fits every
    // signature: A{} gives null for pointers, zero for numbers and a zeroed struct for records
    // passed by value. It really makes the call, so it is used on unbound slots only.
    return f(A{}...) == R{};
}
}  // namespace

TEST(Binding, UnboundSlotsAreNoOpsAnsweringZeroOrNull) {
    // The three libraries leave different gaps: all slots but the two versions, the entries the
    // fake does not export plus the chain's create, and the whole table.
    for (const std::string& library : {abi1_library, no_gl_library, std::string("libz.so.1")}) {
        const slang_binding b = slang_bind_library({library}, es32);
        int checked = 0;
        // Slot index that runs alongside the macro list. The macro advances it for bound slots
        // too; otherwise later names would be checked against the wrong flags.
        int i = 0;
#define CHECK_SLOT(name, result, params)                                         \
    if (!b.bound[size_t(i)]) {                                                   \
        EXPECT_TRUE(answers_zero(b.api.name)) << library << " " << #name;        \
        ++checked;                                                               \
    }                                                                            \
    ++i;
        // Expands the check once for each entry in table order. The count afterwards shows that no
        // unbound slot was passed over.
        SLANG_LIBRA_ENTRY_POINTS(CHECK_SLOT)
#undef CHECK_SLOT
        EXPECT_EQ(checked, SLANG_LIBRA_ENTRY_COUNT - int(bound_slots(b).size())) << library;
    }
    // The ABI-1 build keeps only the two version slots: its real entry
    // points are never reachable through the table.
    const slang_binding abi1 = slang_bind_library({abi1_library}, es32);
    fake_libra fake(abi1.handle);
    fake.reset();
    libra_preset_ctx_t ctx = nullptr;
    // Null from an entry point means "no error", so the return value alone does not show that
    // nothing happened. The untouched ctx and the zero call count do: the fake's own function
    // would have stored a new context and counted the call.
    EXPECT_EQ(abi1.api.libra_preset_ctx_create(&ctx), nullptr);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(fake.calls("libra_preset_ctx_create"), 0);
}

TEST(Binding, ErrorTextsFreeWhatTheyWereGiven) {
    const slang_binding b = slang_bind_library({usable_library}, es32);
    ASSERT_EQ(b.outcome, slang_library_outcome::usable);
    fake_libra fake(b.handle);
    ASSERT_TRUE(fake.complete());
    fake.reset();
    // reset() leaves the live count alone, so leaks are measured against this starting value and
    // not against zero.
    const int live = fake.live();
    // With a message present the text comes from the library's copy of it. That copy and the error
    // are separate objects, and each needs its own free.
    EXPECT_EQ(slang_error_text_with(b.api, "compile", fake.make_error(7, "pass 2: unknown semantic")),
              "compile: pass 2: unknown semantic");
    EXPECT_EQ(fake.calls("libra_error_free_string"), 1);
    // An error without a message has nothing to write, so the text falls back on its number.
    EXPECT_EQ(slang_error_text_with(b.api, "frame", fake.make_error(42, nullptr)), "frame: librashader error 42");
    // One call after two errors: the number is asked for only when there is no message.
    EXPECT_EQ(fake.calls("libra_error_errno"), 1);
    EXPECT_EQ(fake.calls("libra_error_free"), 2);
    EXPECT_EQ(fake.live(), live) << "every error and message freed";
    EXPECT_EQ(slang_error_text_with(b.api, "preset", nullptr), "preset: librashader error -1");
    EXPECT_EQ(fake.calls("libra_error_free"), 2) << "nothing to free for a null error";

    // An error returned by a failing entry point, with and without a message.
    libra_preset_ctx_t ctx = nullptr;
    // An armed failure stays armed until it is replaced or reset. Arming it again below changes
    // the number to 12 and drops the message.
    fake.fail("libra_preset_ctx_create", 11, "no context today");
    EXPECT_EQ(slang_error_text_with(b.api, "preset", b.api.libra_preset_ctx_create(&ctx)),
              "preset: no context today");
    fake.fail("libra_preset_ctx_create", 12, nullptr);
    EXPECT_EQ(slang_error_text_with(b.api, "preset", b.api.libra_preset_ctx_create(&ctx)),
              "preset: librashader error 12");
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(fake.live(), live);
}

TEST(Binding, OptionRecordsAsTheLibraryReceivesThem) {
    const slang_binding b = slang_bind_library({usable_library}, es32);
    ASSERT_EQ(b.outcome, slang_library_outcome::usable);
    fake_libra fake(b.handle);
    // Clears earlier records, so the indices used below start at this test's first load.
    fake.reset();
    const int live = fake.live();
    // Any readable file passes for a preset with the fake.
    auto load_chain = [&] {
        libra_shader_preset_t preset = nullptr;
        const slang_preset_options_record preset_options = slang_preset_options();
        // A failed ASSERT leaves only the lambda, not the test. The check on the number of records
        // further down stops the test in that case.
        ASSERT_EQ(b.api.libra_preset_create_with_options(usable_library.c_str(), nullptr, &preset_options, &preset),
                  nullptr);
        libra_gl_filter_chain_t chain = nullptr;
        const slang_chain_options_record chain_options = slang_chain_options();
        // The preset is passed by address because a successful create takes it over and nulls the
        // caller's pointer. It must not be freed again here.
        ASSERT_EQ(b.api.libra_gl_filter_chain_create(&preset, slang_gl_get_proc, &chain_options, &chain), nullptr);
        EXPECT_EQ(preset, nullptr) << "the chain took the preset";
        EXPECT_EQ(b.api.libra_gl_filter_chain_free(&chain), nullptr);
    };
    // The setting outlives a single load, so the test starts by checking that caching is allowed
    // and turns it on again before it ends.
    EXPECT_TRUE(slang_cache_allowed());
    load_chain();
    slang_set_cache_allowed(false);  // as the probe child does
    load_chain();
    slang_set_cache_allowed(true);
    EXPECT_EQ(fake.live(), live);

    using bytes = std::vector<uint8_t>;
    // The fake keeps 16 bytes of each option record, so the expected lists are 16 bytes long and
    // each byte counts.
    const bytes preset_options = {5, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    const bytes chain_options = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bytes probe_chain_options = chain_options;
    // With the cache disallowed the chain options differ in this one byte. The preset options stay
    // the same, as the third record shows.
    probe_chain_options[12] = 1;
    const std::vector<fake_libra::record> got = fake.records();
    // Two loads, each recording its preset options and then its chain options, make four. It is an
    // ASSERT because the lines below index into the list.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].what, "preset options");
    EXPECT_EQ(got[0].bytes, preset_options);
    EXPECT_EQ(got[1].what, "chain options");
    EXPECT_EQ(got[1].bytes, chain_options);
    EXPECT_EQ(got[2].bytes, preset_options);
    EXPECT_EQ(got[3].bytes, probe_chain_options) << "the probe's chain keeps the library's cache off";
}
