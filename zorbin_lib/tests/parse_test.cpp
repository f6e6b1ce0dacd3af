/*
 * Exercises reading JSON-QV into resources, from single values up to arrays of resources, and
 * writing them back as text. A key is resolved to a property, the property's datatype in the store
 * decides how the value is read, and the save mode in ParseOpts decides what happens to the
 * finished resource. The fixture gives each test a fresh memory store with one property per
 * datatype it uses. The second fixture adds a signer and a predictable clock and looks at the
 * commits the store has applied.
 */
#include "velvary/zorbin/parse.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/import_identity.hpp"
#include "velvary/zorbin/json_qv.hpp"
#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

// The tests also spell these URLs out inside JSON literals, so a change here has to be repeated
// there.
const std::string kName = "https://example.test/props/name";
const std::string kAge = "https://example.test/props/age";
const std::string kRatio = "https://example.test/props/ratio";
const std::string kFlag = "https://example.test/props/flag";
const std::string kWhen = "https://example.test/props/when";
const std::string kLink = "https://example.test/props/link";
const std::string kList = "https://example.test/props/list";
const std::string kData = "https://example.test/props/data";
const std::string kText = "https://example.test/props/text";
const std::string kDay = "https://example.test/props/day";

class ParseTest : public ::testing::Test {
protected:
    // The properties must be in the store before anything is parsed, because the reader takes the
    // datatype from there. A key without an entry is an invalid member, as the skipping test shows
    // with props/unknown.
    void SetUp() override {
        using K = DataType::Kind;
        store.add_property(kName, K::String, "name");
        store.add_property(kAge, K::Integer, "age");
        store.add_property(kRatio, K::Float, "ratio");
        store.add_property(kFlag, K::Boolean, "flag");
        store.add_property(kWhen, K::Timestamp, "when");
        store.add_property(kLink, K::ZorbinUrl, "link");
        store.add_property(kList, K::ResourceArray, "list");
        store.add_property(kData, K::Json, "data");
        store.add_property(kText, K::LocalizedText, "text");
        store.add_property(kDay, K::Date, "day");
    }

    // Reads one member of an object without the document around it. The result is the resolved
    // property key together with the value, so tests can check both.
    Result<std::pair<std::string, Value>> value(std::string_view key, std::string_view json_text,
                                                const ParseOpts& opts = {}) {
        auto parsed = json::parse(json_text);
        EXPECT_TRUE(parsed.has_value()) << json_text;
        return parse_json_qv_value(key, *parsed, "https://example.test/r", store, opts);
    }

    // For tests that look at the returned resources and want the store left as it was.
    static ParseOpts dont_save() {
        ParseOpts o;
        o.save = SaveMode::DontSave;
        return o;
    }

    MemoryStore store;
};

// Gives success a text of its own, so comparing with an expected message also fails when the parse
// unexpectedly succeeds.
std::string message_of(const auto& result) { return result ? std::string("<ok>") : result.error().message; }

TEST_F(ParseTest, ValuesAreReadByTheirPropertysDatatype) {
    struct Case {
        std::string key;
        std::string json;
        // With a value here the read must succeed; without one it must fail with a message that
        // contains error_part.
        std::optional<Value> want;
        std::string error_part;
    };
    // Conversion is strict: the string "3" is no integer and "true" no boolean, and a timestamp
    // has to be a number. The one widening is a whole number read as a float, 3 to 3.0. An empty
    // string is a valid string, and null is a valid value for a JSON property. A date must exist
    // in the calendar, so month 13 is refused.
    const Case cases[] = {
        {kAge, "3", Value::integer(3), ""},
        {kAge, "1.5", std::nullopt, "invalid digit found in string"},
        {kAge, "\"3\"", std::nullopt, "Invalid value for Integer, not a number"},
        {kRatio, "3", Value::floating(3.0), ""},
        {kFlag, "true", Value::boolean(true), ""},
        {kFlag, "\"true\"", std::nullopt, "Invalid value for Boolean, not a boolean"},
        {kName, "\"\"", Value::string(""), ""},
        {kName, "1", std::nullopt, "Invalid value for String, not a string"},
        {kData, "null", Value::json_value(json::Value()), ""},
        {kData, "[1,{\"a\":2}]", Value::json_value(json::parse("[1,{\"a\":2}]").value()), ""},
        {kWhen, "1700000000000", Value::timestamp(1700000000000), ""},
        {kWhen, "\"1700000000000\"", std::nullopt, "Invalid value for Timestamp"},
        {kDay, "\"2024-01-02\"", Value::date("2024-01-02"), ""},
        {kDay, "\"2024-13-02\"", std::nullopt, ""},
        {kLink, "\"https://example.test/x\"", Value::zorbin_url(Subject::parse("https://example.test/x")), ""},
        {kLink, "5", std::nullopt, "Invalid value for ZorbinUrl, not a string or object"},
        {kList, "[1]", std::nullopt, "Found non-string item in resource array: 1."},
        {kList, "{}", std::nullopt, "Invalid value for ResourceArray, not an array"},
        {kText, "{\"en\":\"Hi\"}", Value::localized_text({{"en", "Hi"}}), ""},
        {kText, "{\"e1\":\"Hi\"}", std::nullopt, "Not a valid language tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.json);
        auto got = value(c.key, c.json);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(got->first, c.key);
            // The kind has to match as well as the content, which is what tells a timestamp from
            // an integer with the same digits.
            EXPECT_EQ(got->second, *c.want);
        } else {
            ASSERT_FALSE(got.has_value());
            // An empty error_part is found in any message, so the date with month 13 only has to
            // fail.
            EXPECT_NE(got.error().message.find(c.error_part), std::string::npos) << got.error().message;
        }
    }
}

