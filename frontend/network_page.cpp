// The Network page of the settings menu (see frontend/network_page.h). Every
// action goes through the link, discovery and relay operations; settings it
// changes are written to runtime_prefs.ini at once.
#include "frontend/network_page.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/prefs.h"
#include "imgui.h"
#include "net/lan.h"
#include "net/link.h"
#include "net/net_util.h"
#include "net/relay.h"

namespace {

const ImVec4 GREEN(0.45f, 0.85f, 0.45f, 1.0f);
constexpr int32_t ROOMS_MAX = 64;
constexpr int32_t PEERS_SHOWN = 16;
constexpr size_t NICKNAME_FIELD = 33, HOST_FIELD = 128, PORT_FIELD = 16, URL_FIELD = 256, ROOM_FIELD = 33;

// One drawn item or text with its rectangle as ImGui reported it. The list is searched by key, so
// a text appears in it under its own wording.
struct item_rect {
    std::string key;
    ImVec2 min, max;
};

// What the page remembers between frames. The port, relay URL, room name and LAN switch are not
// kept here but in g_prefs; the url and room buffers are refilled from there each frame.
struct network_page_state {
    // The page's own record of an open listener: set after a successful link_listen, cleared by
    // stop_link. Relay hosting cannot outlast it.
    bool link_listening = false;
    bool relay_hosting = false;
    bool relay_joined = false;
    // Shown by draw_link_state only while the link is neither ready nor listening, so a text set
    // in those states stays hidden.
    std::string link_status;
    std::string relay_status;
    std::string room_list_status;
    relay_room rooms[ROOMS_MAX] = {};
    // Entries of rooms from this index on are stale. The selected index is either -1 or meant to
    // lie below this count; selection_valid checks that before the array is read.
    int32_t room_count = 0;
    int32_t selected = -1;
    char nickname[NICKNAME_FIELD] = {};
    char direct_host[HOST_FIELD] = {};
    char direct_port[PORT_FIELD] = "1989";
    char url[URL_FIELD] = {};
    char room[ROOM_FIELD] = {};
    const relay_client* relay = nullptr;
    std::vector<item_rect> items;  // of the last frame, for tests
};

network_page_state P;

// Resolved anew at each call, so a client set between two frames is used from the next operation
// on, and a null one falls back to the built-in operations.
const relay_client& relay() { return P.relay ? *P.relay : *relay_builtin_client(); }

// Must directly follow the item it records, because ImGui's rectangle calls refer to the item
// submitted last. Keys may repeat within a frame.
void note(const char* key) { P.items.push_back({key, ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}); }

// Records the button whether or not it was pressed. A separate key is needed where several buttons
// share one label, as in the rows of the peer table.
bool button(const char* label, const char* key = nullptr) {
    const bool pressed = ImGui::Button(label);
    note(key ? key : label);
    return pressed;
}

// Texts are drawn as they are, never read as a format.
void plain(const std::string& text) {
    ImGui::TextUnformatted(text.c_str());
    note(text.c_str());
}
void dimmed(const std::string& text) {
    ImGui::TextDisabled("%s", text.c_str());
    note(text.c_str());
}
void green(const std::string& text) {
    ImGui::TextColored(GREEN, "%s", text.c_str());
    note(text.c_str());
}

// A text from a record of fixed size, whether or not it is terminated.
std::string bounded(const char* text, size_t size) {
    // The size is tested before the byte is read, so a full record without a terminator is not
    // read past its end: four bytes holding "abcd" give all four characters.
    size_t n = 0;
    while (n < size && text[n]) ++n;
    return std::string(text, n);
}

std::string shown(const char* text, size_t size) { return network_page_shown_text(text, size); }

// Cuts the text to size - 1 characters and terminates it; a 33-byte field holds at most 32.
void copy_field(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// A text field editing a setting directly; the file is written when the
// edit ends.
void setting_field(const char* label, char* buffer, size_t size, std::string* setting) {
    // The setting is the source and the buffer only a copy renewed each frame, which is how a name
    // set by Random or picked from the room list reaches the field.
    copy_field(buffer, size, *setting);
    // InputText returns true on each change of the text, so the setting follows the typing while
    // the file waits for the end of the edit.
    if (ImGui::InputText(label, buffer, size)) *setting = buffer;
    note(label);
    // Still asks about the text field, since note submits no item of its own.
    if (ImGui::IsItemDeactivatedAfterEdit()) prefs_save();
}

// Stops the link from the page: Stop hosting, Disconnect, and before a
// relay join.
void stop_link() {
    // Leaves the status texts and relay flags to the callers, which differ in what they show next.
    // Clearing the listening flag also makes the next frame drop the hosting mark.
    link_shutdown();
    P.link_listening = false;
}

void draw_link_state() {
    // The order is the priority: a ready link hides the listening line, and both hide the last
    // status text.
    if (link_ready()) {
        green("Link active (BGB v1.4)");
        if (button("Disconnect")) {
            stop_link();
            P.link_status.clear();
            P.relay_hosting = false;
            P.relay_joined = false;
        }
    } else if (P.link_listening) {
        dimmed("Listening on TCP :" + std::to_string(g_prefs.link_port) + " - waiting for peer");
    } else if (!P.link_status.empty()) {
        dimmed(P.link_status);
    }
    ImGui::Separator();
}

void draw_identity() {
    ImGui::TextUnformatted("You");
    // With this flag the field reports true only on Enter. Until then the typed text lives in the
    // page's buffer and discovery keeps the old nickname.
    bool apply = ImGui::InputText("Nickname", P.nickname, sizeof P.nickname, ImGuiInputTextFlags_EnterReturnsTrue);
    note("Nickname");
    ImGui::SameLine();
    // The button stands left of the || so that it is drawn on the frame where Enter was pressed
    // too; the other order would skip it and leave it missing for that frame.
    apply = button("Apply") || apply;
    if (apply) lan_set_nickname(P.nickname);
    dimmed(std::string("UUID: ") + lan_uuid());
    ImGui::Separator();
}

void draw_local_network() {
    ImGui::TextUnformatted("Local network");
    bool on = g_prefs.lan_enabled;
    if (ImGui::Checkbox("Auto-discover peers", &on)) {
        lan_set_enabled(on);
        // Stores what discovery reports rather than what was asked for. When switching on fails,
        // the preference is saved as off and the box is clear again on the next frame.
        g_prefs.lan_enabled = lan_enabled();
        if (on && !lan_enabled())
            P.link_status = "Couldn't open the LAN discovery socket. Are you online and is UDP :8766 free?";
        else
            P.link_status.clear();
        prefs_save();
    }
    note("Auto-discover peers");
    dimmed("Broadcasts your nickname on UDP :8766. Off by default.");
    int port = g_prefs.link_port;
    // A port outside 1 to 65535 is dropped without a message: 0 or 70000 leaves the preference as
    // it was. The range also makes the cast to uint16_t below lossless.
    if (ImGui::InputInt("My TCP port", &port, 1, 100, ImGuiInputTextFlags_EnterReturnsTrue) && port >= 1 &&
        port <= 65535) {
        g_prefs.link_port = port;
        lan_set_port(uint16_t(port));
        prefs_save();
    }
    note("My TCP port");
    if (P.link_listening) {
        if (button("Stop hosting")) {
            stop_link();
            P.link_status.clear();
        }
    } else if (button("Host (start listening)")) {
        if (link_listen(g_prefs.link_port)) {
            P.link_listening = true;
            P.link_status = "Listening, waiting for peer...";
        } else {
            P.link_status = "Failed to start listener (port in use?)";
        }
    }
    ImGui::Separator();
}

void draw_peer_row(int32_t row, const lan_peer& peer) {
    // Every row has a button labelled "Connect" or "Disconnect"; the pushed row number keeps their
    // ImGui ids apart. The recorded keys carry the row for the same reason.
    ImGui::PushID(row);
    ImGui::TableNextRow();
    const std::string nickname = shown(peer.nickname, sizeof peer.nickname);
    // Kept byte for byte, unlike the nickname, because it is compared with the link's peer name
    // and handed to link_connect.
    const std::string address = bounded(peer.address, sizeof peer.address);
    ImGui::TableNextColumn();
    plain(nickname);
    ImGui::TableNextColumn();
    plain(address + ":" + std::to_string(peer.port));
    const bool ready = link_ready();
    // Only the address is compared, not the port. The test of the first byte keeps an empty peer
    // name from matching a row whose address is empty.
    const bool connected = ready && link_peer_name()[0] && address == link_peer_name();
    ImGui::TableNextColumn();
    if (connected)
        green("Connected");
    else
        dimmed("Not connected");
    ImGui::TableNextColumn();
    const std::string key = std::to_string(row);
    if (connected) {
        if (button("Disconnect", ("Disconnect#" + key).c_str())) {
            stop_link();
            P.link_status.clear();
        }
    } else if (ready) {
        // One link at a time: while it is ready with another peer the button is drawn greyed and
        // its result ignored, but its rectangle is still recorded.
        ImGui::BeginDisabled();
        button("Connect", ("Connect#" + key).c_str());
        ImGui::EndDisabled();
    } else if (button("Connect", ("Connect#" + key).c_str())) {
        if (link_connect(address.c_str(), peer.port))
            P.link_status = "Connecting to " + nickname + "...";
        else
            P.link_status = "Connect failed: " + address;
    }
    ImGui::PopID();
}

void draw_peers(float s) {
    ImGui::TextUnformatted("Discovered peers");
    if (!lan_enabled()) {
        dimmed("(turn on auto-discover to see peers)");
    } else {
        // At most PEERS_SHOWN peers are asked for and drawn; the rows are rebuilt from a new copy
        // each frame, so a row number is only good for that frame.
        lan_peer peers[PEERS_SHOWN];
        const int32_t count = lan_copy_peers(peers, PEERS_SHOWN);
        if (count == 0) {
            dimmed("(searching... peers appear within a few seconds)");
        } else if (ImGui::BeginTable("peers", 4, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn("Nickname", ImGuiTableColumnFlags_WidthStretch);
            // Fixed widths are multiplied by the font scale so that the columns grow with their
            // text; the nickname column takes the rest.
            ImGui::TableSetupColumn("Address", ImGuiTableColumnFlags_WidthFixed, 170 * s);
            ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 110 * s);
            ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 110 * s);
            ImGui::TableHeadersRow();
            for (int32_t i = 0; i < count; ++i) draw_peer_row(i, peers[i]);
            ImGui::EndTable();
        }
    }
    ImGui::Separator();
}

void draw_direct_connect(float s) {
    ImGui::TextUnformatted("Direct connect");
    ImGui::PushItemWidth(180 * s);
    ImGui::InputText("Host", P.direct_host, sizeof P.direct_host);
    note("Host");
    ImGui::SameLine();
    ImGui::InputText("Port", P.direct_port, sizeof P.direct_port);
    note("Port");
    ImGui::SameLine();
    // ImGui does not show what follows "##" but counts it in the id, which separates this button
    // from the relay section's "Join".
    if (button("Join##direct")) {
        const int32_t port = net_port_from_text(P.direct_port);
        // A port text that yields 0 or an empty host does nothing and leaves the status line as it
        // was.
        if (port != 0 && P.direct_host[0]) {
            if (link_connect(P.direct_host, port))
                P.link_status = "Connecting to " + shown(P.direct_host, sizeof P.direct_host) + "...";
            else
                P.link_status = "Connect failed";
        }
    }
    ImGui::PopItemWidth();
    ImGui::Separator();
}

// Saves the settings, ends the present link, opens the listener and only then registers the room.
// In that order, the port is already open when another player learns of it from the server.
void host_via_relay() {
    if (g_prefs.relay_url.empty()) {
        P.relay_status = "Set Server URL above first.";
        return;
    }
    if (g_prefs.relay_code.empty()) {
        P.relay_status = "Type a room name (or click Random) before hosting.";
        return;
    }
    prefs_save();
    stop_link();
    P.relay_joined = false;
    const int32_t port = g_prefs.link_port;
    if (!link_listen(port)) {
        P.relay_status = "Failed to open local listener; pick another port above.";
        P.relay_hosting = false;
        return;
    }
    P.link_listening = true;
    const relay_result r = relay().register_room(g_prefs.relay_url.c_str(), g_prefs.relay_code.c_str(), "host",
                                                 uint16_t(port), lan_nickname(), lan_uuid());
    if (!r.ok) {
        P.relay_status = "Register failed: " + shown(r.message, sizeof r.message);
        // Without a registration nobody can find the listener through the server, so it is closed
        // again and the page returns to not hosting.
        stop_link();
        P.relay_hosting = false;
        return;
    }
    P.relay_hosting = true;
    const std::string listening = "Listening on port " + std::to_string(port);
    // The other side may have registered first; then its host is named instead of asking the
    // player to share the code.
    if (r.peer_found)
        P.relay_status = listening + "; join already registered from " + shown(r.peer_host, sizeof r.peer_host);
    else
        P.relay_status = listening + "; share code '" + shown(g_prefs.relay_code.c_str(), ROOM_FIELD) +
                         "' and wait for the other side.";
}

void refresh_rooms() {
    // Filled apart from the page's list, so a failed call leaves no half-written entries there;
    // the count and selection are reset instead.
    relay_room rooms[ROOMS_MAX] = {};
    const relay_list_result r = relay().list_rooms(g_prefs.relay_url.c_str(), rooms, ROOMS_MAX);
    if (!r.ok) {
        P.room_list_status = "List failed: " + shown(r.message, sizeof r.message);
        P.room_count = 0;
        P.selected = -1;
        return;
    }
    // The count is not taken on trust: -3 becomes 0 and 100 becomes 64, which keeps the copy
    // inside both arrays.
    const int32_t count = r.count < 0 ? 0 : (r.count > ROOMS_MAX ? ROOMS_MAX : r.count);
    for (int32_t i = 0; i < count; ++i) {
        P.rooms[i] = rooms[i];
        // Ends both texts inside their records even when the client filled them to the last byte.
        P.rooms[i].name[sizeof P.rooms[i].name - 1] = 0;
        P.rooms[i].detail[sizeof P.rooms[i].detail - 1] = 0;
    }
    P.room_count = count;
    // The first room is preselected, but the room name setting stays unchanged until an entry is
    // clicked or the join starts.
    P.selected = count > 0 ? 0 : -1;
    P.room_list_status = "Found " + std::to_string(count) + (count == 1 ? " open room." : " open rooms.");
}

bool selection_valid() { return P.selected >= 0 && P.selected < P.room_count; }

// A room "abc" with detail "x" and age 5 reads "abc - x (5s ago)"; without a detail it reads "abc
// (5s ago)".
std::string room_entry(const relay_room& room) {
    const std::string name = shown(room.name, sizeof room.name), detail = shown(room.detail, sizeof room.detail);
    const std::string age = " (" + std::to_string(room.age_s) + "s ago)";
    return detail.empty() ? name + age : name + " - " + detail + age;
}

// The room's name as relay.code: cut to the setting's 32 characters, with
// control bytes replaced, so it can never break a line of the settings file.
void choose_room_code(const relay_room& room) {
    g_prefs.relay_code = shown(room.name, sizeof room.name).substr(0, ROOM_FIELD - 1);
}

void draw_room_combo() {
    std::string preview;
    if (P.room_count == 0) {
        preview = "(no open rooms)";
    } else if (!selection_valid()) {
        preview = "(pick one)";
    } else {
        const relay_room& room = P.rooms[P.selected];
        preview = shown(room.name, sizeof room.name);
        const std::string detail = shown(room.detail, sizeof room.detail);
        if (!detail.empty()) preview += " - " + detail;
    }
    const bool open = ImGui::BeginCombo("##relay_rooms", preview.c_str());
    // The closed box is recorded under its label and under its preview text, before the early
    // return, so both can be found whether or not the list is open.
    note("##relay_rooms");
    note(preview.c_str());
    if (!open) return;
    for (int32_t i = 0; i < P.room_count; ++i) {
        // The selectables all have the label "##room"; the index makes their ids distinct.
        ImGui::PushID(i);
        // The entry is drawn as plain text over a selectable without a
        // label: a room name is never read as an ImGui label ("##").
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable("##room", i == P.selected)) {
            P.selected = i;
            choose_room_code(P.rooms[i]);
        }
        note(("room#" + std::to_string(i)).c_str());
        const std::string entry = room_entry(P.rooms[i]);
        // Uses the position taken before Selectable moved the cursor on, so the text lands on its
        // own row.
        ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), entry.c_str());
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// Registers as the joining side, asks for the host if the reply lacks it, then connects. The
// current link is stopped only once a host is known, so an earlier failure leaves it running.
void join_via_relay() {
    if (g_prefs.relay_url.empty()) {
        P.relay_status = "Set Server URL above first.";
        return;
    }
    if (!selection_valid()) {
        P.relay_status = "Pick a room from the dropdown first (or hit Refresh list).";
        return;
    }
    choose_room_code(P.rooms[P.selected]);
    prefs_save();
    P.relay_hosting = false;
    P.relay_joined = false;
    // Both pointers look into the strings of g_prefs, so those settings must not be assigned while
    // they are in use below.
    const char* url = g_prefs.relay_url.c_str();
    const char* room = g_prefs.relay_code.c_str();
    relay_result r = relay().register_room(url, room, "join", uint16_t(g_prefs.link_port), lan_nickname(), lan_uuid());
    if (!r.ok) {
        P.relay_status = "Register failed: " + shown(r.message, sizeof r.message);
        return;
    }
    if (!r.peer_found) {
        // A second question in case the registration's reply named no host. Its answer replaces r
        // only when it holds a peer; otherwise the check below ends the join.
        const relay_result found = relay().lookup(url, room, "join");
        if (found.ok && found.peer_found) r = found;
    }
    if (!r.peer_found) {
        P.relay_status = "Host disappeared between list and join - refresh and try again.";
        return;
    }
    stop_link();
    // The bounded text goes to link_connect unchanged, while the status line uses a copy with
    // control bytes replaced.
    const std::string host = bounded(r.peer_host, sizeof r.peer_host);
    const std::string where = shown(host.c_str(), host.size()) + ":" + std::to_string(r.peer_port);
    if (link_connect(host.c_str(), r.peer_port)) {
        P.relay_status = "Connecting to " + where;
        P.relay_joined = true;
    } else {
        P.relay_status = "Found host at " + where + " but TCP connect failed (port not reachable).";
    }
}

