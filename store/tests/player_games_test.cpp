// Player-game records on a real store file: made, updated, read back after
// the store is opened again, and chosen between when a pair has two.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "store_support.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/db/store_codec.hpp"
#include "velvary/zorbin/values.hpp"

using namespace velvary;
using namespace velvary::store;
using store::testing::TempDir;

namespace {

PlayerStore open_test_store(const std::filesystem::path& dir) {
    OpenStoreOptions options;
    options.durable_flush = false;
    auto opened = open_store_db(dir, options);
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
}

PropertyValues data_values(const std::string& text, std::int64_t revision) {
    PropertyValues values;
    values.emplace_back(data_property(), zorbin::Value::string(text));
    values.emplace_back(data_revision_property(), zorbin::Value::integer(revision));
    return values;
}

}  // namespace

TEST(PlayerGames, WritesSurviveReopening) {
    TempDir dir;
    std::string subject;
    {
        PlayerStore store = open_test_store(dir.path());
        PropertyValues settings;
        settings.emplace_back(settings_property(), zorbin::Value::string(R"({"hard":true})"));
        ASSERT_EQ(upsert_player_game(std::move(settings), store, "local:ann", "quiz"), StoreResult<void>{});
        ASSERT_EQ(upsert_player_game(data_values(R"(["sword","shield"])", 3), store, "local:ann", "quiz"),
                  StoreResult<void>{});
        ASSERT_EQ(store.record_index.size(), 1u);
        subject = store.record_index.begin()->second;
    }
    PlayerStore store = open_test_store(dir.path());
    ASSERT_EQ(store.record_index.size(), 1u);
    EXPECT_EQ(store.record_index.begin()->second, subject);
    EXPECT_TRUE(subject.starts_with("zorbin:"));
    EXPECT_EQ(subject.size(), 7u + 86u);
    auto state = read_player_games(store);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->settings["local:ann"]["quiz"], (SettingMap{{"hard", true}}));
    const auto& saved = state->data["local:ann"]["quiz"];
    EXPECT_EQ(json::to_string(saved.data), R"(["sword","shield"])");
    EXPECT_EQ(saved.revision, 3u);
}

namespace {

// Counts what the database asks of other servers, answering nothing.
class CountingFetcher final : public zorbin::db::RemoteFetcher {
public:
    zorbin::Result<zorbin::db::FetchReply> get(const zorbin::db::FetchRequest& request) override {
        urls.push_back(request.url);
        return zorbin::fail("no network in this test");
    }
    std::vector<std::string> urls;
};

}  // namespace

// The store's database is given a fetcher, yet opening the store, saving a
// player's data and reading it back ask no other server for anything: only a
// read of a resource held elsewhere does.
TEST(PlayerGames, TheStoresOwnWorkFetchesNothing) {
    TempDir dir;
    auto fetcher = std::make_shared<CountingFetcher>();
    for (int opening = 0; opening < 2; ++opening) {
        OpenStoreOptions options;
        options.durable_flush = false;
        options.fetcher = fetcher;
        auto opened = open_store_db(dir.path(), options);
        ASSERT_TRUE(opened) << opened.error();
        PlayerStore store = std::move(*opened);
        ASSERT_EQ(upsert_player_game(data_values(R"({"level":2})", 1 + opening), store, "local:ann", "quiz"),
                  StoreResult<void>{});
        auto state = read_player_games(store);
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->data["local:ann"]["quiz"].revision, static_cast<std::uint64_t>(1 + opening));
        EXPECT_EQ(fetcher->urls, std::vector<std::string>{});
        if (opening == 1) {
            EXPECT_FALSE(store.db->get_resource(zorbin::Subject::parse("https://remote.example/thing")));
            ASSERT_FALSE(fetcher->urls.empty());
            for (const auto& url : fetcher->urls) EXPECT_EQ(url, "https://remote.example/thing");
        }
    }
}

