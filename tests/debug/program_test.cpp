// The game program on the demo cartridge, run headless as a user would run
// it, driven by a client over the debug port; and the same program when the
// default port is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <string>
#include <thread>

#include "debug/debug_server.h"
#include "debug_client.h"
#include "program/program_run.h"

namespace {

// The value of a numeric member in a reply or event line.
long long number_of(const std::string& line, const char* key) {
    char text[64];
    if (!debug_json_get(line.c_str(), key, text, sizeof text)) return -1;
    return std::strtoll(text, nullptr, 0);
}

// The demo program started headless on a free debug port, in its own state
// folder, and a client connected to it.
struct demo_session {
    program_run run;
    int port = free_port();
    std::unique_ptr<test_client> client;

    explicit demo_session(int frame_limit) {
        if (!run.start(KESTREL_GAME_PROGRAM,
                       "KESTREL_ROM_PATH='" KESTREL_DEMO_CART "' KESTREL_DEBUG_PORT=" + std::to_string(port),
                       "--limit-frames " + std::to_string(frame_limit)))
            return;
        client = std::make_unique<test_client>(port, 20000);
    }
    bool connected() const { return client && client->connected(); }
};

TEST(DebugProgram, AClientPausesStepsWatchesAndSteersTheDemo) {
    demo_session demo(6000);
    program_run& run = demo.run;
    const int port = demo.port;
    ASSERT_TRUE(demo.connected()) << run.read("err.txt");
    test_client& c = *demo.client;

    c.send_line("{\"cmd\":\"pause\",\"id\":1}");
    const std::string paused = c.line(nullptr, 10000);
    ASSERT_EQ(paused.rfind("{\"id\":1,\"ok\":true,\"paused\":true,\"frame\":", 0), 0u) << paused << run.read("err.txt");
    const long long at = number_of(paused, "frame");
    c.send_line("{\"cmd\":\"run_status\",\"id\":2}");
    const std::string status = c.line(nullptr, 10000);
    EXPECT_NE(status.find("\"running\":false,\"paused\":true,\"frame\":" + std::to_string(at) + ","), std::string::npos)
        << status;
    // Held: the frame number stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.send_line("ping");
    EXPECT_EQ(number_of(c.line(nullptr, 10000), "frame"), at);

    c.send_line("{\"cmd\":\"step\",\"count\":2,\"id\":3}");
    EXPECT_EQ(c.line(nullptr, 10000), "{\"id\":3,\"ok\":true,\"stepping\":2}");
    EXPECT_EQ(c.line(nullptr, 10000), "{\"event\":\"step_done\",\"frame\":" + std::to_string(at + 2) + "}");

    c.send_line("{\"cmd\":\"watch\",\"addr\":\"C001\",\"id\":4}");
    EXPECT_EQ(c.line(nullptr, 10000), "{\"id\":4,\"ok\":true,\"slot\":0,\"addr\":\"0xC001\"}");
    c.send_line("{\"cmd\":\"set_input\",\"buttons\":\"R\",\"id\":5}");
    EXPECT_EQ(c.line(nullptr, 10000),
              "{\"id\":5,\"ok\":true,\"cmd\":\"set_input\",\"buttons\":\"R\",\"mask\":1,"
              "\"frames\":0,\"frame\":" +
                  std::to_string(at + 2) + "}");
    c.send_line("{\"cmd\":\"continue\",\"id\":6}");
    EXPECT_EQ(c.line(nullptr, 10000), "{\"id\":6,\"ok\":true,\"paused\":false}");

    // The sprite moves right one pixel a frame while R is held.
    long long last_frame = -1;
    int events = 0;
    for (; events < 50; ++events) {
        const std::string e = c.line(nullptr, 10000);
        ASSERT_EQ(e.rfind("{\"event\":\"watchpoint\",\"addr\":\"0xC001\",", 0), 0u) << e;
        EXPECT_EQ(number_of(e, "new"), (number_of(e, "old") + 1) & 0xFF) << e;
        const long long frame = number_of(e, "frame");
        EXPECT_GT(frame, last_frame);
        EXPECT_GT(frame, at + 2);
        last_frame = frame;
    }
    // The frame limit ends the run normally; the connection closes with it.
    EXPECT_TRUE(c.ended(nullptr, 60000));
    EXPECT_EQ(run.finish(60000), 0) << run.read("err.txt");
    const std::string log = run.read("err.txt");
    EXPECT_NE(log.find("[debug] TCP server listening on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[debug] Server shut down\n"), std::string::npos) << log;
}

std::vector<std::filesystem::path> save_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".sav") out.push_back(e.path());
    return out;
}

