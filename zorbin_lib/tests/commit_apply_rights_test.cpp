// Creation rules, the chat log page rule for agents without write rights, and the rights-property classifier.
#include "velvary/zorbin/commit_apply_rights.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

// Returns the same agent subject with its key in another base64 spelling. If no variant differs,
// the subject comes back unchanged, so callers that depend on a second spelling have to check for
// that.
std::string other_alphabet(const std::string& subject) {
    for (const auto& v : base64_spelling_variants(subject.substr(std::string("zorbin:agent:").size()))) {
        std::string s = "zorbin:agent:" + v;
        if (s != subject) return s;
    }
    return subject;
}

// The store acts as a node with its own agent, and someone is an agent without any grant. The
// folder and the drive are stored without rights, so a right exists only after grant_append. On
// success check_append returns the reason as text, which lets the tests see which rule allowed a
// creation and not just that one did.
class AppendRules : public ::testing::Test {
protected:
    void SetUp() override {
        node = Agent::generate("node");
        someone = Agent::generate("someone");
        // Making this agent the store's own is what gives it the node's privileges in the checks
        // below.
        store.agent = node;
        Class drive;
        drive.subject = class_url("Drive");
        drive.shortname = "drive";
        // The Drive class is stored so that resources whose isA names it can be resolved.
        ASSERT_TRUE(store.add_resource_opts(drive.to_resource().value(), false, false, true));
        auto parent = Resource::from_propvals(Subject::parse("https://h.example/folder"), {});
        ASSERT_TRUE(store.add_resource_opts(parent, false, false, true));
        auto d = Resource::from_propvals(Subject::parse("zorbin:drive-d"), {});
        ASSERT_TRUE(store.add_resource_opts(d, false, false, true));
    }
    Result<std::string> append(const Resource& r, const ForAgent& a) { return check_append(store, r, a); }
    // Lists the agent under append on the stored resource.
    void grant_append(const std::string& subject, const ForAgent& a) {
        auto r = store.get_resource(Subject::parse(subject)).value();
        // This replaces the whole append list, leaving the given agent as its only entry.
        ASSERT_TRUE(r.set(property_url("append"), subjects_from_strings({a.fmt()})));
        ASSERT_TRUE(store.add_resource_opts(r, false, false, true));
    }
    static std::string no_append(const ForAgent& a) {
        return "Unauthorized. No " + property_url("append") + " right has been found for " + a.fmt() +
               " in this resource or its parents";
    }

    MemoryStore store;
    Agent node;
    Agent someone;
};

TEST_F(AppendRules, ParentThatExistsDecides) {
    auto r = Resource::from_propvals(Subject::parse("https://h.example/folder/new"),
                                     {{property_url("parent"), Value::zorbin_url(Subject::parse("https://h.example/folder"))}});
    auto a = ForAgent::agent(someone.subject.fmt());
    EXPECT_EQ(append(r, a).error().message, no_append(a));
    // An agent parsed from the text is not the same as ForAgent::sudo(), which is granted
    // creations in the tests below. Text can come from a commit, so it must not carry that power.
    EXPECT_EQ(append(r, ForAgent::from_text(ForAgent::sudo_text)).error().message,
              no_append(ForAgent::from_text(ForAgent::sudo_text)))
        << "the text sudo:agent holds no rights";
    grant_append("https://h.example/folder", a);
    // The right is found on the parent, and the reason names the resource where it was found.
    EXPECT_EQ(append(r, a).value(), "Right has been explicitly set in https://h.example/folder");
}

