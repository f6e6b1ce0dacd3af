// Plugin triggers on watched queries: the events a batch's members changes
// store in the same write, and the members notices after it.
#include <regex>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/query/members_index.hpp"
#include "velvary/zorbin/query/plugin_trigger_reader.hpp"
#include "velvary/zorbin/query/query_filter.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::FileStore;

namespace {

// Members keys here: 16 filter bytes, then the member subject. A stored
// trigger: "<flags>|<query>", flags among "E" (on enter) and "L" (on leave);
// "bad" does not decode, "!" in the query fails its encoding.
struct TestHooks final : IndexHooks {
    // While this is empty, as in the tests that write members operations by hand, no atom with a
    // named property matches and check_atom adds nothing.
    std::string watched_property;
    Bytes watched_filter;
    // Puts the members operation into the caller's own batch, so the entry is written or lost
    // together with the resource. Only the property is compared: whatever value it holds, the
    // subject becomes a member of the one filter the test has set.
    Result<void> check_atom(Db&, const IndexAtom& atom, const Atom&, bool removal, const Resource&,
                            std::vector<StorageOp>& batch) override {
        if (atom.property != watched_property) return {};
        Bytes key = watched_filter;
        key.insert(key.end(), atom.subject.fmt().begin(), atom.subject.fmt().end());
        batch.push_back(removal ? StorageOp::remove(1, key) : StorageOp::put(1, key, {}));
        return {};
    }
    std::optional<MembersKeyParts> split_members_key(std::span<const std::uint8_t> key) override {
        if (key.size() < 16) return std::nullopt;
        return MembersKeyParts{Bytes(key.begin(), key.begin() + 16), std::string(key.begin() + 16, key.end())};
    }
    // Flags are looked for only before the bar, so an "E" in the query text has no effect.
    // "EL|query-one" gives both flags and the bytes of "query-one", while "|query-one" is a valid
    // trigger that asks for neither edge.
    Result<DecodedTrigger> decode_trigger(std::span<const std::uint8_t> value) override {
        std::string text(value.begin(), value.end());
        auto bar = text.find('|');
        if (bar == std::string::npos) return fail("expected a trigger");
        DecodedTrigger out;
        out.on_enter = text.substr(0, bar).find('E') != std::string::npos;
        out.on_leave = text.substr(0, bar).find('L') != std::string::npos;
        std::string query = text.substr(bar + 1);
        // The error goes into the field and is not returned: the trigger itself decodes, and the
        // failure shows only when the encoded query is used. That is why the "E|query!" case
        // expects this message without the "Failed to decode PluginTrigger: " prefix.
        if (query.find('!') != std::string::npos) out.encoded_query = fail("query does not encode");
        else out.encoded_query = to_bytes(query);
        return out;
    }
};

// A members key matches a trigger only when this argument equals the text after the trigger's bar
// byte for byte, since both sides are compared by digest.
Bytes digest(std::string_view filter) {
    auto d = velvary::zorbin::filter_digest(to_bytes(filter));
    return Bytes(d.begin(), d.end());
}

// The zero byte marks where the drive ends and the plugin begins; "d" and "p" make a key of three
// bytes. A stored event repeats the two parts as "drive" and "plugin", and a key without the zero
// byte is an error once its trigger matches.
Bytes trigger_key(std::string_view drive, std::string_view plugin) {
    Bytes key = to_bytes(drive);
    key.push_back(0);
    key.insert(key.end(), plugin.begin(), plugin.end());
    return key;
}

// The inverse of split_members_key, with the filter bytes first and the member right behind them.
// The filter must be a 16-byte digest for the split to land in the right place.
Bytes members_key(const Bytes& filter, std::string_view member) {
    Bytes key = filter;
    key.insert(key.end(), member.begin(), member.end());
    return key;
}

// The clock is set to a fixed time because events carry it both in their "at" field and in their
// storage key. The hooks stay reachable here after they are handed over, so a test can still
// change what they watch.
struct Fixture {
    FileStore s{std::nullopt, false};
    std::shared_ptr<TestHooks> hooks = std::make_shared<TestHooks>();
    std::vector<MembersChange> changes;
    Bytes q1 = digest("query-one");
    Bytes q2 = digest("query-two");
    Fixture() {
        s.db->set_index_hooks(hooks);
        // The callback keeps a pointer to this Fixture, so the object has to stay where it was
        // built and must not be copied or moved while the store lives.
        s.db->subscribe_members([this](const MembersChange& c) { changes.push_back(c); });
        s.now = 1'700'000'000'123;
    }
    // Writes straight to the file, past the Db, so no transaction runs for the trigger itself. The
    // ASSERT leaves only this helper when it fails; the calling test carries on.
    void trigger(std::string_view drive, std::string_view plugin, std::string value) {
        ASSERT_TRUE(s.file->put(id(StorageTable::plugin_trigger), trigger_key(drive, plugin), to_bytes(value)));
    }
    // Stored events as key -> JSON text.
    std::map<std::string, std::string> events() {
        std::map<std::string, std::string> out;
        // Entries that the scan reports as failed are skipped without a word, so the sizes checked
        // by the tests count the readable events only.
        for (auto& kv : s.file->scan_prefix(id(StorageTable::plugin_meta), to_bytes("plugin-event/v1/")))
            if (kv) out[std::string(kv->first.begin(), kv->first.end())] = std::string(kv->second.begin(), kv->second.end());
        return out;
    }
    // Each id ends in characters the test cannot foretell, so the id taken from the key is
    // replaced by "ID" in the JSON. This also proves that key and record carry the same id, as a
    // record without it fails the check.
    std::vector<std::string> event_texts_without_ids() {
        std::vector<std::string> out;
        for (const auto& [key, json] : events()) {
            const std::string id = key.substr(std::string("plugin-event/v1/").size());
            std::string text = json;
            auto at = text.find(id);
            EXPECT_NE(at, std::string::npos) << json;
            if (at != std::string::npos) text.replace(at, id.size(), "ID");
            out.push_back(text);
        }
        // Events of one moment differ in their keys only by the unpredictable part, so the order
        // of the map means nothing. Sorting the texts gives a fixed order to compare with.
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST(DbPluginTriggers, EnteringAndLeavingMembersStoreEventsForTheTriggersThatAsk) {
    Fixture f;
    f.trigger("https://home.example/drive", "enter-plugin", "E|query-one");
    f.trigger("https://home.example/drive", "leave-plugin", "L|query-two");
    f.trigger("https://home.example/drive", "deaf-plugin", "|query-one");
    f.trigger("https://home.example/other", "second-plugin", "EL|query-one");

    // The first key enters query one, where two triggers ask for entering and one asks for
    // nothing. The second enters query two, whose only trigger waits for leaving. Two operations
    // thus give two events, both from the first key.
    std::vector<StorageOp> batch{StorageOp::put(1, members_key(f.q1, "https://home.example/m"), {}),
                                 StorageOp::put(1, members_key(f.q2, "https://home.example/m"), {})};
    ASSERT_TRUE(f.s.db->apply_transaction(batch));
    EXPECT_EQ(f.event_texts_without_ids(),
              (std::vector<std::string>{
                  R"({"id":"ID","key":{"drive":"https://home.example/drive","plugin":"enter-plugin"},"subject":"https://home.example/m","edge":"enter","at":1700000000123,"verdict":null,"waiting_for_review":false,"authorization":null})",
                  R"({"id":"ID","key":{"drive":"https://home.example/other","plugin":"second-plugin"},"subject":"https://home.example/m","edge":"enter","at":1700000000123,"verdict":null,"waiting_for_review":false,"authorization":null})",
              }));
    // The time is padded with zeros to 20 digits: 1700000000123 has 13, so seven zeros come first.
    // With a fixed width the byte order of the keys follows time.
    const std::regex id_form("plugin-event/v1/00000001700000000123-[A-Za-z0-9]{24}");
    for (const auto& [key, json] : f.events()) EXPECT_TRUE(std::regex_match(key, id_form)) << key;
    // One notice per members operation, in batch order, without an origin.
    ASSERT_EQ(f.changes.size(), 2u);
    EXPECT_EQ(f.changes[0].filter_hash, f.q1);
    EXPECT_EQ(f.changes[1].filter_hash, f.q2);
    EXPECT_EQ(f.changes[0].member, "https://home.example/m");
    EXPECT_TRUE(f.changes[0].added);
    EXPECT_FALSE(f.changes[0].origin);

    // Leaving query two.
    f.s.now += 5;
    // The clock has moved on by 5, so the new event says 1700000000128. second-plugin also asks
    // for leaving, but on query one, so only leave-plugin fires and the total goes from two to
    // three.
    std::vector<StorageOp> leave{StorageOp::remove(1, members_key(f.q2, "https://home.example/m"))};
    ASSERT_TRUE(f.s.db->apply_transaction(leave));
    auto texts = f.event_texts_without_ids();
    EXPECT_EQ(texts.size(), 3u);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        R"({"id":"ID","key":{"drive":"https://home.example/drive","plugin":"leave-plugin"},"subject":"https://home.example/m","edge":"leave","at":1700000000128,"verdict":null,"waiting_for_review":false,"authorization":null})"),
              texts.end());
}

TEST(DbPluginTriggers, ANetZeroChangeStoresNoEventButIsStillTold) {
    Fixture f;
    f.trigger("d", "p", "EL|query-one");
    const Bytes key = members_key(f.q1, "https://home.example/m");
    // Out, in, in, out: the key is absent before the batch and absent after it, so there is no
    // edge for the trigger although it asks for both. The notices are not netted and follow the
    // four operations one by one.
    std::vector<StorageOp> batch{StorageOp::remove(1, key), StorageOp::put(1, key, {}),
                                 StorageOp::put(1, key, {}), StorageOp::remove(1, key)};
    ASSERT_TRUE(f.s.db->apply_transaction(batch));
    EXPECT_TRUE(f.events().empty());
    std::vector<bool> added;
    for (const auto& c : f.changes) added.push_back(c.added);
    EXPECT_EQ(added, (std::vector<bool>{false, true, true, false}));

    // Many operations of one pair make one event.
    std::vector<StorageOp> twice{StorageOp::put(1, key, {}), StorageOp::put(1, key, {})};
    // The previous batch ended with a removal, so the key is absent again when this one starts and
    // the two puts add up to one entering.
    ASSERT_TRUE(f.s.db->apply_transaction(twice));
    EXPECT_EQ(f.events().size(), 1u);
}

TEST(DbPluginTriggers, BrokenTriggersFailOnlyTheBatchesThatNeedThem) {
    struct Case {
        const char* what;
        std::string value;
        Bytes key;
        std::string message;  // empty: the batch is written
    };
    // The last two cases share a malformed key and differ only in the query. The key is taken
    // apart only after the query has matched, so the trigger on query two does no harm to a batch
    // that touches query one.
    const Case cases[] = {
        {"undecodable", "bad", trigger_key("d", "p"), "Failed to decode PluginTrigger: expected a trigger"},
        {"query that does not encode", "E|query!", trigger_key("d", "p"), "query does not encode"},
        {"key without a zero byte, matching", "E|query-one", to_bytes("no-zero-byte"), "Malformed plugin trigger key"},
        {"key without a zero byte, other query", "E|query-two", to_bytes("no-zero-byte"), ""},
    };
    for (const auto& c : cases) {
        // Each case needs its own store, since a broken trigger left behind would fail the batch
        // of the next case as well.
        Fixture f;
        ASSERT_TRUE(f.s.file->put(id(StorageTable::plugin_trigger), c.key, to_bytes(c.value)));
        ASSERT_TRUE(f.s.db->flush());
        auto before = f.s.everything();
        // Batches without members changes never read the triggers.
        std::vector<StorageOp> plain{StorageOp::put(5, to_bytes("note"), to_bytes("x"))};
        EXPECT_TRUE(f.s.db->apply_transaction(plain)) << c.what;
        // Takes the note out again, because the comparison further down expects the store to look
        // as it did before the plain batch.
        ASSERT_TRUE(f.s.file->remove(5, to_bytes("note")));

        // An ordinary put goes ahead of the members put, so the later comparison shows that a
        // broken trigger rejects the whole batch and not just its members part.
        std::vector<StorageOp> batch{StorageOp::put(0, to_bytes("https://home.example/r"), to_bytes("x")),
                                     StorageOp::put(1, members_key(f.q1, "https://home.example/m"), {})};
        auto written = f.s.db->apply_transaction(batch);
        if (c.message.empty()) {
            EXPECT_TRUE(written) << c.what;
            continue;
        }
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error().message, c.message) << c.what;
        ASSERT_TRUE(f.s.db->flush());
        EXPECT_EQ(db_test::differences(before, f.s.everything()), std::vector<std::string>{}) << c.what;
        EXPECT_TRUE(f.changes.empty()) << c.what;
    }
}

TEST(DbPluginTriggers, AFailedWriteStoresNoEvent) {
    Fixture f;
    f.trigger("d", "p", "E|query-one");
    // A table the file does not have fails the transaction.
    std::vector<StorageOp> batch{StorageOp::put(1, members_key(f.q1, "https://home.example/m"), {}),
                                 StorageOp::put(77, to_bytes("k"), to_bytes("v"))};
    // On its own the members put would enter query one and store an event. Event, notice and
    // members entry all depend on the same transaction, so the failing operation next to it must
    // hold back all three.
    EXPECT_FALSE(f.s.db->apply_transaction(batch));
    EXPECT_TRUE(f.events().empty());
    EXPECT_TRUE(f.changes.empty());
    EXPECT_TRUE(f.s.file->scan_table(1).empty());
}

TEST(DbPluginTriggers, WholeResourceWritesReachTheTriggersThroughTheHooks) {
    Fixture f;
    f.hooks->watched_property = property_url("name");
    f.hooks->watched_filter = f.q1;
    f.trigger("d", "p", "EL|query-one");
    Resource r("https://home.example/r");
    ASSERT_TRUE(r.set(property_url("name"), Value::string("n")));
    // The table 1 entry can come only from check_atom here, as the test writes no members key
    // itself. The one name property gives one atom, hence one entry, one notice and one event.
    ASSERT_TRUE(f.s.db->add_resource_opts(r, false, true, true));
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_TRUE(f.changes[0].added);
    EXPECT_EQ(f.changes[0].member, "https://home.example/r");
    EXPECT_EQ(f.events().size(), 1u);
    EXPECT_EQ(f.s.file->scan_table(1).size(), 1u);

    // Rewritten with the same name: out and in again, no new event.
    ASSERT_TRUE(f.s.db->add_resource_opts(r, false, true, true));
    // The rewrite removes and puts the same key in one transaction, which is net zero for the
    // trigger but adds two notices, 1 + 2 = 3.
    EXPECT_EQ(f.events().size(), 1u);
    ASSERT_EQ(f.changes.size(), 3u);

    // Removing the resource runs its atoms through the hooks with the removal flag set, so the
    // entry goes and the "L" of the trigger gives the second event.
    ASSERT_TRUE(f.s.db->remove_resource(Subject::parse("https://home.example/r")));
    EXPECT_EQ(f.events().size(), 2u);
    EXPECT_TRUE(f.s.file->scan_table(1).empty());
    EXPECT_FALSE(f.changes.back().added);
}

TEST(DbPluginTriggers, ACommitsOriginGoesWithItsMembersNotices) {
    FileStore s(std::string("https://home.example"));
    Agent owner = db_test::test_agent(1);
    s.db->set_agent(owner);
    auto hooks = std::make_shared<TestHooks>();
    hooks->watched_property = property_url("name");
    hooks->watched_filter = digest("query-one");
    s.db->set_index_hooks(hooks);
    ASSERT_TRUE(s.file->put(id(StorageTable::plugin_trigger), trigger_key("d", "p"), to_bytes("E|query-one")));
    std::vector<MembersChange> changes;
    s.db->subscribe_members([&](const MembersChange& c) { changes.push_back(c); });

    Resource r("https://home.example/doc");
    ASSERT_TRUE(r.set(property_url("name"), Value::string("n")));
    ASSERT_TRUE(r.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    // Reads the store's clock through a reference at each call, so the commit is signed at the
    // time the store itself goes by.
    MillisClock clock = [&] { return s.now; };
    auto commit = sign_at(r.commit_builder(), owner, *s.db, r, clock);
    ASSERT_TRUE(commit) << commit.error().message;
    CommitApplyOptions options;
    options.origin = "phone-7";
    // Rights are left out of the matter, so that a failure here points to the origin or the hooks.
    options.enforce_rights = false;
    auto saved = s.db->save_commit(*commit, options);
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].origin, std::optional<std::string>("phone-7"));
    // The resource lies on the store's own host, and the notice names it in the internal form, not
    // by the URL it was created with.
    EXPECT_EQ(changes[0].member, "internal:/doc");
    EXPECT_TRUE(changes[0].added);
    EXPECT_EQ(s.file->scan_prefix(id(StorageTable::plugin_meta), to_bytes("plugin-event/v1/")).size(), 1u);
}

