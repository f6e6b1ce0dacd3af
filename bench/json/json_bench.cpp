// The JSON engine beside RapidJSON on the texts the daemon handles (a tiny
// and a full party_state, typical client messages), parse_client_message,
// the writers, the reducer and the snapshot build.
//
// Cases come in pairs, "<what>/ours/<text>" and "<what>/rapidjson/<text>";
// after the usual table the run prints each pair with the ratio of
// RapidJSON's time to ours (above 1: ours is faster).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velvary/core/reducer.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/messages.hpp"

namespace {

namespace json = velvary::json;
namespace protocol = velvary::protocol;
namespace core = velvary::core;

// Loads a whole fixture in binary mode from the folder compiled in as VELVARY_BENCH_FIXTURES, and
// throws when the file cannot be opened. The first call comes through texts() inside register_all,
// so main catches that error and ends with 1 before a benchmark has run.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(VELVARY_BENCH_FIXTURES) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream s;
    s << in.rdbuf();
    // Line ends at the close of the file are cut, so "{}\r\n" becomes "{}" and the byte counts
    // cover the JSON text alone.
    std::string text = s.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The texts the benchmarks run on, loaded together. The two snapshots are member initialisers, so
// they are read before the constructor body turns to the client messages.
struct Texts {
    std::string tiny = read_fixture("party_state_tiny.json");
    std::string full = read_fixture("party_state_full.json");
    // One client message per line, each "<name> <text>".
    std::vector<std::pair<std::string, std::string>> messages;

    Texts() {
        std::istringstream lines(read_fixture("client_messages.txt"));
        std::string line;
        while (std::getline(lines, line)) {
            auto space = line.find(' ');
            // The first space ends the name and later spaces stay in the text: `next_array
            // ["next"]` gives the name next_array and the text ["next"]. A line with no space is
            // skipped.
            if (line.empty() || space == std::string::npos) continue;
            messages.emplace_back(line.substr(0, space), line.substr(space + 1));
        }
    }
};

// Loads the fixtures on the first call and hands out the same object afterwards. A static inside
// the function, not a global, lets a missing fixture throw while main can still catch it.
const Texts& texts() {
    static const Texts t;
    return t;
}

// To be called after the timed loop, when the iteration count is final: 1000 iterations over 2048
// bytes report 2048000 bytes. One size stands for each iteration, so the work must not vary in
// length.
void bytes_processed(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// ------------------------------------------------------------ parsing

void parse_ours(benchmark::State& state, const std::string& text) {
    // The value is destroyed at the end of each iteration, so the time includes freeing it as well
    // as parsing.
    for (auto _ : state) {
        auto v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    bytes_processed(state, text.size());
}

// Stands as the RapidJSON side of three kinds of pair: parse, read_message and
// parse_client_message. In the last two it only builds a document, while our side produces a typed
// message.
void parse_rapidjson(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // A new Document each time makes RapidJSON pay for its allocations and their release, as
        // our parser does for its value.
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("rapidjson refused the text");
        benchmark::DoNotOptimize(d);
    }
    bytes_processed(state, text.size());
}

void scan_ours(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        json::Scanner sc(text);
        auto r = sc.skip_value();
        benchmark::DoNotOptimize(r);
    }
    bytes_processed(state, text.size());
}

// Runs RapidJSON's event reader with a handler that ignores every event, so the text is checked
// and tokenised but no document is built.
void scan_rapidjson(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::Reader reader;
        // StringStream finds the end of its input by the terminating zero, hence c_str() and no
        // length.
        rapidjson::StringStream in(text.c_str());
        auto r = reader.Parse(in, handler);
        benchmark::DoNotOptimize(r);
    }
    bytes_processed(state, text.size());
}

void client_message_ours(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto m = protocol::parse_client_message(text);
        if (!m) state.SkipWithError("the message was refused");
        benchmark::DoNotOptimize(m);
    }
    bytes_processed(state, text.size());
}

// Measures reading a snapshot into a typed server message; registered as read_message/ours.
void party_state_ours(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto m = protocol::parse_server_message(text);
        if (!m) state.SkipWithError("the snapshot was refused");
        benchmark::DoNotOptimize(m);
    }
    bytes_processed(state, text.size());
}

