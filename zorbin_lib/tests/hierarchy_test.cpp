/*
 * Checks which agent is granted read, append or write on a resource, comparing the full text of
 * the answer, since that text names the resource that granted it. The fixture fills a memory store
 * with a chain of doc, folder and root plus two resources without a parent, and the tests add
 * more. Questions mostly go through outcome, which reads the resource back from the store and
 * turns grant or error into one string. The tests move from plain rights lists to agents and
 * commits, then to drives and loops, and last to the cache that is shared between calls.
 */
#include "velvary/zorbin/hierarchy.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

const std::string P = "https://zorbin.example/properties/";
// Text form of the public agent. Put in a rights list it opens the resource to signed-in agents as
// well, and from_text turns it back into the public agent.
const std::string public_url(ForAgent::public_text);

// GoogleTest builds a new fixture for each test, so agents and stored resources do not carry over
// from one test to the next.
class RightsWalk : public ::testing::Test {
protected:
    // Each level of the chain gives one right to one agent, so a grant shows how far the walk
    // climbed: carol's read is found on doc, bob's append one step up, alice's write two steps up.
    // The open resource and the drive have no parent to fall back on.
    void SetUp() override {
        put("internal:/root", {{"write", {alice.subject.fmt()}}}, std::nullopt);
        put("internal:/root/folder", {{"append", {bob.subject.fmt()}}}, "internal:/root");
        put("internal:/root/folder/doc", {{"read", {carol.subject.fmt()}}}, "internal:/root/folder");
        put("internal:/open", {{"read", {public_url}}}, std::nullopt);
        put("internal:/drive", {{"write", {bob.subject.fmt()}}}, std::nullopt);
    }

    // Rights come as short names with the agents that hold them, and an empty parent leaves the
    // property unset. The checks are EXPECT and not ASSERT because ASSERT returns without a value,
    // which a function returning a Resource cannot do.
    Resource put(const std::string& subject, std::vector<std::pair<std::string, std::vector<std::string>>> rights,
                 std::optional<std::string> parent) {
        Resource r(subject);
        for (const auto& [right, agents] : rights) {
            ResourceArray items;
            for (const auto& a : agents) items.push_back(SubResource::subject(Subject::parse(a)));
            EXPECT_TRUE(r.set(P + right, Value::resource_array(std::move(items))));
        }
        if (parent) {
            EXPECT_TRUE(r.set(P + "parent", Value::zorbin_url(Subject::parse(*parent))));
        }
        EXPECT_TRUE(store.add_resource_opts(r, false, false, true));
        return r;
    }

    // The subject must already be stored, since the result is unwrapped without a check.
    Resource get(const std::string& subject) { return store.get_resource(Subject::parse(subject)).value(); }

    // Without a cache this asks check_rights, with one check_rights_cached. Every error comes out
    // as "refused: ", including those that are not about rights, so tests that care about the
    // difference look at the text after it or at error_type.
    std::string outcome(const std::string& subject, const ForAgent& agent, Right right, RightsCache* cache = nullptr) {
        auto r = cache ? check_rights_cached(store, get(subject), agent, right, cache)
                       : check_rights(store, get(subject), agent, right);
        if (r) return "granted: " + *r;
        return "refused: " + r.error().message;
    }

    MemoryStore store;
    Agent alice = Agent::generate("alice");
    Agent bob = Agent::generate("bob");
    Agent carol = Agent::generate("carol");
    // These read the subjects of the agents above, and members are initialised in order of
    // declaration, so they have to stay below them.
    ForAgent as_alice = ForAgent::agent(alice.subject.fmt());
    ForAgent as_bob = ForAgent::agent(bob.subject.fmt());
    ForAgent as_carol = ForAgent::agent(carol.subject.fmt());
};

