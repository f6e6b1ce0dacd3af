#pragma once
// The one-time onboarding ticket kept in the web state: every claim of the
// first-run onboarding presents it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace velvary::local_web {

struct OnboardingTicket {
    std::string ticket;           // 32 lowercase hex digits
    std::filesystem::path path;   // the onboarding file claims write to
    std::optional<std::string> game;  // the claimed game once a claim went through ("" for none)
    std::chrono::steady_clock::time_point expires_at;
    bool claiming = false;
};

}  // namespace velvary::local_web
