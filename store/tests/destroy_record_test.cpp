// Destroying a record goes through the save that posts a commit to the
// record's own server; a failure there is reported as the destroy's, and
// the record stays.
#include <gtest/gtest.h>

#include "store_support.hpp"
#include "velvary/net/http_runtime.hpp"
#include "velvary/store/link_drive.hpp"
#include "velvary/store/open_store.hpp"
#include "velvary/zorbin/values.hpp"

using namespace velvary;
using namespace velvary::store;
using store::testing::TempDir;

namespace {

void put(PlayerStore& store, const std::string& subject) {
    zorbin::Resource record(subject);
    ASSERT_TRUE(record.set(zorbin::property_url("name"), zorbin::Value::string("kept")));
    ASSERT_TRUE(store.db->add_resource_opts(record, false, true, true));
}

}  // namespace

TEST(DestroyRecord, ALocalRecordGoesAndARemoteOnesFailureIsTheDestroys) {
    TempDir dir;
    // The test's own client in place of the program's one.
    OpenStoreOptions options;
    options.durable_flush = false;
    options.http = std::make_shared<net::HttpRuntime>();
    auto opened = open_store_db(dir.path(), options);
    ASSERT_TRUE(opened) << opened.error();
    PlayerStore store = std::move(*opened);

    const std::string local = "internal:/records/old";
    put(store, local);
    ASSERT_TRUE(destroy_record(store, local));
    EXPECT_FALSE(store.db->get_resource(zorbin::Subject::parse(local)));

    // Its server takes no connection: the post fails, and so does the destroy.
    const std::string remote = "http://127.0.0.1:9/records/elsewhere";
    put(store, remote);
    auto refused = destroy_record(store, remote);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to destroy " + remote +
                                            " : Error when posting commit to http://127.0.0.1:9/commit: "))
        << refused.error();
    EXPECT_TRUE(store.db->get_resource(zorbin::Subject::parse(remote)));

    auto missing = destroy_record(store, "internal:/records/never");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to destroy internal:/records/never : ")) << missing.error();
}