TEST_F(AppendRules, AgentResources) {
    // The subject is the agent's own and there is no parent, so the decision rests on who is
    // asking.
    auto own = Resource::from_propvals(someone.subject, {});
    const std::string s = someone.subject.fmt();
    EXPECT_EQ(append(own, ForAgent::sudo()).value(), "Sudo may create any Agent resource");
    EXPECT_EQ(append(own, ForAgent::agent(s)).value(), "An agent may create its own Agent resource");
    // Guards the next check: with an unchanged spelling it would merely repeat the one before.
    ASSERT_NE(other_alphabet(s), s);
    // Agents are compared by key and not by text, so a second spelling of the same key still
    // counts as the agent itself.
    EXPECT_EQ(append(own, ForAgent::agent(other_alphabet(s))).value(), "An agent may create its own Agent resource");
    EXPECT_EQ(append(own, ForAgent::agent(node.subject.fmt())).value(),
              "The node's own agent may create Agent resources");
    auto stranger = Agent::generate(std::nullopt);
    auto refused = append(own, ForAgent::agent(stranger.subject.fmt()));
    EXPECT_EQ(refused.error().error_type, ZorbinErrorType::UnauthorizedError);
    EXPECT_EQ(refused.error().message,
              "Unauthorized. Only " + s + " itself may create its Agent resource; the commit was signed by " +
                  stranger.subject.fmt());
    // The same request was granted above, so the grant came from the store's agent and not from
    // the key itself.
    store.agent.reset();
    EXPECT_FALSE(append(own, ForAgent::agent(node.subject.fmt()))) << "no node agent, no node grant";
}

TEST_F(AppendRules, DidResources) {
    auto a = ForAgent::agent(someone.subject.fmt());
    // Without a parent there is nothing to look up rights on, and an agent with no grants may
    // create the resource.
    EXPECT_EQ(append(Resource::from_propvals(Subject::parse("zorbin:orphan"), {}), a).value(),
              "DID without a parent can be created");

    PropVals with_parent{{property_url("parent"), Value::zorbin_url(Subject::parse("zorbin:missing"))}};
    auto no_drive = append(Resource::from_propvals(Subject::parse("zorbin:child"), with_parent), a);
    ASSERT_FALSE(no_drive);
    // The parent cannot be read, so the caller gets that read error and not a refusal of rights.
    // The next two cases must give the same error.
    EXPECT_NE(no_drive.error().error_type, ZorbinErrorType::UnauthorizedError) << "the parent read's own error";

    auto self_drive = with_parent;
    // A resource that names itself as its drive cannot vouch for its own creation, so the drive is
    // passed over and the parent's error stands.
    self_drive.insert_or_assign(property_url("drive"), Value::zorbin_url(Subject::parse("zorbin:child")));
    EXPECT_EQ(append(Resource::from_propvals(Subject::parse("zorbin:child"), self_drive), a).error(), no_drive.error());

    auto gone_drive = with_parent;
    // A drive that is not stored is no help either, and again the parent's error is returned.
    gone_drive.insert_or_assign(property_url("drive"), Value::zorbin_url(Subject::parse("zorbin:nowhere")));
    EXPECT_EQ(append(Resource::from_propvals(Subject::parse("zorbin:child"), gone_drive), a).error(), no_drive.error());

    auto in_drive = with_parent;
    // This drive is stored, so it decides in place of the missing parent. Its did:qv: spelling
    // leads to the same resource as zorbin:drive-d.
    in_drive.insert_or_assign(property_url("drive"), Value::zorbin_url(Subject::parse("did:qv:drive-d")));
    // The drive can be read but grants nothing, so the error turns from a read error into a
    // refusal of rights.
    EXPECT_EQ(append(Resource::from_propvals(Subject::parse("zorbin:child"), in_drive), a).error().message, no_append(a));
    grant_append("zorbin:drive-d", a);
    EXPECT_EQ(append(Resource::from_propvals(Subject::parse("zorbin:child"), in_drive), a).value(),
              "Right has been explicitly set in zorbin:drive-d");
}

TEST_F(AppendRules, TopLevelDrivesAndOthers) {
    // A Drive without a parent has no place to look up append, so only sudo and the node's own
    // agent may create it.
    auto drive = Resource::from_propvals(Subject::parse("https://h.example/drive2"),
                                         {{property_url("isA"), subjects_from_strings({class_url("Drive")})}});
    EXPECT_EQ(append(drive, ForAgent::sudo()).value(), "Sudo may create top-level Drives");
    EXPECT_EQ(append(drive, ForAgent::agent(node.subject.fmt())).value(),
              "The node's own agent may create top-level Drives");
    EXPECT_EQ(append(drive, ForAgent::agent(someone.subject.fmt())).error().message,
              "Unauthorized. Only this node's own agent may create the top-level Drive https://h.example/drive2; the "
              "commit was signed by " +
                  someone.subject.fmt());

    auto thing = Resource::from_propvals(Subject::parse("https://h.example/thing"),
                                         {{property_url("isA"), subjects_from_strings({class_url("Unknown")})}});
    auto refused = append(thing, ForAgent::sudo());
    ASSERT_FALSE(refused);
    // Even sudo fails for a resource that has no parent and is not a Drive, and the error is of
    // another kind than a refusal of rights.
    EXPECT_NE(refused.error().error_type, ZorbinErrorType::UnauthorizedError);
}