// ------------------------------------------------------------ writing

void write_value_ours(benchmark::State& state, const std::string& text) {
    // Parsed once before the loop, so only the writing is timed.
    const json::Value value = *json::parse(text);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out;
        json::write_value(out, value);
        // Throughput is counted on the text written, not on the input, which may be spaced
        // differently. The size of the last iteration serves for all, as the same value is written
        // each time.
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    bytes_processed(state, size);
}

// Serialises a ready document. It is the partner of both write_value and write_message, since
// RapidJSON has no typed message to start from.
void write_rapidjson(benchmark::State& state, const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    std::size_t size = 0;
    for (auto _ : state) {
        // A fresh buffer and writer each time, so the growth of the buffer is part of the time, as
        // it is for the empty string on our side.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        size = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    bytes_processed(state, size);
}

void write_message_ours(benchmark::State& state, const std::string& text) {
    // The typed message is made once outside the loop; the time covers turning it into JSON and
    // nothing of the parsing.
    const protocol::ServerMessage message = *protocol::parse_server_message(text);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = protocol::server_message_to_json(message);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    bytes_processed(state, size);
}

// The longest string of the full snapshot (a player's avatar text, mostly
// quotes to escape).
std::string longest_string(const std::string& text) {
    std::string best;
    json::Value root = *json::parse(text);
    // A stack of pointers into root replaces recursion, so deep nesting cannot exhaust the call
    // stack. The pointers hold because root is neither changed nor moved during the walk.
    std::vector<const json::Value*> todo{&root};
    while (!todo.empty()) {
        const json::Value* v = todo.back();
        todo.pop_back();
        // Only a strictly longer string replaces the best, so the first one met wins a tie. Object
        // keys are not considered. The result is a copy and outlives root.
        if (v->is_string() && v->as_string().size() > best.size()) best = v->as_string();
        if (v->is_array()) {
            for (const auto& e : v->as_array()) todo.push_back(&e);
        }
        if (v->is_object()) {
            for (const auto& [k, e] : v->as_object()) todo.push_back(&e);
        }
    }
    return best;
}

void escape_ours(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string out;
        json::write_escaped_json_string(out, text);
        benchmark::DoNotOptimize(out);
    }
    // Counts the unescaped input on both sides of the pair, so differing escapes in the output do
    // not alter the throughput base.
    bytes_processed(state, text.size());
}

void escape_rapidjson(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        // A Writer accepts a single root value, so each string needs a new one.
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        benchmark::DoNotOptimize(buffer.GetString());
    }
    bytes_processed(state, text.size());
}

// ------------------------------------------------------------ the party

// The model behind the full snapshot: its players (guest faces), library and playlist.
core::PartyModel full_model() {
    // Parsed anew for each model; the party reference below points into this local, which must
    // live until the playlist has been applied.
    auto snapshot = protocol::parse_server_message(texts().full);
    const auto& party = std::get<protocol::server::PartyState>(*snapshot).party;
    core::PartyModel model = core::new_party(8);
    model.library = party.library;
    for (const auto& p : party.players) {
        // Players enter through the reducer, not by copying them in, so the model is one the
        // reducer itself has built. Callers therefore take player ids from the model, not from the
        // fixture. An absent avatar is passed on as absent.
        core::apply_party_event(model, core::event::JoinParty{p.name, std::nullopt, p.color,
                                                                 p.avatar ? std::optional(p.avatar->str()) : std::nullopt, {}});
    }
    core::apply_party_event(model, core::event::SetPlaylist{party.playlist.entries});
    return model;
}

// Times one colour event on a model that lives through the whole loop, so each event meets the
// state the previous one left.
void reducer_set_colour(benchmark::State& state) {
    core::PartyModel model = full_model();
    const auto player = model.players.at(0).id;
    // Counting up makes each colour differ from the one before: #000001, #000002 and so on. The
    // mask keeps 20 bits, so the text stays seven characters long and wraps to #000000 after
    // #0fffff.
    std::uint32_t k = 0;
    for (auto _ : state) {
        auto effects = core::apply_party_event(
            model, core::event::SetPlayerColor{player, fmt::format("#{:06x}", ++k & 0xFFFFF)});
        benchmark::DoNotOptimize(effects);
    }
    state.SetItemsProcessed(state.iterations());
}

