// Extended reads on a store file: endpoints before stored data, the reader's
// rights, class extenders in order and in their drive, and the removal of a
// resource tree and lens activation around single resources.
#include <gtest/gtest.h>

#include "db_query_support.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using namespace velvary::zorbin::db_test;

namespace {

// Collects each log line written while it lives by taking over the log sink, so a test can check
// for a message. Its scope is the span it listens to.
struct LogCapture {
    std::vector<std::string> lines;
    LogSink old;
    // The installed sink holds this object's address, so a capture must stay where it was built. A
    // copy would leave the sink writing to the first object, and its destructor would set the old
    // sink a second time.
    LogCapture() {
        old = set_log_sink([this](spdlog::level::level_enum, std::string_view, std::string_view line) {
            // The line arrives as a view, so its text is copied into a string that can still be
            // read after the sink call has returned.
            lines.emplace_back(line);
        });
    }
    // Putting the sink back in the destructor also covers a failed ASSERT, which returns from the
    // test early. Otherwise the sink would keep pointing at a destroyed object.
    ~LogCapture() { set_log_sink(old); }
    bool has(std::string_view text) const {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// A missing name gives an empty string, so comparing with "" is how the tests below show that no
// extender has named the resource.
std::string name_of(const Resource& r) {
    const Value* v = r.find(property_url("name"));
    return v ? v->fmt() : "";
}

// Answers with a resource named after the request URL, counting its calls.
Endpoint echo_endpoint(std::string path, std::string shortname, std::vector<std::string> params, int* calls) {
    Endpoint e{shortname, "Echoes " + shortname, std::move(params), {}};
    e.path = std::move(path);
    // The counter is held by pointer and must outlive the store the endpoint is registered with.
    // The shortname is copied into the handler, so it has no such tie.
    e.handle = [calls, shortname](const EndpointRequest& request) -> Result<ResourceResponse> {
        ++*calls;
        // This subject differs on purpose from any requested one. A test that finds the requested
        // subject on the answer thereby shows that the read replaced it.
        Resource r("https://elsewhere.example/anything");
        // Carrying the URL in the name lets a test see both which handler ran and the exact URL it
        // was given, after any rebasing.
        EXPECT_TRUE(r.set(property_url("name"), Value::string(shortname + " " + request.url)));
        return ResourceResponse::of(std::move(r));
    };
    return e;
}

// A get hook's work for one read. It owns its context, changes a copy of the resource in it and
// marks the result with who ran and for which URL.
class NamingTask final : public GetHookTask {
public:
    NamingTask(GetHookContext context, std::string who) : context_(std::move(context)), who_(std::move(who)) {}
    Result<ExtendedResource> run() override {
        Resource r = context_.resource;
        if (auto s = r.set(property_url("name"), Value::string(who_ + " " + context_.request_url)); !s)
            return std::unexpected(s.error());
        return ExtendedResource{std::move(r), std::nullopt};
    }

private:
    GetHookContext context_;
    std::string who_;
};

ClassExtender naming_extender(std::string name, std::string cls) {
    ClassExtender e;
    e.name = name;
    e.set_classes({cls});
    // The factory builds a new task for each call and moves that read's context into it, so reads
    // share nothing but the copied name.
    e.get_hook = std::make_shared<const GetHook>(
        [name](GetHookContext context) { return std::make_unique<NamingTask>(std::move(context), name); });
    return e;
}

// No test here stores a class under this URL. The extenders match because the URL stands in a
// resource's isA value.
const std::string thing = local("/classes/Thing");

}  // namespace

TEST(DbEndpoints, PathsAnswerBeforeStoredDataAndParamsPickTheHandler) {
    FileStore s(local_base);
    define_property(*s.db, "endpoint/parameters", DataType::Kind::ResourceArray);
    int find_calls = 0, shadow_calls = 0;
    s.db->register_endpoint(echo_endpoint("/find", "find", {"q"}, &find_calls));
    // An endpoint without parameters runs its handler on a bare path, as /away does in the next
    // test. This one would therefore answer a plain /find if later registrations of a path were
    // consulted.
    s.db->register_endpoint(echo_endpoint("/find", "shadow", {}, &shadow_calls));
    // A stored resource at the same path, named "stored". That name must not turn up in any answer
    // below.
    ASSERT_TRUE(s.db->add_resource_opts(make({"/find", {{property_url("name"), Value::string("stored")}}}), false,
                                        false, true));
    struct Case {
        std::string subject;
        std::string name;  // empty: the description answered
    };
    // Only a non-empty q runs the handler. No query, an empty q and an unrelated parameter each
    // give the description. The second case has a foreign host, yet the handler gets the local
    // URL.
    const std::vector<Case> cases = {
        {local("/find?q=cats"), "find " + local("/find?q=cats")},
        {"https://elsewhere.example/find?q=dogs", "find " + local("/find?q=dogs")},
        {local("/find"), ""},
        {local("/find?q="), ""},
        {local("/find?other=1"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        // The public agent would be refused a stored resource that grants no rights, as /secret
        // shows further down, so these answers do not depend on the rights of the stored /find.
        auto r = s.db->get_resource_extended(Subject::parse(c.subject, local_base), false, ForAgent::public_agent());
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_TRUE(r->resource);
        EXPECT_EQ(r->resource->subject().fmt(), Subject::parse(c.subject, local_base).fmt());
        if (c.name.empty()) {
            EXPECT_EQ(r->resource->find(property_url("description"))->fmt(), "Echoes find");
        } else {
            EXPECT_EQ(name_of(*r->resource), c.name);
        }
    }
    // The two cases with a value for q, cats and dogs, are the ones that count; the three
    // descriptions must not call the handler.
    EXPECT_EQ(find_calls, 2);
    EXPECT_EQ(shadow_calls, 0) << "the first endpoint of a path is the only one used";
}

// A plain read of a subject that is not stored goes to the endpoint of its
// path before any fetch; what the endpoint answers is not stored.
TEST(DbEndpoints, APlainReadOfASubjectNotStoredIsAnsweredByItsEndpoint) {
    FileStore s(local_base);
    define_property(*s.db, "endpoint/parameters", DataType::Kind::ResourceArray);
    int calls = 0;
    s.db->register_endpoint(echo_endpoint("/find", "find", {"q"}, &calls));
    // A plain read has to give back a resource, so an endpoint that answers with a redirect must
    // end in an error that names both URLs.
    Endpoint away{"away", "Points elsewhere", {}, {}};
    away.path = "/away";
    away.handle = [](const EndpointRequest&) -> Result<ResourceResponse> {
        return ResourceResponse::redirect_to(local("/there"));
    };
    s.db->register_endpoint(away);

    auto r = s.db->get_resource(Subject::parse("https://elsewhere.example/find?q=cats", local_base));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(name_of(*r), "find " + local("/find?q=cats"));
    EXPECT_EQ(calls, 1);
    // The subject asked for is on another host, so an empty request list shows that the endpoint
    // was used instead of the network.
    EXPECT_TRUE(s.fetcher->requests.empty());
    EXPECT_FALSE(s.db->has_resource(local("/find?q=cats")));

    auto redirected = s.db->get_resource(Subject::parse(local("/away"), local_base));
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().message,
              "The endpoint for " + local("/away") + " answered with a redirect to " + local("/there"));
}

TEST(DbEndpoints, HandlerErrorsAreNamedAndUnknownPathsRefused) {
    FileStore s;  // no base URL: subjects are rebased on the local fallback
    std::string seen_url;
    Endpoint e{"broken", "Breaks", {}, {}};
    e.path = "/broken";
    // The handler writes to a local of the test by reference, so seen_url has to be declared
    // before the store is called and outlive those calls.
    e.handle = [&](const EndpointRequest& request) -> Result<ResourceResponse> {
        seen_url = request.url;
        ZorbinError err = ZorbinError::other_error("boom");
        // The type is set apart from the message, so the test can show that the added prefix
        // changes the text and leaves the type as the handler chose it.
        err.error_type = ZorbinErrorType::NotFoundError;
        return std::unexpected(err);
    };
    s.db->register_endpoint(e);
    auto r = s.db->call_endpoint("https://far.example/broken?x=1", ForAgent::sudo());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Error handling broken Endpoint: boom");
    EXPECT_EQ(r.error().error_type, ZorbinErrorType::NotFoundError);
    EXPECT_EQ(seen_url, std::string(default_base_url) + "/broken?x=1");

    r = s.db->call_endpoint("https://far.example/nothing", ForAgent::sudo());
    ASSERT_FALSE(r);
    // The error names the URL as the caller gave it, not the rebased form that a handler would
    // see.
    EXPECT_EQ(r.error().message, "No endpoint found for https://far.example/nothing");
}

TEST(DbExtendedRead, ExtendersServeTheRequestedSubjectInOrder) {
    FileStore s(local_base);
    define_property(*s.db, "incomplete", DataType::Kind::Boolean);
    ASSERT_TRUE(s.db->add_resource_opts(make({"/plain", {{property_url("name"), Value::string("plain")}}}), false,
                                        false, true));
    ASSERT_TRUE(s.db->add_resource_opts(make({"/thing", {{property_url("isA"), refs({thing})}}}), false, false, true));

    // Nothing matches: the stored resource under the requested subject.
    auto r = s.db->get_resource_extended(Subject::parse(local("/plain?page=2"), local_base), false, ForAgent::sudo());
    // The query plays no part in finding the stored record: /plain?page=2 reads what is stored at
    // /plain, and the answer keeps the query in its subject.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->resource->subject().fmt(), Subject::parse(local("/plain?page=2"), local_base).fmt());
    EXPECT_EQ(name_of(*r->resource), "plain");

    // Both extenders match the same class and write the same property, so the name in the answer
    // tells which one decided it. That is the one standing first in the list.
    ASSERT_TRUE(s.db->register_class_extender(naming_extender("first", thing)));
    ASSERT_TRUE(s.db->register_class_extender(naming_extender("second", thing)));
    const Subject asked = Subject::parse(local("/thing?page=2"), local_base);
    r = s.db->get_resource_extended(asked, false, ForAgent::sudo());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(name_of(*r->resource), "first " + asked.fmt()) << "the handler gets the full URL";
    EXPECT_EQ(r->resource->subject().fmt(), asked.fmt());

    // The same name again replaces it and moves it last.
    ASSERT_TRUE(s.db->register_class_extender(naming_extender("first", thing)));
    // Two and not three: registering "first" again took out its earlier entry. The order is now
    // second, first, so "second" names the answer.
    EXPECT_EQ(s.db->class_extenders().size(), 2u);
    r = s.db->get_resource_extended(asked, false, ForAgent::sudo());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(name_of(*r->resource), "second " + asked.fmt());

    // Without dynamic work: marked incomplete, under the subject without its query.
    r = s.db->get_resource_extended(asked, true, ForAgent::sudo());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r->resource->find(property_url("incomplete")), Value::boolean(true));
    EXPECT_EQ(r->resource->subject().fmt(), asked.strip_query_and_fragment().fmt());
    // The stored /thing has no name, so an empty one here shows that neither hook ran.
    EXPECT_EQ(name_of(*r->resource), "");
    auto plain = s.db->get_resource_extended(Subject::parse(local("/plain"), local_base), true, ForAgent::sudo());
    ASSERT_TRUE(plain);
    // No extender matches /plain, so nothing was left out of it and the mark must be absent even
    // when dynamic work is skipped.
    EXPECT_FALSE(plain->resource->find(property_url("incomplete")));
}

TEST(DbExtendedRead, RightsAreCheckedBeforeAnyExtender) {
    FileStore s(local_base);
    // The resource grants no rights and has no parent to take them from, while its class does
    // match the extender. The public read must therefore fail instead of returning a named
    // resource.
    ASSERT_TRUE(s.db->add_resource_opts(make({"/secret", {{property_url("isA"), refs({thing})}}}), false, false, true));
    ASSERT_TRUE(s.db->register_class_extender(naming_extender("first", thing)));
    auto r = s.db->get_resource_extended(Subject::parse(local("/secret"), local_base), false, ForAgent::public_agent());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error_type, ZorbinErrorType::UnauthorizedError);
}

TEST(DbExtendedRead, ScopedExtendersRunOnlyInTheirDrive) {
    FileStore s(local_base);
    // A failed ASSERT returns from this lambda alone: the failure is recorded, but the test goes
    // on to the next put.
    auto put = [&](Item item) { ASSERT_TRUE(s.db->add_resource_opts(make(item), false, false, true)); };
    put({"/drive-d", {}});
    put({"/drive-e", {}});
    // The folder puts /in-d two steps below its drive, so the scope check has to follow parents
    // upward and not just look at the direct one.
    put({"/folder", {{property_url("parent"), link_to("/drive-d")}}});
    put({"/in-d", {{property_url("isA"), refs({thing})}, {property_url("parent"), link_to("/folder")}}});
    put({"/in-e", {{property_url("isA"), refs({thing})}, {property_url("parent"), link_to("/drive-e")}}});
    put({"/orphan", {{property_url("isA"), refs({thing})}}});
    // A loop of parents must not keep the walk going.
    put({"/loop-a", {{property_url("isA"), refs({thing})}, {property_url("parent"), link_to("/loop-b")}}});
    put({"/loop-b", {{property_url("parent"), link_to("/loop-a")}}});

    ClassExtender e = naming_extender("scoped", thing);
    e.scoped_to = local("/drive-d");
    ASSERT_TRUE(s.db->register_class_extender(e));
    struct Case {
        std::string path;
        bool runs;
        bool logged;
    };
    // /in-d reaches /drive-d through /folder and is extended. /in-e ends at another drive and is
    // skipped with a log line. /orphan has no parent and is skipped silently. /loop-a never
    // reaches a top, and is skipped and logged like a different drive.
    for (const Case& c : std::vector<Case>{
             {"/in-d", true, false}, {"/in-e", false, true}, {"/orphan", false, false}, {"/loop-a", false, true}}) {
        SCOPED_TRACE(c.path);
        // A new capture for each case keeps a line logged for /in-e from being counted for /orphan
        // after it.
        LogCapture log;
        auto r = s.db->get_resource_extended(Subject::parse(local(c.path), local_base), false, ForAgent::sudo());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(name_of(*r->resource).starts_with("scoped "), c.runs);
        EXPECT_EQ(log.has("class extender skipped: resource is in a different drive"), c.logged);
    }
}

TEST(DbExtendedRead, ASwappedResourceDoesNotGetTheSnapshot) {
    FileStore s(local_base);
    ASSERT_TRUE(s.db->add_resource_opts(make({"/doc", {{property_url("isA"), refs({thing})}}}), false, false, true));
    // Snapshots are kept under the canonical form of the subject, so the key is derived through
    // the store and not written out by hand.
    const std::string key = s.db->parse_subject(local("/doc")).to_canonical_string();
    ClassExtender e;
    e.name = "swap";
    e.set_classes({thing});
    // The hook ignores the stored resource and returns one with another subject. Attaching the
    // snapshot of /doc to it would join one record's history to another's values.
    e.on_get = [](Resource) -> Result<Resource> { return Resource("https://elsewhere.example/other"); };
    ASSERT_TRUE(s.db->register_class_extender(e));
    auto r = s.db->get_resource_extended(Subject::parse(local("/doc"), local_base), false, ForAgent::sudo());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->resource->find(property_url("loroUpdate")));
    // Without this check the missing loroUpdate would prove little, since it could also mean that
    // there was no snapshot to add.
    EXPECT_TRUE(s.db->get_crdt_snapshot(key)) << "the stored resource had one to keep";
}

