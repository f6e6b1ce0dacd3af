// The resources that describe endpoints.
#include "velvary/zorbin/endpoints.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

// The fixture registers the two endpoint properties with their datatypes, so that to_resource can
// resolve them when it sets values. The other properties it writes, such as description, resolve
// in a MemoryStore without being added here. GoogleTest builds a new fixture for each TEST_F, so
// the additions do not carry over to another test.
class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.add_property(property_url("endpoint/parameters"), DataType::Kind::ResourceArray, "parameters");
        store.add_property(property_url("endpoint/isPost"), DataType::Kind::Boolean, "is-post");
    }
    MemoryStore store;
};

TEST_F(EndpointTest, DescribingResource) {
    Endpoint e{"path", "Finds a resource by its path", {property_url("path"), "https://h.example/props/b"}, {}};
    auto r = e.to_resource(store, "https://h.example/path");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->subject().fmt(), "https://h.example/path");
    EXPECT_EQ(r->find(property_url("description"))->fmt(), "Finds a resource by its path");
    EXPECT_EQ(r->find(property_url("shortname"))->kind(), Value::Kind::Slug);
    EXPECT_EQ(r->find(property_url("isA"))->to_subjects().value(), std::vector<std::string>{class_url("Endpoint")});
    EXPECT_EQ(r->find(property_url("endpoint/parameters"))->to_subjects().value(),
              (std::vector<std::string>{property_url("path"), "https://h.example/props/b"}));
    EXPECT_FALSE(r->find(property_url("endpoint/isPost"))) << "no POST handler, no isPost at all";
    // The four are description, shortname, isA and endpoint/parameters. A property that
    // to_resource starts to write changes this count even if the lookups above still pass.
    EXPECT_EQ(r->propvals().size(), 4u);

    // Without parameters the property is still written, as an empty array, whereas isPost appears
    // only once a handler is set.
    e.params.clear();
    e.handle_post = [](Storelike&, std::string_view) -> Result<Resource> { return Resource("x"); };
    auto post = e.to_resource(store, "https://h.example/path");
    ASSERT_TRUE(post);
    EXPECT_TRUE(post->find(property_url("endpoint/parameters"))->get<Value::Kind::ResourceArray>().empty());
    EXPECT_EQ(*post->find(property_url("endpoint/isPost")), Value::boolean(true));
}

TEST(Endpoint, Refusals) {
    // The capitals and spaces cannot form a slug. Registering endpoint/parameters below keeps a
    // missing property from being the cause of this refusal.
    Endpoint e{"Not A Slug", "d", {}, {}};
    MemoryStore store;
    store.add_property(property_url("endpoint/parameters"), DataType::Kind::ResourceArray, "parameters");
    auto bad_slug = e.to_resource(store, "https://h.example/e");
    ASSERT_FALSE(bad_slug);

    MemoryStore bare;
    // Property definitions are rows of the resources table keyed by their URL, so removing the row
    // makes description impossible to resolve.
    ASSERT_TRUE(bare.apply_transaction({StorageOp::remove(table::resources,
                                                          to_bytes(property_url("description")))}));
    e.shortname = "ok";
    auto missing = e.to_resource(bare, "https://h.example/e");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with(
        "Failed setting propval for 'https://h.example/e' because property 'https://zorbin.example/properties/description' "
        "could not be found. "))
        << missing.error().message;

    auto no_params_prop = Endpoint{"ok", "d", {}, {}}.to_resource(bare, "https://h.example/e");
    EXPECT_FALSE(no_params_prop);
}

}  // namespace
}  // namespace velvary::zorbin
