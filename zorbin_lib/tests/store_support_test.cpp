// The store's shared operations, the lens slot, CRDT map comparison and the durable-flush loop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velvary/zorbin/crdt_map.hpp"
#include "velvary/zorbin/durable_flush.hpp"
#include "velvary/zorbin/lens_activation.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/memory_store.hpp"
#include "velvary/zorbin/parse.hpp"

namespace velvary::zorbin {
namespace {

// Each import returns the number of resources it saved, so an empty array is a success with 0 and
// a single root object counts as 1.
TEST(StoreDefaults, ImportCountsResources) {
    MemoryStore store;
    store.add_property("https://example.test/props/n", DataType::Kind::String, "n");
    ParseOpts opts;
    // Sampled after the property is added, so whatever that call stores stays out of the sum
    // below: 0 + 1 + 3 imported resources give before + 4.
    std::size_t before = store.size();
    EXPECT_EQ(store.import_json_qv("[]", opts).value(), 0u);
    EXPECT_EQ(store.import_json_qv(R"({"@id":"https://example.test/a"})", opts).value(), 1u);
    EXPECT_EQ(store.import_json_qv(R"([{"@id":"https://example.test/b","https://example.test/props/n":"x"},
        {"@id":"https://example.test/c"},{"@id":"https://example.test/d"}])", opts).value(), 3u);
    EXPECT_EQ(store.size(), before + 4);
    EXPECT_EQ(store.import_json_qv("3", opts).error().message, "Root JSON element must be an object or array.");
    // An import is not all-or-nothing. Elements are saved in order, so the first object is already
    // stored when the 7 is refused, and a caller that gets an error must not assume the store is
    // unchanged.
    auto second_bad = store.import_json_qv(R"([{"@id":"https://example.test/e"}, 7])", opts);
    EXPECT_EQ(second_bad.error().message, "Wrong datatype, expected object, got: 7");
    EXPECT_TRUE(store.get_propvals_for_url("https://example.test/e")) << "what was saved stays";
}

TEST(StoreDefaults, AgentsAndDefinitions) {
    MemoryStore store;
    auto agent = store.add_new_agent(std::nullopt).value();
    auto stored = store.get_resource(agent.subject).value();
    // Without a name the property is left out altogether, not stored as an empty string.
    EXPECT_FALSE(stored.find(property_url("name")));
    EXPECT_EQ(stored.find(property_url("publicKey"))->fmt(), agent.public_key);
    EXPECT_NE(store.add_new_agent("Velvary host").value().subject.fmt(), agent.subject.fmt());
    // The text set here becomes the error message of a refused write. It stays set to the end of
    // the test, so the lookups below also show that reads go on working while writes are refused.
    store.refuse_writes = "read-only";
    EXPECT_EQ(store.add_new_agent(std::nullopt).error().message, "read-only");

    // The message is built in two layers: the lookup's own "Resource not found. <subject>" follows
    // the prefix that names the property, which is why the subject appears twice.
    EXPECT_EQ(store.get_property("https://example.test/none").error().message,
              "Failed getting property https://example.test/none. Resource not found. https://example.test/none");
    EXPECT_TRUE(store.get_class("https://example.test/none").error().message.starts_with("Failed getting class "));
    // The test never adds this property: a new MemoryStore already holds it, and the lens helpers
    // test relies on the same thing.
    EXPECT_EQ(store.get_property(property_url("parent")).value().data_type, DataType(DataType::Kind::ZorbinUrl));
}

// Builds a lens whose transform is always the same minimal one, so the tests vary only its
// identity and the two properties it connects. The subject is what decides whether a later
// activation replaces an earlier one.
Lens lens(std::string subject, std::string from, std::string to) {
    Lens l;
    l.subject = std::move(subject);
    l.from = std::move(from);
    l.to = std::move(to);
    l.transform = LensTransform::parse(json::parse(R"({"op":"rename"})").value()).value();
    return l;
}

TEST(LensActivation, NewRegistryPerActivationOldReadersKeepTheirs) {
    MemoryStore store;
    activate_lens(store, lens("zorbin:lens:1", "zorbin:prop:a", "zorbin:prop:b"));
    // This snapshot has to be taken between the two activations. It must still say prop:b after
    // the second one, which shows that activation publishes a new registry and does not edit the
    // one readers hold.
    auto before = store.lens_registry().snapshot();
    activate_lens(store, lens("zorbin:lens:1", "zorbin:prop:a", "zorbin:prop:c"));
    auto after = store.lens_registry().snapshot();
    EXPECT_EQ(before->by_subject().at("zorbin:lens:1")->to, "zorbin:prop:b");
    // Both activations used the subject zorbin:lens:1, so the second replaced the first and the
    // size is 1, not 2.
    EXPECT_EQ(after->by_subject().size(), 1u);
    EXPECT_EQ(after->by_subject().at("zorbin:lens:1")->to, "zorbin:prop:c");
    // A lens is found from either end: prop:a is its source and prop:c its target.
    EXPECT_TRUE(after->has_lens("zorbin:prop:a"));
    EXPECT_TRUE(after->has_lens("zorbin:prop:c"));
    EXPECT_TRUE(SharedLensRegistry::new_shared()->by_subject().empty());
}

TEST(LensActivation, Helpers) {
    MemoryStore store;
    EXPECT_EQ(lens_property(store, "zorbin:prop:missing").error().message,
              "Property zorbin:prop:missing is not in this store");
    auto parent = lens_property(store, property_url("parent")).value();
    EXPECT_EQ(datatype_of(parent), DataType(DataType::Kind::ZorbinUrl));
    // A resource that carries no datatype gives an empty optional, not an error.
    EXPECT_EQ(datatype_of(Resource("https://example.test/p")), std::nullopt);
    Resource r("https://example.test/r");
    (void)r.set("https://example.test/from", Value::zorbin_url(Subject::parse("did:qv:prop:x")));
    (void)r.set("https://example.test/url", Value::zorbin_url(Subject::parse("https://example.test/x")));
    // Only the DID spelling is rewritten, from did:qv:prop:x to zorbin:prop:x. An ordinary URL
    // comes back as it was, and a property the resource lacks gives no value.
    EXPECT_EQ(get_normalized_subject(r, "https://example.test/from").value(), "zorbin:prop:x");
    EXPECT_EQ(get_normalized_subject(r, "https://example.test/url").value(), "https://example.test/x");
    EXPECT_FALSE(get_normalized_subject(r, "https://example.test/none").has_value());
}

TEST(CrdtMaps, Comparison) {
    using crdt::CrdtMap;
    using crdt::CrdtValue;
    CrdtMap before{{"a", std::int64_t{1}}, {"b", "x"}, {"c", std::int64_t{1}}};
    CrdtMap after{{"b", "x"}, {"c", 1.0}, {"d", std::int64_t{2}}};
    EXPECT_TRUE(diff_crdt_maps(before, before).empty());
    // Each expected change reads as old value, new value, key, with nullopt on the side where the
    // key is absent. The keys of the newer map come first, c then d, followed by those found only
    // in the older one. The unchanged b yields no entry.
    EXPECT_EQ(diff_crdt_maps(before, after),
              (std::vector<CrdtMapChange>{{CrdtValue(std::int64_t{1}), CrdtValue(1.0), "c"},
                                          {std::nullopt, CrdtValue(std::int64_t{2}), "d"},
                                          {CrdtValue(std::int64_t{1}), std::nullopt, "a"}}))
        << "an integer and an equal float differ; removed keys come last even when they sort first";
}

TEST(CrdtMaps, CounterField) {
    using crdt::CrdtList;
    using crdt::CrdtMap;
    using crdt::CrdtValue;
    // Only a number directly under "c" in a map counts; strings, booleans, nested maps and lists
    // are not converted. Floats are cut toward zero, so -2.9 gives -2, and finite values out of
    // range stop at the nearest limit. The literal 9223372036854775807.0 rounds up to 2^63, one
    // past the largest int64, so it has to be clamped before any cast. NaN and infinity give no
    // value.
    const std::pair<CrdtValue, std::optional<std::int64_t>> cases[] = {
        {CrdtMap{{"c", std::int64_t{5}}}, 5},
        {CrdtMap{{"c", std::int64_t{-4}}}, -4},
        {CrdtMap{{"c", 2.9}}, 2},
        {CrdtMap{{"c", -2.9}}, -2},
        {CrdtMap{{"c", 1e300}}, std::numeric_limits<std::int64_t>::max()},
        {CrdtMap{{"c", -1e300}}, std::numeric_limits<std::int64_t>::min()},
        {CrdtMap{{"c", 9223372036854775807.0}}, std::numeric_limits<std::int64_t>::max()},
        {CrdtMap{{"c", -9223372036854775808.0}}, std::numeric_limits<std::int64_t>::min()},
        {CrdtMap{{"c", std::nan("")}}, std::nullopt},
        {CrdtMap{{"c", INFINITY}}, std::nullopt},
        {CrdtMap{{"c", "5"}}, std::nullopt},
        {CrdtMap{{"c", true}}, std::nullopt},
        {CrdtMap{{"c", CrdtMap{{"c", std::int64_t{1}}}}}, std::nullopt},
        {CrdtMap{{"t", std::int64_t{5}}}, std::nullopt},
        {CrdtMap{}, std::nullopt},
        {CrdtList{CrdtMap{{"c", std::int64_t{5}}}}, std::nullopt},
        {CrdtValue(std::int64_t{5}), std::nullopt},
        {CrdtValue("x"), std::nullopt},
    };
    for (const auto& [value, c] : cases) EXPECT_EQ(crdt_map_int_field_c(value), c) << crdt::debug_text(value);
}

TEST(DurableFlush, FlushesEachIntervalAndEndsWithTheBackend) {
    auto backend = std::make_shared<MemoryBackend>();
    std::vector<std::chrono::nanoseconds> sleeps;
    int wakeups = 0;
    int flushed_before_drop = 0;
    // The callback stands in for the real sleep, so no time passes. The loop must not own the
    // backend: if it did, the reset below would not end it, and a fifth call would read through
    // the null pointer.
    durable_flush_loop(backend, std::chrono::milliseconds(100), [&](std::chrono::nanoseconds d) {
        sleeps.push_back(d);
        // Runs before the counter goes up: the first call compares 0 with 0 and the fourth 3 with
        // 3.
        EXPECT_EQ(backend->flushes, wakeups) << "one flush per wake-up, the first after a full interval";
        // After the third flush, the store lets go of its backend.
        if (++wakeups == 4) {
            // Has to be read before the reset, because the pointer is null afterwards. The fourth
            // wake-up finds no backend and ends the loop, so the count stays at 3.
            flushed_before_drop = backend->flushes;
            backend.reset();
        }
    });
    EXPECT_EQ(wakeups, 4);
    EXPECT_EQ(flushed_before_drop, 3);
    EXPECT_EQ(sleeps.front(), std::chrono::milliseconds(100));
}

TEST(DurableFlush, TheOwnedThreadEndsAtOnceWhenItsOwnerStopsIt) {
    auto backend = std::make_shared<MemoryBackend>();
    // An interval longer than any test: only the stop ends the wait.
    auto thread = spawn_durable_flush_thread(backend, std::chrono::hours(1));
    ASSERT_TRUE(thread) << thread.error();
    EXPECT_TRUE(thread->running());
    // The thread is already running here, yet the test holds the only strong reference, so a
    // waiting thread never keeps a dropped backend alive.
    EXPECT_EQ(backend.use_count(), 1) << "held only weakly";
    const auto asked = std::chrono::steady_clock::now();
    thread->stop();
    // The limit is generous for slow machines but far below the one-hour interval, so it can be
    // met only if stopping interrupts the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_FALSE(thread->running());
    // Stopping does no parting flush. An owner that needs one has to ask the backend for it.
    EXPECT_EQ(backend->flushes, 0);
}

TEST(DurableFlush, FailingFlushWarnsEveryIntervalAndGoesOn) {
    auto backend = std::make_shared<MemoryBackend>();
    backend->flush_error = "disk gone";
    std::vector<std::string> warnings;
    // The sink captures a local vector by reference, so the previous sink must be put back before
    // this test returns. That is done ahead of the ASSERT below, which leaves the function when it
    // fails.
    auto old = set_log_sink([&](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
        if (level == spdlog::level::warn) warnings.push_back(std::string(target) + ": " + std::string(line));
    });
    int wakeups = 0;
    durable_flush_loop(backend, std::chrono::milliseconds(1), [&](std::chrono::nanoseconds) {
        // The third wake-up drops the backend before a flush can be tried, so three wake-ups make
        // two failed flushes and two warnings.
        if (++wakeups == 3) backend.reset();
    });
    set_log_sink(old);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "zorbin_lib::db: periodic durable flush failed: disk gone");
}

}  // namespace
}  // namespace velvary::zorbin