TEST(DebugProgram, AClientSavesLoadsShootsAndLeavesWithEscape) {
    demo_session demo(30000);
    program_run& run = demo.run;
    ASSERT_TRUE(demo.connected()) << run.read("err.txt");
    test_client& c = *demo.client;
    auto ask = [&](const std::string& request) {
        c.send_line(request);
        return c.line(nullptr, 10000);
    };
    ASSERT_EQ(ask(R"({"cmd":"pause","id":1})").rfind(R"({"id":1,"ok":true,"paused":true)", 0), 0u);
    const std::string slot = ask(R"({"cmd":"save_state","slot":1,"id":2})");
    ASSERT_EQ(json_member(slot, "ok"), "true") << slot;
    const std::filesystem::path slot_file = json_member(slot, "path");
    EXPECT_EQ(slot_file.parent_path(), run.dir);
    EXPECT_TRUE(std::filesystem::is_regular_file(slot_file));

    const std::string before = ask(R"({"cmd":"read_mem","addr":"0xC0F0","len":4})");
    const std::string original = json_member(before, "hex");
    ASSERT_EQ(original.size(), 8u) << before;
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"C0F0","hex":"a5a5a5a5","id":3})"), R"({"id":3,"ok":true})");
    EXPECT_EQ(json_member(ask(R"({"cmd":"read_mem","addr":"0xC0F0","len":4})"), "hex"), "a5a5a5a5");
    EXPECT_EQ(json_member(ask(R"({"cmd":"load_state","slot":"1"})"), "path"), slot_file.string());
    EXPECT_EQ(json_member(ask(R"({"cmd":"read_mem","addr":"0xC0F0","len":4})"), "hex"), original);

    const std::string shot = ask(R"({"cmd":"screenshot","path":"shot.png"})");
    EXPECT_EQ(json_member(shot, "path"), (run.dir / "shot.png").string()) << shot;
    std::ifstream png(run.dir / "shot.png", std::ios::binary);
    char signature[4] = {};
    png.read(signature, 4);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    EXPECT_EQ(ask(R"({"cmd":"screenshot","path":"../shot.png"})"), R"({"id":0,"ok":false,"error":"path not allowed"})");
    EXPECT_FALSE(std::filesystem::exists(run.dir.parent_path() / "shot.png"));

    // Escape while the debug server holds the game ends the run at once,
    // battery RAM written.
    EXPECT_TRUE(save_files(run.dir).empty());
    const std::string key = ask(R"({"cmd":"key","key":"Escape","id":9})");
    EXPECT_EQ(json_member(key, "ok"), "true") << key;
    EXPECT_EQ(run.finish(30000), 0) << run.read("err.txt");
    EXPECT_EQ(save_files(run.dir).size(), 1u);
    EXPECT_EQ(run.read("err.txt").find("[SDL] inject failed"), std::string::npos);
}

TEST(DebugProgram, QuitRepliesThenEndsTheRun) {
    demo_session demo(30000);
    program_run& run = demo.run;
    ASSERT_TRUE(demo.connected()) << run.read("err.txt");
    test_client& c = *demo.client;
    c.send_line(R"({"cmd":"quit","id":5})");
    EXPECT_EQ(c.line(nullptr, 10000), R"({"id":5,"ok":true})");
    EXPECT_TRUE(c.ended(nullptr, 10000));
    EXPECT_EQ(run.finish(30000), 0) << run.read("err.txt");
    EXPECT_EQ(save_files(run.dir).size(), 1u);
    const std::string log = run.read("err.txt");
    EXPECT_NE(log.find("[debug] Server shut down\n"), std::string::npos) << log;
}

TEST(DebugProgram, RunsWhenTheDefaultPortIsTaken) {
    // Hold the default port. Other runs of the program in parallel tests may
    // hold it too: then it is taken all the same, and the run counts as long
    // as the program reports the failed bind. SO_REUSEADDR, as the server
    // uses, ignores connections that linger after their end.
    bool checked = false;
    for (int attempt = 0; attempt < 20 && !checked; ++attempt) {
        const int holder = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(DEBUG_DEFAULT_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool held = bind(holder, (sockaddr*)&a, sizeof a) == 0 && listen(holder, 1) == 0;
        program_run run;
        EXPECT_EQ(run.run(KESTREL_GAME_PROGRAM,
                          "KESTREL_ROM_PATH='" KESTREL_DEMO_CART "' KESTREL_DEBUG_PORT=", "--limit-frames 30"),
                  0)
            << run.read("err.txt");
        const std::string log = run.read("err.txt");
        EXPECT_NE(log.find("[LIMIT] Reached frame limit 30"), std::string::npos) << log;
        checked = log.find("[debug] Failed to bind port 4370\n") != std::string::npos;
        close(holder);
        // Held by this test, the port must have been refused to the program;
        // held by another run, it may have been freed meanwhile: try again.
        if (held) {
            EXPECT_TRUE(checked) << log;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(checked) << "the program never met port " << DEBUG_DEFAULT_PORT << " taken";
}

}  // namespace