void draw_relay(float s) {
    ImGui::TextUnformatted("Rendezvous server (internet play)");
    setting_field("Server URL", P.url, sizeof P.url, &g_prefs.relay_url);
    // Read after the URL field, so typing the first character enables the section in the same
    // frame. The field itself stays outside the disabled block, or an empty URL could never be
    // filled in.
    const bool have_url = !g_prefs.relay_url.empty();
    ImGui::BeginDisabled(!have_url);
    ImGui::Separator();

    ImGui::TextUnformatted("Host Server");
    ImGui::SameLine();
    if (P.relay_hosting)
        green("Hosting");
    else
        plain("Not hosting");
    ImGui::PushItemWidth(220 * s);
    setting_field("Room name", P.room, sizeof P.room, &g_prefs.relay_code);
    ImGui::SameLine();
    if (button("Random")) {
        char code[7];
        network_page_random_room(code);
        // Only the setting is changed; the field above picks the new name up on the next frame.
        g_prefs.relay_code = code;
        prefs_save();
    }
    ImGui::SameLine();
    if (button("Host via Relay")) host_via_relay();
    ImGui::PopItemWidth();
    ImGui::Separator();

    ImGui::TextUnformatted("Join Server");
    ImGui::SameLine();
    if (P.relay_joined)
        green("Joined");
    else
        plain("Not joined");
    if (button("Refresh list")) refresh_rooms();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220 * s);
    draw_room_combo();
    ImGui::SameLine();
    if (button("Join##relay")) join_via_relay();

    if (!P.room_list_status.empty()) dimmed(P.room_list_status);
    if (have_url) {
        const bool forget = ImGui::SmallButton("Forget my room");
        note("Forget my room");
        if (forget) {
            // Both roles are withdrawn, whichever one this player registered. With an empty room
            // name no request is sent, but the marks are still cleared. The link itself is not
            // stopped here.
            if (!g_prefs.relay_code.empty()) {
                relay().unregister(g_prefs.relay_url.c_str(), g_prefs.relay_code.c_str(), "host");
                relay().unregister(g_prefs.relay_url.c_str(), g_prefs.relay_code.c_str(), "join");
            }
            P.relay_hosting = false;
            P.relay_joined = false;
            P.relay_status = "Removed from rendezvous server.";
        }
    }
    ImGui::EndDisabled();
    // Drawn after EndDisabled, so the messages are not greyed out when the URL is empty.
    if (!P.relay_status.empty()) {
        ImGui::TextWrapped("%s", P.relay_status.c_str());
        note(P.relay_status.c_str());
    }
    if (!have_url) dimmed("Fill in server URL to enable.");
}

}  // namespace

