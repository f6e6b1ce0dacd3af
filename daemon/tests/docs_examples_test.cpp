// The documentation pages show the messages a game maker copies. Every
// example there is marked on its <pre> (data-example="client" or "host",
// with data-role naming the sender of a client example) and holds one
// message per line. A client example must read as written, lose none of its
// members on the way in and be taken from its sender; a host example must be
// exactly what the host writes. So an example that drifts from the protocol
// fails here, and not in a game maker's hands.

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/daemon/connections/admission.hpp"
#include "velvary/daemon/connections/router.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;

struct Example {
    std::string page;
    std::string kind;  // "client" or "host"
    std::string role;  // of a client example; empty when not given
    std::string text;  // one message
};

std::string read_page(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string unescape_html(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (auto [entity, ch] : {std::pair{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}}) {
            std::string_view e(entity);
            if (text.substr(i, e.size()) == e) {
                out.push_back(ch);
                i += e.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

std::string attribute(std::string_view tag, std::string_view name) {
    const std::string needle = " " + std::string(name) + "=\"";
    auto at = tag.find(needle);
    if (at == std::string_view::npos) return {};
    auto start = at + needle.size();
    return std::string(tag.substr(start, tag.find('"', start) - start));
}

// Every marked example of one page, one per message line.
std::vector<Example> examples_of(const std::string& page, const std::string& html) {
    std::vector<Example> out;
    std::size_t at = 0;
    while ((at = html.find("<pre data-example=", at)) != std::string::npos) {
        const auto tag_end = html.find('>', at);
        const std::string_view tag(html.data() + at, tag_end - at);
        const auto body = html.find("<code>", tag_end);
        const auto end = html.find("</code></pre>", body);
        EXPECT_EQ(body, tag_end + 1) << page << ": an example's <pre> holds its <code> at once";
        if (body == std::string::npos || end == std::string::npos) break;
        std::istringstream lines(unescape_html(std::string_view(html).substr(body + 6, end - body - 6)));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            out.push_back({page, attribute(tag, "data-example"), attribute(tag, "data-role"), line});
        }
        at = end;
    }
    return out;
}

std::vector<Example> all_examples() {
    std::vector<Example> out;
    for (const auto& entry : fs::directory_iterator(VELVARY_DOCS_DIR)) {
        if (entry.path().extension() != ".html") continue;
        auto found = examples_of(entry.path().stem().string(), read_page(entry.path()));
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

// Whether everything the example holds is in what was read from it: the
// reader drops unknown members without a word, and may add defaults.
bool holds(const json::Value& read, const json::Value& example) {
    if (example.is_object()) {
        if (!read.is_object()) return false;
        for (const auto& [key, value] : example.as_object()) {
            const json::Value* there = read.find(key);
            if (!there || !holds(*there, value)) return false;
        }
        return true;
    }
    if (example.is_array()) {
        if (!read.is_array() || read.as_array().size() != example.as_array().size()) return false;
        for (std::size_t i = 0; i < example.as_array().size(); ++i) {
            if (!holds(read.as_array()[i], example.as_array()[i])) return false;
        }
        return true;
    }
    return read == example;
}

std::optional<ConnectionIdentity> sender(const std::string& role) {
    if (role == "game") return ConnectionIdentity::for_game("tiny-tap");
    if (role == "lobby") return ConnectionIdentity::for_lobby("my-lobby");
    if (role == "overlay") return ConnectionIdentity::for_overlay(1, false);
    if (role == "web") return ConnectionIdentity::for_overlay(1, true);
    return std::nullopt;
}

std::string type_of(const std::string& text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return {};
    const json::Value* type = value->find("type");
    return type && type->is_string() ? type->as_string() : std::string();
}

TEST(DocsExamples, ClientExamplesAreReadAsWrittenAndTakenFromTheirSender) {
    std::size_t seen = 0;
    for (const auto& example : all_examples()) {
        if (example.kind != "client") continue;
        ++seen;
        SCOPED_TRACE(example.page + ": " + example.text);
        auto message = protocol::parse_client_message(example.text);
        ASSERT_TRUE(message) << message.error().text();
        auto written = json::parse(protocol::client_message_to_json(*message));
        auto given = json::parse(example.text);
        ASSERT_TRUE(written && given);
        EXPECT_TRUE(holds(*written, *given)) << "read back as " << protocol::client_message_to_json(*message);
        if (example.role.empty()) continue;
        auto identity = sender(example.role);
        ASSERT_TRUE(identity) << "unknown data-role " << example.role;
        if (auto* hello = std::get_if<protocol::client::Hello>(&*message)) {
            // A hello is judged at admission: as the first text of a
            // connection, by a host that launched the process with the
            // example's token (or launched none, for a hello without one).
            auto first = read_first_hello(example.text);
            ASSERT_TRUE(first) << first.error();
            EXPECT_EQ(first->role, identity->role);
            if (hello->role == ClientRole::overlay) continue;
            AdmissionView view;
            view.lobby_api = hello->role == ClientRole::lobby;
            if (view.lobby_api) view.lobby_game = identity->game;
            view.pending_token = hello->token;
            auto verdict = admit_game(*hello, view);
            if (auto* no = std::get_if<AdmissionRefused>(&verdict.outcome)) ADD_FAILURE() << "refused: " << no->text;
            continue;
        }
        auto road = sort_client_message(*message, *identity);
        if (auto* refusal = std::get_if<Refusal>(&road)) ADD_FAILURE() << "refused: " << refusal->text;
        EXPECT_FALSE(std::holds_alternative<Ignored>(road)) << "dropped without an answer";
    }
    EXPECT_GT(seen, 0u) << "no client examples found in " << VELVARY_DOCS_DIR;
}

TEST(DocsExamples, HostExamplesAreWhatTheHostWrites) {
    std::size_t seen = 0;
    for (const auto& example : all_examples()) {
        if (example.kind != "host") continue;
        ++seen;
        SCOPED_TRACE(example.page + ": " + example.text);
        EXPECT_TRUE(example.role.empty()) << "a host example names no sender";
        auto message = protocol::parse_server_message(example.text);
        ASSERT_TRUE(message) << message.error().text();
        const std::string written = protocol::server_message_to_json(*message);
        auto again = json::parse(written);
        auto given = json::parse(example.text);
        ASSERT_TRUE(again && given);
        EXPECT_EQ(json::to_string(json::sort_keys(*given)), json::to_string(json::sort_keys(*again)))
            << "the host writes " << written;
    }
    EXPECT_GT(seen, 0u);
}

TEST(DocsExamples, MarkedExamplesAreKnownKinds) {
    for (const auto& example : all_examples()) {
        EXPECT_TRUE(example.kind == "client" || example.kind == "host") << example.page << ": " << example.kind;
    }
}

// The protocol reference names every message with an example, so one added
// to the protocol cannot be left out of it.
TEST(DocsExamples, TheProtocolReferenceShowsEveryMessage) {
    std::set<std::string> client;
    std::set<std::string> host;
    for (const auto& example : all_examples()) {
        if (example.page != "protocol") continue;
        (example.kind == "client" ? client : host).insert(type_of(example.text));
    }
    for (auto tag : protocol::MessageFamily<protocol::ClientMessage>::tags) {
        // Refused from every sender: the page says so instead.
        if (tag == "controller_frame") continue;
        EXPECT_TRUE(client.contains(std::string(tag))) << "no client example of " << tag;
    }
    for (auto tag : protocol::MessageFamily<protocol::ServerMessage>::tags) {
        EXPECT_TRUE(host.contains(std::string(tag))) << "no host example of " << tag;
    }
}

// Each engine guide walks through a hello, the session and a save.
TEST(DocsExamples, EachEngineGuideShowsHelloSessionAndSave) {
    const auto examples = all_examples();
    for (std::string page : {"c", "love", "rust", "godot", "other-engines"}) {
        std::set<std::string> client;
        std::set<std::string> host;
        for (const auto& example : examples) {
            if (example.page == page) (example.kind == "client" ? client : host).insert(type_of(example.text));
        }
        for (std::string type : {"hello", "ready", "finished", "save_player_data"}) {
            EXPECT_TRUE(client.contains(type)) << page << " shows no " << type;
        }
        for (std::string type : {"welcome", "prepare", "start", "dispose", "player_data"}) {
            EXPECT_TRUE(host.contains(type)) << page << " shows no " << type;
        }
    }
}


// A game written from the pages alone: the testing page's hello and join,
// the lifecycle page's ready, saves and finished, with the page's example ids
// replaced by the real ones, against the real daemon. What the daemon answers
// must be the page's own host examples.

// The one example of a page that `pick` chooses.
std::string page_example(const std::string& page, const std::string& kind,
                         const std::function<bool(const json::Value&)>& pick) {
    std::vector<std::string> found;
    for (const auto& example : all_examples()) {
        if (example.page != page || example.kind != kind) continue;
        auto value = json::parse(example.text);
        if (value && pick(*value)) found.push_back(example.text);
    }
    EXPECT_EQ(found.size(), 1u) << page << " " << kind;
    return found.empty() ? std::string() : found.front();
}

bool is(const json::Value& message, std::string_view type) {
    const json::Value* tag = message.find("type");
    return tag && tag->is_string() && tag->as_string() == type;
}

std::string with_ids(std::string text, const std::map<std::string, std::string>& ids) {
    for (const auto& [from, to] : ids) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// The next message of that type, past any others; none when the time is up.
std::optional<json::Value> next_of(testing::LineClient& client, std::string_view type) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        auto line = client.read_line(left);
        if (!line) return std::nullopt;
        auto value = json::parse(*line);
        if (value && is(*value, type)) return std::move(*value);
        EXPECT_FALSE(value && is(*value, "error")) << *line;
    }
    return std::nullopt;
}

std::string field(const json::Value& message, std::string_view key) {
    const json::Value* value = message.find(key);
    return value && value->is_string() ? value->as_string() : std::string();
}

TEST(DocsExamples, AGameFromThePagesSaysHelloPlaysSavesAndReadsBack) {
    const std::string page_session = "c3f1a2b4-5d6e-4f70-8a9b-0c1d2e3f4a5b";
    const std::string page_player = "0b7c9a52-4f1e-4d3a-9c61-2f8e5d7a1b3c";
    const auto client_of = [](const std::string& page, std::string_view type,
                              std::function<bool(const json::Value&)> also = nullptr) {
        return page_example(page, "client", [&](const json::Value& m) { return is(m, type) && (!also || also(m)); });
    };
    const auto revision_is = [](std::uint64_t n) {
        return [n](const json::Value& m) {
            const json::Value* r = m.find("revision");
            if (!r) r = m.find("expected_revision");
            return r && r->is_integer() && r->as_u64() == n;
        };
    };
    const std::string hello = page_example("testing", "client", [](const json::Value& m) {
        const json::Value* role = m.find("role");
        return is(m, "hello") && role && role->is_string() && role->as_string() == "game";
    });
    const std::string overlay_hello = client_of("testing", "hello", [](const json::Value& m) { return !m.find("game"); });
    const std::string join = client_of("testing", "join_party");
    const std::string ready = client_of("lifecycle", "ready");
    const std::string finished = client_of("lifecycle", "finished");
    const std::string first_save =
        client_of("lifecycle", "save_player_data", [](const json::Value& m) { return !m.find("expected_revision"); });
    const std::string second_save = client_of("lifecycle", "save_player_data", revision_is(1));
    const std::string first_answer =
        page_example("lifecycle", "host", [&](const json::Value& m) { return is(m, "player_data") && revision_is(1)(m); });
    ASSERT_FALSE(hello.empty() || overlay_hello.empty() || join.empty() || ready.empty() || finished.empty() ||
                 first_save.empty() || second_save.empty() || first_answer.empty());

    testing::TempDir dir;
    auto shelf_file = testing::write_shelf(dir.path, R"([{"id":"tiny-tap","title":"Tiny Tap","min_players":1,"max_players":4}])");
    testing::DaemonProcess daemon(dir.path, testing::DaemonRun{{{"VELVARY_LIBRARY", shelf_file.string()},
                                                                {"VELVARY_NO_LOBBY_WATCH", "1"}}});
    const auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();

    auto overlay = testing::LineClient::connect(*port);
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(overlay->send_line(overlay_hello));
    ASSERT_TRUE(next_of(*overlay, "welcome"));
    ASSERT_TRUE(overlay->send_line(join));

    // Hello, prepare, ready, start.
    auto game = testing::LineClient::connect(*port);
    ASSERT_TRUE(game);
    ASSERT_TRUE(game->send_line(hello));
    ASSERT_TRUE(next_of(*game, "welcome"));
    auto prepare = next_of(*game, "prepare");
    ASSERT_TRUE(prepare);
    const json::Value* players = prepare->find("players");
    ASSERT_TRUE(players && players->is_array() && players->as_array().size() == 1u);
    const std::map<std::string, std::string> ids{{page_session, field(*prepare, "session")},
                                                 {page_player, field(players->as_array()[0], "id")}};
    ASSERT_TRUE(game->send_line(with_ids(ready, ids)));
    auto start = next_of(*game, "start");
    ASSERT_TRUE(start);
    EXPECT_EQ(field(*start, "session"), ids.at(page_session));

    // Two saves, answered as the page shows.
    ASSERT_TRUE(game->send_line(with_ids(first_save, ids)));
    auto answer = next_of(*game, "player_data");
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::to_string(json::sort_keys(*answer)),
              json::to_string(json::sort_keys(*json::parse(with_ids(first_answer, ids)))));
    ASSERT_TRUE(game->send_line(with_ids(second_save, ids)));
    answer = next_of(*game, "player_data");
    ASSERT_TRUE(answer);
    const std::string saved = json::to_string(json::sort_keys(*answer));
    const json::Value* revision = answer->find("revision");
    EXPECT_TRUE(revision && revision->is_integer() && revision->as_u64() == 2u) << saved;
    ASSERT_TRUE(game->send_line(with_ids(finished, ids)));

    // The game comes back as a new process: after its prepare the data comes unasked.
    game->close();
    bool gone = false;
    while (!gone) {
        auto state = next_of(*overlay, "party_state");
        ASSERT_TRUE(state) << "the daemon never saw the game go";
        const json::Value* party = state->find("party");
        // The game's session ended by its leaving goes to the history; the
        // snapshots from before it went do not have it there.
        const json::Value* connected = party ? party->find("connected_games") : nullptr;
        const json::Value* history = party ? party->find("history") : nullptr;
        gone = connected && connected->is_array() && connected->as_array().empty() && history &&
               history->is_array() && !history->as_array().empty();
    }
    game = testing::LineClient::connect(*port);
    ASSERT_TRUE(game);
    ASSERT_TRUE(game->send_line(hello));
    prepare = next_of(*game, "prepare");
    ASSERT_TRUE(prepare);
    answer = next_of(*game, "player_data");
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::to_string(json::sort_keys(*answer)), saved);
}

}  // namespace
}  // namespace velvary::daemon
