// Player-game records on a real store file: made, updated, read back after
// the store is opened again, and chosen between when a pair has two.
#include <gtest/gtest.h>

#include "store_support.hpp"
#include "velvary/store/player_games.hpp"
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
