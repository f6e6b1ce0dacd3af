/*
 * Tests the rules a commit has to meet on its timestamp, parent, destroy, genesis and derived
 * subject, and the signing, certificate and agent secret code they build on. Most cases start from
 * a bare commit made by commit_for at a fixed time, and doc_bytes passes values through a real
 * Resource so that the checks read genuine document bytes. Agents are generated afresh, so
 * expected texts are put together from their keys. Many error messages are compared in full, so a
 * change of wording fails here. One longer test joins the steps: set values, prepare the update,
 * sign, check, then reset the builder.
 */
#include "velvary/zorbin/commit_checks.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/genesis.hpp"
#include "velvary/zorbin/property_identity.hpp"

namespace velvary::zorbin {
namespace {

// Milliseconds. The time limits below are tested as offsets from this value, so they do not depend
// on when the tests run.
constexpr std::int64_t now_ms = 1'700'000'000'000;
std::int64_t fixed_now() { return now_ms; }

// Leaves the update and the signature unset, and the signer's key part is too short to be a real
// key. Tests in which the signer or the update matters must set them.
Commit commit_for(std::string_view subject, std::int64_t created_at = now_ms) {
    Commit c;
    c.subject = Subject::parse(subject);
    c.signer = Subject::parse("zorbin:agent:x");
    c.created_at = created_at;
    return c;
}

// The document bytes of a resource holding the given values, as a snapshot
// and as an update into an empty document.
struct DocBytes {
    Bytes snapshot;
    Bytes update;
};
// prepare_crdt_update has to run before the return line, because it fills the builder's
// crdt_update that is read there. The checks inside are EXPECT and not ASSERT, since ASSERT needs
// a function that returns void. The resource's own subject plays no part: callers put the bytes
// into commits for other subjects.
DocBytes doc_bytes(const PropVals& values) {
    Resource r("https://h.example/r");
    for (const auto& [p, v] : values) EXPECT_TRUE(r.set(p, v));
    EXPECT_TRUE(r.prepare_crdt_update("c-1-abcdef"));
    return {r.snapshot_bytes().value(), r.commit_builder().crdt_update.value()};
}

// A commit may be up to 10 seconds ahead of the clock, limit included: 10'000 ms passes and 10'001
// ms is refused. There is no lower limit, so a created_at of 0 passes too.
TEST(CommitChecks, Timestamp) {
    EXPECT_TRUE(validate_timestamp(commit_for("https://h.example/a", now_ms + 10'000), fixed_now));
    EXPECT_TRUE(validate_timestamp(commit_for("https://h.example/a", 0), fixed_now));
    auto late = validate_timestamp(commit_for("https://h.example/a", now_ms + 10'001), fixed_now);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "Commit CreatedAt timestamp must lie in the past. Check your clock. Timestamp now: "
                                    "1700000000000 CreatedAt is: 1700000010001");
    // The real clock is well past this commit.
    EXPECT_TRUE(validate_timestamp(commit_for("https://h.example/a")));
}

// The parent has to be found in both forms of bytes, hence the loop. The same bytes pass once the
// commit names another subject, so the comparison is with the commit's subject and not with
// anything in the document. A commit without an update has no parent to compare and passes.
TEST(CommitChecks, CircularParent) {
    const std::string own = "https://h.example/a";
    for (bool as_update : {false, true}) {
        SCOPED_TRACE(as_update);
        DocBytes bytes = doc_bytes({{property_url("parent"), Value::zorbin_url(Subject::parse(own))}});
        Commit c = commit_for(own);
        c.loro_update = as_update ? bytes.update : bytes.snapshot;
        auto checked = check_crdt_update_parent(c);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, "Circular parent reference");
        c.subject = Subject::parse("https://h.example/b");
        EXPECT_TRUE(check_crdt_update_parent(c));
    }
    EXPECT_TRUE(check_crdt_update_parent(commit_for(own)));
    Commit junk = commit_for(own);
    junk.loro_update = Bytes{1, 2, 3};
    auto refused = check_crdt_update_parent(junk);
    ASSERT_FALSE(refused);
    Commit direct = commit_for(own);
    CrdtDoc empty = new_crdt_doc();
    auto update_error = import_crdt_bytes(empty, *junk.loro_update);
    ASSERT_FALSE(update_error);
    // The import error comes through unchanged here, whereas apply_commit_update puts a prefix
    // with the subject in front of it.
    EXPECT_EQ(refused.error().message, update_error.error().message);
}

// A destroy may be at most 10 seconds older than the stored createdAt. With createdAt at
// 1700000000000, a destroy made 10'000 ms earlier passes, and one made at 1699999989999, a
// millisecond more, is refused as a replay. A resource without createdAt gives nothing to compare
// with, so even 0 passes.
TEST(CommitChecks, DestroyAfterGenesis) {
    Resource stored("https://h.example/a");
    ASSERT_TRUE(stored.set(property_url("createdAt"), Value::timestamp(now_ms)));
    EXPECT_TRUE(check_destroy_after_genesis(commit_for("https://h.example/a", now_ms - 10'000), stored));
    auto replay = check_destroy_after_genesis(commit_for("https://h.example/a", now_ms - 10'001), stored);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().message,
              "Destroy commit for https://h.example/a (created 1699999989999) predates the resource's genesis "
              "(1700000000000); refusing replay");
    Resource without("https://h.example/a");
    EXPECT_TRUE(check_destroy_after_genesis(commit_for("https://h.example/a", 0), without));
    // The largest created_at: adding the 10 seconds to it would overflow a signed 64-bit integer,
    // so the tolerance must not be applied on that side.
    EXPECT_TRUE(check_destroy_after_genesis(commit_for("https://h.example/a", std::numeric_limits<std::int64_t>::max()),
                                            stored));
}

// The function returns either an error or a bool, so the answers are compared with true and false.
// EXPECT_TRUE on the result would only show that there was no error and would accept a false
// answer.
TEST(CommitChecks, RepeatGenesis) {
    Agent creator = Agent::generate(std::nullopt);
    Agent other = Agent::generate(std::nullopt);
    auto minted = GenesisCertificate::mint(creator, now_ms, "zorbin:parent", "zorbin:drive");
    ASSERT_TRUE(minted) << minted.error().message;
    Bytes certificate = minted->first.to_bytes().value();
    // The certificate travels inside the update as the base64url text of the genesis property. The
    // check needs it together with the commit's subject, which mint returned as the second half of
    // the pair.
    DocBytes bytes = doc_bytes({{property_url("genesis"), Value::string(encode_base64_url(certificate))}});

    Commit c = commit_for(minted->second);
    c.loro_update = bytes.update;
    c.signer = creator.subject;
    EXPECT_EQ(is_repeat_genesis_by_creator(c), true);
    // A well-formed agent who did not sign the certificate gives a plain false. The signers
    // further down give errors, because no 32-byte key can be read from them.
    c.signer = other.subject;
    EXPECT_EQ(is_repeat_genesis_by_creator(c), false);
    c.signer = Subject::parse("https://h.example/agents/x");
    auto not_agent = is_repeat_genesis_by_creator(c);
    ASSERT_FALSE(not_agent);
    EXPECT_EQ(not_agent.error().message, "Repeat genesis requires an zorbin:agent / did:qv:agent signer");
    c.signer = Subject::parse("zorbin:agent:" + encode_base64_url(Bytes(31, 7)));
    auto short_key = is_repeat_genesis_by_creator(c);
    ASSERT_FALSE(short_key);
    EXPECT_EQ(short_key.error().message, "Agent public key must be 32 bytes");

    // Another resource's subject: the certificate does not sign it.
    auto unrelated = GenesisCertificate::mint(creator, now_ms, "", "");
    Commit elsewhere = commit_for(unrelated->second);
    elsewhere.loro_update = bytes.update;
    elsewhere.signer = creator.subject;
    EXPECT_EQ(is_repeat_genesis_by_creator(elsewhere), false);

    // This commit has no update either, yet it gives an error, so the form of the subject is
    // judged before the update is looked for.
    auto colon = is_repeat_genesis_by_creator(commit_for("zorbin:commit:abc"));
    ASSERT_FALSE(colon);
    EXPECT_EQ(colon.error().message, "Invalid zorbin: / did:qv: resource subject");
    EXPECT_EQ(is_repeat_genesis_by_creator(commit_for(creator.subject.fmt())), false);
    EXPECT_EQ(is_repeat_genesis_by_creator(commit_for("https://h.example/a")), false);
    EXPECT_EQ(is_repeat_genesis_by_creator(commit_for("zorbin://h/x")), false);
    // A missing update answers false even though this signer's key could not be read, so the
    // update is looked for before the key is decoded.
    EXPECT_EQ(is_repeat_genesis_by_creator(commit_for(minted->second)), false);
}

// A property's subject is computed from its parent, shortname and datatype, so changing or losing
// one of them breaks the match. Whether a subject is content-addressed at all is told from its
// form alone, and both the zorbin: and the did:qv: spelling count.
TEST(CommitChecks, ContentDerivedSubjects) {
    const std::string ontology = "https://zorbin.example/ontology";
    const std::string datatype = "https://zorbin.example/datatypes/string";
    auto subject = property_identity(ontology, "score", datatype);
    ASSERT_TRUE(subject) << subject.error().message;
    EXPECT_TRUE(is_content_addressed_subject(*subject));
    EXPECT_TRUE(is_content_addressed_subject("did:qv:lens:abc"));
    EXPECT_FALSE(is_content_addressed_subject("zorbin:abc"));

    PropVals values{{property_url("parent"), Value::zorbin_url(Subject::parse(ontology))},
                    {property_url("shortname"), Value::slug("score")},
                    {property_url("datatype"), Value::zorbin_url(Subject::parse(datatype))}};
    EXPECT_TRUE(verify_content_derived_subject(*subject, values));
    PropVals lacking = values;
    lacking.erase(property_url("shortname"));
    auto missing = verify_content_derived_subject(*subject, lacking);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, fmt::format("Property {} has no shortname; its ID is derived from parent, "
                                                   "shortname and datatype", *subject));
    PropVals renamed = values;
    renamed.insert_or_assign(property_url("shortname"), Value::slug("other"));
    EXPECT_FALSE(verify_content_derived_subject(*subject, renamed));

    // Neither side has a shortname. A field missing from both counts as unchanged, which keeps
    // this check apart from the derivation check above, where the same values are refused.
    Resource stored = Resource::from_propvals(Subject::parse(*subject), lacking);
    Resource updated = Resource::from_propvals(Subject::parse(*subject), lacking);
    EXPECT_TRUE(check_identity_fields_unchanged(stored, updated));
    // The two parents differ only in their scheme spelling, did:qv: against zorbin:, and must
    // compare as the same identity.
    PropVals did_parent = lacking;
    did_parent.insert_or_assign(property_url("parent"), Value::zorbin_url(Subject::parse("did:qv:abc")));
    PropVals zorbin_parent = lacking;
    zorbin_parent.insert_or_assign(property_url("parent"), Value::zorbin_url(Subject::parse("zorbin:abc")));
    EXPECT_TRUE(check_identity_fields_unchanged(Resource::from_propvals(Subject::parse(*subject), did_parent),
                                                Resource::from_propvals(Subject::parse(*subject), zorbin_parent)));
    PropVals typed = lacking;
    typed.erase(property_url("datatype"));
    // The stored side has no datatype and the updated side has one. Filling in a missing identity
    // field counts as a change just as replacing it does.
    auto added = check_identity_fields_unchanged(Resource::from_propvals(Subject::parse(*subject), typed), updated);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, fmt::format("Cannot change the datatype of property {}: a property's identity "
                                                 "cannot change", *subject));
}

// The lens maps one property to another, so the diff has to cover the derived value as well as the
// written one. It also stores the derived value in the updated resource, which is why that
// resource is not const and can be read back afterwards.
TEST(CommitChecks, LensReadAtoms) {
    LensRegistry lenses;
    auto lens = std::make_shared<Lens>();
    lens->subject = "zorbin:lens:x";
    lens->from = "zorbin:prop:from";
    lens->to = "zorbin:prop:to";
    lens->transform = LensTransform::parse(json::parse(R"({"op":"rename"})").value()).value();
    lenses.insert(lens);

    const Subject subject = Subject::parse("https://h.example/a");
    Resource updated = Resource::from_propvals(subject, {{"zorbin:prop:from", Value::string("v")}});
    // The first atom uses the did:qv: spelling of the lens's source property and an outdated
    // value. The diff must replace it with the current value under the zorbin: spelling and not
    // keep both, while "other", which no lens touches, stays as it is.
    std::vector<Atom> add{{subject, "did:qv:prop:from", Value::string("stale")}, {subject, "other", Value::integer(1)}};
    std::vector<Atom> remove;
    diff_resource_atoms(lenses, nullptr, updated, add, remove);
    EXPECT_TRUE(remove.empty());
    EXPECT_EQ(updated.get("zorbin:prop:to").value(), Value::string("v"));
    std::set<std::string> added;
    for (const auto& atom : add) added.insert(atom.property + "=" + atom.value.fmt());
    EXPECT_EQ(added, (std::set<std::string>{"other=1", "zorbin:prop:from=v", "zorbin:prop:to=v"}));

    // Unchanged values bring no atom; a changed one swaps old for new.
    Resource stored = updated;
    Resource same = Resource::from_propvals(subject, updated.propvals());
    // The diff works on lists that may already hold atoms, so the earlier ones are cleared here.
    // After the unchanged case both lists are empty, and the counts of the third call are its own:
    // two properties, each with one new and one old atom.
    add.clear();
    diff_resource_atoms(lenses, &stored, same, add, remove);
    EXPECT_TRUE(add.empty());
    EXPECT_TRUE(remove.empty());
    Resource changed = Resource::from_propvals(subject, {{"zorbin:prop:from", Value::string("w")},
                                                         {"zorbin:prop:to", Value::string("w")}});
    diff_resource_atoms(lenses, &stored, changed, add, remove);
    EXPECT_EQ(add.size(), 2u);
    EXPECT_EQ(remove.size(), 2u);
    for (const auto& atom : remove) EXPECT_EQ(atom.value, Value::string("v"));
}

TEST(SignMessage, SignsWithTheMatchingKey) {
    Agent agent = Agent::generate(std::nullopt);
    auto signature = sign_message("hello", *agent.private_key, agent.public_key);
    ASSERT_TRUE(signature) << signature.error().message;
    // An Ed25519 signature has 64 bytes: 63 of them make 84 base64 characters and the last one
    // makes 2 more, without padding. The next line checks that the alphabet is the URL form.
    EXPECT_EQ(signature->size(), 86u);
    EXPECT_EQ(signature->find_first_of("+/="), std::string::npos);
    EXPECT_TRUE(verify_message("hello", *signature, agent.public_key));
    EXPECT_FALSE(verify_message("hellO", *signature, agent.public_key));
    // Deterministic, and any base64 spelling of the keys gives the same signature.
    Bytes seed = decode_base64_lenient(*agent.private_key).value();
    Bytes pub = decode_base64_lenient(agent.public_key).value();
    EXPECT_EQ(sign_message("hello", encode_base64(seed), encode_base64(pub)).value(), *signature);

    // RFC 8032, test 1.
    auto hex = [](std::string_view h) {
        Bytes out;
        // Takes two digits at a time, so "9d61" gives 0x9d and 0x61. The input needs an even
        // length, or the last digit would become a byte of its own.
        for (std::size_t i = 0; i < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        return out;
    };
    auto rfc = sign_message("", encode_base64_url(hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")),
                            encode_base64_url(hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
    ASSERT_TRUE(rfc) << rfc.error().message;
    EXPECT_EQ(decode_base64_lenient(*rfc).value(),
              hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
}

// Each row breaks one key and expects its own message, and no message may contain the private key
// text that was passed in. An empty message marks the row where only the start is compared,
// because the rest comes from the decoder.
TEST(SignMessage, Refusals) {
    Agent agent = Agent::generate(std::nullopt);
    Agent other = Agent::generate(std::nullopt);
    // Has characters outside the base64 alphabet, so decoding fails. The search for '!' at the end
    // of the test also catches a message that quotes just the offending character.
    const std::string secret_looking = "s3cr3t!!key*material";
    struct Case {
        std::string private_key;
        std::string public_key;
        std::string message;
    };
    const Case cases[] = {
        {secret_looking, agent.public_key, "Failed decoding private key: Invalid key. Not valid Base64."},
        {*agent.private_key, "not*base64", ""},
        {encode_base64_url(Bytes(31, 1)), agent.public_key, "Ed25519 private key must be 32 bytes"},
        {*agent.private_key, other.public_key, "Public key does not match private key"},
        {*agent.private_key, encode_base64_url(Bytes(31, 1)), "Public key does not match private key"},
    };
    for (const auto& c : cases) {
        auto signed_ = sign_message("m", c.private_key, c.public_key);
        ASSERT_FALSE(signed_);
        if (c.message.empty()) {
            EXPECT_TRUE(signed_.error().message.starts_with("Failed decoding public key not*base64: "))
                << signed_.error().message;
        } else {
            EXPECT_EQ(signed_.error().message, c.message);
        }
        EXPECT_EQ(signed_.error().message.find(c.private_key), std::string::npos);
    }
    auto agent_error = Agent::new_from_private_key(std::nullopt, secret_looking);
    ASSERT_FALSE(agent_error);
    EXPECT_EQ(agent_error.error().message.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(agent_error.error().message.find('!'), std::string::npos);
}

// The parent goes in as did:qv:p and comes back as zorbin:p, so minting settles on one spelling
// before it signs.
TEST(GenesisCertificate, ReadsBack) {
    Agent agent = Agent::generate(std::nullopt);
    auto minted = GenesisCertificate::mint(agent, now_ms, "did:qv:p", "zorbin:d");
    ASSERT_TRUE(minted);
    Bytes bytes = minted->first.to_bytes().value();
    auto back = GenesisCertificate::from_bytes(bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->parent, "zorbin:p");
    EXPECT_EQ(back->drive, "zorbin:d");
    EXPECT_EQ(back->created_at, now_ms);
    EXPECT_EQ(back->signer_key, minted->first.signer_key);
    // Drops the seven characters of "zorbin:". What is left of the subject is the signature
    // itself, in base64url.
    EXPECT_TRUE(verify_genesis_signature(*back, bytes, minted->second.substr(7)));
    Bytes other = bytes;
    // Only the raw bytes change while the parsed certificate stays the same, so the refusal shows
    // that the signature is checked over the bytes passed in.
    other[40] ^= 1;
    auto bad = verify_genesis_signature(*back, other, minted->second.substr(7));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Genesis certificate signature is invalid");
    EXPECT_EQ(verify_genesis_signature(*back, bytes, encode_base64_url(Bytes(63, 0))).error().message,
              "Ed25519 signature must be 64 bytes");

    GenesisCertificate empty = GenesisCertificate::make({}, 0, {}, std::nullopt, "", "");
    Bytes plain = empty.to_bytes().value();
    ASSERT_EQ(plain.size(), 62u);
    struct Case {
        Bytes bytes;
        std::string message;
    };
    Bytes trailing = plain;
    trailing.push_back(0);
    Bytes v3 = plain;
    v3[0] = 3;
    // Filled in member by member, so the did:qv: spelling stays as written. The first byte is the
    // version: set to 2 the certificate is refused for its scheme, and set to 1 at the end of the
    // test the same bytes are read.
    Bytes v2_did = GenesisCertificate{{}, 0, {}, std::nullopt, "did:qv:x", ""}.to_bytes().value();
    v2_did[0] = 2;
    Bytes bad_utf8 = GenesisCertificate{{}, 0, {}, std::nullopt, "a", ""}.to_bytes().value();
    // With the parent "a", byte 60 is the parent's only character. 0xFF does not occur in valid
    // UTF-8, so the text is refused while the lengths around it still fit.
    bad_utf8[60] = 0xFF;
    // The two-byte input is too short as well, but it reports its version, so the version is
    // judged before the length. Cutting one byte off a valid certificate or adding one gives two
    // different messages, so the size must match exactly.
    const Case cases[] = {
        {Bytes{1}, "Genesis certificate is truncated"},
        {Bytes{3, 0}, "Unsupported genesis certificate version 3"},
        {v3, "Unsupported genesis certificate version 3"},
        {Bytes(plain.begin(), plain.end() - 1), "Genesis certificate is truncated"},
        {trailing, "Genesis certificate has trailing bytes"},
        {v2_did, "Genesis certificate v2 parent must use the zorbin: scheme, got did:qv:x"},
    };
    for (const auto& c : cases) {
        auto read = GenesisCertificate::from_bytes(c.bytes);
        ASSERT_FALSE(read) << c.message;
        EXPECT_EQ(read.error().message, c.message);
    }
    v2_did[0] = 1;
    EXPECT_TRUE(GenesisCertificate::from_bytes(v2_did));
    auto utf8 = GenesisCertificate::from_bytes(bad_utf8);
    ASSERT_FALSE(utf8);
    EXPECT_TRUE(utf8.error().message.starts_with("Genesis parent is not valid UTF-8: ")) << utf8.error().message;
}

}  // namespace
}  // namespace velvary::zorbin

namespace velvary::zorbin {
namespace {

TEST(CommitChecks, ChangedCommittedSignedAndChecked) {
    Agent agent = Agent::generate(std::string("tester"));
    Resource r("https://h.example/items/1");
    ASSERT_TRUE(r.set(property_url("name"), Value::string("first")));
    ASSERT_TRUE(r.set(property_url("parent"), Value::zorbin_url(Subject::parse("https://h.example/items"))));
    ASSERT_TRUE(r.prepare_crdt_update("c-1700000000000-abcdef"));
    // A reference into the resource, not a copy, so it shows the builder's current state. What the
    // commit needs is taken from it before reset_commit_builder runs.
    const CommitBuilder& pending = r.commit_builder();
    ASSERT_TRUE(pending.crdt_update);
    EXPECT_EQ(pending.set.size(), 2u);

    Commit commit;
    commit.subject = pending.subject;
    commit.signer = agent.subject;
    commit.created_at = now_ms;
    commit.loro_update = pending.crdt_update;
    // The update carries the change: read into a fresh document it gives the values.
    auto carried = propvals_from_crdt_bytes(*commit.loro_update);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->at(property_url("name")), Value::string("first"));

    // sign_message signs the string as it is given, so the same text has to be kept for
    // verify_message.
    const std::string signed_text = encode_base64(*commit.loro_update) + "|" + commit.subject.fmt();
    auto signature = sign_message(signed_text, *agent.private_key, agent.public_key);
    ASSERT_TRUE(signature) << signature.error().message;
    commit.signature = *signature;
    EXPECT_TRUE(verify_message(signed_text, *commit.signature, agent.public_key));

    EXPECT_TRUE(validate_timestamp(commit, fixed_now));
    EXPECT_TRUE(check_crdt_update_parent(commit));
    EXPECT_EQ(is_repeat_genesis_by_creator(commit), false);
    // createdAt is set on a clone so that it does not join the pending changes of r. It lies 5 ms
    // before the commit, so the destroy check passes.
    Resource stored = r.clone();
    ASSERT_TRUE(stored.set(property_url("createdAt"), Value::timestamp(now_ms - 5)));
    EXPECT_TRUE(check_destroy_after_genesis(commit, stored));

    // After the commit is taken, a fresh builder has nothing pending.
    r.reset_commit_builder();
    EXPECT_TRUE(r.commit_builder().set.empty());
    EXPECT_FALSE(r.commit_builder().crdt_update);
    ASSERT_TRUE(r.set(property_url("name"), Value::string("second")));
    ASSERT_TRUE(r.prepare_crdt_update("c-1700000000001-abcdef"));
    EXPECT_TRUE(r.commit_builder().crdt_update);
}

}  // namespace
}  // namespace velvary::zorbin

namespace velvary::zorbin {
namespace {

// A secret is base64 text around a small JSON object. The object is compared as exact text, so the
// order of its members is fixed as well, and initial_drive is left out when there is no drive.
TEST(AgentSecrets, RoundTripAndRefusals) {
    Agent agent = Agent::generate(std::nullopt);
    agent.drive = Subject::parse("zorbin:drive");
    auto secret = agent.to_secret();
    ASSERT_TRUE(secret) << secret.error().message;
    auto back = Agent::from_secret(*secret);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->subject, agent.subject);
    EXPECT_EQ(back->public_key, agent.public_key);
    EXPECT_EQ(back->private_key, agent.private_key);
    EXPECT_EQ(back->drive, agent.drive);
    auto secret_json = [](const std::string& secret) {
        Bytes bytes = decode_base64_lenient(secret).value();
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(secret_json(*secret), R"({"privateKey":")" + *agent.private_key + R"(","subject":")" +
                                        agent.subject.fmt() + R"(","initial_drive":"zorbin:drive"})");
    agent.drive.reset();
    EXPECT_EQ(secret_json(agent.to_secret().value()),
              R"({"privateKey":")" + *agent.private_key + R"(","subject":")" + agent.subject.fmt() + R"("})")
        << "no initial_drive member without a drive";
    auto without_drive = Agent::from_secret(agent.to_secret().value());
    ASSERT_TRUE(without_drive);
    EXPECT_FALSE(without_drive->drive);
    Agent public_only = agent;
    public_only.private_key.reset();
    EXPECT_EQ(public_only.to_secret().error().message, "No private key on agent");

    auto encode = [](std::string_view json) {
        return encode_base64_url(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    };
    // A legacy agent URL becomes the zorbin:agent: form.
    auto legacy = Agent::from_secret(encode(R"({"privateKey":")" + *agent.private_key +
                                            R"(","subject":"https://h.example/agents/)" + agent.public_key + R"("})"));
    ASSERT_TRUE(legacy) << legacy.error().message;
    EXPECT_EQ(legacy->subject, agent.subject);

    // This text stands in the first three inputs and must not turn up in any message. The last
    // input has a number in place of the key, and its digits must not be repeated either.
    const std::string key_text = "c2VrcmV0LWtleS1tYXRlcmlhbA";
    const std::string refusals[] = {
        Agent::from_secret("!!" + key_text).error().message,
        Agent::from_secret(encode(R"({"privateKey":")" + key_text + R"(","subject":7})")).error().message,
        Agent::from_secret(encode(R"({"privateKey":")" + key_text + R"(*","subject":"s"})")).error().message,
        Agent::from_secret(encode(R"({"privateKey":12345,"subject":"s"})")).error().message,
    };
    EXPECT_EQ(refusals[0], "Invalid key. Not valid Base64.");
    // The column points at the 7. The opening up to the key's first character takes 15 characters
    // and the key 26, which makes 41; the closing quote, the comma, "subject" with its quotes and
    // the colon bring it to 53. The message gives the position and type but not the value.
    EXPECT_EQ(refusals[1], "invalid type: integer, expected a string at line 1 column 54");
    EXPECT_EQ(refusals[2], "Failed decoding private key: Invalid key. Not valid Base64.");
    for (const auto& message : refusals) {
        EXPECT_EQ(message.find(key_text), std::string::npos) << message;
        EXPECT_EQ(message.find("12345"), std::string::npos) << message;
    }
}

// A legacy URL is rewritten only if its path begins with /agents/ and a key follows; a deeper path
// or an empty key leaves it unchanged. Normalizing keeps the query, so KEY?x=1 stays whole, while
// legacy_agent_key cuts it off and returns KEY.
TEST(AgentSecrets, LegacySubjects) {
    struct Case {
        std::string_view text;
        std::string_view normalized;
    };
    const Case cases[] = {
        {"https://h.example/agents/KEY?x=1", "zorbin:agent:KEY?x=1"},
        {"internal:/agents/KEY", "zorbin:agent:KEY"},
        {"internal:team:/agents/KEY", "zorbin:agent:KEY"},
        {"https://h.example/agents/", "https://h.example/agents/"},
        {"https://h.example/x/agents/KEY", "https://h.example/x/agents/KEY"},
        {"zorbin:agent:KEY", "zorbin:agent:KEY"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_agent_subject(c.text), c.normalized) << c.text;
    EXPECT_EQ(legacy_agent_key("https://h.example/agents/KEY?x=1"), "KEY");
    EXPECT_FALSE(legacy_agent_key("zorbin:agent:KEY"));
    Agent agent = Agent::generate(std::nullopt);
    EXPECT_TRUE(same_agent(agent.subject.fmt(), "did:qv:agent:" + agent.public_key));
    EXPECT_FALSE(same_agent(agent.subject.fmt(), "https://h.example/x"));
    // The generated key is unpadded base64url and the other side is standard base64 with padding,
    // so the texts differ and only the decoded bytes can match.
    EXPECT_TRUE(same_key(agent.public_key, encode_base64(decode_base64_lenient(agent.public_key).value())));
}

}  // namespace
}  // namespace velvary::zorbin
