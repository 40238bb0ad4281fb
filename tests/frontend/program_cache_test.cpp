// The GL program binary cache without GL: a fake EGL lookup installs it, and
// the tests call the two callbacks as the GL library would.
#define EGL_NO_X11
#include "frontend/program_cache.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- a fake EGL -------------------------------------------------------------
struct fake_egl {
    // The three switches make fake_lookup answer null for one name each, and the defaults offer
    // everything. Assigning fake_egl{} therefore restores a system on which the cache can be
    // installed.
    bool offer_display = true, offer_query = true, offer_set = true;
    // Nothing dereferences this handle. It only has to differ from EGL_NO_DISPLAY and compare
    // equal when it comes back.
    EGLDisplay display = reinterpret_cast<EGLDisplay>(0x5150);
    const char* extensions = "EGL_KHR_image_base EGL_ANDROID_blob_cache EGL_KHR_fence_sync";
    // The last three fields are written by fake_set_funcs, so a null set after an init call proves
    // that nothing was installed.
    EGLDisplay installed_for = EGL_NO_DISPLAY;
    EGLSetBlobFuncANDROID set = nullptr;
    EGLGetBlobFuncANDROID get = nullptr;
};
// Global because the EGL entry points are plain functions with no user pointer through which the
// state could be passed.
fake_egl g_fake;

EGLDisplay fake_get_display() { return g_fake.display; }
// Any display but the current one, or any name but EGL_EXTENSIONS, gets null, which the cache sees
// as a missing extension string. A wrong query thus shows up as a failed installation.
const char* fake_query_string(EGLDisplay display, EGLint name) {
    return display == g_fake.display && name == EGL_EXTENSIONS ? g_fake.extensions : nullptr;
}
void fake_set_funcs(EGLDisplay display, EGLSetBlobFuncANDROID set, EGLGetBlobFuncANDROID get) {
    g_fake.installed_for = display;
    g_fake.set = set;
    g_fake.get = get;
}
void* fake_lookup(const char* name) {
    const std::string n = name;
    if (n == "eglGetCurrentDisplay" && g_fake.offer_display) return reinterpret_cast<void*>(fake_get_display);
    if (n == "eglQueryString" && g_fake.offer_query) return reinterpret_cast<void*>(fake_query_string);
    if (n == "eglSetBlobCacheFuncsANDROID" && g_fake.offer_set) return reinterpret_cast<void*>(fake_set_funcs);
    return nullptr;
}

// Takes the characters without a terminating 0, so "key0" is 4 bytes long in the size sums below.
std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Byte i is seed + 7i modulo 256, so seed 3 gives 3, 10, 17 and so on. As 7 is odd the pattern
// repeats only after 256 bytes, and two different seeds differ at every position, which lets a
// comparison spot a mixture of two values.
std::vector<uint8_t> filled(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

// Writes past the cache's own callbacks, to plant files the cache did not store itself. The parent
// folder must already exist, since ofstream does not create it.
void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Builds an entry as it lies on disk: the key length in 8 bytes, lowest byte first, then the key,
// then the value. The length is a separate argument so that it can disagree with the key that
// follows.
std::vector<uint8_t> entry_bytes(uint64_t stored_k, const std::vector<uint8_t>& key, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(stored_k >> (8 * i)));
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// The cache keeps its state outside this class, so each test starts and ends with a reset. The
// usual order is install, which fills g_fake.set and g_fake.get, then store, size_of and fetch,
// which call through those two pointers.
class ProgramCache : public ::testing::Test {
protected:
    void SetUp() override {
        video_program_cache_reset();
        g_fake = fake_egl{};
        video_program_cache_set_lookup(fake_lookup);
        dir = fs::temp_directory_path() / ("kestrel_program_cache_" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left. The folder is not created
        // here, because init is expected to make it.
        fs::remove_all(dir);
        folder = dir / "shader_cache";
    }
    void TearDown() override {
        video_program_cache_reset();
        fs::remove_all(dir);
    }
    void install() { ASSERT_TRUE(video_program_cache_init(folder.c_str())); }
    // An empty value is passed with size 0 and whatever data() returns for an empty vector, which
    // may be null.
    void store(const std::vector<uint8_t>& key, const std::vector<uint8_t>& value) {
        g_fake.set(key.data(), int64_t(key.size()), value.data(), int64_t(value.size()));
    }
    // Asks for the size only. The answer 0 means either no entry or an entry with an empty value;
    // file_of with fs::exists tells them apart.
    int64_t size_of(const std::vector<uint8_t>& key) { return g_fake.get(key.data(), int64_t(key.size()), nullptr, 0); }
    // Gives an empty vector when there is no entry. Values must fit the 4096 bytes: for a larger
    // one the callback returns the size without reading, and resize would then pad the buffer with
    // zeros.
    std::vector<uint8_t> fetch(const std::vector<uint8_t>& key) {
        std::vector<uint8_t> buf(4096, 0xEE);
        const int64_t n = g_fake.get(key.data(), int64_t(key.size()), buf.data(), int64_t(buf.size()));
        buf.resize(size_t(n));
        return buf;
    }
    fs::path file_of(const std::vector<uint8_t>& key) {
        return video_program_cache_file(key.data(), int64_t(key.size()));
    }
    // Recounts from the disk as an independent check of the running total. A temporary such as
    // x.blob.tmp4242-7 has the extension .tmp4242-7, so it is left out.
    uint64_t folder_sum() {
        uint64_t sum = 0;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".blob") sum += fs::file_size(e.path());
        return sum;
    }
    // Searches the whole name because more characters follow .tmp in a temporary's name.
    int temporaries() {
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().find(".tmp") != std::string::npos) ++n;
        return n;
    }
    fs::path dir, folder;
};

}  // namespace

