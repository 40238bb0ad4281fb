// The Network page in a real window, on its own (as the settings menu's
// "Network" header draws it), driven the way a player drives it: SDL mouse
// clicks and key presses at the rectangles the page drew in its last frame.
// The link and LAN discovery run on the loopback interface; the relay is
// the built-in one or a fake of the test.
#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"
#include "frontend/headless.h"
#include "frontend/network_page.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "imgui.h"
#include "net/lan.h"
#include "net/link.h"
#include "net/relay.h"
#include "tests/frontend/window/window_support.h"
#include "tests/support/link_peer.h"
#include "tests/support/window_input.h"

namespace fs = std::filesystem;
using namespace link_test;

namespace {

// The window's size, and the size the golden picture test insists on. The corner point five pixels
// inside it, (715, 475), is where the tests park the pointer.
constexpr int WIDTH = 720, HEIGHT = 480;
const char* const OWN_UUID = "3f2a0c4e-1111-4222-8333-444455556666";

// Settings held in memory behind the two callbacks below. SetUp replaces the whole map, so a
// nickname changed by one test does not reach the next.
std::map<std::string, std::string> g_identity;
// A missing key and an empty text both count as not set and leave the buffer untouched. A text
// longer than the buffer is cut to size - 1 characters and still terminated.
bool identity_get(const char* key, char* buffer, size_t size) {
    auto it = g_identity.find(key);
    if (it == g_identity.end() || it->second.empty()) return false;
    std::snprintf(buffer, size, "%s", it->second.c_str());
    return true;
}
void identity_set(const char* key, const char* text) { g_identity[key] = text; }

// A UDP socket on a loopback address of the test's choosing (the whole of
// 127/8 is this machine), for beacons that seem to come from other hosts.
struct beacon_source {
    int fd;
    // Binding to the chosen address makes it the source address of the datagrams, which is how one
    // machine can pose as several hosts. The port stays 0, so the kernel picks a free one.
    explicit beacon_source(const char* address) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~beacon_source() { close(fd); }
    // `port` is the TCP port announced inside the beacon, not this socket's own UDP port. The
    // destination is looked up at each send, so discovery must already be on when this is called.
    void send_beacon(const char* uuid, const char* nickname, uint16_t port) const {
        uint8_t bytes[LAN_BEACON_BYTES];
        lan_beacon_encode(uuid, nickname, port, bytes);
        sockaddr_in to = loopback(lan_bound_port());
        sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

// A TCP listener on another loopback address.
struct host_on {
    int fd;
    uint16_t port;
    // Port 0 lets the kernel choose, and port_of reads the choice back after the bind. Once listen
    // has run, the kernel completes connections by itself, so the page can connect before the test
    // calls accept.
    explicit host_on(const char* address) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 1);
        port = port_of(fd);
    }
    ~host_on() { close(fd); }
};


// Gives each test a real window, fresh preferences and a network confined to loopback. Input goes
// through SDL's event queue: click, press and type_text push events, frame hands them to the UI
// back end and draws the page, and drawn then asks which items that frame produced. A change made
// directly to g_prefs or to the link shows only after another frame.
class NetworkPage : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running side by side out of each other's
        // files. The variable below has to be set before platform_init, because start-up already
        // writes there.
        dir = fs::temp_directory_path() / ("kestrel_netpage_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
        unsetenv("KESTREL_HEADLESS");
        g_prefs = runtime_prefs{};
        platform_set_headless(false);
        platform_set_benchmark(false);
        platform_set_start_window_size(WIDTH, HEIGHT);
        bool started = false;
        // Five attempts with 200 ms after each failure, so about a second of waiting at most
        // before the assertion below ends the set-up.
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            started = platform_init(1);
            if (!started) SDL_Delay(200);
        }
        ASSERT_TRUE(started);
        platform_set_start_window_size(0, 0);
        // The golden picture is of ImGui's own dark colours, whatever theme
        // start-up applied.
        ImGui::StyleColorsDark();
        // Reset a second time, since platform_init may have changed the preferences. The port is
        // then a free one, so that hosting does not collide with another program on a fixed port.
        g_prefs = runtime_prefs{};
        g_prefs.link_port = free_tcp_port();