TEST(DbPluginTriggers, TheStartingHooksReadTheStoredForms) {
    FileStore s(std::nullopt, false);
    std::vector<MembersChange> changes;
    s.db->subscribe_members([&](const MembersChange& c) { changes.push_back(c); });
    QueryFilter filter;
    filter.drive = Subject::parse("https://home.example/drive");
    filter.filters.push_back(PropVal{property_url("name"), Value::string("x")});
    std::vector<StorageOp> batch;
    // No hooks were set, so the ones a Db starts with must split this key. It is built by
    // update_indexed_member in the stored layout, which also holds a sort value, unlike the short
    // keys of TestHooks.
    ASSERT_TRUE(update_indexed_member(filter, "did:qv:member", encode_sort_value(std::nullopt), false, batch));
    ASSERT_TRUE(s.db->apply_transaction(batch));
    ASSERT_EQ(changes.size(), 1u);
    auto encoded = filter.encode();
    ASSERT_TRUE(encoded);
    auto d = velvary::zorbin::filter_digest(*encoded);
    EXPECT_EQ(changes[0].filter_hash, Bytes(d.begin(), d.end()));
    EXPECT_EQ(changes[0].member, "zorbin:member");

    // A trigger record that does not read fails the next members change.
    ASSERT_TRUE(s.file->put(id(StorageTable::plugin_trigger), trigger_key("d", "p"), Bytes{0xC1}));
    std::vector<StorageOp> again;
    // The broken trigger belongs to drive "d", not to the drive of this filter, and the batch
    // still fails: a trigger has to be decoded before its query can be compared.
    ASSERT_TRUE(update_indexed_member(filter, "zorbin:other", encode_sort_value(std::nullopt), false, again));
    auto failed = s.db->apply_transaction(again);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Failed to decode PluginTrigger: ")) << failed.error().message;
    // The prefix must appear once only, whichever of the hooks and their caller adds it.
    EXPECT_FALSE(failed.error().message.starts_with("Failed to decode PluginTrigger: Failed to decode PluginTrigger"));
}

