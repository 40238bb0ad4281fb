// The Network page of the settings menu: the link's state, the player's
// nickname and identity, LAN discovery with its table of found peers, a
// direct connection to a host and port, and the rendezvous (relay) server.
// It only draws and calls the link, discovery and relay operations; it runs
// on the main thread inside a UI frame. Texts that come from peers or the
// relay (nicknames, room names, messages, addresses) are drawn as plain
// text with their control bytes replaced.
#pragma once

#include <cstddef>
#include <string>

struct relay_client;

// The page's body, drawn inside the menu's "Network" header.
void ui_network_page();

// The nickname field's text (start-up copies the LAN nickname into it).
void network_page_set_nickname_field(const char* text);
// The relay operations the page calls; null restores the built-in ones.
void network_page_set_relay_client(const relay_client* client);
// Back to the state of a fresh run (for tests).
void network_page_reset();

// Six characters drawn with rand() % 33 from
// "abcdefghijkmnopqrstuvwxyz23456789" (no "l", "0" or "1").
void network_page_random_room(char out[7]);
// A peer's or the relay's text as the page shows it: control bytes (below
// 0x20 and 0x7F) become "?".
std::string network_page_shown_text(const char* text, size_t max = 4096);

// Where the page drew an item or a text in its last frame, in window
// pixels: `key` is the item's label ("Host via Relay", "Join##relay", ...)
// or the text as shown; the buttons of the peer table are "Connect#<row>"
// and "Disconnect#<row>", the entries of the open room list "room#<index>".
// False when the last frame drew no such thing.
bool network_page_item_rect(const char* key, float* x0, float* y0, float* x1, float* y1);