TEST(DbRemoval, CollectsTheTreeParentFirstAndAppliesNothing) {
    FileStore s(local_base);
    // Only the top names a drive. The three resources below it have just a parent, so the drive
    // found on their entries must come down from /top.
    put_indexed(*s.db, make({"/top", {{property_url("drive"), link_to("/drive")}}}));
    put_indexed(*s.db, make({"/top/c1", {{property_url("parent"), link_to("/top")}}}));
    put_indexed(*s.db, make({"/top/c1/g1", {{property_url("parent"), link_to("/top/c1")}}}));
    put_indexed(*s.db, make({"/top/c2", {{property_url("parent"), link_to("/top")}}}));
    // Taken before collecting and compared afterwards, this shows that the operations are only
    // queued for the caller and that the file is unchanged.
    auto before = s.everything();

    std::vector<StorageOp> ops;
    std::vector<RemovedResource> removed;
    auto r = s.db->collect_resource_removal(s.db->parse_subject(local("/top")), ops, removed, std::nullopt);
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> paths;
    for (const auto& entry : removed) {
        paths.push_back(entry.subject.path());
        ASSERT_TRUE(entry.drive);
        EXPECT_EQ(entry.drive->path(), "/drive") << "children inherit the drive";
    }
    // The walk goes depth first: /top/c1/g1 comes straight after its parent and before the sibling
    // /top/c2.
    EXPECT_EQ(paths, (std::vector<std::string>{"/top", "/top/c1", "/top/c1/g1", "/top/c2"}));
    // An ASSERT and not an EXPECT, because the next checks index the first two operations and
    // would read past the end of a shorter list.
    ASSERT_GE(ops.size(), 2u);
    const std::string key = s.db->parse_subject(local("/top")).to_canonical_string();
    EXPECT_EQ(ops[0], StorageOp::remove(id(StorageTable::resources_v3), to_bytes(key)));
    EXPECT_EQ(ops[1], StorageOp::remove(id(StorageTable::loro_snapshots), to_bytes(key)));
    EXPECT_EQ(differences(before, s.everything()), std::vector<std::string>{});

    // Emptied so that the last two checks speak of the failing call alone: a subject that is not
    // found must leave no operation and no entry behind.
    ops.clear();
    removed.clear();
    r = s.db->collect_resource_removal(s.db->parse_subject(local("/nowhere")), ops, removed, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Resource " + s.db->parse_subject(local("/nowhere")).fmt() +
                                     " could not be deleted, because it was not found in the store.");
    EXPECT_TRUE(ops.empty());
    EXPECT_TRUE(removed.empty());
}

TEST(DbLenses, AnInvalidLensIsListedInactiveOnce) {
    FileStore s(local_base);
    Resource broken("zorbin:lens:notreal");
    // The lens says what it maps from, but has neither a lensTo nor a lensTransform, so it cannot
    // be activated.
    ASSERT_TRUE(broken.set(property_url("lensFrom"), Value::string(prop("a"))));
    LogCapture log;
    EXPECT_FALSE(s.db->try_activate_lens(broken));
    // The second attempt is refused like the first, and the list compared below must still hold
    // the subject once.
    EXPECT_FALSE(s.db->try_activate_lens(broken));
    EXPECT_EQ(s.db->inactive_lenses(), (std::vector<std::string>{"zorbin:lens:notreal"}));
    EXPECT_TRUE(log.has("Lens is not active"));
}