TEST_F(RightsWalk, GrantsAndRefusals) {
    const std::string doc = "internal:/root/folder/doc";
    // The refusal for a signed-in agent once the walk ends without a match. The public agent gets
    // other texts, which suggest signing in.
    const auto no_right = [](Right right, const std::string& who) {
        return "refused: Unauthorized. No " + right_property_url(right) + " right has been found for " + who +
               " in this resource or its parents";
    };
    struct Case {
        std::string name;
        std::string subject;
        ForAgent agent;
        Right right;
        std::string expected;
    };
    // Write carries append and read with it, while append and read grant nothing beyond
    // themselves. Alice's read on doc shows both the climb and this rule: doc lists carol, folder
    // lists bob for append, and root's write for alice then answers the read.
    const Case cases[] = {
        {"sudo", doc, ForAgent::sudo(), Right::Write, "granted: Sudo has root access, and can edit anything."},
        {"write on an ancestor", doc, as_alice, Right::Write, "granted: Right has been explicitly set in internal:/root"},
        {"write grants append", doc, as_alice, Right::Append, "granted: Right has been explicitly set in internal:/root"},
        {"write grants read", doc, as_alice, Right::Read, "granted: Right has been explicitly set in internal:/root"},
        {"append", doc, as_bob, Right::Append, "granted: Right has been explicitly set in internal:/root/folder"},
        {"append does not grant read", doc, as_bob, Right::Read, no_right(Right::Read, bob.subject.fmt())},
        {"append does not grant write", doc, as_bob, Right::Write, no_right(Right::Write, bob.subject.fmt())},
        {"read", doc, as_carol, Right::Read, "granted: Right has been explicitly set in internal:/root/folder/doc"},
        {"read does not grant write", doc, as_carol, Right::Write, no_right(Right::Write, carol.subject.fmt())},
        {"public read", doc, ForAgent::public_agent(), Right::Read,
         "refused: Unauthorized. This resource is not publicly readable. Try signing in"},
        {"public write", doc, ForAgent::public_agent(), Right::Write,
         "refused: Unauthorized. This resource is not publicly editable. Try signing in"},
        {"public append", doc, ForAgent::public_agent(), Right::Append,
         "refused: Unauthorized. This resource is not publicly appendable. Try signing in"},
        {"public agent listed", "internal:/open", ForAgent::public_agent(), Right::Read,
         "granted: PublicAgent has been granted rights in internal:/open"},
        {"public agent listed, signed in", "internal:/open", as_bob, Right::Read,
         "granted: PublicAgent has been granted rights in internal:/open"},
        {"listed public read is no write", "internal:/open", as_bob, Right::Write, no_right(Right::Write, bob.subject.fmt())},
        // "sudo:agent" as text is an agent like any other, with no rights here.
        {"forged sudo", doc, ForAgent::from_text("sudo:agent"), Right::Write, no_right(Right::Write, "sudo:agent")},
        {"forged sudo reading", doc, ForAgent::from_text("sudo:agent"), Right::Read, no_right(Right::Read, "sudo:agent")},
        {"sudo with a blank", doc, ForAgent::from_text("sudo:agent "), Right::Read, no_right(Right::Read, "sudo:agent ")},
    };
    for (const auto& c : cases) {
        // All cases share one EXPECT, so the name is what tells a failing case apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.subject, c.agent, c.right), c.expected);
    }
    // Checked without outcome, which drops the error's type and subject. The ASSERT stops the test
    // before error() is read from a result that holds a grant.
    auto refused = check_rights(store, get(doc), ForAgent::public_agent(), Right::Read);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type, ZorbinErrorType::UnauthorizedError);
    EXPECT_FALSE(refused.error().subject);
    // Reading text does not give sudo, though it does give the public agent.
    EXPECT_FALSE(ForAgent::from_text("sudo:agent").is_sudo());
    EXPECT_TRUE(ForAgent::from_text(public_url).is_public());
}