void reducer_rename(benchmark::State& state) {
    core::PartyModel model = full_model();
    // Takes the second player, so the fixture must hold at least two; at() throws otherwise.
    const auto player = model.players.at(1).id;
    std::uint32_t k = 0;
    for (auto _ : state) {
        // Names run from Guest 001 to Guest 999, then Guest 000, so neighbouring events differ
        // while the length stays at nine characters.
        auto effects = core::apply_party_event(model, core::event::RenamePlayer{player, fmt::format("Guest {:03}", ++k % 1000)});
        benchmark::DoNotOptimize(effects);
    }
    state.SetItemsProcessed(state.iterations());
}

// No item count is set here, so the closing table shows this case with a time but no rate.
void snapshot_build(benchmark::State& state) {
    const core::PartyModel model = full_model();
    for (auto _ : state) {
        auto snapshot = core::build_party_snapshot(model);
        benchmark::DoNotOptimize(snapshot);
    }
}

// Built and written as the daemon sends it, with the room log of the fixture.
void snapshot_build_and_write(benchmark::State& state) {
    const core::PartyModel model = full_model();
    auto fixture = protocol::parse_server_message(texts().full);
    // Copied out of the fixture once. The copy into each message below is inside the loop and so
    // part of the time.
    const auto activity = std::get<protocol::server::PartyState>(*fixture).party.activity;
    std::size_t size = 0;
    for (auto _ : state) {
        protocol::server::PartyState message{core::build_party_snapshot(model)};
        message.party.activity = activity;
        std::string out = protocol::server_message_to_json(protocol::ServerMessage{std::move(message)});
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    bytes_processed(state, size);
}

// The names are a contract with PairReporter: two cases become a pair only when they differ in
// nothing but /ours/ against /rapidjson/.
void register_all() {
    const Texts& t = texts();
    const std::vector<std::pair<std::string, const std::string*>> snapshots = {{"party_state_tiny", &t.tiny},
                                                                               {"party_state_full", &t.full}};
    for (const auto& [name, text] : snapshots) {
        benchmark::RegisterBenchmark(("parse/ours/" + name).c_str(), parse_ours, *text);
        benchmark::RegisterBenchmark(("parse/rapidjson/" + name).c_str(), parse_rapidjson, *text);
        benchmark::RegisterBenchmark(("scan/ours/" + name).c_str(), scan_ours, *text);
        benchmark::RegisterBenchmark(("scan/rapidjson/" + name).c_str(), scan_rapidjson, *text);
        benchmark::RegisterBenchmark(("read_message/ours/" + name).c_str(), party_state_ours, *text);
        benchmark::RegisterBenchmark(("read_message/rapidjson/" + name).c_str(), parse_rapidjson, *text);
        benchmark::RegisterBenchmark(("write_value/ours/" + name).c_str(), write_value_ours, *text);
        benchmark::RegisterBenchmark(("write_value/rapidjson/" + name).c_str(), write_rapidjson, *text);
        benchmark::RegisterBenchmark(("write_message/ours/" + name).c_str(), write_message_ours, *text);
        benchmark::RegisterBenchmark(("write_message/rapidjson/" + name).c_str(), write_rapidjson, *text);
    }
    // The search through the full snapshot happens once, here, and both escape cases get the same
    // string.
    static const std::string avatar = longest_string(t.full);
    benchmark::RegisterBenchmark("escape/ours/avatar", escape_ours, avatar);
    benchmark::RegisterBenchmark("escape/rapidjson/avatar", escape_rapidjson, avatar);
    for (const auto& [name, text] : t.messages) {
        benchmark::RegisterBenchmark(("parse_client_message/ours/" + name).c_str(), client_message_ours, text);
        benchmark::RegisterBenchmark(("parse_client_message/rapidjson/" + name).c_str(), parse_rapidjson, text);
        // The same messages also go through the plain parser, which shows how much of
        // parse_client_message is JSON parsing and how much is building the message.
        benchmark::RegisterBenchmark(("parse/ours/" + name).c_str(), parse_ours, text);
        benchmark::RegisterBenchmark(("parse/rapidjson/" + name).c_str(), parse_rapidjson, text);
    }
    benchmark::RegisterBenchmark("reducer/set_player_color", reducer_set_colour);
    benchmark::RegisterBenchmark("reducer/rename_player", reducer_rename);
    benchmark::RegisterBenchmark("snapshot/build", snapshot_build);
    benchmark::RegisterBenchmark("snapshot/build_and_write", snapshot_build_and_write);
}

// Keeps every run's time (the median when repeated) for the pairs table.
class PairReporter : public benchmark::ConsoleReporter {
public:
    // Prints the usual rows first, then files each run under its plain name, which is the same for
    // single repetitions and for their aggregates.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            // Mean, deviation and other aggregates are dropped; only the median may overwrite a
            // stored time. With repetitions of 1200, 1000 and 1100 ns the map holds 1200 until the
            // median puts 1100 there.
            if (aggregate && run.aggregate_name != "median") continue;
            std::string name = run.run_name.str();
            if (!aggregate && times_.contains(name)) continue;  // keep the first repetition until the median comes
            times_[name] = run.GetAdjustedRealTime();
            items_[name] = run.counters.contains("items_per_second") ? double(run.counters.at("items_per_second")) : 0;
            // A repeated case is entered twice, once for its first repetition and once for its
            // median; Finalize skips the second entry.
            order_.push_back(name);
        }
    }

    // Runs after the last benchmark. The first pass prints the pairs, the second the cases that
    // belong to no pair, both in the order they ran.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-58s %12s %12s %8s\n", "pair (time per call)", "ours", "rapidjson", "ratio");
        std::vector<std::string> done;
        for (const auto& name : order_) {
            auto at = name.find("/ours/");
            if (at == std::string::npos || std::find(done.begin(), done.end(), name) != done.end()) continue;
            done.push_back(name);
            // The 6 is the length of "/ours/": parse/ours/party_state_tiny splits into parse and
            // party_state_tiny, giving parse/rapidjson/party_state_tiny.
            std::string other = name.substr(0, at) + "/rapidjson/" + name.substr(at + 6);
            auto theirs = times_.find(other);
            // The partner may not have run, for example under a benchmark filter; then no row is
            // printed, as there is no ratio to show.
            if (theirs == times_.end()) continue;
            const double ours = times_[name];
            // With ours at 1000 ns and RapidJSON at 3000 ns the row reads 1.00 us, 3.00 us and
            // 3.00x.
            std::printf("%-58s %12s %12s %7.2fx\n", (name.substr(0, at) + "/" + name.substr(at + 6)).c_str(),
                        unit(ours).c_str(), unit(theirs->second).c_str(), theirs->second / ours);
        }
        for (const auto& name : order_) {
            if (name.find("/ours/") != std::string::npos || name.find("/rapidjson/") != std::string::npos) continue;
            if (std::find(done.begin(), done.end(), name) != done.end()) continue;
            done.push_back(name);
            // Zero marks a case that reported no items, so it gets no rate column.
            if (items_[name] > 0) {
                std::printf("%-58s %12s %12.0f/s\n", name.c_str(), unit(times_[name]).c_str(), items_[name]);
            } else {
                std::printf("%-58s %12s\n", name.c_str(), unit(times_[name]).c_str());
            }
        }
    }

private:
    // Times come in the unit asked for on the command line; the default is ns.
    static std::string unit(double ns) {
        char buf[32];
        // Picks the scale by size: 999 gives "999 ns", 1500 gives "1.50 us" and 2500000 gives
        // "2.50 ms".
        if (ns >= 1e6) std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
        else if (ns >= 1e3) std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
        else std::snprintf(buf, sizeof buf, "%.0f ns", ns);
        return buf;
    }

    std::map<std::string, double> times_;
    std::map<std::string, double> items_;
    std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so whatever is left is unknown and ends the
    // program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        register_all();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velvary-json-bench: %s\n", e.what());
        return 1;
    }
    // Must outlive the run, which calls ReportRuns as results come and Finalize at the end.
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