TEST_F(ProgramCache, InstallsOnlyWithEveryEntryPointADisplayAndTheExtensionToken) {
    struct row {
        const char* what;
        // A lambda without captures converts to this plain function pointer, so each row can carry
        // its own change to the defaults.
        void (*change)(fake_egl&);
        bool installs;
    } rows[] = {
        {"everything offered", [](fake_egl&) {}, true},
        {"the extension alone", [](fake_egl& f) { f.extensions = "EGL_ANDROID_blob_cache"; }, true},
        {"no eglGetCurrentDisplay", [](fake_egl& f) { f.offer_display = false; }, false},
        {"no eglQueryString", [](fake_egl& f) { f.offer_query = false; }, false},
        {"no eglSetBlobCacheFuncsANDROID", [](fake_egl& f) { f.offer_set = false; }, false},
        // SDL on GLX: the entry points exist but no EGL display is current.
        {"no current display", [](fake_egl& f) { f.display = EGL_NO_DISPLAY; }, false},
        // Mesa: the function is exported but the display does not offer it.
        {"extension not offered", [](fake_egl& f) { f.extensions = "EGL_KHR_image_base EGL_KHR_fence_sync"; }, false},
        {"only a longer name", [](fake_egl& f) { f.extensions = "EGL_ANDROID_blob_cache_v2 EGL_KHR_x"; }, false},
        {"only inside a name", [](fake_egl& f) { f.extensions = "XEGL_ANDROID_blob_cache"; }, false},
        {"no extension string", [](fake_egl& f) { f.extensions = nullptr; }, false},
    };
    // Every row needs the reset, since a cache that is already installed answers true without
    // looking anything up. Removing the folder lets its existence afterwards show whether this
    // init call made it.
    for (const row& r : rows) {
        video_program_cache_reset();
        video_program_cache_set_lookup(fake_lookup);
        fs::remove_all(folder);
        g_fake = fake_egl{};
        r.change(g_fake);
        testing::internal::CaptureStderr();
        EXPECT_EQ(video_program_cache_init(folder.c_str()), r.installs) << r.what;
        const std::string log = testing::internal::GetCapturedStderr();
        if (r.installs) {
            // The callbacks must be registered for the display that was current, not just for any
            // display.
            EXPECT_EQ(g_fake.installed_for, g_fake.display) << r.what;
            EXPECT_EQ(g_fake.set, &video_program_cache_set) << r.what;
            EXPECT_EQ(g_fake.get, &video_program_cache_get) << r.what;
            EXPECT_EQ(log, "[GL] program cache: " + folder.string() + " (0.0 MB)\n") << r.what;
            EXPECT_TRUE(fs::is_directory(folder)) << r.what;
        } else {
            EXPECT_EQ(g_fake.set, nullptr) << r.what << ": nothing installed";
            EXPECT_EQ(log, "") << r.what;
            EXPECT_FALSE(fs::exists(folder)) << r.what << ": no folder made for a cache that cannot be used";
        }
    }
    // Installed once, later calls say so without installing again.
    video_program_cache_reset();
    video_program_cache_set_lookup(fake_lookup);
    g_fake = fake_egl{};
    install();
    // Clearing the pointer makes a second installation visible: init must return true while set
    // stays null.
    g_fake.set = nullptr;
    EXPECT_TRUE(video_program_cache_init("elsewhere"));
    EXPECT_EQ(g_fake.set, nullptr);
}