        link_net_settings ls = link_default_net_settings();
        std::snprintf(ls.listen_address, sizeof ls.listen_address, "127.0.0.1");
        // Bounds how long a connection attempt can hold up a test.
        ls.connect_timeout_ms = 500;
        link_set_net_settings(ls);
        lan_net_settings ns{};
        std::snprintf(ns.bind_address, sizeof ns.bind_address, "127.0.0.1");
        std::snprintf(ns.beacon_address, sizeof ns.beacon_address, "127.0.0.1");
        ns.beacon_port = 9;  // discard: nobody listens there
        lan_set_net_settings(ns);
        // The map is filled and the callbacks are installed before lan_init_identity, so the
        // identity comes from these known values; a test later looks for OWN_UUID on the page.
        // `io` is static so that the pointer stays valid after SetUp returns.
        g_identity = {{"lan.uuid", OWN_UUID}, {"lan.nickname", "Tester"}};
        static const lan_settings_io io = {identity_get, identity_set};
        lan_set_settings_io(&io);
        lan_init_identity();
        lan_set_enabled(false);
        network_page_reset();
        // The text field is separate from the nickname in force, so it is set by hand, after
        // lan_init_identity has established the name.
        network_page_set_nickname_field(lan_nickname());
        // Without this the test that expects no file after refused ports would find the one from
        // start-up.
        fs::remove(dir / "runtime_prefs.ini");  // written by start-up's identity
        // Started last, so that log() holds only what the test itself caused.
        testing::internal::CaptureStderr();
    }
    // Link and discovery stop first, while their settings callbacks and the window still exist.
    // The network settings go back to their defaults because they outlive the fixture object.
    void TearDown() override {
        link_shutdown();
        lan_set_enabled(false);
        lan_set_settings_io(nullptr);
        network_page_set_relay_client(nullptr);
        // Called for its side effect: it ends the stderr capture if the test has not done so.
        log();
        platform_shutdown();
        link_set_net_settings(link_default_net_settings());
        lan_set_net_settings(lan_default_net_settings());
        unsetenv("KESTREL_STATE_DIR");
        fs::remove_all(dir);
    }

    // GoogleTest allows one read per capture, so the first call ends the capture and keeps the
    // text, and later calls return that same text. Output written after the first call is not in
    // it.
    const std::string& log() {
        if (capturing) {
            logged += testing::internal::GetCapturedStderr();
            capturing = false;
        }
        return logged;
    }

    // One UI frame: the pending SDL events to the UI back end, then the page
    // alone in a window covering the screen. With `shot` the picture is read
    // back before it is shown.
    void frame(image* shot = nullptr) {
        // The queue is emptied before the new frame begins, so everything pushed since the last
        // frame takes effect in this one.
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) ImGui_ImplSDL2_ProcessEvent(&ev);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // SDL's offscreen driver gives no window the mouse focus, so the back
        // end leaves the pointer's position unknown; it is SDL's own mouse
        // position, as the back end reads it for a focused window.
        ImGuiIO& io = ImGui::GetIO();
        // This must stay between the back end's NewFrame, which would overwrite the position, and
        // ImGui::NewFrame, which consumes it.
        if (!SDL_GetMouseFocus() && !SDL_GetKeyboardFocus()) {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            io.MousePos = ImVec2(float(x), float(y));
        }
        ImGui::NewFrame();
        // Fixes the text size whatever scale was set before, since item rectangles and the golden
        // picture depend on it.
        io.FontGlobalScale = 1.0f;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("Network", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        ui_network_page();
        ImGui::End();
        ImGui::Render();
        int w = 0, h = 0;
        // The size in pixels, which can differ from the window size on a scaled display.
        SDL_GL_GetDrawableSize(platform_window(), &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Read before the swap, because the back buffer's contents are undefined afterwards.
        if (shot) {
            shot->w = w;
            shot->h = h;
            std::vector<uint8_t> rows(size_t(w) * size_t(h) * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
            shot->rgba.resize(rows.size());
            // OpenGL delivers the bottom row first and `image` wants the top row first. With h =
            // 480, row 0 is copied from row 479 and row 479 from row 0.
            for (int y = 0; y < h; ++y)
                std::memcpy(&shot->rgba[size_t(y) * size_t(w) * 4], &rows[size_t(h - 1 - y) * size_t(w) * 4],
                            size_t(w) * 4);
        }
        SDL_GL_SwapWindow(platform_window());
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // The key is the drawn text or the item's label. The four coordinates are only there to
    // satisfy the call; what counts is whether the item has a rectangle.
    bool drawn(const std::string& key) {
        float x0, y0, x1, y1;
        return network_page_item_rect(key.c_str(), &x0, &y0, &x1, &y1);
    }
    // Two frames, so that the page has settled on what lies under the pointer before a button goes
    // down.
    void move_mouse(int x, int y) {
        SDL_WarpMouseInWindow(platform_window(), x, y);
        frames(2);
    }
    void push_button(Uint32 type, int x, int y) { window_input::push_left_button(platform_window(), type, x, y); }
    // A click on what the page drew under `key`: in its middle, or for a
    // text field (whose label is on its right) near its left end.
    void click(const std::string& key, bool left_end = false) {
        // Drawn first so that the rectangle reflects what the test changed since the last frame. A
        // failed assertion here ends only click, not the test that called it.
        frame();
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        ASSERT_TRUE(network_page_item_rect(key.c_str(), &x0, &y0, &x1, &y1)) << key << " was not drawn";
        // For an item from x0 = 100 to x1 = 300 the click lands at 200, or at 108 with left_end,
        // which stays inside the box even when the label widens the rectangle.
        const int x = left_end ? int(x0) + 8 : int((x0 + x1) / 2), y = int((y0 + y1) / 2);
        move_mouse(x, y);
        // Press and release go into separate frames, as ImGui buttons normally act on the release
        // over an item pressed earlier. The second frame after the release redraws items that came
        // before the button on the page.
        push_button(SDL_MOUSEBUTTONDOWN, x, y);
        frame();
        push_button(SDL_MOUSEBUTTONUP, x, y);
        frames(2);
    }
    // The frame between down and up lets the page see the key held. No modifier is set, so this
    // sends plain keys only.
    void press(SDL_Scancode code) {
        SDL_Event ev{};
        ev.type = SDL_KEYDOWN;
        ev.key.windowID = SDL_GetWindowID(platform_window());
        ev.key.state = SDL_PRESSED;
        ev.key.keysym.scancode = code;
        ev.key.keysym.sym = SDL_GetKeyFromScancode(code);
        SDL_PushEvent(&ev);
        frame();
        ev.type = SDL_KEYUP;
        ev.key.state = SDL_RELEASED;
        SDL_PushEvent(&ev);
        frame();
    }
    // Each event carries one byte, and the zeroed event terminates the string after it. That suits
    // ASCII only: a multi-byte character would be split over several events.
    void type_text(const std::string& text) {
        for (char c : text) {
            SDL_Event ev{};
            ev.type = SDL_TEXTINPUT;
            ev.text.windowID = SDL_GetWindowID(platform_window());
            ev.text.text[0] = c;
            SDL_PushEvent(&ev);
            frame();
        }
    }
    // Clicks a text field, empties it and types `text`; Enter when asked.
    void fill(const std::string& key, const std::string& text, bool enter) {
        click(key, true);
        // Backspace deletes to the left, so the cursor has to be at the end first. Forty presses
        // empty any field of up to 40 characters, and the surplus ones do nothing.
        press(SDL_SCANCODE_END);
        for (int i = 0; i < 40; ++i) press(SDL_SCANCODE_BACKSPACE);
        type_text(text);
        if (enter) press(SDL_SCANCODE_RETURN);
        // Out of the field, so that it neither blinks nor keeps the focus.
        move_mouse(WIDTH - 5, HEIGHT - 5);
        push_button(SDL_MOUSEBUTTONDOWN, WIDTH - 5, HEIGHT - 5);
        frame();
        push_button(SDL_MOUSEBUTTONUP, WIDTH - 5, HEIGHT - 5);
        frames(2);
    }
    // Reads the file anew at each call. A missing file gives an empty string, so a search in it
    // simply finds nothing.
    std::string prefs_file() {
        std::ifstream in(dir / "runtime_prefs.ini");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits for exactly `count` peers, then draws a frame so that their rows can be found and
    // clicked.
    void beacons_heard(size_t count) {
        ASSERT_TRUE(wait_until([&] {
            lan_peer peers[16];
            return size_t(lan_copy_peers(peers, 16)) == count;
        }));
        frame();
    }

    fs::path dir;
    std::string logged;
    // True from the start because SetUp begins the capture; log() clears it once the text has been
    // fetched.
    bool capturing = true;
};

TEST_F(NetworkPage, HostViaRelayOpensTheListenerAndClosesItWhenRegisterFails) {
    frame();
    EXPECT_TRUE(drawn("Fill in server URL to enable."));
    EXPECT_TRUE(drawn("UUID: " + std::string(OWN_UUID)));
    fill("Server URL", "http://127.0.0.1:9/", false);
    fill("Room name", "room1", false);
    EXPECT_EQ(g_prefs.relay_url, "http://127.0.0.1:9/");
    EXPECT_EQ(g_prefs.relay_code, "room1");
    EXPECT_FALSE(drawn("Fill in server URL to enable."));
    click("Host via Relay");
    EXPECT_TRUE(drawn("Register failed: netplay disabled in this build"));
    EXPECT_TRUE(drawn("Not hosting"));
    EXPECT_FALSE(link_active()) << "the listener was closed again";
    const std::string port = std::to_string(g_prefs.link_port);
    // link_active shows only the final state, so the log is the proof that the listener really was
    // opened before the registration failed.
    EXPECT_NE(log().find("[LINK] Listening on TCP :" + port + " (BGB protocol)\n"), std::string::npos) << log();
    EXPECT_NE(prefs_file().find("relay.code=room1\n"), std::string::npos) << "saved before hosting";
    // Refresh list fails the same way and empties the list.
    click("Refresh list");
    EXPECT_TRUE(drawn("List failed: netplay disabled in this build"));
    EXPECT_TRUE(drawn("(no open rooms)"));
    click("Random");
    // Six characters from lower-case letters without l and digits without 0 and 1, which are
    // easily confused.
    ASSERT_EQ(g_prefs.relay_code.size(), 6u);
    EXPECT_EQ(g_prefs.relay_code.find_first_not_of("abcdefghijkmnopqrstuvwxyz23456789"), std::string::npos);
}

// The fake relay: two open rooms; registering as joiner finds no host, the
// lookup then names the test's loopback host.
struct fake_relay {
    // Everything is static because relay_client holds plain function pointers, which carry no
    // object. The test therefore sets host_port and clears `calls` before use.
    static inline uint16_t host_port = 0;
    static inline std::vector<std::string> calls;
    static relay_list_result list(const char* url, relay_room* rooms, int32_t max) {
        calls.push_back(std::string("list ") + url + " " + std::to_string(max));
        relay_list_result r{};
        r.ok = 1;
        r.count = 2;
        std::snprintf(rooms[0].name, sizeof rooms[0].name, "alpha");
        std::snprintf(rooms[0].detail, sizeof rooms[0].detail, "two players");
        rooms[0].age_s = 5;
        // A line break and ImGui's label marker in one name check both the cleaning and the
        // drawing as plain text. The empty detail below covers a room listed by its name alone.
        std::snprintf(rooms[1].name, sizeof rooms[1].name, "beta\n##x");
        rooms[1].detail[0] = 0;
        rooms[1].age_s = 12;
        return r;
    }
    static relay_result reg(const char*, const char* room, const char* role, uint16_t port, const char* nickname,
                            const char*) {
        calls.push_back(std::string("register ") + room + " " + role + " " + std::to_string(port) + " " + nickname);
        // ok is set but peer_found stays 0, which sends the page on to the lookup.
        relay_result r{};
        r.ok = 1;
        return r;
    }
    static relay_result lookup(const char*, const char* room, const char* role) {
        calls.push_back(std::string("lookup ") + room + " " + role);
        relay_result r{};
        r.ok = 1;
        r.peer_found = 1;
        std::snprintf(r.peer_host, sizeof r.peer_host, "127.0.0.1");
        r.peer_port = host_port;
        return r;
    }
    static void unregister(const char*, const char* room, const char* role) {
        calls.push_back(std::string("unregister ") + room + " " + role);
    }
};

TEST_F(NetworkPage, ListedRoomJoinsItsHostThroughTheFakeRelay) {
    // The order follows the fields of relay_client. Static, because TearDown withdraws the client
    // only after this function's locals are gone.
    static const relay_client fake = {fake_relay::list, fake_relay::reg, fake_relay::lookup, fake_relay::unregister};
    network_page_set_relay_client(&fake);
    listener host;
    fake_relay::host_port = host.port;
    fake_relay::calls.clear();
    g_prefs.relay_url = "http://relay.test/";
    click("Refresh list");
    EXPECT_TRUE(drawn("Found 2 open rooms."));
    EXPECT_TRUE(drawn("alpha - two players")) << "the first room is selected";
    // Opens the list; its entries have rectangles only while it is open.
    click("##relay_rooms");
    ASSERT_TRUE(drawn("room#1"));
    click("room#1");
    // "beta\n##x" becomes "beta?##x": the line break is replaced and the ## is kept as part of the
    // name.
    EXPECT_EQ(g_prefs.relay_code, "beta?##x") << "the line break of the room name never reaches the settings";
    EXPECT_TRUE(drawn("beta?##x")) << "drawn as text, not as a label";
    click("Join##relay");
    // The connection exists but no version has been sent yet, which holds the page in its
    // connecting state for the checks below.
    peer hosting(host.accept_one());
    ASSERT_GE(hosting.fd, 0) << "the page connected to the host the relay named";
    frames(2);
    const std::string where = "127.0.0.1:" + std::to_string(host.port);
    EXPECT_TRUE(drawn("Connecting to " + where));
    EXPECT_TRUE(drawn("Joined")) << "while the connection waits for the host's version";
    EXPECT_STREQ(link_peer_name(), "127.0.0.1");
    ASSERT_TRUE(hosting.send_version());
    ASSERT_TRUE(wait_until(link_ready));
    frame();
    EXPECT_TRUE(drawn("Link active (BGB v1.4)"));
    EXPECT_TRUE(drawn("Joined"));
    // Comparing the whole list checks order and number too: one listing with space for 64 rooms,
    // then the registration with our own port and nickname, then a single lookup.
    const std::vector<std::string> want = {"list http://relay.test/ 64", "register beta?##x join " +
                                                                             std::to_string(g_prefs.link_port) +
                                                                             " Tester",
                                           "lookup beta?##x join"};
    EXPECT_EQ(fake_relay::calls, want);
    click("Forget my room");
    EXPECT_TRUE(drawn("Removed from rendezvous server."));
    EXPECT_TRUE(drawn("Not joined"));
    EXPECT_EQ(fake_relay::calls.back(), "unregister beta?##x join");
}

TEST_F(NetworkPage, PeerMatchingTheLinkShowsConnectedAndTheOthersCannotConnect) {
    // Two addresses, because the page has to tell by the peer's address which row is the connected
    // one.
    host_on near_host("127.0.0.2"), far_host("127.0.0.3");
    click("Auto-discover peers");
    ASSERT_TRUE(lan_enabled());
    EXPECT_TRUE(g_prefs.lan_enabled);
    EXPECT_NE(prefs_file().find("lan.enabled=1\n"), std::string::npos);
    frame();
    EXPECT_TRUE(drawn("(searching... peers appear within a few seconds)"));
    beacon_source near_side("127.0.0.2"), far_side("127.0.0.3");
    // %n and %s would be taken as conversions if the name were ever used as a format, and \x07 is
    // a control byte. The second beacon goes out only after this one is heard, since the checks
    // below expect this peer in row 0.
    near_side.send_beacon("0b0b0b0b-2222-4333-8444-555566667777", "Near%n\x07%s", near_host.port);
    beacons_heard(1);
    far_side.send_beacon("0c0c0c0c-2222-4333-8444-555566667777", "Far", far_host.port);
    beacons_heard(2);
    EXPECT_TRUE(drawn("Near%n?%s")) << "control bytes replaced, drawn as text";
    EXPECT_TRUE(drawn("127.0.0.2:" + std::to_string(near_host.port)));
    click("Connect#0");
    const int accepted = accept(near_host.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    peer near_peer(accepted);
    frame();
    EXPECT_TRUE(drawn("Connecting to Near%n?%s..."));
    ASSERT_TRUE(near_peer.send_version());
    ASSERT_TRUE(wait_until(link_ready));
    frame();
    EXPECT_TRUE(drawn("Connected"));
    EXPECT_TRUE(drawn("Disconnect#0"));
    EXPECT_FALSE(drawn("Connect#0"));
    ASSERT_TRUE(drawn("Connect#1"));
    click("Connect#1");  // disabled: nothing happens
    // Still the first peer, so the click on the other row neither replaced nor dropped the link.
    EXPECT_STREQ(link_peer_name(), "127.0.0.2");
    click("Disconnect#0");
    EXPECT_FALSE(link_active());
    EXPECT_TRUE(near_peer.sees_end());
    // Discovery off again: the table goes.
    click("Auto-discover peers");
    EXPECT_FALSE(lan_enabled());
    EXPECT_TRUE(drawn("(turn on auto-discover to see peers)"));
}

TEST_F(NetworkPage, RefusedPortsAndFailuresChangeNothing) {
    const int32_t before = g_prefs.link_port;
    // One value on each side of the valid range 1 to 65535. Cut to 16 bits, 70000 would become
    // 4464 and pass for a valid port, so the check has to come before any narrowing.
    for (const char* text : {"0", "70000"}) {
        fill("My TCP port", text, true);
        EXPECT_EQ(g_prefs.link_port, before) << text;
        // Discovery still has its default port because SetUp wrote g_prefs.link_port directly.
        // Only a port accepted through the field, like 5000 below, reaches both.
        EXPECT_EQ(lan_port(), LINK_DEFAULT_PORT) << text;
    }
    EXPECT_FALSE(fs::exists(dir / "runtime_prefs.ini")) << "nothing was saved";
    fill("My TCP port", "5000", true);
    EXPECT_EQ(g_prefs.link_port, 5000);
    EXPECT_EQ(lan_port(), 5000);
    EXPECT_NE(prefs_file().find("link.port=5000\n"), std::string::npos);

    // Direct connect to port 70000 is not tried; to a closed port it fails.
    fill("Host", "127.0.0.1", false);
    fill("Port", "70000", false);
    click("Join##direct");
    EXPECT_FALSE(link_active());
    // The missing message tells "not tried" apart from "tried and failed", as the link is inactive
    // in both cases.
    EXPECT_FALSE(drawn("Connect failed"));
    closed_port nobody;
    fill("Port", std::to_string(nobody.port), false);
    click("Join##direct");
    EXPECT_FALSE(link_active());
    EXPECT_TRUE(drawn("Connect failed"));

    // A port another program listens on: hosting fails with its text.
    listener taken;
    // Set directly rather than through the field, so that only the listener's own failure is
    // tested.
    g_prefs.link_port = taken.port;
    click("Host (start listening)");
    EXPECT_FALSE(link_active());
    EXPECT_TRUE(drawn("Failed to start listener (port in use?)"));

    // A LAN bind that fails shows its text and leaves lan.enabled off.
    int busy = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a);
    lan_net_settings ns{};
    std::snprintf(ns.bind_address, sizeof ns.bind_address, "127.0.0.1");
    ns.bind_port = port_of(busy);
    std::snprintf(ns.beacon_address, sizeof ns.beacon_address, "127.0.0.1");
    ns.beacon_port = 9;
    lan_set_net_settings(ns);
    click("Auto-discover peers");
    close(busy);
    EXPECT_FALSE(lan_enabled());
    EXPECT_FALSE(g_prefs.lan_enabled);
    // The text is fixed: it names 8766 although the bind tried another port here.
    EXPECT_TRUE(drawn("Couldn't open the LAN discovery socket. Are you online and is UDP :8766 free?"));
}

TEST_F(NetworkPage, NicknameAppliesWithEnterOrTheButton) {
    fill("Nickname", "Ann", true);
    EXPECT_STREQ(lan_nickname(), "Ann");
    // Shows that the new name also went out through identity_set, not just into the running state.
    EXPECT_EQ(g_identity["lan.nickname"], "Ann");
    fill("Nickname", "Bea", false);
    EXPECT_STREQ(lan_nickname(), "Ann") << "typing alone changes nothing";
    click("Apply");
    EXPECT_STREQ(lan_nickname(), "Bea");
}

TEST_F(NetworkPage, PageMatchesItsGoldenPicture) {
    click("Auto-discover peers");
    beacon_source near_side("127.0.0.2");
    // Nothing listens on this port; the row is only drawn, never connected to.
    near_side.send_beacon("0b0b0b0b-2222-4333-8444-555566667777", "Near%n\x07%s", 1989);
    beacons_heard(1);
    g_prefs.relay_url = "http://relay.test/";
    g_prefs.relay_code = "room1";
    // Replaces the free port chosen in SetUp, which differs from run to run and would change the
    // picture.
    g_prefs.link_port = 1989;
    // Away from all items, so that no hover highlight gets into the picture.
    move_mouse(WIDTH - 5, HEIGHT - 5);
    image shot;
    frame(&shot);
    // The size is checked first, so a window of another size is reported as such and not as a
    // difference in the picture.
    ASSERT_EQ(shot.w, WIDTH);
    ASSERT_EQ(shot.h, HEIGHT);
    window_support::expect_golden(shot, "network_page.png");
}

}  // namespace
