// Saves that stay saved: the real daemon, whose two games save growing data
// for two players as fast as it answers, is stopped at a random moment, by
// SIGKILL or by SIGTERM, again and again on one store folder. Every save a
// game was told is stored (`player_data` with its revision) must read back
// from the store afterwards, and a SIGTERM must end the daemon with 0.
// The seed is printed; VELVARY_TEST_CRASH_SEED replays a run.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/store/store_db.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view shelf = R"([{"id":"board","title":"Board"},{"id":"quiz","title":"Quiz"}])";
const std::vector<std::string> games = {"board", "quiz"};

std::uint32_t crash_seed() {
    if (const char* given = std::getenv("VELVARY_TEST_CRASH_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
    return std::random_device{}();
}

// The data of one save: small, and growing with the revision.
std::string data_text(std::uint64_t revision) {
    return "[" + std::to_string(revision) + ",\"" + std::string(std::min<std::uint64_t>(revision * 3, 300), 'x') + "\"]";
}

struct Player {
    std::string id;
    std::string owner;
};

using PairKey = std::pair<std::string, std::string>;  // owner, game

// What the games were told, shared by their threads.
struct Told {
    std::mutex mutex;
    std::map<PairKey, std::uint64_t> acked;
    std::vector<std::string> problems;
    std::atomic<int> acks{0};
    // After a SIGTERM the store closes: a save that comes later is refused,
    // and the game is told so.
    std::atomic<bool> terminated{false};

    void problem(std::string text) {
        std::lock_guard lock(mutex);
        problems.push_back(std::move(text));
    }
};

// One game: saves for each player in turn, each save with the revision of
// the last answer, until the daemon is gone.
void play(LineClient& client, const std::string& game, const std::vector<Player>& players, Told& told) {
    std::map<std::string, std::uint64_t> revision;
    for (;;) {
        for (const auto& player : players) {
            const std::uint64_t next = revision[player.id] + 1;
            const std::string save = R"({"type":"save_player_data","player_id":")" + player.id + R"(","data":)" +
                                     data_text(next) + R"(,"expected_revision":)" +
                                     std::to_string(next - 1) + "}";
            if (!client.send_line(save)) return;
            for (;;) {
                auto line = client.read_line(10000ms);
                if (!line) return;  // the daemon is gone
                if (line->starts_with(R"({"type":"error")")) {
                    const bool refused_at_stop = told.terminated &&
                                                 line->find(R"("player data could not be stored")") != std::string::npos;
                    if (!refused_at_stop) told.problem(game + ": " + *line);
                    return;
                }
                auto message = protocol::parse_server_message(*line);
                if (!message) continue;
                auto* data = std::get_if<protocol::server::PlayerData>(&*message);
                if (!data || data->player_id.to_string() != player.id) continue;
                if (data->revision != next) {
                    told.problem(game + ": answered revision " + std::to_string(data->revision) + " for " +
                                 std::to_string(next));
                    return;
                }
                {
                    std::lock_guard lock(told.mutex);
                    told.acked[{player.owner, game}] = next;
                }
                ++told.acks;
                revision[player.id] = next;
                break;
            }
        }
    }
}

std::vector<Player> join_players(LineClient& overlay, const std::vector<std::string>& owners) {
    std::vector<Player> players;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        EXPECT_TRUE(overlay.send_line(R"({"type":"join_party","name":"P)" + std::to_string(i) +
                                      R"(","seat":)" + std::to_string(i) + "}"));
        std::string id;
        while (auto line = overlay.read_line(10000ms)) {
            auto message = protocol::parse_server_message(*line);
            auto* state = message ? std::get_if<protocol::server::PartyState>(&*message) : nullptr;
            if (state && state->party.players.size() == i + 1) {
                id = state->party.players[i].id.to_string();
                break;
            }
        }
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(overlay.send_line(R"({"type":"set_player_profile","player_id":")" + id + R"(","profile":")" +
                                      owners[i] + "\"}"));
        players.push_back({id, owners[i]});
    }
    return players;
}

std::optional<LineClient> hello(std::uint16_t port, const std::string& text) {
    auto client = LineClient::connect(port);
    if (!client || !client->send_line(text)) return std::nullopt;
    while (auto line = client->read_line(10000ms)) {
        if (line->starts_with(R"({"type":"welcome")")) return client;
    }
    return std::nullopt;
}

// What the store folder holds once no daemon has it open.
store::StoredPlayerState read_back(const fs::path& dir) {
    store::OpenStoreOptions options;
    options.durable_flush = false;
    auto opened = store::open_store_db(dir, options);
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return {};
    auto state = store::read_player_games(*opened);
    EXPECT_TRUE(state) << state.error();
    return state ? std::move(*state) : store::StoredPlayerState{};
}

