// End to end, as two players would meet: two copies of the program built for
// the link cartridge, each in a folder of its own, both connecting to a
// forwarder of the test on 127.0.0.1 (GB_LINK_CONNECT), which joins the two
// connections byte for byte. Scripted input holding A makes one copy send;
// the other waits for its clock. Each keeps the byte it got in battery RAM
// and draws it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "tests/support/link_peer.h"

namespace fs = std::filesystem;

namespace {

// Accepts connections on a loopback port. Joined: the first two are joined
// to each other byte for byte until either side ends (the other then sees
// the end too). Otherwise each one is a peer that sends the version packet
// `major`.`minor` and reads whatever comes until it ends.
class forwarder {
public:
    explicit forwarder(bool joined, uint8_t major = 1, uint8_t minor = 4)
        : joined_(joined), major_(major), minor_(minor), thread_([this] { run(); }) {}
    ~forwarder() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return host_.port; }
    int accepted() const { return accepted_; }

private:
    void run() {
        std::vector<int> fds;
        while (!stop_) {
            if (accepted_ < 2) {
                const int fd = host_.accept_one(10);
                if (fd >= 0) {
                    fds.push_back(fd);
                    ++accepted_;
                    if (!joined_) {
                        const uint8_t version[8] = {0x01, major_, minor_, 0, 0, 0, 0, 0};
                        send(fd, version, sizeof version, MSG_NOSIGNAL);
                    }
                }
            }
            if (fds.empty() || (joined_ && fds.size() < 2)) continue;
            std::vector<pollfd> p;
            for (int fd : fds) p.push_back({fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 10) <= 0) continue;
            for (size_t i = 0; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                uint8_t buf[4096];
                const ssize_t n = recv(fds[i], buf, sizeof buf, 0);
                const int other = joined_ ? fds[1 - i] : -1;
                if (n <= 0) {
                    if (other >= 0) shutdown(other, SHUT_WR);
                    continue;
                }
                if (other >= 0) send(other, buf, size_t(n), MSG_NOSIGNAL);
            }
        }
        for (int fd : fds) close(fd);
    }

    link_test::listener host_;
    bool joined_;
    uint8_t major_, minor_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

std::vector<uint8_t> read_file(const fs::path& path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

// The copy's battery RAM: the one .sav file in its state folder.
std::vector<uint8_t> saved_ram(const program_run& p) {
    for (const auto& entry : fs::directory_iterator(p.dir))
        if (entry.path().extension() == ".sav") return read_file(entry.path());
    return {};
}

// The byte the cartridge drew in the top row of a PPM frame dump: eight
// tiles, black for a 1 bit, most significant first; -1 when unreadable.
int drawn_byte(const fs::path& ppm) {
    std::FILE* f = std::fopen(ppm.c_str(), "rb");
    if (!f) return -1;
    int w = 0, h = 0, maxval = 0;
    std::vector<uint8_t> rgb;
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && std::fgetc(f) != EOF && w == 160 && h == 144) {
        rgb.resize(size_t(w) * size_t(h) * 3);
        if (std::fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) rgb.clear();
    }
    std::fclose(f);
    if (rgb.empty()) return -1;
    int byte = 0;
    for (int tile = 0; tile < 8; ++tile) {
        const uint8_t grey = rgb[(size_t(4) * 160 + size_t(tile * 8 + 4)) * 3];  // the tile's middle
        byte = byte << 1 | (grey < 0x80 ? 1 : 0);
    }
    return byte;
}

constexpr const char* FRAMES = "4000";

// Each copy's debug server on a port of its own, so that the two (and other
// tests' programs) do not compete for the default one.
std::string link_env(uint16_t port) {
    return "KESTREL_ROM_PATH='" KESTREL_LINK_CART "' GB_LINK_CONNECT=127.0.0.1:" + std::to_string(port) +
           " KESTREL_DEBUG_PORT=" + std::to_string(link_test::free_tcp_port());
}

std::string dump_args(const program_run& p, const char* extra) {
    return std::string("--limit-frames ") + FRAMES + " --dump-frames " + FRAMES + " --screenshot-prefix '" +
           (p.dir / "shot").string() + "' " + extra;
}

TEST(LinkCartridge, TwoCopiesTradeTheirBytes) {
    forwarder fw(true);
    program_run sender, waiter;
    ASSERT_TRUE(waiter.start(KESTREL_LINK_PROGRAM, link_env(fw.port()), dump_args(waiter, "")));
    ASSERT_TRUE(sender.start(KESTREL_LINK_PROGRAM, link_env(fw.port()),
                             dump_args(sender, (std::string("--input F0:A:") + FRAMES).c_str())));
    EXPECT_EQ(sender.finish(60000), 0) << sender.read("err.txt");
    EXPECT_EQ(waiter.finish(60000), 0) << waiter.read("err.txt");
    EXPECT_EQ(fw.accepted(), 2);
    const std::vector<uint8_t> sent_side = saved_ram(sender), waiting_side = saved_ram(waiter);
    ASSERT_EQ(sent_side.size(), 8192u);
    ASSERT_EQ(waiting_side.size(), 8192u);
    EXPECT_EQ(sent_side[0], 0x5A) << sender.read("err.txt");
    EXPECT_EQ(waiting_side[0], 0xA5) << waiter.read("err.txt");
    const std::string shot = std::string("shot_0") + FRAMES + ".ppm";
    EXPECT_EQ(drawn_byte(sender.dir / shot), 0x5A);
    EXPECT_EQ(drawn_byte(waiter.dir / shot), 0xA5);
    for (const program_run* p : {&sender, &waiter}) {
        const std::string err = p->read("err.txt");
        EXPECT_NE(err.find("[LINK] Connected to 127.0.0.1:" + std::to_string(fw.port()) + " (BGB protocol)"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("[LINK] BGB protocol version 1.4 confirmed"), std::string::npos) << err;
    }
}

TEST(LinkCartridge, PeerOfAnotherVersionIsLeftAndTheRunEndsNormally) {
    forwarder fw(false, 1, 3);
    program_run p;
    ASSERT_EQ(p.run(KESTREL_LINK_PROGRAM, link_env(fw.port()),
                    std::string("--limit-frames 300 --input F0:A:300")),
              0)
        << p.read("err.txt");
    const std::string err = p.read("err.txt");
    EXPECT_NE(err.find("[LINK] Unsupported peer version 1.3 (need 1.4), disconnecting"), std::string::npos) << err;
    EXPECT_NE(err.find("[LIMIT] Reached frame limit 300"), std::string::npos) << err;
    // Nobody answered: the sending copy never got a byte.
    const std::vector<uint8_t> ram = saved_ram(p);
    ASSERT_EQ(ram.size(), 8192u);
    EXPECT_EQ(ram[0], 0x00);
}

}  // namespace
