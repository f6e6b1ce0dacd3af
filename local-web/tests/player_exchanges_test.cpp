// The daemon exchanges against the real daemon on a free loopback port.

#include "daemon_process.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/player_links.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

// The result points into party.players, so the snapshot has to stay alive while the player is
// read; the tests keep it in a named variable. An id that is not in the party gives null.
const protocol::Player* find(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    for (const auto& p : party.players) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

TEST(PlayerExchanges, UnlinkTurnsThePlayerIntoAGuest) {
    DaemonProcess daemon;
    ASSERT_GT(daemon.pid, 0);
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    auto ann = daemon.join("Pickle");
    ASSERT_TRUE(ann);
    // A colour other than the one a guest ends up with, so the check for #f5e9be below cannot pass
    // on a colour the player already had.
    ASSERT_TRUE(daemon.send(protocol::client::SetPlayerSkinColor{*ann, "#000000"}, [&](const auto& party) {
        const auto* p = find(party, *ann);
        return p && p->skin_color == std::optional<std::string>("#000000");
    }));

    // The picked word is the player's own name: the next one is taken.
    auto done = run_within(assign_guest_name(DaemonTarget{daemon.addr, ""}, *ann, 2), std::chrono::seconds(4));
    // done is an optional bool: first that the exchange gave an answer at all, then that the
    // answer was yes.
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    const auto* guest = find(*party, *ann);
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->name, "Tiger");
    EXPECT_EQ(guest->profile_key, std::nullopt);
    EXPECT_EQ(guest->skin_color, std::optional<std::string>("#f5e9be"));

    // A player the party does not know: not done.
    const auto stranger = json::Uuid::parse("00000000-0000-4000-8000-000000000099").value();
    // Compared with a filled optional, because an empty one would be just as falsy: the exchange
    // has to answer false, not fail to answer.
    EXPECT_EQ(run_within(assign_guest_name(DaemonTarget{daemon.addr, ""}, stranger, 0), std::chrono::seconds(4)),
              std::optional<bool>(false));
}

TEST(PlayerExchanges, UnlinkRouteAnswersWhatTheDaemonDid) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    auto bob = daemon.join("Bob");
    ASSERT_TRUE(bob);

    AppState initial = app_state_new(daemon.addr, "http://192.168.1.20:7913");
    // The link has to exist beforehand, or the empty bindings after the unlink would prove
    // nothing.
    initial.bindings = {{"phone-bob", *bob}};
    auto state = std::make_shared<SharedAppState>(std::move(initial));
    RouteOptions options;
    options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
    Router router = local_web_router(state, options);
    auto post = [&](const protocol::PlayerId& id) {
        WebRequest request;
        request.method = "POST";
        request.target = "/api/player-links/" + id.to_string() + "/unlink";
        return handle_now(router, request);
    };
    EXPECT_EQ(post(*bob).status, 204u);
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    const auto* guest = find(*party, *bob);
    ASSERT_TRUE(guest);
    // Which word the route picks is left open here, so a match anywhere in guest_names passes.
    const auto& names = guest_names;
    EXPECT_NE(std::find(names.begin(), names.end(), guest->name), names.end()) << guest->name;
    state->with([&](AppState& s) {
        EXPECT_TRUE(s.bindings.empty());
        // Bob had no revision before, so the first unlink takes him from none to 1.
        EXPECT_EQ(s.link_revisions.at(*bob), 1u);
    });

    // Not in the party: the links and the revision change all the same.
    const auto stranger = json::Uuid::parse("00000000-0000-4000-8000-000000000042").value();
    // The exchange's "not done" becomes a 502. This player had neither a link nor a revision, and
    // still ends up with revision 1.
    EXPECT_EQ(post(stranger).status, 502u);
    state->with([&](AppState& s) { EXPECT_EQ(s.link_revisions.at(stranger), 1u); });
}

}  // namespace
}  // namespace velvary::local_web
