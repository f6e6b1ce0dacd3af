// The party_state text written with avatars, the shelf, the room log, the
// playlist and the settings kept between writes: after every change it is the
// text the message writer gives.

#include <gtest/gtest.h>

#include <functional>

#include "velvary/daemon/shell/snapshot_text.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {
namespace {

using protocol::PartySnapshot;

// The ids are fixed so that a player who leaves can return as the same one. The parse results are
// dereferenced unchecked, so these texts must stay valid ids.
const protocol::PlayerId ada = *protocol::PlayerId::parse("7d1c61c4-77b5-4a3e-9d4f-2a4a1f0c9b11");
const protocol::PlayerId bo = *protocol::PlayerId::parse("0b7e4c5e-9a53-4c55-8f0e-51d0c1e7a2f3");

// Avatars are long texts that need escaping; two of the same length that
// differ in one character deep inside.
std::string avatar(char mark) {
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\">\n";
    for (int i = 0; i < 200; ++i) text += "<rect x=\"1\" y=\"2\" fill=\"#a0b0c0\"/>\t\n";
    // The text is 41 + 200 * 36 = 7241 characters here, so the mark lands at index 3620, on the
    // digit of a y="2". The marks in use are plain letters, so two avatars have equal length after
    // escaping as well.
    text[text.size() / 2] = mark;
    return text + "</svg>";
}

// Passing nullopt as the face makes a player without an avatar.
protocol::Player player(const protocol::PlayerId& id, std::string name, std::optional<std::string> face) {
    protocol::Player p;
    p.id = id;
    p.name = std::move(name);
    p.avatar = std::move(face);
    p.color = "#ff0000";
    return p;
}

protocol::GameMeta game(std::string id, std::string title) {
    protocol::GameMeta meta;
    meta.id = std::move(id);
    meta.title = std::move(title);
    // The quotes make the cover need escaping in JSON, so a copy of the raw text would not match.
    meta.cover = "data:image/png;base64,AAAA\"quoted\"";
    return meta;
}

protocol::ActivityEntry line(std::uint64_t id, std::string text) {
    protocol::ActivityEntry entry;
    entry.id = id;
    // The time follows from the id, so lines with different ids also differ in their time.
    entry.at = 1700000000 + id;
    entry.kind = protocol::ActivityKind::joined;
    entry.text = std::move(text);
    return entry;
}

protocol::GameSettings settings(std::string game, std::int64_t rounds) {
    protocol::GameSettings s;
    s.game = std::move(game);
    s.values["rounds"] = rounds;
    return s;
}

// Runs one growing snapshot through one cache and compares every result with a text written from
// scratch. A kept piece that was not renewed after its source changed shows up as a difference.
TEST(SnapshotText, EveryChangeGivesTheMessageWritersText) {
    struct Step {
        const char* what;
        std::function<void(PartySnapshot&)> change;
    };
    // The steps build on each other, so their order matters. After the swap Bo is players[0] and
    // Ada players[1], which is why pop_back makes Ada leave. A step moved or inserted earlier can
    // make a later index point at another element or at none.
    const std::vector<Step> steps = {
        {"empty party", [](PartySnapshot&) {}},
        {"a player with an avatar", [](PartySnapshot& s) { s.players.push_back(player(ada, "Ada", avatar('a'))); }},
        {"the shelf", [](PartySnapshot& s) { s.library = {game("board", "Board Night"), game("quiz", "Quiz")}; }},
        {"nothing changed", [](PartySnapshot&) {}},
        {"a new avatar of the same length", [](PartySnapshot& s) { s.players[0].avatar = avatar('b'); }},
        {"a rename", [](PartySnapshot& s) { s.players[0].name = "Ada \"the great\""; }},
        {"a second player", [](PartySnapshot& s) { s.players.push_back(player(bo, "Bo", avatar('c'))); }},
        {"players swap places", [](PartySnapshot& s) { std::swap(s.players[0], s.players[1]); }},
        {"avatar taken away", [](PartySnapshot& s) { s.players[0].avatar.reset(); }},
        {"avatar back", [](PartySnapshot& s) { s.players[0].avatar = avatar('c'); }},
        {"a colour, the avatar kept", [](PartySnapshot& s) { s.players[0].color = "#123456"; }},
        {"a colour and a new avatar at once",
         [](PartySnapshot& s) {
             // Both fields change before the next write, so noticing only one of them would leave
             // the other stale.
             s.players[0].color = "#654321";
             s.players[0].avatar = avatar('e');
         }},
        {"the other player renamed, their avatar kept", [](PartySnapshot& s) { s.players[1].name = "Bo\\"; }},
        {"a game retitled", [](PartySnapshot& s) { s.library[1].title = "Quiz Night"; }},
        {"a game's launch set", [](PartySnapshot& s) { s.library[0].launch = protocol::LaunchSpec{}; }},
        {"Ada leaves", [](PartySnapshot& s) { s.players.pop_back(); }},
        {"Ada is back with another avatar",
         [](PartySnapshot& s) { s.players.push_back(player(ada, "Ada", avatar('d'))); }},
        {"the shelf emptied", [](PartySnapshot& s) { s.library.clear(); }},
        {"an open overlay and room log",
         [](PartySnapshot& s) {
             // The overlay flag and an entry with nothing filled in arrive together, so default
             // field values are written too.
             s.overlay_open = true;
             s.activity.push_back(protocol::ActivityEntry{});
         }},
        {"a room log line", [](PartySnapshot& s) { s.activity.push_back(line(1, "Ada \"joined\"")); }},
        {"the oldest line dropped", [](PartySnapshot& s) { s.activity.erase(s.activity.begin()); }},
        {"a line's text of the same length", [](PartySnapshot& s) { s.activity[0].text = "Bo \"joined\""; }},
        {"the room log emptied", [](PartySnapshot& s) { s.activity.clear(); }},
        {"a playlist", [](PartySnapshot& s) { s.playlist.entries = {{"board", "Board"}, {"quiz", "Quiz"}}; }},
        {"the playlist's current entry", [](PartySnapshot& s) { s.playlist.current = 1; }},
        {"two entries swap", [](PartySnapshot& s) { std::swap(s.playlist.entries[0], s.playlist.entries[1]); }},
        {"one queued", [](PartySnapshot& s) { s.playlist.queued = 1; }},
        {"settings of a game", [](PartySnapshot& s) { s.settings = {settings("quiz", 3)}; }},
        {"a setting's value", [](PartySnapshot& s) { s.settings[0].values["rounds"] = std::int64_t{4}; }},
        {"the settings gone", [](PartySnapshot& s) { s.settings.clear(); }},
        {"nothing changed again", [](PartySnapshot&) {}},
    };
    // The cache lives outside the loop; one made for each step would have nothing kept from
    // earlier and the test would prove little.
    SnapshotTextCache cache;
    PartySnapshot snapshot;
    for (const auto& step : steps) {
        step.change(snapshot);
        // A mismatch does not stop the loop, so later steps still run, and the step's name tells
        // which change was missed.
        EXPECT_EQ(*cache.party_state_text(snapshot),
                  protocol::server_message_to_json(protocol::server::PartyState{snapshot}))
            << step.what;
    }
}

// The two views differ only in the launch of one game. Each has its own cache, and neither may
// give out the shelf text of the other.
TEST(SnapshotText, TwoKeepersOfDifferentViewsKeepTheirOwnShelf) {
    SnapshotTextCache full;
    SnapshotTextCache view;
    PartySnapshot snapshot;
    snapshot.library = {game("board", "Board Night")};
    snapshot.library[0].launch = protocol::LaunchSpec{};
    PartySnapshot without_launch = snapshot;
    without_launch.library[0].launch.reset();
    // The first round fills both caches. The second asks again with nothing changed, after the
    // other cache has written its own view.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(*full.party_state_text(snapshot),
                  protocol::server_message_to_json(protocol::server::PartyState{snapshot}));
        EXPECT_EQ(*view.party_state_text(without_launch),
                  protocol::server_message_to_json(protocol::server::PartyState{without_launch}));
    }
}