// These answers come from what the resource or the agent is, not from a rights list on the
// resource asked about.
TEST_F(RightsWalk, AgentsServerAndCommits) {
    // Agents read by anyone, and edit themselves.
    put(alice.subject.fmt(), {}, std::nullopt);
    // Alice's own resource was stored without rights or parent, so no list could have granted
    // this.
    EXPECT_EQ(outcome(alice.subject.fmt(), ForAgent::public_agent(), Right::Read), "granted: Agents are publicly readable.");
    EXPECT_EQ(outcome(alice.subject.fmt(), as_alice, Right::Write),
              "granted: Agents can always edit themselves or their children.");
    // The 24 characters end at the N of "No", which is enough to tell this refusal from the public
    // one that goes on with "This resource".
    EXPECT_EQ(outcome(alice.subject.fmt(), as_bob, Right::Write).substr(0, 24), "refused: Unauthorized. N");
    // An http address of the form /agents/ and a public key counts as an agent too, again without
    // any rights stored on it.
    const std::string legacy = "http://localhost:9883/agents/" + bob.public_key;
    put(legacy, {}, std::nullopt);
    EXPECT_EQ(outcome(legacy, ForAgent::public_agent(), Right::Read), "granted: Agents are publicly readable.");

    // The store's own agent.
    Agent server = Agent::generate("server");
    // The server agent stands in none of the lists from doc up to root, so the grant has to come
    // from the store's agent field. It is cleared afterwards to keep it out of the commit checks.
    store.agent = server;
    EXPECT_EQ(outcome("internal:/root/folder/doc", ForAgent::agent(server.subject.fmt()), Right::Write),
              "granted: Server agent has root access, and can edit anything.");
    store.agent.reset();

    // Commits: never written or appended to; read as their target is.
    Resource commit("zorbin:commit:abc");
    ASSERT_TRUE(commit.set(P + "subject", Value::zorbin_url(Subject::parse("internal:/root/folder/doc"))));
    ASSERT_TRUE(store.add_resource_opts(commit, false, false, true));
    // Alice may write the target through root and is still refused, so the rule for commits does
    // not depend on rights to the target.
    EXPECT_EQ(outcome("zorbin:commit:abc", as_alice, Right::Write), "refused: Commits cannot be edited.");
    EXPECT_EQ(outcome("zorbin:commit:abc", as_alice, Right::Append),
              "refused: Commits cannot have children, you cannot Append to them.");
    // The type sets this apart from a lack of rights, which would be UnauthorizedError.
    EXPECT_EQ(check_write(store, get("zorbin:commit:abc"), as_alice).error().error_type, ZorbinErrorType::OtherError);
    EXPECT_EQ(outcome("zorbin:commit:abc", as_carol, Right::Read),
              "granted: Right has been explicitly set in internal:/root/folder/doc");
    // Sudo is granted even here, so it is decided ahead of the rule that commits cannot be edited.
    EXPECT_EQ(outcome("zorbin:commit:abc", ForAgent::sudo(), Right::Write),
              "granted: Sudo has root access, and can edit anything.");
    // A commit whose target is not stored gives the failed lookup as its error, not a refusal for
    // lack of rights.
    Resource orphan("zorbin:commit:def");
    ASSERT_TRUE(orphan.set(P + "subject", Value::zorbin_url(Subject::parse("internal:/missing"))));
    ASSERT_TRUE(store.add_resource_opts(orphan, false, false, true));
    EXPECT_EQ(check_rights(store, get("zorbin:commit:def"), as_carol, Right::Read).error().error_type,
              ZorbinErrorType::NotFoundError);
}

