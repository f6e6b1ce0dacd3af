// Activating the lenses a store holds: which ones register, which are listed
// as inactive, and with which datatypes.
#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/db/init.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db_test {
namespace {

// Built once and shared by the tests. Parent checks compare against this value: a property stored
// with `ontology` as its parent is in the same ontology as the lenses made by
// lens_resource(ontology).
const std::string ontology = ontology_url("/ontology/x");
const std::string old_name = ontology + "/old-name";
const std::string new_name = ontology + "/new-name";
// Kept as text and parsed again at each use, once for the lens's subject and once for its
// lensTransform value. Both have to come from the same text, because the subject is computed from
// the source, the target and the transform.
const std::string transform = R"({"op":"rename"})";

// Returns void because ASSERT_TRUE needs it. A failed store ends this helper only, and the calling
// test carries on.
void add_property(FileStore& s, const std::string& subject, DataType::Kind kind, const std::string& parent) {
    Property p;
    p.subject = subject;
    p.shortname = "p";
    p.description = "d";
    p.data_type = kind;
    Resource r = p.to_resource().value();
    // The parent decides which ontology owns the property. prepare_lens compares it with the
    // lens's own parent when this property is the target.
    ASSERT_TRUE(r.set(property_url("parent"), Value::zorbin_url(Subject::parse(parent))));
    ASSERT_TRUE(s.db->add_resource_opts(r, false, false, true));
}

// A lens from old_name to `to` under the parent.
Resource lens_resource(const std::string& parent, const std::string& to = new_name) {
    // The subject depends on source, target and transform but not on the parent. Two lenses from
    // old_name to different targets therefore get different subjects and can be stored side by
    // side, as ActiveAndInactiveLenses needs.
    const std::string subject = lens_identity_subject(old_name, to, json::parse(transform).value()).value();
    return Resource::from_propvals(
        Subject::parse(subject),
        {{property_url("isA"), subjects_from_strings({class_url("Lens")})},
         {property_url("lensFrom"), Value::zorbin_url(Subject::parse(old_name))},
         {property_url("lensTo"), Value::zorbin_url(Subject::parse(to))},
         {property_url("lensTransform"), Value::json_value(json::parse(transform).value())},
         {property_url("parent"), Value::zorbin_url(Subject::parse(parent))}});
}

// The same, stored without the running store's activation, with its isA entry in the index.
Resource add_lens(FileStore& s, const std::string& parent, const std::string& to = new_name) {
    // Here the second flag is false. The tests that want the running store to activate the lens
    // during the write pass true there instead.
    Resource lens = lens_resource(parent, to);
    EXPECT_TRUE(s.db->add_resource_opts(lens, false, false, true));
    const std::string value = encode_index_value(Value::zorbin_url(Subject::parse(class_url("Lens"))));
    IndexAtom atom{lens.subject(), property_url("isA"), value, value};
    // The index entry has an empty value, since everything it says is in the key built from the
    // atom. It is put by hand so that a later activate_stored_lenses can find a lens that was
    // stored without activation.
    EXPECT_TRUE(s.db->apply_transaction({StorageOp::put(table::prop_val_sub_index, prop_val_sub_key(atom), {})}));
    return lens;
}

// Calls prepare_lens directly, so only its result is judged and the registry plays no part.
TEST(LensActivation, PreparingAStoredLens) {
    struct Case {
        const char* name;
        bool store_source;
        bool store_target;
        std::string target_parent;
        std::optional<std::string> error;
    };
    // Worked out before the cases because the last expected message quotes it. It holds for every
    // case, since neither the stored properties nor the target's parent enter into it.
    const std::string lens_subject = lens_identity_subject(old_name, new_name, json::parse(transform).value()).value();
    // An empty error means the lens must prepare. In the last case both properties exist, and it
    // fails only because the target sits under /ontology/y while the lens sits under /ontology/x.
    const Case cases[] = {
        {"both properties stored", true, true, ontology, std::nullopt},
        {"source gone", false, true, ontology, "Property " + old_name + " is not in this store"},
        {"target gone", true, false, ontology, "Property " + new_name + " is not in this store"},
        {"target in another ontology", true, true, ontology_url("/ontology/y"),
         "Lens " + lens_subject + " belongs to " + ontology + ", but " + new_name + " belongs to " +
             ontology_url("/ontology/y") + ": a lens only applies within the ontology that owns its target"},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, so a property stored by an earlier case can't stand in for
        // one that should be gone.
        FileStore s;
        if (c.store_source) add_property(s, old_name, DataType::Kind::String, ontology);
        // The target is an Integer and the source a String, so a mix-up of to_datatype and
        // from_datatype would show in the checks below.
        if (c.store_target) add_property(s, new_name, DataType::Kind::Integer, c.target_parent);
        Resource lens = add_lens(s, ontology);
        auto prepared = db::prepare_lens(*s.db, lens.subject().fmt(), lens);
        if (c.error) {
            ASSERT_FALSE(prepared) << c.name;
            EXPECT_EQ(prepared.error().message, *c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().message;
        EXPECT_EQ(prepared->subject, lens_subject);
        EXPECT_EQ(prepared->from, old_name);
        EXPECT_EQ(prepared->to, new_name);
        EXPECT_EQ(prepared->to_datatype, DataType(DataType::Kind::Integer)) << c.name;
        EXPECT_EQ(prepared->from_datatype, DataType(DataType::Kind::String)) << c.name;
    }
}

// A lens stored while the store runs and the same lens found at the next
// start are judged alike: active with both its properties stored, inactive
// (and listed so) with its source property missing.
TEST(LensActivation, ALensIsJudgedAlikeWhileTheStoreRunsAndAfterARestart) {
    // The loop value is also the expected outcome: with the source stored the lens is registered
    // and the inactive list is empty; without it, the reverse.
    for (bool source_stored : {true, false}) {
        SCOPED_TRACE(source_stored ? "source stored" : "source missing");
        FileStore s;
        if (source_stored) add_property(s, old_name, DataType::Kind::String, ontology);
        add_property(s, new_name, DataType::Kind::String, ontology);
        Resource lens = lens_resource(ontology);
        ASSERT_TRUE(s.db->add_resource_opts(lens, false, true, true));
        // Both answers are copied out now, because the reopened store has to be compared with what
        // the running one said.
        const bool running = s.db->lens_registry().snapshot()->has_lens(old_name);
        const std::vector<std::string> inactive_running = s.db->inactive_lenses();
        EXPECT_EQ(running, source_stored);
        EXPECT_EQ(inactive_running.empty(), source_stored);

        s.reopen();
        db::activate_stored_lenses(*s.db);
        // Compared with the recorded answers and not with source_stored, so the two ways of
        // activating are held against each other, down to the exact inactive list.
        EXPECT_EQ(s.db->lens_registry().snapshot()->has_lens(old_name), running);
        EXPECT_EQ(s.db->inactive_lenses(), inactive_running);
    }
}

TEST(LensActivation, ActiveAndInactiveLenses) {
    FileStore s;
    add_property(s, old_name, DataType::Kind::String, ontology);
    add_property(s, new_name, DataType::Kind::String, ontology);
    Resource good = add_lens(s, ontology);
    // This lens shares its source with the good one, but its target property is never stored, so
    // it must end up inactive.
    Resource orphan = add_lens(s, ontology, ontology + "/missing");
    std::vector<std::string> debug_lines;
    // The sink captures debug_lines by reference, so the old sink has to be put back before the
    // vector goes out of scope. Nothing between the two calls returns early.
    LogSink old = set_log_sink([&](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
        if (target == "zorbin_lib::db" && level == spdlog::level::debug) debug_lines.emplace_back(line);
    });
    db::activate_stored_lenses(*s.db);
    // The second run is the duplicate case: it must neither register the good lens twice nor list
    // the orphan twice.
    db::activate_stored_lenses(*s.db);
    set_log_sink(old);

    EXPECT_TRUE(s.db->lens_registry().snapshot()->has_lens(old_name));
    EXPECT_EQ(s.db->lens_registry().snapshot()->by_subject().size(), 1u);
    EXPECT_EQ(s.db->inactive_lenses(), std::vector<std::string>{orphan.subject().fmt()}) << "listed once";
    // The log, unlike the list, does repeat: one inactive lens over two runs gives two lines.
    ASSERT_EQ(debug_lines.size(), 2u);
    EXPECT_TRUE(debug_lines[0].starts_with("Lens is not active")) << debug_lines[0];
    EXPECT_NE(debug_lines[0].find("is not in this store"), std::string::npos) << debug_lines[0];
}

// A lens stored while the store runs comes into force at once: the stored
// resources carrying its source property get its target too, each written
// with the document it had; destroying the lens takes it out again.
TEST(LensActivation, ALensStoredAtRunTimeIsActiveBackfilledAndEndsWithItsDestroy) {
    FileStore s;
    add_property(s, old_name, DataType::Kind::String, ontology);
    add_property(s, new_name, DataType::Kind::String, ontology);
    const std::string thing = "https://remote.example/thing";
    // Stored before the lens exists, so it holds only old_name and there is something to backfill.
    ASSERT_TRUE(s.db->add_resource_opts(Resource::from_propvals(Subject::parse(thing), {{old_name, Value::string("hi")}}),
                                        false, true, true));
    const std::string key = s.db->parse_subject(thing).to_canonical_string();
    const auto snapshot = s.db->get_crdt_snapshot(key);
    // Without this check, two absent snapshots would compare equal further down and prove nothing.
    ASSERT_TRUE(snapshot);

    const std::string subject = lens_identity_subject(old_name, new_name, json::parse(transform).value()).value();
    Resource lens = Resource::from_propvals(
        Subject::parse(subject),
        {{property_url("isA"), subjects_from_strings({class_url("Lens")})},
         {property_url("lensFrom"), Value::zorbin_url(Subject::parse(old_name))},
         {property_url("lensTo"), Value::zorbin_url(Subject::parse(new_name))},
         {property_url("lensTransform"), Value::json_value(json::parse(transform).value())},
         {property_url("parent"), Value::zorbin_url(Subject::parse(ontology))}});
    ASSERT_TRUE(s.db->add_resource_opts(lens, false, true, true));

    EXPECT_TRUE(s.db->lens_registry().snapshot()->has_lens(old_name));
    EXPECT_TRUE(s.db->inactive_lenses().empty());
    auto rewritten = s.db->load_resource(thing);
    ASSERT_TRUE(rewritten) << rewritten.error().message;
    ASSERT_TRUE(rewritten->find(new_name)) << "backfilled";
    EXPECT_EQ(rewritten->find(new_name)->fmt(), "hi");
    EXPECT_EQ(s.db->get_crdt_snapshot(key), snapshot) << "the stored document is kept";
    // The index knows the new values too.
    bool indexed = false;
    for (auto& atom : scan_prop_val_sub_index(*s.db, new_name, Value::string("hi"))) {
        indexed = indexed || (atom && atom->subject.to_canonical_string() == key);
    }
    EXPECT_TRUE(indexed);

    Agent agent = test_agent(4);
    Resource doomed = s.db->get_resource(Subject::parse(subject)).value();
    doomed.commit_builder().destroy = true;
    // Signing takes its time from the test store's clock, not from the machine's.
    MillisClock clock = [&s] { return s.now; };
    auto commit = sign_at(doomed.commit_builder(), agent, *s.db, doomed, clock);
    ASSERT_TRUE(commit) << commit.error().message;
    CommitApplyOptions options;
    // Schema and rights checks are off, so the outcome depends on the destroy itself and not on
    // what this agent may do.
    options.check_schema = false;
    options.enforce_rights = false;
    auto destroyed = s.db->save_commit(*commit, options);
    ASSERT_TRUE(destroyed) << destroyed.error().message;
    EXPECT_FALSE(s.db->has_resource(subject));
    // Removing the resource isn't enough: the registry is held apart from the stored record and
    // must drop the lens in the same commit.
    EXPECT_FALSE(s.db->lens_registry().snapshot()->has_lens(old_name));
    EXPECT_TRUE(s.db->lens_registry().snapshot()->by_subject().empty());
}

// With nothing to find, activation must leave both the registry and the inactive list empty.
TEST(LensActivation, AStoreWithoutLenses) {
    FileStore s;
    db::activate_stored_lenses(*s.db);
    EXPECT_TRUE(s.db->lens_registry().snapshot()->by_subject().empty());
    EXPECT_TRUE(s.db->inactive_lenses().empty());
}

}  // namespace
}  // namespace velvary::zorbin::db_test