namespace {

// Work a save does, counted rather than timed: the bytes the document codec
// writes and reads and the bytes compressed for the store file.
std::uint64_t work_done() {
    return zorbin::crdt::blob_bytes_encoded() + zorbin::crdt::blob_bytes_decoded() + zorbin::db::deflated_bytes();
}

// A JSON string of random letters and digits, `bytes` long with its quotes.
std::string random_text(std::mt19937_64& rng, std::size_t bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out = "\"";
    while (out.size() + 1 < bytes) out.push_back(alphabet[rng() % alphabet.size()]);
    return out + "\"";
}

std::uintmax_t size_of(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

// A later save of a record costs what the tenth did: each save reads, writes
// and compresses the record's state and the change, never its history, and
// the store file does not grow by more than three times what was saved.
// (A hundred and twenty saves keep it quick under the sanitizers; before, the
// 120th save did about ten times the 20th's work. The document engine's own
// test takes one document through a thousand.)
TEST(PlayerGames, ASaveCostsTheSameHoweverManyCameBefore) {
    // Where a flush costs nothing, when there is such a place: the test counts work, not waits.
    std::filesystem::path dir;
    {
        std::string pattern = "/dev/shm/velvary-store-XXXXXX";
        if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(pattern.data())) dir = pattern;
    }
    TempDir fallback;
    if (dir.empty()) dir = fallback.path();
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            if (dir.string().starts_with("/dev/shm/")) std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};

    constexpr std::size_t value_bytes = 1024;
    constexpr int saves = 120, first_part = 40;
    std::mt19937_64 rng(67);
    std::vector<std::uint64_t> cost;
    std::string last;
    const auto save_until = [&](int to) {
        // Closing the store at the end folds its write-ahead log into the file, which is then measured.
        PlayerStore store = open_test_store(dir);
        for (int i = static_cast<int>(cost.size()) + 1; i <= to; ++i) {
            last = random_text(rng, value_bytes);
            const auto before = work_done();
            ASSERT_EQ(upsert_player_game(data_values(last, i), store, "local:ann", "quiz"), StoreResult<void>{})
                << "save " << i;
            cost.push_back(work_done() - before);
        }
    };
    save_until(first_part);
    const std::uintmax_t size_before = size_of(dir / std::string(store_file_name));
    // A restart in between: what the store reads back costs no more than what it kept in memory.
    save_until(saves);
    ASSERT_EQ(cost.size(), static_cast<std::size_t>(saves));
    const std::uintmax_t grown = size_of(dir / std::string(store_file_name)) - size_before;
    EXPECT_LE(grown, 3 * value_bytes * (saves - first_part)) << "bytes per save: " << grown / (saves - first_part);
    const auto window = [&](int from) {
        std::uint64_t sum = 0;
        for (int i = from; i < from + 10; ++i) sum += cost[static_cast<std::size_t>(i - 1)];
        return sum / 10;
    };
    const std::uint64_t early = window(20), late = window(saves - 9);
    EXPECT_GT(early, 0u);
    EXPECT_LE(late * 10, early * 12) << "work per save: " << early << " bytes at saves 20-29, " << late
                                     << " at the last ten";

    // The last save is what reads back, after the store is opened again.
    PlayerStore store = open_test_store(dir);
    auto state = read_player_games(store);
    ASSERT_TRUE(state) << state.error();
    const auto& saved = state->data["local:ann"]["quiz"];
    EXPECT_EQ(json::to_string(saved.data), last);
    EXPECT_EQ(saved.revision, static_cast<std::uint64_t>(saves));
}

namespace {

// The version of the record's stored state, read from its header.
zorbin::crdt::VersionVector stored_version(PlayerStore& store, const std::string& subject) {
    auto snapshot = store.db->get_crdt_snapshot(subject);
    if (!snapshot) return {};
    auto meta = zorbin::crdt::decode_blob_meta(*snapshot);
    return meta ? meta->end : zorbin::crdt::VersionVector{};
}

// The saved data of the record's document as it was at that version.
std::optional<std::string> data_at(PlayerStore& store, const std::string& subject,
                                   const zorbin::crdt::VersionVector& version) {
    auto record = store.db->get_resource(zorbin::Subject::parse(subject));
    if (!record || !record->crdt_doc()) return std::nullopt;
    auto fork = record->crdt_doc()->with([&](zorbin::crdt::Document& d) { return d.fork_at(version); });
    return zorbin::read_crdt_property(zorbin::CrdtDoc(std::move(fork)), data_property());
}

}  // namespace

