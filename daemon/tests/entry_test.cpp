#include "velvary/daemon/startup/entry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velvary::daemon {
namespace {

TEST(Entry, OnlyTheFirstArgumentChoosesTheMode) {
    struct Case {
        std::vector<std::string> args;
        EntryMode mode;
        std::optional<std::string> listen_addr;
        std::vector<std::string> game;
    };
    const std::vector<Case> cases = {
        {{}, EntryMode::host, std::nullopt, {}},
        {{"--allow-foreground"}, EntryMode::allow_foreground, std::nullopt, {}},
        {{"--allow-foreground", "x"}, EntryMode::allow_foreground, std::nullopt, {}},
        {{"--launch-hidden"}, EntryMode::launch_hidden, std::nullopt, {}},
        {{"--launch-hidden", "game", "a b", ""}, EntryMode::launch_hidden, std::nullopt, {"game", "a b", ""}},
        {{"127.0.0.1:9000"}, EntryMode::host, "127.0.0.1:9000", {}},
        {{"127.0.0.1:9000", "--launch-hidden", "game"}, EntryMode::host, "127.0.0.1:9000", {}},
        {{"--Launch-Hidden", "game"}, EntryMode::host, "--Launch-Hidden", {}},
        {{"--allow-foreground "}, EntryMode::host, "--allow-foreground ", {}},
    };
    for (const auto& c : cases) {
        auto choice = choose_entry(c.args);
        std::string label = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(choice.mode, c.mode) << label;
        EXPECT_EQ(choice.listen_addr, c.listen_addr) << label;
        EXPECT_EQ(std::vector<std::string>(choice.game.begin(), choice.game.end()), c.game) << label;
    }
}

}  // namespace
}  // namespace velvary::daemon
