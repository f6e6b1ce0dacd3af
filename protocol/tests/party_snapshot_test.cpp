#include "record_test_support.hpp"

#include "velvary/protocol/records/party.hpp"

using namespace velvary::protocol;
using namespace velvary::protocol::testing;

TEST(PartySnapshot, MinimalWritesEightKeys) {
    PartySnapshot party;
    EXPECT_EQ(to_json(party),
              "{\"players\":[],\"seats\":[],\"playlist\":{\"entries\":[],\"queued\":0},\"history\":[],"
              "\"vote\":{\"open\":false,\"positions\":[]},\"overlay_open\":false,\"library\":[],"
              "\"connected_games\":[]}");
}
