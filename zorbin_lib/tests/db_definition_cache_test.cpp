// The definitions the database keeps between reads follow every write of
// their stored records: a changed, removed or restored definition is what
// the next read sees.
#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/db/tables.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::FileStore;

namespace {

const std::string score = "https://home.example/properties/score";
const std::string game = "https://home.example/classes/Game";

Resource score_property(DataType::Kind kind, const std::string& description) {
    Property p;
    p.subject = score;
    p.shortname = "score";
    p.description = description;
    p.data_type = kind;
    return p.to_resource().value();
}

Resource game_class(std::vector<std::string> requires_) {
    Class c;
    c.subject = game;
    c.shortname = "game";
    c.description = "a game";
    c.requires_ = std::move(requires_);
    return c.to_resource().value();
}

}  // namespace

TEST(DbDefinitions, ReadsFollowWritesOfTheDefinitions) {
    FileStore s;
    ASSERT_TRUE(s.db->add_resource_opts(score_property(DataType::Kind::String, "first"), false, true, true));
    ASSERT_EQ(s.db->get_property(score).value().description, "first");
    ASSERT_EQ(s.db->get_property(score).value().description, "first");

    // A whole-resource write.
    ASSERT_TRUE(s.db->add_resource_opts(score_property(DataType::Kind::Integer, "second"), false, true, true));
    auto second = s.db->get_property(score);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->description, "second");
    EXPECT_EQ(second->data_type, DataType(DataType::Kind::Integer));

    // A write gathered in a batch is seen while the batch gathers and after it.
    s.db->begin_batch();
    ASSERT_TRUE(s.db->add_resource_opts(score_property(DataType::Kind::Integer, "batched"), false, true, true));
    EXPECT_EQ(s.db->get_property(score).value().description, "batched");
    ASSERT_TRUE(s.db->commit_batch());
    EXPECT_EQ(s.db->get_property(score).value().description, "batched");

    // A removal: the definition is gone.
    ASSERT_TRUE(s.db->remove_resource(Subject::parse(score)));
    auto removed = s.db->get_property(score);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().message.starts_with("Failed getting property " + score + ". ")) << removed.error().message;

    // Back again.
    ASSERT_TRUE(s.db->add_resource_opts(score_property(DataType::Kind::Float, "third"), false, true, true));
    EXPECT_EQ(s.db->get_property(score).value().description, "third");
}

TEST(DbDefinitions, ClassesAndClearedTablesAreReadAgain) {
    FileStore s;
    ASSERT_TRUE(s.db->add_resource_opts(game_class({}), false, true, true));
    EXPECT_TRUE(s.db->get_class(game).value().requires_.empty());
    ASSERT_TRUE(s.db->add_resource_opts(game_class({property_url("name")}), false, true, true));
    EXPECT_EQ(s.db->get_class(game).value().requires_, std::vector<std::string>{property_url("name")});

    // A cleared table forgets every definition read from it.
    ASSERT_TRUE(s.db->backend().clear_table(id(StorageTable::resources_v3)));
    EXPECT_FALSE(s.db->get_class(game));
    EXPECT_FALSE(s.db->get_property(property_url("name")));
}