// A text still held (queued to a peer that has not read it yet) keeps its
// bytes while newer ones are written; one nobody holds any more is written
// over, so a large party's text lands in memory already in use.
TEST(SnapshotText, HeldTextsStayWhileFreeOnesAreWrittenOver) {
    SnapshotTextCache cache;
    PartySnapshot snapshot;
    snapshot.players.push_back(player(ada, "Ada", avatar('a')));
    auto held = cache.party_state_text(snapshot);
    // This is a real copy of the bytes; comparing with the shared text itself would not notice it
    // being overwritten.
    const std::string held_bytes = *held;
    std::vector<std::shared_ptr<const std::string>> later;
    for (char mark : {'b', 'c', 'd', 'e', 'f', 'g'}) {
        snapshot.players[0].avatar = avatar(mark);
        // Keeping each pointer here means seven texts are held at the end of the loop, counting
        // the first, so none of them is free for reuse.
        later.push_back(cache.party_state_text(snapshot));
        EXPECT_EQ(*later.back(), protocol::server_message_to_json(protocol::server::PartyState{snapshot})) << mark;
        EXPECT_EQ(*held, held_bytes) << mark;
    }
    // The six later texts make 15 pairs, and no two may share a string object.
    for (std::size_t i = 0; i < later.size(); ++i) {
        for (std::size_t j = i + 1; j < later.size(); ++j) EXPECT_NE(later[i].get(), later[j].get());
    }

    // The first text let go is taken again rather than a new one made.
    const std::string* freed = held.get();
    later.clear();
    // By now all seven texts are free. The one expected back is the first that was made, though it
    // is released last.
    held.reset();
    // The new name makes the wanted text differ from every earlier one, so a match at the old
    // address means the memory was written anew.
    snapshot.players[0].name = "Ada Lovelace";
    auto again = cache.party_state_text(snapshot);
    EXPECT_EQ(*again, protocol::server_message_to_json(protocol::server::PartyState{snapshot}));
    EXPECT_EQ(again.get(), freed);
}

}  // namespace
}  // namespace velvary::daemon
