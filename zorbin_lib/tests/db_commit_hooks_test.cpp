// What a commit runs around its write: the class extenders' before- and
// after-commit hooks in their order, the commit observer, and the change
// notices (Removed, Changed, MembersChanged) with their origin and update,
// all on the one channel; and the drive-admission component a store can be
// given in place of the built-in one.
#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/log.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::FileStore;

namespace {

const std::string home = "https://home.example";
const std::string thing = home + "/classes/Thing";

// gtest builds a new fixture object for each test, so the store, the options and whatever a test
// registers on the store start afresh. Within one test they persist: an option set for one commit
// still holds for the next until it is changed.
class DbCommitHooks : public ::testing::Test {
protected:
    void SetUp() override {
        owner = db_test::test_agent(1);
        s.db->set_agent(owner);
        // Rights and schemas are not what these tests are about.
        options.check_schema = false;
        options.enforce_rights = false;
    }
    Commit sign(Resource& resource) {
        // The lambda reads s.now at the time it is called, so a test dates its next commit by
        // moving s.now before it calls sign().
        MillisClock clock = [this] { return s.now; };
        auto commit = sign_at(resource.commit_builder(), owner, *s.db, resource, clock);
        // gtest evaluates the text after << only when the check fails, so error() is not read on a
        // good result.
        EXPECT_TRUE(commit) << commit.error().message;
        return *commit;
    }
    // A new resource of the extenders' class.
    Resource a_thing(const std::string& path, const std::string& name) {
        Resource r(home + path);
        EXPECT_TRUE(r.set(property_url("isA"), subjects_from_strings({thing})));
        EXPECT_TRUE(r.set(property_url("name"), Value::string(name)));
        EXPECT_TRUE(r.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
        return r;
    }
    // An extender whose hooks note "<when> <name>" and fail when told to.
    ClassExtender noting(const std::string& name, std::vector<std::string>& log, bool fail_before = false,
                         bool fail_after = false) {
        ClassExtender e;
        e.name = name;
        e.set_classes({thing});
        e.before_commit = [&log, name, fail_before](const CommitHookContext& c) -> Result<void> {
            // The note is written before the hook may fail, so a hook that refuses still shows up
            // in the log.
            log.push_back("before " + name + (c.is_new ? " new" : ""));
            if (fail_before) return fail(name + " says no");
            return {};
        };
        e.after_commit = [&log, name, fail_after](const CommitHookContext& c) -> Result<void> {
            // Reads the name off the committed resource, so a resource of this class needs one.
            // With a_thing("/a", "one") and the extender "first" the note is "after first one".
            log.push_back("after " + name + " " + c.resource.get(property_url("name"))->fmt());
            if (fail_after) return fail(name + " failed afterwards");
            return {};
        };
        return e;
    }

    FileStore s{home};
    Agent owner;
    CommitApplyOptions options;
};

}  // namespace

// Two extenders are needed to tell the order: both before hooks run ahead of either after hook,
// and the after hooks go in order of registration, not in reverse. The " new" in the first two
// notes comes from is_new, as nothing was stored under /a yet.
TEST_F(DbCommitHooks, HooksRunInOrderAroundTheWrite) {
    std::vector<std::string> log;
    ASSERT_TRUE(s.db->register_class_extender(noting("first", log)));
    ASSERT_TRUE(s.db->register_class_extender(noting("second", log)));
    Resource r = a_thing("/a", "one");
    ASSERT_TRUE(s.db->save_commit(sign(r), options));
    EXPECT_EQ(log, (std::vector<std::string>{"before first new", "before second new", "after first one",
                                             "after second one"}));

    // Resources of other classes are left alone.
    log.clear();
    // It has no isA value, so there is no class for an extender to match.
    Resource plain(home + "/plain");
    ASSERT_TRUE(plain.set(property_url("name"), Value::string("p")));
    ASSERT_TRUE(s.db->save_commit(sign(plain), options));
    EXPECT_TRUE(log.empty());
}

// The refusing extender stands between two willing ones: the log then shows that the walk got as
// far as "picky", that "third" was not called, and that no after hook ran.
TEST_F(DbCommitHooks, AFailingBeforeHookRefusesTheCommitUnchanged) {
    std::vector<std::string> log;
    ASSERT_TRUE(s.db->register_class_extender(noting("first", log)));
    ASSERT_TRUE(s.db->register_class_extender(noting("picky", log, true)));
    ASSERT_TRUE(s.db->register_class_extender(noting("third", log)));
    std::vector<ChangeNotice> notices;
    // The subscriber and the observer are in place before the commit, so their empty results at
    // the end mean that nothing was announced.
    s.db->subscribe([&](const ChangeNotice& n) { notices.push_back(n); });
    int observed = 0;
    s.db->set_commit_observer([&](const AppliedCommit&) { ++observed; });
    // Flushed before each of the two snapshots, so that both are taken in the same state and a
    // difference can only come from the refused commit.
    ASSERT_TRUE(s.db->flush());
    auto before = s.everything();

    Resource r = a_thing("/a", "one");
    auto refused = s.db->save_commit(sign(r), options);
    ASSERT_FALSE(refused);
    // The hook's own message reaches the caller as it was, with nothing put around it.
    EXPECT_EQ(refused.error().message, "picky says no");
    ASSERT_TRUE(s.db->flush());
    EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{});
    EXPECT_EQ(log, (std::vector<std::string>{"before first new", "before picky new"}));
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(observed, 0);
}