TEST_F(ProgramCache, RefusesAnEmptyFolderAndOneThatIsAFile) {
    EXPECT_FALSE(video_program_cache_init(""));
    EXPECT_FALSE(video_program_cache_init(nullptr));
    fs::create_directories(dir);
    write_file(folder, bytes_of("not a folder"));
    EXPECT_FALSE(video_program_cache_init(folder.c_str()));
    EXPECT_EQ(g_fake.set, nullptr);
}

TEST_F(ProgramCache, RoundTripUnderTheHashedFileName) {
    install();
    const std::vector<uint8_t> key = bytes_of("program-key"), value = filled(300, 3);
    // Existing cache folders hold files named by this hash; it must not change.
    EXPECT_EQ(file_of(key), folder / "c6aab2723cb44517.blob");
    EXPECT_EQ(size_of(key), 0) << "nothing stored yet";
    store(key, value);
    // 8 bytes of length, 11 of key and 300 of value make 319.
    EXPECT_EQ(fs::file_size(file_of(key)), 8 + key.size() + value.size());
    EXPECT_EQ(size_of(key), 300);
    EXPECT_EQ(fetch(key), value);
    // An empty value is an entry too.
    const std::vector<uint8_t> other = bytes_of("empty");
    store(other, {});
    // This is the same answer as for a missing entry, so the next check looks for the file itself.
    EXPECT_EQ(size_of(other), 0);
    EXPECT_TRUE(fs::exists(file_of(other)));
    // The two entries take 319 and 8 + 5 + 0 = 13 bytes, 332 together.
    EXPECT_EQ(video_program_cache_total(), folder_sum());
    EXPECT_EQ(temporaries(), 0);
}

TEST_F(ProgramCache, OnlyAGetThatReadsTheValueMarksTheEntryUsed) {
    install();
    const std::vector<uint8_t> key = bytes_of("touch"), value = filled(64, 1);
    store(key, value);
    // Moving the time back five hours makes a change visible even where file times are coarse.
    const fs::file_time_type old = fs::last_write_time(file_of(key)) - std::chrono::hours(5);
    fs::last_write_time(file_of(key), old);
    std::vector<uint8_t> small(63);
    // The claimed 1000 bytes would be enough for the value, so it is the null pointer alone that
    // makes this a size query.
    EXPECT_EQ(g_fake.get(key.data(), int64_t(key.size()), nullptr, 1000), 64) << "null buffer: the size";
    EXPECT_EQ(g_fake.get(key.data(), int64_t(key.size()), small.data(), 63), 64) << "small buffer: the size";
    EXPECT_EQ(small, std::vector<uint8_t>(63)) << "nothing read into a buffer too small for the value";
    EXPECT_EQ(fs::last_write_time(file_of(key)), old);
    EXPECT_EQ(fetch(key), value);
    // A read sets the time to about now, five hours after old; asking for four leaves an hour of
    // slack.
    EXPECT_GT(fs::last_write_time(file_of(key)), old + std::chrono::hours(4));
}

TEST_F(ProgramCache, ReplacingAnEntryCountsOnlyTheDifference) {
    install();
    const std::vector<uint8_t> key = bytes_of("replace");
    store(key, filled(1000, 1));
    // With the 7-byte key the totals are 1015, then 415, then 2015: the replaced entry's size has
    // to be taken off whether the new one is smaller or larger.
    EXPECT_EQ(video_program_cache_total(), 8 + key.size() + 1000);
    store(key, filled(400, 2));
    EXPECT_EQ(video_program_cache_total(), 8 + key.size() + 400);
    EXPECT_EQ(fetch(key), filled(400, 2));
    store(key, filled(2000, 3));
    EXPECT_EQ(video_program_cache_total(), 8 + key.size() + 2000);
    EXPECT_EQ(video_program_cache_total(), folder_sum());
}

TEST_F(ProgramCache, KeysSharingAFileAreDecidedByTheStoredKey) {
    install();
    const std::vector<uint8_t> a = bytes_of("key-a"), b = bytes_of("key-b");
    store(b, filled(10, 9));
    // Make b's entry the file that a's hash names, as a hash collision would.
    fs::rename(file_of(b), file_of(a));
    // The file exists and its stored key has the same length as a, so only comparing the key bytes
    // can reject it.
    EXPECT_EQ(size_of(a), 0);
    EXPECT_EQ(fetch(a), std::vector<uint8_t>{});
    // Storing a takes the shared file over.
    store(a, filled(20, 4));
    EXPECT_EQ(fetch(a), filled(20, 4));
}