TEST(DbPluginTriggers, AStoredTriggerRecordFiresOnItsQuerysMembers) {
    FileStore s(std::nullopt, false);
    // The lead byte carries the length, so "Equal" starts with 0xA0 + 5 = 0xA5. This form holds at
    // most 31 bytes of text.
    auto text = [](std::string_view t) {
        Bytes out{static_cast<std::uint8_t>(0xA0 + t.size())};
        out.insert(out.end(), t.begin(), t.end());
        return out;
    };
    // [query, on_enter true, on_leave false, no grant, no error]; the query is
    // [[["p", nil, "Equal"]], nil, "internal:/d"].
    Bytes record{0x95, 0x93, 0x91, 0x93};
    for (const Bytes& part : {text("p"), Bytes{0xC0}, text("Equal"), Bytes{0xC0}, text("internal:/d"),
                              Bytes{0xC3, 0xC2, 0xC0, 0xC0}})
        record.insert(record.end(), part.begin(), part.end());
    // Decoded here only to get the query as a filter for update_indexed_member, so that the
    // members key is hashed from the very query the trigger holds. What goes into the file is the
    // raw record.
    auto trigger = decode_plugin_trigger(record);
    ASSERT_TRUE(trigger) << trigger.error().message;
    ASSERT_TRUE(s.file->put(id(StorageTable::plugin_trigger), trigger_key("internal:/d", "plug"), record));

    std::vector<StorageOp> enter;
    ASSERT_TRUE(update_indexed_member(trigger->query, "zorbin:member", encode_sort_value(std::nullopt), false, enter));
    ASSERT_TRUE(s.db->apply_transaction(enter));
    auto events = s.file->scan_prefix(id(StorageTable::plugin_meta), to_bytes("plugin-event/v1/"));
    ASSERT_EQ(events.size(), 1u);
    std::string json(events[0]->second.begin(), events[0]->second.end());
    // Only the middle of the JSON is compared, which leaves out the id and the time. Drive and
    // plugin come from the trigger's key, not from the record.
    EXPECT_NE(json.find(R"("key":{"drive":"internal:/d","plugin":"plug"},"subject":"zorbin:member","edge":"enter")"),
              std::string::npos)
        << json;

    // It does not ask to hear of leaving.
    std::vector<StorageOp> leave;
    // The flag is true now, which turns the same call into a removal of the entry written above.
    // The event count has to stay at one.
    ASSERT_TRUE(update_indexed_member(trigger->query, "zorbin:member", encode_sort_value(std::nullopt), true, leave));
    ASSERT_TRUE(s.db->apply_transaction(leave));
    EXPECT_EQ(s.file->scan_prefix(id(StorageTable::plugin_meta), to_bytes("plugin-event/v1/")).size(), 1u);
}
