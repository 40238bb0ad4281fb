/*
 * Connects LAN discovery to the stored preferences. Discovery reaches its identity through a get
 * and set pair that maps two known keys to strings in g_prefs, and start-up installs that pair
 * before the identity is initialised, so that step can already use it.
 */
#include "frontend/lan_identity.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/network_page.h"
#include "frontend/prefs.h"
#include "net/lan.h"

namespace {

std::string* setting_of(const char* key) {
    if (!key) return nullptr;
    if (std::strcmp(key, "lan.uuid") == 0) return &g_prefs.lan_uuid;
    if (std::strcmp(key, "lan.nickname") == 0) return &g_prefs.lan_nickname;
    return nullptr;
}

}  // namespace

bool lan_identity_get(const char* key, char* buffer, size_t size) {
    const std::string* setting = setting_of(key);
    if (!setting || setting->empty() || !buffer || size == 0) return false;
    std::snprintf(buffer, size, "%s", setting->c_str());
    return true;
}

void lan_identity_set(const char* key, const char* text) {
    std::string* setting = setting_of(key);
    if (!setting) return;
    *setting = text ? text : "";
    prefs_save();
}

void lan_start_from_prefs() {
    // Static, so the address handed over stays valid after this function returns.
    static const lan_settings_io io = {lan_identity_get, lan_identity_set};
    lan_set_settings_io(&io);
    lan_init_identity();
    lan_set_port(uint16_t(g_prefs.link_port));
    if (g_prefs.lan_enabled) lan_set_enabled(true);
    network_page_set_nickname_field(lan_nickname());
}
