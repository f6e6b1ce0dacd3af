#pragma once
// The overlay key: a secret made anew for every run of the daemon, handed to
// its in-process web server, with which that server's overlay connections
// prove they are the daemon's own. Only they may install playtests, hand
// over account drives and relay phones. Never logged, never given to games.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velvary::daemon {

inline constexpr std::string_view overlay_key_variable = "VELVARY_OVERLAY_KEY";

class OverlayKey {
public:
    // 32 random bytes in lower-case hex.
    static OverlayKey random();
    static OverlayKey from_text(std::string secret);

    // Constant-time for equal lengths; an absent or empty token never matches.
    bool matches(std::string_view token) const;
    // For handing to the web server only.
    const std::string& reveal() const { return secret_; }

private:
    explicit OverlayKey(std::string secret) : secret_(std::move(secret)) {}
    std::string secret_;
};

// The environment a game is launched with: drops any VELVARY_OVERLAY_KEY
// entry and lists the variable among those removed from what the game
// inherits.
void withhold_overlay_key(std::vector<std::pair<std::string, std::string>>& env,
                          std::vector<std::string>& env_remove);

}  // namespace velvary::daemon