// Covers the ways a walk can go besides a plain climb: over a drive, round a loop, to a parent
// that is not stored, and into a malformed list.
TEST_F(RightsWalk, DrivesParentsAndLoops) {
    // The drive decides first; a drive that does not grant leaves it to the parents.
    Resource in_drive("internal:/root/indrive");
    ASSERT_TRUE(in_drive.set(P + "drive", Value::zorbin_url(Subject::parse("internal:/drive"))));
    ASSERT_TRUE(in_drive.set(P + "parent", Value::zorbin_url(Subject::parse("internal:/root"))));
    ASSERT_TRUE(store.add_resource_opts(in_drive, false, false, true));
    // Bob has write on the drive and not on root, alice the other way round, so the two grants
    // show both routes.
    EXPECT_EQ(outcome("internal:/root/indrive", as_bob, Right::Write), "granted: Right has been explicitly set in internal:/drive");
    EXPECT_EQ(outcome("internal:/root/indrive", as_alice, Right::Write), "granted: Right has been explicitly set in internal:/root");
    Resource lost_drive("internal:/root/lostdrive");
    // A drive that is not stored is no error; the walk goes on to the parent.
    ASSERT_TRUE(lost_drive.set(P + "drive", Value::zorbin_url(Subject::parse("internal:/nodrive"))));
    ASSERT_TRUE(lost_drive.set(P + "parent", Value::zorbin_url(Subject::parse("internal:/root"))));
    ASSERT_TRUE(store.add_resource_opts(lost_drive, false, false, true));
    EXPECT_EQ(outcome("internal:/root/lostdrive", as_alice, Right::Write), "granted: Right has been explicitly set in internal:/root");

    const std::string bob_denied = "refused: Unauthorized. No " + right_property_url(Right::Read) +
                                   " right has been found for " + bob.subject.fmt() + " in this resource or its parents";
    // A resource that is its own parent ends in the ordinary refusal, not in an error about the
    // loop.
    put("internal:/self", {}, "internal:/self");
    EXPECT_EQ(outcome("internal:/self", as_bob, Right::Read), bob_denied);
    // a → b → a: the walk ends instead of climbing for ever.
    put("internal:/a", {}, "internal:/b");
    put("internal:/b", {}, "internal:/a");
    EXPECT_EQ(outcome("internal:/a", as_bob, Right::Read), bob_denied);
    RightsCache cache;
    // The loop gives the same text through a new cache, without the "(cached for this request)"
    // ending.
    EXPECT_EQ(outcome("internal:/a", as_bob, Right::Read, &cache), bob_denied);
    // A drive that points back down the chain is not followed round.
    Resource c("internal:/c");
    ASSERT_TRUE(c.set(P + "drive", Value::zorbin_url(Subject::parse("internal:/d"))));
    ASSERT_TRUE(store.add_resource_opts(c, false, false, true));
    // This loop mixes both links: c reaches d as its drive, and d reaches c as its parent.
    put("internal:/d", {}, "internal:/c");
    EXPECT_EQ(outcome("internal:/c", as_bob, Right::Read), bob_denied);
    // A missing parent ends the walk as a top without grants would, unlike the missing target of a
    // commit above.
    put("internal:/missingparent", {}, "internal:/nothere");
    EXPECT_EQ(outcome("internal:/missingparent", as_bob, Right::Read), bob_denied);

    // A rights list that is no list of subjects is an error, even when a parent would grant.
    Resource odd("internal:/root/odd");
    ASSERT_TRUE(odd.set(P + "read", Value::string("not a list")));
    ASSERT_TRUE(odd.set(P + "parent", Value::zorbin_url(Subject::parse("internal:/root"))));
    ASSERT_TRUE(store.add_resource_opts(odd, false, false, true));
    // rfind from position 0 can match only at the start, so this tests a prefix. The rest of the
    // message is left open, except that the next check rules out "Unauthorized". Alice's write on
    // root would otherwise have granted the read.
    EXPECT_NE(outcome("internal:/root/odd", as_alice, Right::Read).rfind("refused: ", 0), std::string::npos);
    EXPECT_EQ(outcome("internal:/root/odd", as_alice, Right::Read).find("Unauthorized"), std::string::npos);
}

// One cache is passed to several calls here, and the text of the answer shows whether it came from
// the cache or from a walk.
TEST_F(RightsWalk, CacheAnswersWithoutReading) {
    RightsCache cache;
    EXPECT_EQ(outcome("internal:/root/folder/doc", as_alice, Right::Write, &cache),
              "granted: Right has been explicitly set in internal:/root");
    // The question was about doc, but the folder passed on the way to root is recorded as well. A
    // lookup gives true, false, or empty when nothing is known.
    EXPECT_EQ(cache.lookup(Right::Write, Subject::parse("internal:/root/folder")), std::optional<bool>(true));
    EXPECT_EQ(outcome("internal:/root/folder/doc", as_alice, Right::Write, &cache),
              "granted: Allowed (cached for this request)");

    // Parents the store does not hold answer from the cache, or not at all.
    put("internal:/orphan", {}, "internal:/ghost");
    // The ghost parent is not stored, so its answers are put in by hand: read granted, write
    // refused, append left unknown.
    cache.record(Right::Read, Subject::parse("internal:/ghost"), true);
    cache.record(Right::Write, Subject::parse("internal:/ghost"), false);
    EXPECT_EQ(outcome("internal:/orphan", as_bob, Right::Read, &cache), "granted: Allowed (cached for this request)");
    EXPECT_EQ(outcome("internal:/orphan", as_bob, Right::Write, &cache),
              "refused: Unauthorized. No " + right_property_url(Right::Write) + " right found for " + bob.subject.fmt() +
                  " (cached for this request)");
    // The refusal recorded for write does not answer for append. With nothing recorded the walk
    // runs and ends at the missing parent.
    EXPECT_EQ(outcome("internal:/orphan", as_bob, Right::Append, &cache).find("cached"), std::string::npos);

    RightsCache broken;
    broken.record(Right::Read, Subject::parse("internal:/ghost"), true);
    // Marking comes after recording, to show that a broken cache also stops giving the answers it
    // already holds.
    broken.mark_broken();
    EXPECT_FALSE(broken.lookup(Right::Read, Subject::parse("internal:/ghost")));
    EXPECT_EQ(outcome("internal:/orphan", as_bob, Right::Read, &broken).find("cached"), std::string::npos);
}

}  // namespace
}  // namespace velvary::zorbin