void ui_network_page() {
    // Cleared at the start rather than the end, so the rectangles stay available between frames.
    P.items.clear();
    const float s = ImGui::GetIO().FontGlobalScale;
    // Stop hosting and Disconnect end the listener without knowing about every relay mark; this
    // brings the hosting mark in line before anything is drawn.
    if (!P.link_listening) P.relay_hosting = false;
    // A join's connection counts as joined from the connect on; it ends
    // when the link is neither ready nor still waiting for the host's
    // version packet.
    if (!link_ready() && !link_connected()) P.relay_joined = false;
    draw_link_state();
    draw_identity();
    draw_local_network();
    draw_peers(s);
    draw_direct_connect(s);
    draw_relay(s);
}

// Null counts as empty, and a longer name is cut to the field's 32 characters. Discovery is not
// told; that happens through Apply.
void network_page_set_nickname_field(const char* text) { copy_field(P.nickname, sizeof P.nickname, text ? text : ""); }

void network_page_set_relay_client(const relay_client* client) { P.relay = client; }

void network_page_reset() {
    // The client is set from outside and is not page state, so it is carried over the reset.
    const relay_client* client = P.relay;
    P = network_page_state{};
    P.relay = client;
}

void network_page_random_room(char out[7]) {
    static const char set[] = "abcdefghijkmnopqrstuvwxyz23456789";
    // Ties the character count to the 33 in the remainder below: sizeof also counts the
    // terminator, so it is 34 - 1. A changed set fails to compile until both agree.
    static_assert(sizeof set - 1 == 33);
    for (int i = 0; i < 6; ++i) out[i] = set[std::rand() % 33];
    out[6] = 0;
}

std::string network_page_shown_text(const char* text, size_t max) {
    std::string out;
    for (size_t i = 0; text && i < max && text[i]; ++i) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // count as below 0x20, turning UTF-8 letters into question marks.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // One byte in gives one byte out, so "a\nb" becomes "a?b" and the length is kept.
        out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
    }
    return out;
}

// With repeated keys the one drawn first wins. When nothing matches, the four outputs are left
// untouched.
bool network_page_item_rect(const char* key, float* x0, float* y0, float* x1, float* y1) {
    for (const item_rect& item : P.items) {
        if (item.key != key) continue;
        *x0 = item.min.x;
        *y0 = item.min.y;
        *x1 = item.max.x;
        *y1 = item.max.y;
        return true;
    }
    return false;
}