TEST_F(AppendRules, ChatLogPageWithoutWriteRights) {
    auto a = ForAgent::agent(someone.subject.fmt());
    // Builds an entry whose "a" field names its author, the field that decides whose entry it is.
    auto mine = [&](std::string author) { return crdt::CrdtValue(crdt::CrdtMap{{"a", author}, {"c", 1}}); };
    // Returns an empty string when the change is allowed, and the refusal's message otherwise. An
    // entry is given as its id, its value before and its value after, where nullopt stands for
    // absent.
    auto check = [&](std::vector<std::string> props, bool datatypes, std::vector<ChatEntryChange> entries) {
        auto r = check_chat_log_page_change(store, a, props, datatypes, entries);
        return r ? std::string() : r.error().message;
    };
    const std::string not_yours =
        " is not yours: only its author or a writer of the chat may change or remove it";
    // All four kinds of change to one's own entries pass: adding, adding under another spelling of
    // the key, editing and removing. The two listed properties may change along with them.
    EXPECT_EQ(check({property_url("createdAt"), property_url("lastCommit")}, false,
                    {{"new", std::nullopt, mine(someone.subject.fmt())},
                     {"alt", std::nullopt, mine(other_alphabet(someone.subject.fmt()))},
                     {"edit", mine(someone.subject.fmt()), mine(someone.subject.fmt())},
                     {"gone", mine(someone.subject.fmt()), std::nullopt}}),
              "");
    // lastCommit is accepted, so name is the one reported. The datatypes flag is set too, which
    // shows that properties are checked first.
    EXPECT_EQ(check({property_url("lastCommit"), property_url("name")}, true, {}),
              "Unauthorized. Without write rights on a chat log page you can only change its entries, not the property " +
                  property_url("name"));
    EXPECT_EQ(check({}, true, {}),
              "Unauthorized. Without write rights on a chat log page you can only change its entries, not its datatypes");
    EXPECT_EQ(check({}, false, {{"theirs", mine(node.subject.fmt()), std::nullopt}}),
              "Unauthorized. Chat log entry theirs" + not_yours);
    // Both sides of an edit must belong to the agent, so nobody can sign their own entry over to
    // another author.
    EXPECT_EQ(check({}, false, {{"moved", mine(someone.subject.fmt()), mine(node.subject.fmt())}}),
              "Unauthorized. Chat log entry moved" + not_yours);
    // A value that is not a map has no author, so it belongs to nobody and is refused.
    EXPECT_EQ(check({}, false, {{"text", std::nullopt, crdt::CrdtValue("x")}}),
              "Unauthorized. Chat log entry text" + not_yours);
    // An author that is a number and not text is treated like a missing one.
    EXPECT_EQ(check({}, false, {{"num", std::nullopt, crdt::CrdtValue(crdt::CrdtMap{{"a", 5}})}}),
              "Unauthorized. Chat log entry num" + not_yours);
}

TEST(RightsTouch, Classifier) {
    // No property is named, so the first flag comes from the first boolean argument alone.
    EXPECT_EQ(rights_props_touched({}, true, false), (RightsTouch{true, false, false, false, false, false}));
    EXPECT_EQ(rights_props_touched({property_url("parent")}, false, true),
              (RightsTouch{false, false, false, false, true, true}));
    // The three rights properties set the three flags in the middle, and the unknown name "x" sets
    // none.
    EXPECT_EQ(rights_props_touched({property_url("read"), property_url("write"), property_url("append"), "x"}, false,
                                   false),
              (RightsTouch{false, true, true, true, false, false}));
    // Property URLs must match exactly: one trailing slash is enough for the read property not to
    // be recognised.
    EXPECT_EQ(rights_props_touched({property_url("read") + "/"}, false, false), RightsTouch{});
}

}  // namespace
}  // namespace velvary::zorbin