TEST_F(ParseTest, NestedObjectsAreAnonymousResources) {
    auto nested = value(kLink, R"({"https://example.test/props/name":"n"})");
    ASSERT_TRUE(nested.has_value()) << nested.error().message;
    // An object where a link is expected becomes a nested resource, and its keys are read by their
    // own datatypes.
    EXPECT_EQ(nested->second.kind(), Value::Kind::NestedResource);

    auto with_id = value(kLink, R"({"@id":"https://example.test/x"})");
    // A nested resource has no identity of its own, so an @id in it is an error and not a
    // reference to that subject.
    ASSERT_FALSE(with_id.has_value());
    EXPECT_NE(with_id.error().message.find("`@id` and `localId` are not allowed in anonymous resources"),
              std::string::npos);

    auto list = value(kList, R"(["https://example.test/a",{"https://example.test/props/age":2}])");
    ASSERT_TRUE(list.has_value()) << list.error().message;
    const auto& items = list->second.get<Value::Kind::ResourceArray>();
    ASSERT_EQ(items.size(), 2u);
    // Strings and objects may be mixed in an array. The order is kept, and each item has the kind
    // that its JSON form gives it.
    EXPECT_EQ(items[0].kind(), SubResource::Kind::Subject);
    EXPECT_EQ(items[1].kind(), SubResource::Kind::Nested);
}

TEST_F(ParseTest, SubjectStringsResolveThroughLocalIdsAndTheParent) {
    ParseOpts opts;
    // The key is a complete URL on purpose: the map of local ids is consulted before the string is
    // taken as a URL, so the mapped subject wins.
    opts.local_ids["https://looks.like/url"] = "https://example.test/mapped";
    EXPECT_EQ(resolve_json_qv_subject("https://looks.like/url", kLink, store, opts).value(),
              "https://example.test/mapped");

    ParseOpts url_parent;
    url_parent.parent = Subject::parse("https://example.test/folder");
    // Under a URL parent a plain name can be resolved without a lookup: it is appended to the
    // parent's path, folder plus thing.
    EXPECT_EQ(resolve_json_qv_subject("thing", kLink, store, url_parent).value(), "https://example.test/folder/thing");

    ParseOpts did_parent;
    // Under a did:qv: parent no path can be built from a name. It has to belong to something
    // already imported or reserved, otherwise it is refused.
    did_parent.parent = Subject::parse("did:qv:importer");
    // A string that resolves to nothing is a parse error naming the member's
    // property, never the subject being read: a key names itself.
    struct Refusal {
        const char* what;
        const ParseOpts* options;
        std::string reason;
    };
    // No parent and no local ids, so nothing is left to resolve a plain name against.
    const ParseOpts none;
    for (const Refusal& r : {
             Refusal{"no parent", &none, "Unable to parse string as URL: thing"},
             Refusal{"not under a did parent", &did_parent,
                     "Cannot resolve `localId` cross-reference thing under DID parent did:qv:importer: target must be "
                     "imported first or referenced by full @id."},
         }) {
        SCOPED_TRACE(r.what);
        auto refused = resolve_json_qv_subject("thing", kLink, store, *r.options);
        ASSERT_FALSE(refused);
        // Both refusals share the text up to the property; the rest depends on the parent.
        EXPECT_EQ(refused.error().message, "Error parsing JSON-QV with property " + kLink + ". " + r.reason);
        EXPECT_EQ(refused.error().error_type, ZorbinErrorType::ParseError);
        EXPECT_FALSE(refused.error().subject);
    }
    // A member whose key resolves to nothing is refused with the key as the property.
    EXPECT_EQ(message_of(value("thing", "\"x\"")),
              "Error parsing JSON-QV with property thing. Unable to parse string as URL: thing");

    // An earlier import under the parent is found, also as a property key.
    Resource earlier("https://example.test/props/imported");
    (void)earlier.set(property_url("localId"), Value::string("nick"));
    (void)earlier.set(property_url("parent"), Value::zorbin_url(Subject::parse("did:qv:importer")));
    (void)earlier.set(property_url("datatype"), Value::zorbin_url(Subject::parse(DataType(DataType::Kind::String).url())));
    (void)earlier.set(property_url("shortname"), Value::slug("nick"));
    (void)earlier.set(property_url("description"), Value::string(""));
    // The stored resource carries both a localId and the importer as its parent, and the lookup
    // goes by this pair. It is also a full property with datatype, shortname and description, as
    // it is about to be used as a key.
    ASSERT_TRUE(store.add_resource(earlier));
    Resource importer("did:qv:importer");
    ASSERT_TRUE(store.add_resource(importer));
    auto keyed = value("nick", "\"N\"", did_parent);
    ASSERT_TRUE(keyed.has_value()) << keyed.error().message;
    // The key returned is the subject of the stored property, not the name written in the
    // document.
    EXPECT_EQ(keyed->first, "https://example.test/props/imported");
}

TEST_F(ParseTest, DocumentShapes) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Errors inside an object are prefixed with "Unable to parse object."; a wrong root or a wrong
    // array element is reported without that prefix. The reason is nested inside, so the ftp case
    // names the object, the property @id and the rejected URL in turn.
    const Case cases[] = {
        {"5", "Root JSON element must be an object or array."},
        {"\"x\"", "Root JSON element must be an object or array."},
        {"[5]", "Wrong datatype, expected object, got: 5"},
        {R"({"@id": 5})", "Unable to parse object. Error parsing JSON-QV with property @id. @id must be a string"},
        {R"({"@id": "ftp://x"})", "Unable to parse object. Error parsing JSON-QV with property @id. Unable to parse @id "
                                  "ftp://x: Url does not start with http, did: or internal:/: ftp://x"},
        {R"({"https://example.test/props/name": "n"})",
         "Unable to parse object. Error parsing JSON-QV. No @id or localId found in resource"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(message_of(parse_json_qv_string(c.text, store, dont_save())), c.error);
    }
    auto invalid = parse_json_qv_string("{", store, dont_save());
    ASSERT_FALSE(invalid.has_value());
    // Text that is not JSON is still reported as a parse error of this library, with the JSON
    // reader's reason after "Invalid JSON: ".
    EXPECT_EQ(invalid.error().error_type, ZorbinErrorType::ParseError);
    EXPECT_NE(invalid.error().message.find("Invalid JSON: "), std::string::npos);
    // An empty array is valid and gives no resources.
    EXPECT_TRUE(parse_json_qv_string("[]", store, dont_save()).value().empty());
}

TEST_F(ParseTest, ParentGivesSubjectAndDefaultParent) {
    ParseOpts opts = dont_save();
    opts.parent = Subject::parse("https://example.test/folder");
    auto r = parse_json_qv_string(R"({"https://zorbin.example/properties/localId": "a"})", store, opts);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The subject is the parent, a slash and the localId: folder and a give folder/a.
    EXPECT_EQ((*r)[0].subject().fmt(), "https://example.test/folder/a");
    // The document names no parent, so the one from the options is filled in. The localId remains
    // as a property too, which is what allows a later import to find the resource.
    EXPECT_EQ((*r)[0].find(property_url("parent"))->fmt(), "https://example.test/folder");
    EXPECT_EQ(*(*r)[0].find(property_url("localId")), Value::string("a"));

    auto own = parse_json_qv_string(
        R"({"@id":"https://example.test/b","https://zorbin.example/properties/parent":"https://example.test/other"})",
        store, opts);
    ASSERT_TRUE(own.has_value()) << own.error().message;
    // A parent given in the document takes precedence over the one in the options.
    EXPECT_EQ((*own)[0].find(property_url("parent"))->fmt(), "https://example.test/other");

    // Without a parent, localId is an ordinary property and gives no subject.
    auto none = parse_json_qv_string(R"({"https://zorbin.example/properties/localId": "a"})", store, dont_save());
    EXPECT_EQ(message_of(none), "Unable to parse object. Error parsing JSON-QV. No @id or localId found in resource");

    auto bad = parse_json_qv_string(R"({"https://zorbin.example/properties/localId": 3})", store, opts);
    // The same options as above, so it is the number that causes the refusal.
    EXPECT_NE(message_of(bad).find("`localId` must be a string"), std::string::npos);
}

TEST_F(ParseTest, SkipInvalidValuesDropsOnlyTheBadMembers) {
    ParseOpts opts = dont_save();
    // Without this option the first bad member would fail the whole resource.
    opts.skip_invalid_values = true;
    auto r = parse_json_qv_string(
        R"({"@id":"https://example.test/s","https://example.test/props/unknown":1,
            "https://example.test/props/age":"x","https://example.test/props/name":"kept"})",
        store, opts);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto& props = (*r)[0].propvals();
    // Of three members, one has a property that is not in the store and one a string for an
    // integer. Both are dropped and one remains; the @id becomes the subject and is not counted.
    EXPECT_EQ(props.size(), 1u);
    EXPECT_EQ(props.at(kName), Value::string("kept"));
}

TEST_F(ParseTest, SaveModes) {
    const std::string doc = R"({"@id":"https://example.test/s","https://example.test/props/name":"first",
                                "https://example.test/props/age":3})";
    // Default options save the resource to the store, which the lookup after the parse confirms.
    ParseOpts save;
    ASSERT_TRUE(parse_json_qv_string(doc, store, save));
    EXPECT_TRUE(store.get_propvals_for_url("https://example.test/s"));

    // AddMissing keeps stored values and adds what is missing.
    ASSERT_TRUE(store.add_resource(Resource::from_propvals(Subject::parse("https://example.test/m"),
                                                           {{kName, Value::string("local")}})));
    ParseOpts add;
    add.save = SaveMode::AddMissing;
    auto merged = parse_json_qv_string(
        R"({"@id":"https://example.test/m","https://example.test/props/name":"source","https://example.test/props/age":4})",
        store, add);
    ASSERT_TRUE(merged.has_value()) << merged.error().message;
    auto stored = store.get_resource(Subject::parse("https://example.test/m")).value();
    // The document says "source", but the stored "local" stays; age was absent and is taken from
    // the document as 4.
    EXPECT_EQ(stored.propvals().at(kName), Value::string("local"));
    EXPECT_EQ(stored.propvals().at(kAge), Value::integer(4));

    // Nothing to add: nothing is written.
    store.refuse_writes = "no writes expected";
    auto unchanged = parse_json_qv_string(R"({"@id":"https://example.test/m","https://example.test/props/age":9})",
                                          store, add);
    ASSERT_TRUE(unchanged.has_value()) << unchanged.error().message;
    // The resource returned is the stored one: its age is 4 and not the 9 of the document.
    EXPECT_EQ((*unchanged)[0].propvals().at(kAge), Value::integer(4));
}

TEST_F(ParseTest, WriteThenParseGivesTheSameResources) {
    // One value for each datatype of the fixture, with the awkward cases among them: quotes and a
    // non-ASCII letter in text, a negative integer, a leap day, nested JSON with null, and an
    // array that mixes a subject with a nested resource.
    PropVals nested{{kName, Value::string("inner")}};
    ResourceArray items;
    items.push_back(SubResource::subject(Subject::parse("https://example.test/a")));
    items.push_back(SubResource::nested(nested));
    PropVals props{
        {kName, Value::string("Zoë \"quoted\"")},
        {kAge, Value::integer(-5)},
        {kRatio, Value::floating(0.1)},
        {kFlag, Value::boolean(false)},
        {kWhen, Value::timestamp(1700000000123)},
        {kLink, Value::zorbin_url(Subject::parse("zorbin:abc"))},
        {kList, Value::resource_array(items)},
        {kData, Value::json_value(json::parse(R"({"b":[1,2.5,null],"a":"x"})").value())},
        {kText, Value::localized_text({{"en", "Hi"}, {"de", "Hallo"}})},
        {kDay, Value::date("2024-02-29")},
    };
    auto written = propvals_to_json_qv_map(props, "https://example.test/doc", "", false);
    ASSERT_TRUE(written.has_value());
    std::string text = json_qv_text(*written);
    // The subject is written first, ahead of the properties.
    EXPECT_TRUE(text.starts_with(R"({"@id":"https://example.test/doc",)")) << text;

    auto first = parse_json_qv_string(text, store, dont_save());
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // 0.1 has no exact binary form, so this holds only if the digits written are enough to read
    // back the very same double.
    EXPECT_EQ((*first)[0].propvals(), props);
    auto again = propvals_to_json_qv_map((*first)[0].propvals(), "https://example.test/doc", "", false);
    auto second = parse_json_qv_string(json_qv_text(*again), store, dont_save());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)[0].propvals(), (*first)[0].propvals());
    // Comparing the second text with the first shows that writing is stable: nothing drifts
    // between one trip and the next.
    EXPECT_EQ(json_qv_text(*again), text);
}

TEST_F(ParseTest, FloatsAreWrittenWithoutExponent) {
    struct Case {
        double value;
        std::string text;
    };
    // Zeros are filled in on either side of the significant digits. 1.5e-7 has the digits 15 and
    // becomes 0.00000015; 1e300 becomes a 1 and 300 zeros, although the double nearest to it is
    // not exactly that number. A whole float such as 2.0 is written without a decimal point.
    const Case cases[] = {{1e21, "1000000000000000000000"}, {1.5e-7, "0.00000015"}, {2.0, "2"}, {-0.5, "-0.5"},
                          {1e300, "1" + std::string(300, '0')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto written = value_to_json_qv(Value::floating(c.value), "", false);
        ASSERT_TRUE(written.has_value());
        std::string text = json_qv_text(*written);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(json::parse(text).value(), *written) << "reads back to the same number";
    }
    // A float that the digits alone would turn into an integer keeps its kind.
    EXPECT_EQ(json_qv_text(json::Value(3.0)), "3.0");
}

// ------------------------------------------------------------ signed commits

class SignedParseTest : public ParseTest {
protected:
    void SetUp() override {
        // The base set-up comes first: it registers the properties that the documents in these
        // tests use.
        ParseTest::SetUp();
        std::int64_t t = 1'700'000'000'000;
        // Each reading is one higher than the last, so times in commits don't depend on the
        // machine's clock. The lambda is mutable because it advances its own copy of t.
        store.set_clock([t]() mutable { return t++; });
        opts.save = SaveMode::SignedCommit;
        opts.signer = Agent::generate("importer");
    }
    // Starts out with signed commits and a newly generated agent. Tests change it or copy it, and
    // the fixture is rebuilt for the next one.
    ParseOpts opts;
};

TEST_F(SignedParseTest, WithoutSubjectAGenesisCommitNamesTheResource) {
    auto r = parse_json_qv_string(R"({"https://example.test/props/name":"g"})", store, opts);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto& [commit, applied_opts] = store.applied_commits.back();
    ASSERT_TRUE(commit.signature);
    // The subject is made from the commit's signature, so it can't be known until the commit has
    // been signed. That is why a document without @id or localId is accepted in this mode but
    // refused in the unsigned tests.
    EXPECT_EQ((*r)[0].subject().fmt(), "did:qv:" + *commit.signature);
    EXPECT_TRUE(commit.is_genesis.value_or(false));
    // The importer applies its commits with the rights check and the timestamp check switched off.
    EXPECT_FALSE(applied_opts.enforce_rights);
    EXPECT_FALSE(applied_opts.check_timestamp);
    EXPECT_TRUE(store.get_propvals_for_url((*r)[0].subject().fmt()));
}

TEST_F(SignedParseTest, AgentSubjectIsNoGenesisAndSignerIsRequired) {
    // An agent has its subject before any commit exists, so the document can name it as @id.
    const std::string agent = opts.signer->subject.fmt();
    auto r = parse_json_qv_string(R"({"@id":")" + agent + R"(","https://example.test/props/name":"a"})", store, opts);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The commit changes a subject that is already fixed, so it must not be marked as the first
    // commit that creates one.
    EXPECT_FALSE(store.applied_commits.back().first.is_genesis.value_or(false));

    ParseOpts unsigned_opts = opts;
    // Everything else stays as in the fixture, so the missing signer alone causes the refusal.
    unsigned_opts.signer.reset();
    EXPECT_EQ(message_of(parse_json_qv_string(R"({"@id":"zorbin:x"})", store, unsigned_opts)),
              "Unable to parse object. No agent to sign Commit with. Either pass a `for_agent` or ");
}

TEST_F(SignedParseTest, StoredResourcesOutsideTheImporterAreNotOverwritten) {
    // Has no parent property and its path is not below the importer's, so it counts as outside.
    ASSERT_TRUE(store.add_resource(Resource("https://example.test/outside")));
    ParseOpts guarded = opts;
    // This turns the guard on. The refusal tells the user which option allows the overwrite.
    guarded.overwrite_outside = false;
    guarded.parent = Subject::parse("https://example.test/importer");
    EXPECT_EQ(message_of(parse_json_qv_string(R"({"@id":"https://example.test/outside"})", store, guarded)),
              "Unable to parse object. Cannot overwrite https://example.test/outside outside of importer! Enable "
              "`overwrite_outside`");
}

TEST_F(SignedParseTest, ArraysUnderADidParentReserveSubjectsForTheirLocalIds) {
    ASSERT_TRUE(store.add_resource(Resource("did:qv:importer")));
    opts.parent = Subject::parse("did:qv:importer");
    // The note comes first and uses "nick" twice, as a link target and as a property key, although
    // nick is defined after it. This works only if subjects for all localIds are reserved before
    // the elements are read. Under a did:qv: parent they can't be worked out from the name.
    const std::string doc = R"([
      {"https://zorbin.example/properties/localId":"note","https://example.test/props/link":"nick",
       "nick":"hello"},
      {"https://zorbin.example/properties/localId":"nick",
       "https://zorbin.example/properties/isA":["https://zorbin.example/classes/Property"],
       "https://zorbin.example/properties/shortname":"nick",
       "https://zorbin.example/properties/description":"a nickname",
       "https://zorbin.example/properties/datatype":"https://zorbin.example/datatypes/string"}
    ])";
    auto r = parse_json_qv_string(doc, store, opts);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(r->size(), 2u);
    // The property came first; the note refers to it by its reserved subject.
    const Resource& property = (*r)[0];
    const Resource& note = (*r)[1];
    EXPECT_TRUE(property.subject().fmt().starts_with("did:qv:")) << property.subject().fmt();
    // Stored subjects are kept in their zorbin: form.
    EXPECT_EQ(note.find("https://example.test/props/link")->fmt(), normalize_did_subject(property.subject().fmt()));
    auto stored = store.get_resource(note.subject()).value();
    // The member is stored under the subject reserved for nick, and the plain name must not be
    // left behind as a key.
    EXPECT_NE(stored.find(property.subject().fmt()), nullptr);
    EXPECT_EQ(stored.find("nick"), nullptr);

    // Importing the same document again finds the same resources.
    auto again = parse_json_qv_string(doc, store, opts);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    // The resources are found through localId and parent, so a repeated import updates them
    // instead of creating a second pair. Index 1 is again the note, since the property comes first
    // here too.
    EXPECT_EQ((*again)[1].subject().fmt(), note.subject().fmt());

    // An element with a reserved localId may not bring its own @id; its stub stays.
    auto with_id = parse_json_qv_string(
        R"([{"@id":"zorbin:own","https://zorbin.example/properties/localId":"fresh"}])", store, opts);
    EXPECT_TRUE(message_of(with_id).starts_with("Unable to process resource in array. ")) << message_of(with_id);
    // Two subjects would compete for one resource, the reserved one and the one from the document,
    // so the element is refused.
    EXPECT_NE(message_of(with_id).find("`@id` is not allowed in a resource with server generated subject."),
              std::string::npos);
    // The subject was reserved before the element was read, so the lookup finds it even though the
    // import failed.
    EXPECT_TRUE(find_by_local_id(store, "fresh", *opts.parent, true).value().has_value());
}

}  // namespace
}  // namespace velvary::zorbin
