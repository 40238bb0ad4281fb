// The relay client of this build: no relay protocol exists, so every
// operation answers at once that netplay is disabled.
#include "net/relay.h"

#include <cstdio>

namespace {

constexpr const char* DISABLED = "netplay disabled in this build";

template <typename Result>
Result disabled() {
    Result r{};
    std::snprintf(r.message, sizeof r.message, "%s", DISABLED);
    return r;
}

}  // namespace

relay_list_result relay_list_rooms(const char*, relay_room*, int32_t) { return disabled<relay_list_result>(); }

relay_result relay_register(const char*, const char*, const char*, uint16_t, const char*, const char*) {
    return disabled<relay_result>();
}

relay_result relay_lookup(const char*, const char*, const char*) { return disabled<relay_result>(); }

void relay_unregister(const char*, const char*, const char*) {}

const relay_client* relay_builtin_client() {
    static const relay_client client = {relay_list_rooms, relay_register, relay_lookup, relay_unregister};
    return &client;
}