TEST_F(ProgramCache, EntryFilesThatDoNotHoldTheKeyGiveZero) {
    install();
    const std::vector<uint8_t> key = bytes_of("the-key!"), value = filled(32, 5);
    // The well-formed entry has 8 + 8 + 32 = 48 bytes. The cut rows keep 5 bytes of the length, or
    // the length and 3 bytes of the key. The huge length is 15 below the largest int64_t, so
    // adding the 8-byte header and the 8-byte key to it would overflow.
    const std::vector<uint8_t> good = entry_bytes(key.size(), key, value);
    struct row {
        const char* what;
        std::vector<uint8_t> contents;
    } rows[] = {
        {"empty file", {}},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
        {"cut inside the key", std::vector<uint8_t>(good.begin(), good.begin() + 8 + 3)},
        {"stored length differs", entry_bytes(key.size() + 1, key, value)},
        {"stored length huge", entry_bytes(0x7FFFFFFFFFFFFFF0ull, key, value)},
        {"other key of the same length", entry_bytes(key.size(), bytes_of("the-kez!"), value)},
        {"other key, longer file than the key", entry_bytes(key.size(), bytes_of("xxxxxxxx"), filled(4000, 1))},
    };
    // The files change after installation, so each call must judge what is on disk at that moment.
    // Both the size query and the read are tried, as either could accept a bad file.
    for (const row& r : rows) {
        write_file(file_of(key), r.contents);
        EXPECT_EQ(size_of(key), 0) << r.what;
        EXPECT_EQ(fetch(key), std::vector<uint8_t>{}) << r.what;
    }
    // The well-formed file gives the value, with any key size the GL
    // library might ask about refused.
    write_file(file_of(key), good);
    EXPECT_EQ(fetch(key), value);
    // A key size of zero, a negative one and a null key must each be refused although a good entry
    // is on disk.
    EXPECT_EQ(g_fake.get(key.data(), 0, nullptr, 0), 0);
    EXPECT_EQ(g_fake.get(key.data(), -8, nullptr, 0), 0);
    EXPECT_EQ(g_fake.get(nullptr, 8, nullptr, 0), 0);
    // Only regular files are entries.
    fs::remove(file_of(key));
    fs::create_directories(file_of(key));
    EXPECT_EQ(size_of(key), 0) << "a directory named .blob";
    EXPECT_EQ(fetch(key), std::vector<uint8_t>{});
    // A FIFO at the name (no writer ever comes) is refused at once instead
    // of holding the GL library's thread in open.
    fs::remove(file_of(key));
    ASSERT_EQ(mkfifo(file_of(key).c_str(), 0600), 0);
    EXPECT_EQ(size_of(key), 0) << "a FIFO named .blob";
}

TEST_F(ProgramCache, EvictionRemovesTheLeastRecentlyUsedFirst) {
    install();
    // Four entries of 100 bytes each (8 + 4-byte key + 88); above 350 the
    // cache goes down to at most 200.
    video_program_cache_set_limits(350, 200);
    const std::vector<uint8_t> k[5] = {bytes_of("key0"), bytes_of("key1"), bytes_of("key2"), bytes_of("key3"),
                                       bytes_of("key4")};
    // Times in the past, a minute apart, fix the order of use without relying on the clock's
    // resolution. They are set after each store, which gives the file a fresh time.
    const fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(10);
    for (int i = 0; i < 3; ++i) {
        store(k[i], filled(88, uint8_t(i)));
        fs::last_write_time(file_of(k[i]), base + std::chrono::minutes(i));
    }
    EXPECT_EQ(video_program_cache_total(), 300u);
    // Reading key0 makes it the most recently used.
    EXPECT_EQ(fetch(k[0]).size(), 88u);
    store(k[3], filled(88, 3));  // 400 > 350: key1, then key2 go
    // Dropping key1 brings 400 down to 300, still above 200, so key2 goes too and eviction stops
    // at exactly 200.
    EXPECT_FALSE(fs::exists(file_of(k[1])));
    EXPECT_FALSE(fs::exists(file_of(k[2])));
    EXPECT_TRUE(fs::exists(file_of(k[0])));
    EXPECT_TRUE(fs::exists(file_of(k[3])));
    EXPECT_EQ(video_program_cache_total(), 200u);
    EXPECT_EQ(video_program_cache_total(), folder_sum());
    // At the limit nothing goes.
    video_program_cache_set_limits(300, 200);
    // 200 + 100 equals the limit of 300; only a total above it starts an eviction.
    store(k[4], filled(88, 4));
    EXPECT_EQ(video_program_cache_total(), 300u);
    EXPECT_TRUE(fs::exists(file_of(k[0])));
}