// A record keeps its whole history at a flat cost: after 250 saves, the
// versions of the first, the middle and the last but one read as what those
// saves wrote, before and after the store is opened again, while the last
// saves did the work the early ones did (each writes its own change, never
// the history again). Under the sanitizers a save takes tens of milliseconds,
// so the thousand changes are the document engine's own test.
TEST(PlayerGames, ManySavesKeepEveryVersionAtAFlatCost) {
    constexpr int saves = 250;
    TempDir dir;
    std::map<int, std::pair<zorbin::crdt::VersionVector, std::string>> marks;
    std::vector<std::uint64_t> cost;
    std::string subject;
    {
        PlayerStore store = open_test_store(dir.path());
        for (int i = 1; i <= saves; ++i) {
            const std::string text = fmt::format(R"({{"save":{},"pad":"{}"}})", i, std::string(200, 'p'));
            const auto before = work_done();
            ASSERT_EQ(upsert_player_game(data_values(text, i), store, "local:ann", "quiz"), StoreResult<void>{});
            cost.push_back(work_done() - before);
            if (subject.empty()) subject = store.record_index.begin()->second;
            if (i == 1 || i == saves / 2 || i == saves - 1) marks[i] = {stored_version(store, subject), text};
        }
        for (const auto& [save, mark] : marks) EXPECT_EQ(data_at(store, subject, mark.first), mark.second) << save;
    }
    const auto window = [&](std::size_t from) {
        std::uint64_t sum = 0;
        for (std::size_t i = from; i < from + 10; ++i) sum += cost[i];
        return sum;
    };
    EXPECT_LE(window(saves - 10) * 10, window(20) * 12) << window(20) << " bytes at saves 21-30, "
                                                       << window(saves - 10) << " at the last ten";
    PlayerStore store = open_test_store(dir.path());
    for (const auto& [save, mark] : marks) EXPECT_EQ(data_at(store, subject, mark.first), mark.second) << save;
    // The whole snapshot holds every change from the first save on.
    auto record = store.db->get_resource(zorbin::Subject::parse(subject));
    ASSERT_TRUE(record && record->crdt_doc());
    auto whole = zorbin::crdt::decode_blob_meta(zorbin::export_crdt_snapshot(*record->crdt_doc()));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->folded);
    EXPECT_GE(whole->change_count, static_cast<std::uint32_t>(saves));
}

// A record stored before its history was kept (its state folded, nothing
// beside it) still opens and saves; it starts at its fold, and what is saved
// after it is kept.
TEST(PlayerGames, ARecordStoredFoldedOpensAtItsFold) {
    TempDir dir;
    std::string subject;
    {
        PlayerStore store = open_test_store(dir.path());
        for (int i = 1; i <= 12; ++i)
            ASSERT_EQ(upsert_player_game(data_values(fmt::format("\"v{}\"", i), i), store, "local:ann", "quiz"),
                      StoreResult<void>{});
        subject = store.record_index.begin()->second;
        // What an older store left: the folded state alone.
        std::vector<zorbin::StorageOp> forget;
        zorbin::db::remove_crdt_history(store.db->backend(), subject, forget);
        ASSERT_FALSE(forget.empty());
        ASSERT_TRUE(store.db->backend().apply(forget));
    }
    PlayerStore store = open_test_store(dir.path());
    const auto folded_at = stored_version(store, subject);
    ASSERT_TRUE(zorbin::crdt::decode_blob_meta(*store.db->get_crdt_snapshot(subject))->folded);
    auto state = read_player_games(store);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(json::to_string(state->data["local:ann"]["quiz"].data), R"("v12")");

    ASSERT_EQ(upsert_player_game(data_values(R"("v13")", 13), store, "local:ann", "quiz"), StoreResult<void>{});
    const auto after_13 = stored_version(store, subject);
    ASSERT_EQ(upsert_player_game(data_values(R"("v14")", 14), store, "local:ann", "quiz"), StoreResult<void>{});
    EXPECT_EQ(data_at(store, subject, after_13), R"("v13")");
    EXPECT_EQ(data_at(store, subject, folded_at), R"("v12")");
    // Behind the fold there is nothing but the fold.
    zorbin::crdt::VersionVector early;
    for (auto [peer, count] : folded_at) early[peer] = 1;
    EXPECT_EQ(data_at(store, subject, early), R"("v12")");
    state = read_player_games(store);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(json::to_string(state->data["local:ann"]["quiz"].data), R"("v14")");
}
