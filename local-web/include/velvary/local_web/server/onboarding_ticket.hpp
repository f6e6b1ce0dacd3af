#pragma once
// The one-time onboarding ticket kept in the web state: every claim of the
// first-run onboarding presents it.

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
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

struct OnboardingTurnWaiter;

// The steps that decide on the ticket record, and the failure write of the
// start-up flow, take turns: one holds the turn, the others wait in the
// order they came. A step decides under the web state's lock while it
// holds the turn, and the failure write keeps the turn until its file is
// written, so what comes meanwhile waits for it without any lock held
// across the write. Only touched under the web state's lock.
struct OnboardingTurns {
    bool held = false;
    std::deque<std::shared_ptr<OnboardingTurnWaiter>> waiting;
};

}  // namespace velvary::local_web