TEST_F(ProgramCache, InstallationCountsEntriesAndRemovesStaleTemporaries) {
    fs::create_directories(folder);
    // The contents are no valid entries, yet they count: the total goes by file name and size.
    write_file(folder / "0000000000000001.blob", filled(1024 * 1024, 1));
    write_file(folder / "0000000000000002.blob", filled(512 * 1024, 2));
    write_file(folder / "notes.txt", filled(100, 3));
    const fs::path stale = folder / "0000000000000003.blob.tmp4242-7";
    const fs::path recent = folder / "0000000000000004.blob.tmp4242-8";
    write_file(stale, filled(50, 4));
    write_file(recent, filled(50, 5));
    const fs::file_time_type now = fs::file_time_type::clock::now();
    // The stale and the recent temporary differ only in age, so their times must be set before
    // install, which does the cleaning.
    fs::last_write_time(stale, now - std::chrono::hours(2));
    fs::last_write_time(recent, now - std::chrono::minutes(30));
    testing::internal::CaptureStderr();
    install();
    const std::string log = testing::internal::GetCapturedStderr();
    // 1 MB is 1024 x 1024 bytes here, so the two .blob files give 1.5; the text file and the
    // temporaries add nothing.
    EXPECT_EQ(log, "[GL] program cache: " + folder.string() + " (1.5 MB)\n");
    EXPECT_FALSE(fs::exists(stale)) << "an interrupted store two hours old";
    EXPECT_TRUE(fs::exists(recent)) << "a store that may still be running";
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_EQ(video_program_cache_total(), 1024u * 1024 + 512 * 1024);
}

TEST_F(ProgramCache, ConcurrentStoresKeepTheTotalAndLeaveNoTemporaries) {
    install();
    // Low enough that eviction runs during the stores as well.
    video_program_cache_set_limits(20000, 12000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 60; ++i) {
                // Twelve keys shared by all threads, sizes differing per store.
                const std::vector<uint8_t> key = bytes_of("shared-" + std::to_string((t + i) % 12));
                // Sizes run from 100 to 100 + 37 x 28 = 1136 bytes, so the same key keeps being
                // replaced by values of other lengths, all of which fit the read buffer below.
                store(key, filled(size_t(100 + 37 * ((t * 60 + i) % 29)), uint8_t(t)));
                std::vector<uint8_t> buf(4096);
                const int64_t n = g_fake.get(key.data(), int64_t(key.size()), buf.data(), int64_t(buf.size()));
                // The exact size cannot be checked, since another thread may have replaced the
                // entry after this thread's store.
                EXPECT_GE(n, 0);
            }
        });
    }
    // The total and the folder can be compared only once no store is running.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(temporaries(), 0);
    EXPECT_EQ(video_program_cache_total(), folder_sum());
    EXPECT_LE(video_program_cache_total(), 20000u);
}

TEST_F(ProgramCache, AReaderNeverFindsAReplacedEntryMissingOrTorn) {
    install();
    const std::vector<uint8_t> key = bytes_of("steady");
    // Stored before the readers start and never empty afterwards, so a reader that gets 0 has
    // found the entry missing.
    store(key, filled(500, uint8_t(500 % 251)));
    std::atomic<bool> done{false};
    std::atomic<int> missing{0}, torn{0}, reads{0};
    auto reader = [&] {
        std::vector<uint8_t> buf(4096);
        while (!done) {
            const int64_t n = g_fake.get(key.data(), int64_t(key.size()), buf.data(), int64_t(buf.size()));
            ++reads;
            if (n == 0) {
                ++missing;
                continue;
            }
            // Every stored value is filled(n, n % 251): a mixture of two is torn.
            const std::vector<uint8_t> want = filled(size_t(n), uint8_t(n % 251));
            // Only the first n bytes are compared; the rest of buf may hold bytes of an earlier,
            // longer value.
            if (!std::equal(want.begin(), want.end(), buf.begin())) ++torn;
        }
    };
    std::thread r1(reader), r2(reader);
    for (int i = 1; i <= 400; ++i) {
        // Sizes cycle through 500, 800 and so on up to 2300, changing with every store. Their
        // seeds all differ (500 gives 249, 800 gives 47), so the returned size alone tells a
        // reader which bytes to expect.
        const size_t n = 500 + size_t(i % 7) * 300;
        store(key, filled(n, uint8_t(n % 251)));
    }
    done = true;
    r1.join();
    r2.join();
    // Without any reads the two zero counts below would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missing.load(), 0) << "a store left a moment without the entry";
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(temporaries(), 0);
}
