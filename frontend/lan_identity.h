// The front end's side of LAN discovery: the identity's store over the
// lan.uuid and lan.nickname settings, and discovery at platform start-up.
#pragma once

#include <cstddef>

// The settings pair given to discovery: `get` copies the setting's text
// (false for another key or an empty text); `set` stores it and rewrites
// runtime_prefs.ini at once.
bool lan_identity_get(const char* key, char* buffer, size_t size);
void lan_identity_set(const char* key, const char* text);

// Start-up: installs the pair, loads or makes the identity, advertises the
// link.port preference, turns discovery on when lan.enabled asks for it and
// copies the nickname into the Network page's field.
void lan_start_from_prefs();