// Runs the cycles; counts the acknowledged saves checked.
void stop_at_random(int signal, int cycles, int& checked) {
    const std::uint32_t seed = crash_seed();
    std::printf("crash test seed %u (VELVARY_TEST_CRASH_SEED=%u replays it)\n", seed, seed);
    std::fflush(stdout);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    TempDir dir;
    const fs::path store_dir = dir.path / "store";
    // (owner, game) to the last revision acknowledged and the cycle it was in.
    std::map<PairKey, std::pair<std::uint64_t, int>> acked;
    std::set<std::string> all_owners;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle) + " of seed " + std::to_string(seed));
        const fs::path own = dir.path / ("cycle-" + std::to_string(cycle));
        fs::create_directories(own);
        DaemonProcess daemon(own, DaemonRun{{
                                      {"VELVARY_NO_LOBBY_WATCH", ""},
                                      {"VELVARY_LIBRARY", write_shelf(own, std::string(shelf)).string()},
                                      {"VELVARY_STORE", store_dir.string()},
                                  }});
        const auto port = daemon.wait_port();
        if (!port) {
            ADD_FAILURE() << "no daemon: " << daemon.errors();
            return;
        }
        // New owners each evening keep every record's history short.
        std::vector<std::string> owners;
        for (int i = 0; i < 2; ++i) owners.push_back("local:c" + std::to_string(cycle) + "p" + std::to_string(i));
        all_owners.insert(owners.begin(), owners.end());
        auto overlay = hello(*port, R"({"type":"hello","role":"overlay"})");
        if (!overlay) {
            ADD_FAILURE() << "no overlay welcome";
            return;
        }
        const std::vector<Player> players = join_players(*overlay, owners);
        std::vector<LineClient> clients;
        for (const auto& game : games) {
            auto client = hello(*port, R"({"type":"hello","role":"game","game":")" + game + "\"}");
            if (!client) {
                ADD_FAILURE() << "no welcome for " << game;
                return;
            }
            clients.push_back(std::move(*client));
        }

        Told told;
        std::vector<std::thread> threads;
        for (std::size_t g = 0; g < games.size(); ++g) {
            threads.emplace_back([&, g] { play(clients[g], games[g], players, told); });
        }
        // The random moment: after a few answers, somewhere inside a save.
        const int answers = std::uniform_int_distribution<int>(1, 4)(random);
        // A store slowed down by a busy machine only moves the moment later.
        (void)wait_until([&] { return told.acks >= answers || !told.problems.empty(); }, 20000ms);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        if (signal == SIGTERM) told.terminated = true;
        EXPECT_TRUE(daemon.child().kill(signal));
        const auto code = daemon.wait_exit(20000ms);
        for (auto& thread : threads) thread.join();
        if (signal == SIGKILL) {
            EXPECT_EQ(code, 128 + SIGKILL);
        } else {
            EXPECT_EQ(code, 0) << daemon.output() << daemon.errors();
        }
        EXPECT_EQ(told.problems, std::vector<std::string>{}) << daemon.output();

        std::lock_guard lock(told.mutex);
        for (const auto& [key, revision] : told.acked) acked.emplace(key, std::make_pair(revision, cycle));
    }

    // Each evening's owners are its own, so no later evening touched their
    // records: one reading at the end sees what every stop left.
    const store::StoredPlayerState stored = read_back(store_dir);
    for (const auto& [key, told_at] : acked) {
        const auto& [owner, game] = key;
        const auto& [revision, cycle] = told_at;
        SCOPED_TRACE(owner + " " + game + " acknowledged at revision " + std::to_string(revision) + " in cycle " +
                     std::to_string(cycle) + " of seed " + std::to_string(seed));
        auto by_owner = stored.data.find(owner);
        ASSERT_NE(by_owner, stored.data.end()) << "an acknowledged save is gone";
        auto entry = by_owner->second.find(game);
        ASSERT_NE(entry, by_owner->second.end()) << "an acknowledged save is gone";
        // A save sent after the last answer may be there too, whole, but not
        // after a SIGTERM: every save written then was answered first.
        EXPECT_GE(entry->second.revision, revision);
        EXPECT_LE(entry->second.revision, revision + (signal == SIGTERM ? 0 : 1));
        EXPECT_EQ(json::to_string(entry->second.data), data_text(entry->second.revision));
        ++checked;
    }
    if (signal != SIGTERM) return;
    for (const auto& [owner, by_game] : stored.data) {
        if (!all_owners.contains(owner)) continue;
        for (const auto& [game, entry] : by_game)
            EXPECT_TRUE(acked.contains({owner, game})) << owner << " " << game << " was written at revision "
                                                       << entry.revision << " and never answered";
    }
}

TEST(SaveCrash, EverySaveAGameWasToldOfSurvivesAKill) {
    int checked = 0;
    stop_at_random(SIGKILL, 20, checked);
    EXPECT_GT(checked, 0);
}

TEST(SaveCrash, EverySaveAGameWasToldOfSurvivesASigtermWhichEndsWithZero) {
    int checked = 0;
    stop_at_random(SIGTERM, 5, checked);
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace velvary::daemon::testing