TEST_F(DbCommitHooks, AFailingAfterHookIsLoggedAndTheCommitStands) {
    std::vector<std::string> log;
    // The failing extender comes first on purpose: only then does the note of "last" show that the
    // failure did not stop the remaining hooks.
    ASSERT_TRUE(s.db->register_class_extender(noting("sloppy", log, false, true)));
    ASSERT_TRUE(s.db->register_class_extender(noting("last", log)));
    std::vector<std::string> errors;
    LogSink old = set_log_sink([&](spdlog::level::level_enum level, std::string_view, std::string_view line) {
        if (level == spdlog::level::err) errors.emplace_back(line);
    });
    Resource r = a_thing("/a", "one");
    auto saved = s.db->save_commit(sign(r), options);
    // The old sink is put back before the first ASSERT that follows the commit. A failing ASSERT
    // returns from the test at once, and the sink would otherwise stay installed while it refers
    // to the local errors vector, which is gone by then.
    set_log_sink(old);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(s.db->has_resource(s.db->parse_subject(home + "/a").to_canonical_string()));
    EXPECT_EQ(log.back(), "after last one") << "the walk goes on";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("after_commit extender failed; the commit is saved and still succeeds"))
        << errors[0];
    EXPECT_NE(errors[0].find("sloppy failed afterwards"), std::string::npos) << errors[0];
}

TEST_F(DbCommitHooks, TheObserverAndTheNoticesSeeEveryChangeWithItsOrigin) {
    // A watched query whose members the commits below change.
    const Subject drive = s.db->parse_subject(home);
    // Matches resources under the drive whose name equals "one". The first commit below therefore
    // brings /a into the query and the rename to "two" takes it out.
    ASSERT_TRUE(s.db->register_watched_query(
        QueryFilter{{PropVal{property_url("name"), Value::string("one"), FilterOperator::Equal}}, std::nullopt, drive}));
    std::vector<ChangeNotice> notices;
    s.db->subscribe([&](const ChangeNotice& n) { notices.push_back(n); });
    std::vector<AppliedCommit> observed;
    s.db->set_commit_observer([&](const AppliedCommit& c) { observed.push_back(c); });

    options.origin = "tab-1";
    Resource r = a_thing("/a", "one");
    Commit made = sign(r);
    auto created = s.db->save_commit(made, options);
    ASSERT_TRUE(created) << created.error().message;
    const std::string key = s.db->parse_subject(home + "/a").to_canonical_string();

    using Kind = ChangeNotice::Kind;
    // One commit gives two notices in a fixed order: the membership change first, then the change
    // of the resource itself.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, Kind::MembersChanged);
    EXPECT_TRUE(notices[0].added);
    EXPECT_EQ(notices[0].origin, "tab-1");
    EXPECT_EQ(notices[0].filter_hash.size(), 16u);
    // The notice's text is parsed and made canonical before it is compared, so the check holds
    // whichever spelling of the subject the notice carries.
    EXPECT_EQ(s.db->parse_subject(notices[0].member).to_canonical_string(), key);
    EXPECT_EQ(notices[1].kind, Kind::Changed);
    EXPECT_EQ(s.db->parse_subject(notices[1].subject.fmt()).to_canonical_string(), key);
    EXPECT_TRUE(notices[1].from_commit);
    EXPECT_TRUE(notices[1].created);
    EXPECT_EQ(notices[1].origin, "tab-1");
    // The notice carries the delta that applying the commit produced, or, where there is none, the
    // update that came inside the commit.
    EXPECT_EQ(notices[1].crdt_update, created->crdt_delta ? created->crdt_delta : made.loro_update);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].commit_resource.subject(), created->commit_resource.subject());
    EXPECT_EQ(observed[0].origin, "tab-1");

    // A change that takes the member out of the query, without an origin.
    notices.clear();
    // The options are shared by the whole test, so "tab-1" would go out again with this commit if
    // it were not reset.
    options.origin.reset();
    s.now += 1000;
    // Read back from the store because save_commit was given only the commit, not r, so r is no
    // sure picture of what is stored now.
    Resource changed = s.db->get_resource(Subject::parse(home + "/a")).value();
    ASSERT_TRUE(changed.set(property_url("name"), Value::string("two")));
    ASSERT_TRUE(s.db->save_commit(sign(changed), options));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, Kind::MembersChanged);
    EXPECT_FALSE(notices[0].added);
    EXPECT_EQ(notices[1].kind, Kind::Changed);
    EXPECT_FALSE(notices[1].created);
    EXPECT_EQ(notices[1].origin, std::nullopt);

    // A destroy: Removed, with the commit's text.
    notices.clear();
    options.origin = "tab-2";
    s.now += 1000;
    Resource doomed = s.db->get_resource(Subject::parse(home + "/a")).value();
    doomed.commit_builder().destroy = true;
    auto destroyed = s.db->save_commit(sign(doomed), options);
    ASSERT_TRUE(destroyed) << destroyed.error().message;
    // Only one notice this time: /a left the query when it was renamed to "two", so its removal
    // changes no membership.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Kind::Removed);
    EXPECT_TRUE(notices[0].from_commit);
    EXPECT_EQ(notices[0].origin, "tab-2");
    ASSERT_TRUE(notices[0].commit_json);
    EXPECT_NE(notices[0].commit_json->find(destroyed->commit_resource.subject().fmt()), std::string::npos);
    // One per commit for the create, the rename and the destroy. Unlike notices, this list was not
    // cleared in between.
    EXPECT_EQ(observed.size(), 3u);
}

