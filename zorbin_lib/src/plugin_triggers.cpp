/*
 * Serializes plugin event keys and events through the shared protocol writer, and splits the bytes
 * of a trigger key into its two text parts.
 */
#include "velvary/zorbin/plugin_triggers.hpp"

#include <algorithm>

#include "velvary/protocol/utf8.hpp"

namespace velvary::zorbin {

void PluginEventKey::serialize(std::string& out) const { protocol::write(out, *this); }

void PluginEvent::serialize(std::string& out) const { protocol::write(out, *this); }

Result<std::pair<std::string, std::string>> split_plugin_trigger_key(std::span<const std::uint8_t> key) {
    // The first zero byte is the separator: the bytes a, 0, b give "a" and "b". Either part may be
    // empty, and later zeros fall into the second part.
    auto zero = std::find(key.begin(), key.end(), std::uint8_t{0});
    if (zero == key.end()) return fail("Malformed plugin trigger key");
    auto text = [](auto first, auto last) {
        return protocol::lossy_utf8(std::string_view(reinterpret_cast<const char*>(std::to_address(first)),
                                                     static_cast<std::size_t>(last - first)));
    };
    return std::pair{text(key.begin(), zero), text(zero + 1, key.end())};
}

}  // namespace velvary::zorbin
