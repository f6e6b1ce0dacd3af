#pragma once
// Checks shared by the tests that drive the reducer with events.

#include "support.hpp"

#include "velvary/core/effects.hpp"
#include "velvary/core/reducer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velvary::core::test {

// The effects must equal the expected ones, in order; a mismatch shows both
// lists in their log form.
inline void expect_effects(const Effects& actual, const Effects& expected) {
    auto text = [](const Effects& effects) {
        std::string out;
        for (const Effect& e : effects) out += "  " + describe(e) + "\n";
        return out;
    };
    EXPECT_TRUE(actual == expected) << "actual:\n" << text(actual) << "expected:\n" << text(expected);
}

inline Effects only_reject(std::string reason) { return Effects{effect::Reject{std::move(reason)}}; }
inline Effects only_state_changed() { return Effects{effect::StateChanged{}}; }

inline Effect to_game(const LiveSession& session, SessionCommand command) {
    return effect::ToGame{session.game, session.id, std::move(command)};
}

}  // namespace velvary::core::test