namespace {

// Admits no drive but the one it was told of.
class OneDrive final : public DrivePolicy {
public:
    explicit OneDrive(std::string drive) : drive_(std::move(drive)) {}
    DriveStatus status(std::string_view drive) override {
        asked.emplace_back(drive);
        return drive == drive_ ? DriveStatus::Allowed : DriveStatus::NotEnrolled;
    }
    bool may_enrol(std::string_view, const ForAgent&) override { return false; }
    void enrol(std::string_view) override {}
    std::string refusal(std::string_view drive) override { return "not here: " + std::string(drive); }
    // Public so that the test can see that the store did consult this component.
    std::vector<std::string> asked;

private:
    std::string drive_;
};

}  // namespace

TEST_F(DbCommitHooks, AnotherDriveAdmissionTakesThePlaceOfTheBuiltInOne) {
    // Drives are asked about with the rights, under a drive the owner may write.
    options.enforce_rights = true;
    Resource drive(home + "/drive");
    ASSERT_TRUE(drive.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    // Put in the store directly, not through save_commit, so the commits tested are those of the
    // resources inside the drive.
    ASSERT_TRUE(s.db->add_resource_opts(drive, false, true, true));
    auto in_drive = [&](const std::string& path) {
        Resource r = a_thing(path, path);
        // The parent link places the resource in the drive.
        EXPECT_TRUE(r.set(property_url("parent"), Value::zorbin_url(s.db->parse_subject(home + "/drive"))));
        return r;
    };
    Resource first = in_drive("/a");
    // The same kind of commit goes through before the swap, which leaves the new component as the
    // reason for the later refusal.
    auto admitted = s.db->save_commit(sign(first), options);
    ASSERT_TRUE(admitted) << "the built-in component admits every drive: " << admitted.error().message;

    // The test keeps its own shared pointer so that it can read asked after the store has been
    // given the component. The one drive it admits is not the drive used here, so status() answers
    // NotEnrolled.
    auto one = std::make_shared<OneDrive>("zorbin:elsewhere");
    s.db->set_drive_admission(one);
    ASSERT_TRUE(s.db->flush());
    auto before = s.everything();
    Resource second = in_drive("/b");
    auto refused = s.db->save_commit(sign(second), options);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("not here: ")) << refused.error().message;
    EXPECT_FALSE(one->asked.empty());
    ASSERT_TRUE(s.db->flush());
    EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{});
}
