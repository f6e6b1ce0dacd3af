/*
 * Short helpers that build setting kinds, values, specs and the declare event, so a test can write
 * a whole declaration in one expression.
 */
#pragma once
// Builders for match-setting declarations in party tests.

#include "party_cases.hpp"

#include "velvary/core/events.hpp"

#include <string>
#include <vector>

namespace velvary::core::test {

// The label is copied before the key is moved; in the other order it would copy a moved-from
// string.
inline SettingSpec setting(std::string key, SettingKind kind,
                           protocol::SettingScope scope = protocol::SettingScope::party) {
    SettingSpec spec;
    spec.label = key;
    spec.key = std::move(key);
    spec.kind = std::move(kind);
    spec.scope = scope;
    return spec;
}
inline SettingKind toggle(bool value) { return protocol::SettingToggle{value}; }
inline SettingKind number(std::int64_t value, std::int64_t min, std::int64_t max) {
    return protocol::SettingNumber{value, min, max};
}
inline SettingKind choice(std::string value, std::vector<std::string> options) {
    return protocol::SettingChoice{std::move(value), std::move(options)};
}
// Turns a plain literal such as num(3) into the std::int64_t that number settings hold.
inline SettingValue num(std::int64_t n) { return n; }
inline SettingValue text(std::string s) { return s; }

inline event::DeclareSettings declare(std::string game, std::vector<SettingSpec> specs) {
    return event::DeclareSettings{std::move(game), std::move(specs)};
}

}  // namespace velvary::core::test
