/*
 * Pins down how text turns into a Subject and how subjects are then rewritten, compared and used
 * as keys. Parsing sorts text into three kinds, Internal, Did and External, with an optional
 * server URL deciding which web addresses count as the server's own. The first tests cover that
 * step, the next ones the operations on a parsed Subject, and the last ones the free functions
 * that work on raw DID text. Most are tables run through one loop, with a trace naming the row
 * that failed. The tests share no state, so they can run in any order.
 */
#include "velvary/zorbin/subject.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/base64.hpp"

namespace velvary::zorbin {
namespace {

using SK = Subject::Kind;

// Each row is checked through several accessors at once, so a change to parsing shows up in the
// kind, the full text, the storage key and the optional parts together.
TEST(SubjectParse, Table) {
    struct Case {
        std::string_view text;
        // Matters only for web addresses. The host must equal the server's or end in a dot
        // followed by it: team.h.example is the subdomain team of h.example, while xh.example is
        // foreign. The port has to match too, and a bare host without a scheme is accepted.
        std::optional<std::string_view> server;
        SK kind;
        std::string_view fmt;
        std::optional<std::string_view> extra;  // subdomain or drive hint
        // The storage key drops the query and the fragment and spells both DID prefixes as
        // zorbin:, so did:qv:agent:K?x=1 is stored under zorbin:agent:K.
        std::string_view canonical;
    };
    const std::optional<std::string_view> none;
    // Some results are easy to break. Internal paths lose all trailing slashes, so a// becomes /a,
    // but the external publicAgent/// loses just one. Certain paths on zorbin.example, such as
    // /properties/name, stay External even when that host is the server, while /notes/1 there
    // becomes internal. The form internal:/team:/notes names a subdomain only because a slash
    // follows the colon; internal:/team:notes is a plain path.
    const Case cases[] = {
        {"", none, SK::Internal, "internal:/", none, "internal:/"},
        {"/", none, SK::Internal, "internal:/", none, "internal:/"},
        {"notes", none, SK::Internal, "internal:/notes", none, "internal:/notes"},
        {"/notes/", none, SK::Internal, "internal:/notes", none, "internal:/notes"},
        {"notes/1", none, SK::Internal, "internal:/notes/1", none, "internal:/notes/1"},
        {"a//", none, SK::Internal, "internal:/a", none, "internal:/a"},
        {"/zorbin:abc", none, SK::Did, "zorbin:abc", none, "zorbin:abc"},
        {"/did:qv:abc", none, SK::Did, "did:qv:abc", none, "zorbin:abc"},
        {"/zorbin://x", none, SK::Internal, "internal:/zorbin://x", none, "internal:/zorbin://x"},
        {"zorbin://h/x", none, SK::External, "zorbin://h/x", none, "zorbin://h/x"},
        {"did:qv:agent:K?x=1&drive=D&drive=E", none, SK::Did, "did:qv:agent:K?x=1&drive=D&drive=E", "D",
         "zorbin:agent:K"},
        {"did:qv:agent:K/", none, SK::Did, "did:qv:agent:K", none, "zorbin:agent:K"},
        {"zorbin:x?drive", none, SK::Did, "zorbin:x?drive", none, "zorbin:x"},
        {"zorbin:x?drive=", none, SK::Did, "zorbin:x?drive=", "", "zorbin:x"},
        {"zorbin:x?xdrive=1&drive=a%20b#f", none, SK::Did, "zorbin:x?xdrive=1&drive=a%20b#f", "a%20b", "zorbin:x"},
        {"internal:/team:/notes", none, SK::Internal, "internal:team:/notes", "team", "internal:team:/notes"},
        {"internal:team:/notes", none, SK::Internal, "internal:team:/notes", "team", "internal:team:/notes"},
        {"internal:/team:notes", none, SK::Internal, "internal:/team:notes", none, "internal:/team:notes"},
        // '?' and '#' end the path: no drive sub-host named "h?x" or "h#x".
        {"internal:/h?x:/y", none, SK::Internal, "internal:/h?x:/y", none, "internal:/h"},
        {"internal:/h#x:/y", none, SK::Internal, "internal:/h#x:/y", none, "internal:/h"},
        {"internal:/a/b:/c", none, SK::Internal, "internal:/a/b:/c", none, "internal:/a/b:/c"},
        {"internal:notes/1", none, SK::Internal, "internal:notes/1", "notes", "internal:notes/1"},
        {"internal:notes", none, SK::Internal, "internal:notes", "notes", "internal:notes"},
        {"internal:/", none, SK::Internal, "internal:/", none, "internal:/"},
        {"internal:/a/", none, SK::Internal, "internal:/a", none, "internal:/a"},
        {"internal:/x?q=1#f", none, SK::Internal, "internal:/x?q=1#f", none, "internal:/x"},
        {"https://h.example/", none, SK::External, "https://h.example/", none, "https://h.example/"},
        {"https://h.example/x?q=1#f", none, SK::External, "https://h.example/x?q=1#f", none, "https://h.example/x"},
        {"https://h.example/x?q=1#f", "https://h.example/", SK::Internal, "internal:/x?q=1", none, "internal:/x"},
        {"https://team.h.example/x", "https://h.example/", SK::Internal, "internal:team:/x", "team",
         "internal:team:/x"},
        {"https://a.b.h.example/", "h.example", SK::Internal, "internal:a.b:/", "a.b", "internal:a.b:"},
        {"https://other.example/x", "https://h.example/", SK::External, "https://other.example/x", none,
         "https://other.example/x"},
        {"https://xh.example/x", "https://h.example/", SK::External, "https://xh.example/x", none,
         "https://xh.example/x"},
        {"http://h.example:8080/x", "http://h.example:8080", SK::Internal, "internal:/x", none, "internal:/x"},
        {"http://h.example/x", "http://h.example:8080", SK::External, "http://h.example/x", none,
         "http://h.example/x"},
        {"https://zorbin.example/properties/name", "https://zorbin.example", SK::External,
         "https://zorbin.example/properties/name", none, "https://zorbin.example/properties/name"},
        {"https://zorbin.example/ai/class/ai-message", "https://zorbin.example", SK::External,
         "https://zorbin.example/ai/class/ai-message", none, "https://zorbin.example/ai/class/ai-message"},
        {"https://zorbin.example/agents/publicAgent///", "https://zorbin.example", SK::External,
         "https://zorbin.example/agents/publicAgent//", none, "https://zorbin.example/agents/publicAgent//"},
        {"https://zorbin.example/notes/1", "https://zorbin.example", SK::Internal, "internal:/notes/1", none,
         "internal:/notes/1"},
        // A path the URL parser would read as an unusable host stays a path.
        {"//[bad/x", none, SK::Internal, "internal:/.//[bad/x", none, "internal:/.//[bad/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " on " + std::string(c.server.value_or("-")));
        Subject s = Subject::parse(c.text, c.server);
        EXPECT_EQ(s.kind(), c.kind);
        EXPECT_EQ(s.fmt(), c.fmt);
        // The formatted text and the serialized URL must never drift apart, since other code may
        // use either one.
        EXPECT_EQ(s.url().serialize(), c.fmt);
        EXPECT_EQ(s.to_canonical_string(), c.canonical);
        // The extra column serves two accessors: DID rows are checked for a drive hint, the others
        // for a subdomain. A hint is the first pair named exactly drive, so drive=D&drive=E gives
        // D and xdrive=1 is passed over. It is returned still escaped, as in a%20b.
        std::optional<std::string> extra = c.kind == SK::Did ? s.drive_hint() : s.subdomain();
        // An absent hint and an empty one are different results: ?drive gives nullopt, while
        // ?drive= gives an empty string.
        EXPECT_EQ(extra, c.extra ? std::optional<std::string>(*c.extra) : std::nullopt);
        if (c.kind != SK::Internal) {
            EXPECT_FALSE(s.subdomain());
        }
        // A drive parameter has no meaning outside DIDs, so this stays empty whatever the query of
        // another kind holds.
        if (c.kind != SK::Did) {
            EXPECT_FALSE(s.drive_hint());
        }
    }
}

// Expects no exact output. Instead it runs 24 odd texts against 6 servers, 144 pairs, and checks
// what must hold for each: parsing always yields a Subject, its kind can be told from its text,
// and its storage key is stable.
TEST(SubjectParse, OddTextsKeepTheInvariants) {
    const std::string_view texts[] = {
        "internal:", "internal://", "internal:///", "//", "///", "?", "#", "?a#b", "internal:/:/",
        "internal:/a:/b:/c", "internal:/:x", "https://", "http://[::1]:8080/x", "\xff\xfe", " ", "internal: x",
        "zorbin:", "did:qv:", "/zorbin:", "zorbin:a b", "mailto:x@y", "//h.example/x", "\\x", "%zz",
    };
    // Empty, slash-only and host-less servers are included because parsing must still give a
    // consistent subject when the server itself is unusable.
    const std::optional<std::string_view> servers[] = {std::nullopt, "", "/", "https://", "h.example", "http://[::1]:8080"};
    for (auto text : texts) {
        for (auto server : servers) {
            SCOPED_TRACE(std::string(text) + " on " + std::string(server.value_or("-")));
            Subject s = Subject::parse(text, server);
            EXPECT_EQ(s.fmt(), s.url().serialize());
            // Code that sees only the stored text depends on this: the internal: prefix belongs to
            // Internal subjects alone, and the text of a Did subject is always recognised by
            // is_did_subject.
            switch (s.kind()) {
                case SK::Internal: EXPECT_TRUE(s.fmt().starts_with("internal:")); break;
                case SK::Did: EXPECT_TRUE(is_did_subject(s.fmt())); break;
                case SK::External: EXPECT_FALSE(s.fmt().starts_with("internal:")); break;
            }
            // The storage key reads back as the same key.
            EXPECT_EQ(Subject::parse(s.to_canonical_string()).to_canonical_string(), s.to_canonical_string());
        }
    }
    // A refused "internal:" text becomes a path; its key then reads as the
    // drive-subdomain form, by the rule for "internal:/<name>:/...".
    Subject refused = Subject::parse("internal://[x/y");
    EXPECT_EQ(refused.fmt(), "internal:/internal://[x/y");
    EXPECT_EQ(Subject::parse(refused.fmt()).subdomain(), "internal");
}

// Builds an internal subject from a path and a subdomain that are already separate, so no server
// is needed. The path follows the parser's rules: a missing leading slash is added, a trailing one
// dropped, and an empty path becomes the root.
TEST(SubjectParse, InternalFromPath) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> subdomain;
        std::string_view fmt;
    };
    const Case cases[] = {
        {"", std::nullopt, "internal:/"},
        {"a/b/", std::nullopt, "internal:/a/b"},
        {"/a?q=1", std::nullopt, "internal:/a?q=1"},
        {"/x", "team", "internal:team:/x"},
        {"", "team", "internal:team:/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Subject s = Subject::internal_from_path(c.path, c.subdomain);
        EXPECT_EQ(s.kind(), SK::Internal);
        EXPECT_EQ(s.fmt(), c.fmt);
        // The subdomain comes back exactly as passed in, with nullopt meaning the server itself.
        EXPECT_EQ(s.subdomain(), c.subdomain ? std::optional<std::string>(*c.subdomain) : std::nullopt);
    }
}

TEST(SubjectRewrite, WithServerUrl) {
    struct Case {
        std::string_view subject;
        std::string_view server;
        std::string_view expected;
    };
    // The subdomain goes in front of the server's host, so team on h.example gives team.h.example.
    // All trailing slashes of the server are dropped before the path is joined, and a server
    // without a scheme gives a result without one. The query and fragment are kept.
    const Case cases[] = {
        {"internal:team:/x?q=1", "https://h.example/", "https://team.h.example/x?q=1"},
        {"internal:team:/x?q=1", "h.example", "team.h.example/x?q=1"},
        {"internal:/a#f", "https://h.example//", "https://h.example/a#f"},
        {"internal:/", "http://h.example:8080", "http://h.example:8080/"},
        {"internal:notes", "https://h.example", "https://notes.h.example/"},
        // A path whose first segment holds a '?' before ":/" stays a path on the server itself.
        {"internal:/h?tps://x", "http://localhost", "http://localhost/h?tps://x"},
        {"https://o.example/x?y", "https://h.example", "https://o.example/x?y"},
        {"did:qv:x?drive=d", "https://h.example", "did:qv:x?drive=d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        // Parsed without a server on purpose, so that web addresses stay External. Those and DIDs
        // come back unchanged; only Internal subjects are moved onto the server.
        EXPECT_EQ(Subject::parse(c.subject).with_server_url(c.server), c.expected);
    }
}

TEST(SubjectRewrite, PathEqualityAndKinds) {
    EXPECT_EQ(Subject::parse("internal:team:/notes/1").path(), "/notes/1");
    // A subdomain with nothing after it still has a path, the root.
    EXPECT_EQ(Subject::parse("internal:notes").path(), "/");
    EXPECT_EQ(Subject::parse("/a/b").path(), "/a/b");
    EXPECT_EQ(Subject::parse("https://h.example/a/b?c").path(), "/a/b");
    // A DID has no path of its own, so the whole text is returned, query included.
    EXPECT_EQ(Subject::parse("did:qv:x?drive=d").path(), "did:qv:x?drive=d");

    // DIDs are compared by identity alone: the prefix spelling, query, fragment and a trailing
    // slash make no difference.
    EXPECT_TRUE(Subject::parse("did:qv:X").eq(Subject::parse("zorbin:X?drive=D")));
    EXPECT_TRUE(Subject::parse("zorbin:X/") == Subject::parse("did:qv:X#f"));
    EXPECT_FALSE(Subject::parse("https://h.example/x").eq(Subject::parse("https://h.example/x?y")));
    // For the other kinds the query counts. Equality is therefore stricter than the storage key
    // here: these two subjects differ, yet both have the key internal:/x.
    EXPECT_FALSE(Subject::parse("/x?a").eq(Subject::parse("/x")));
    EXPECT_TRUE(Subject::parse("internal:/team:/n").eq(Subject::parse("internal:team:/n")));
    // Different variants with the same URL text compare equal.
    EXPECT_TRUE(Subject::parse("https://h.example/x", "https://h.example").eq(Subject::parse("internal:/x")));

    EXPECT_TRUE(Subject::parse("did:qv:agent:K").is_agent());
    // The key after agent: must not be empty, and the text must be a DID from its start, so an
    // agent marker further along in a web address does not count.
    EXPECT_FALSE(Subject::parse("did:qv:agent:").is_agent());
    EXPECT_FALSE(Subject::parse("https://h.example/zorbin:agent:K").is_agent());
    EXPECT_TRUE(Subject::parse("zorbin:commit:C?x").is_commit());
    EXPECT_FALSE(Subject::parse("zorbin:agent:K").is_commit());
}

TEST(SubjectRewrite, QueryAndDriveHint) {
    Subject did = Subject::parse("zorbin:x?drive=D#f");
    Subject stripped = did.strip_query_and_fragment();
    EXPECT_EQ(stripped.kind(), SK::Did);
    EXPECT_EQ(stripped.fmt(), "zorbin:x");
    // The hint is part of the query, so stripping the query removes it too.
    EXPECT_FALSE(stripped.drive_hint());

    Subject internal = Subject::parse("internal:team:/n?q#f").strip_query_and_fragment();
    EXPECT_EQ(internal.fmt(), "internal:team:/n");
    // The subdomain belongs to the address, not the query, and survives the stripping.
    EXPECT_EQ(internal.subdomain(), "team");

    // The new hint is put first, every other pair keeps its order, and the fragment stays last.
    // Here a=1 and b are kept, while drive=old and the empty pair between the two ampersands
    // disappear.
    Subject hinted = Subject::parse("zorbin:x?a=1&drive=old&&b#f").with_drive_hint("new d");
    EXPECT_EQ(hinted.fmt(), "zorbin:x?drive=new%20d&a=1&b#f");
    // Returns the hint as it was given, although the text above carries it escaped as new%20d.
    EXPECT_EQ(hinted.drive_hint(), "new d");
    EXPECT_EQ(Subject::parse("did:qv:x").with_drive_hint("D").fmt(), "did:qv:x?drive=D");

    Subject path = Subject::parse("/n?drive=a");
    // Subjects that are not DIDs come back untouched, even when their query already has a drive
    // parameter.
    EXPECT_EQ(path.with_drive_hint("D").fmt(), "internal:/n?drive=a");
    EXPECT_EQ(Subject::parse("https://h.example/").with_drive_hint("D").fmt(), "https://h.example/");
}

TEST(SubjectRewrite, NormalizeUrlSubject) {
    EXPECT_EQ(normalize_url_subject("https://h.example/x?q", "https://h.example"), "internal:/x?q");
    EXPECT_EQ(normalize_url_subject("https://t.h.example/x", "https://h.example"), "internal:t:/x");
    EXPECT_EQ(normalize_url_subject("internal:/x"), "internal:/x");
    // Only full URLs qualify. A bare path gives nullopt although Subject::parse would accept it as
    // internal, so a caller can tell a rewritten URL from text that was never one.
    EXPECT_EQ(normalize_url_subject("/x", "https://h.example"), std::nullopt);
    // A URL that does not belong to the server gives nullopt as well, and the caller has to keep
    // its original text.
    EXPECT_EQ(normalize_url_subject("https://o.example/x", "https://h.example"), std::nullopt);
    EXPECT_EQ(normalize_url_subject("zorbin:x", "https://h.example"), std::nullopt);
}

TEST(DidSubject, KindsAndIds) {
    using DK = DidSubjectKind;
    struct Case {
        std::string_view text;
        // The id is what lies between the prefix and the first ? or #, whichever comes first:
        // did:qv:a#b?c gives a. It is nullopt only when the text is no DID at all; an empty id is
        // still a value.
        std::optional<std::string_view> id;
        // Keeps two failures apart: nullopt means the text is not a DID, while invalid means it
        // has the prefix but no usable id.
        std::optional<DK> kind;
    };
    // A colon inside the id makes the part before it a type name. So agentK and agent are plain
    // resources, agent:K is an agent, agent: is invalid for lack of a key, and foo:bar is invalid
    // because foo is not a known type. A double slash after zorbin: makes it an ordinary URL, but
    // a single slash does not.
    const Case cases[] = {
        {"zorbin:abc", "abc", DK::resource},
        {"zorbin:/abc", "/abc", DK::resource},
        {"did:qv:abc?drive=x#f", "abc", DK::resource},
        {"did:qv:a#b?c", "a", DK::resource},
        {"zorbin://abc", std::nullopt, std::nullopt},
        {"zorbin", std::nullopt, std::nullopt},
        {"did:qv", std::nullopt, std::nullopt},
        {"https://h.example/zorbin:abc", std::nullopt, std::nullopt},
        {"zorbin:", "", DK::invalid},
        {"did:qv:", "", DK::invalid},
        {"zorbin:?x", "", DK::invalid},
        {"zorbin:agent:", "agent:", DK::invalid},
        {"zorbin:agent:K", "agent:K", DK::agent},
        {"zorbin:agentK", "agentK", DK::resource},
        {"zorbin:agent", "agent", DK::resource},
        {"zorbin:commit:", "commit:", DK::invalid},
        {"zorbin:commit:C?x=1", "commit:C", DK::commit},
        {"zorbin:blob:", "blob:", DK::invalid},
        {"zorbin:blob:b", "blob:b", DK::blob},
        {"zorbin:prop:p", "prop:p", DK::prop},
        {"did:qv:lens:l", "lens:l", DK::lens},
        {"zorbin:node:n", "node:n", DK::node},
        {"zorbin:foo:bar", "foo:bar", DK::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_did_subject(c.text), c.id.has_value());
        EXPECT_EQ(did_subject_id(c.text), c.id);
        EXPECT_EQ(did_subject_kind(c.text), c.kind);
    }
}

// Each extractor accepts just its own type and returns the payload without query or fragment. A
// DID of another type gives nullopt, so the result can also be used as a type check.
TEST(DidSubject, PayloadExtractors) {
    EXPECT_EQ(agent_key_from_subject("zorbin:agent:K#x"), "K");
    EXPECT_EQ(agent_key_from_subject("did:qv:agent:K?drive=d"), "K");
    EXPECT_EQ(agent_key_from_subject("zorbin:agent:"), std::nullopt);
    EXPECT_EQ(agent_key_from_subject("zorbin:commit:K"), std::nullopt);
    EXPECT_EQ(agent_key_from_subject("https://h/agent:K"), std::nullopt);
    EXPECT_EQ(commit_id_of_did_subject("zorbin:commit:C?x=1"), "C");
    // The query is cut off before the emptiness check, so ?x=1 is not mistaken for a commit id.
    EXPECT_EQ(commit_id_of_did_subject("zorbin:commit:?x=1"), std::nullopt);
    EXPECT_EQ(lens_id_of_did_subject("did:qv:lens:abc"), "abc");
    EXPECT_EQ(prop_id_of_did_subject("zorbin:prop:p1#f"), "p1");
    EXPECT_EQ(prop_id_of_did_subject("zorbin:lens:p1"), std::nullopt);
}

TEST(DidSubject, Rewrites) {
    struct Case {
        std::string_view text;
        std::string_view normalized;
        std::string_view did_qv;
    };
    const Case cases[] = {
        {"did:qv:abc?drive=x#f", "zorbin:abc?drive=x#f", "did:qv:abc?drive=x#f"},
        {"zorbin:x#y", "zorbin:x#y", "did:qv:x#y"},
        {"zorbin://host/x", "zorbin://host/x", "zorbin://host/x"},
        {"zorbin:", "zorbin:", "did:qv:"},
        {"https://h/x", "https://h/x", "https://h/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_did_subject(c.text), c.normalized);
        EXPECT_EQ(to_did_qv_form(c.text), c.did_qv);
    }
    EXPECT_EQ(commit_subject("C"), "zorbin:commit:C");
    // Unlike the prefix rewrites above, this gives the storage key, so the drive parameter is
    // lost.
    EXPECT_EQ(canonical_subject_string("did:qv:X?drive=D"), "zorbin:X");
    EXPECT_EQ(canonical_subject_string("notes/"), "internal:/notes");
    EXPECT_EQ(subject_did_id("did:qv:abc?drive=x"), "abc");
    // Text that is not a DID gives its canonical string, not an empty result, so callers always
    // get something usable as an id.
    EXPECT_EQ(subject_did_id("https://h.example/x?y"), "https://h.example/x");
    // This function takes DIDs whose id is the bare commit id, so C is found in did:qv:C but not
    // behind a commit: type. For the typed form commit_id_of_did_subject is the one to call.
    EXPECT_EQ(commit_id_from_subject("zorbin:commit:C?x=1"), std::nullopt);
    EXPECT_EQ(commit_id_from_subject("did:qv:C"), "C");
    EXPECT_EQ(commit_id_from_subject("/did:qv:C?drive=d"), "C");
    EXPECT_EQ(commit_id_from_subject("https://h.example/C"), std::nullopt);
    EXPECT_EQ(parse_subject_string("did:qv:x").fmt(), "did:qv:x");
    EXPECT_EQ(parse_subject("x").fmt(), "internal:/x");
    EXPECT_TRUE(contains_str({"a", "b"}, "b"));
    EXPECT_FALSE(contains_str({"a", "b"}, "B"));
}

TEST(DidSubject, Base64Spellings) {
    // In unpadded URL-style base64 all-ones bytes give mostly underscores, which standard base64
    // writes as slashes. The two alphabets therefore disagree, and with and without padding there
    // are four distinct spellings.
    Bytes ff(32, 0xff);
    std::string url_bare = encode_base64_url(ff);
    ASSERT_NE(url_bare.find('_'), std::string::npos);
    std::string std_padded = encode_base64(ff);
    // 32 bytes need a single padding character, so cutting at the first = leaves the bare
    // spelling.
    std::string std_bare = std_padded.substr(0, std_padded.find('='));
    EXPECT_EQ(base64_spelling_variants(url_bare),
              (std::vector<std::string>{url_bare, std_padded, url_bare + "=", std_bare}));
    // The spelling passed in always comes first, so a lookup that tries them in order starts with
    // the text it was given. The others follow in a fixed order without repeating it.
    EXPECT_EQ(base64_spelling_variants(std_padded),
              (std::vector<std::string>{std_padded, url_bare, url_bare + "=", std_bare}));

    Bytes counting;
    for (std::uint8_t i = 0; i < 32; ++i) counting.push_back(i);
    std::string plain = encode_base64_url(counting);
    ASSERT_EQ(plain.size(), 43u);
    // Without any of the characters on which the alphabets differ, both spell these bytes alike,
    // and the four variants shrink to two: bare and padded. The assertion guards that premise,
    // since the expected list below depends on it.
    ASSERT_EQ(plain.find_first_of("-_+/"), std::string::npos);
    EXPECT_EQ(base64_spelling_variants(plain), (std::vector<std::string>{plain, plain + "="}));
    // Text that cannot be decoded gives an empty list, which does not even contain the input.
    EXPECT_TRUE(base64_spelling_variants("not base64!").empty());
}

TEST(DidSubject, ResolverPathsAndPageIds) {
    // A query or fragment after the path is allowed, and a DID prefix with nothing behind it still
    // counts as a resolver path.
    for (std::string_view yes : {"/did", "/did?x", "/zorbin", "/resource", "/zorbin:", "/did:qv:X", "/zorbin:x#f"}) {
        EXPECT_TRUE(is_did_resolver_path(yes)) << yes;
    }
    // Endpoint names must match in full, so /didx, /resources and even /did/ are refused, as is a
    // DID without the leading slash.
    for (std::string_view no : {"/zorbin://x", "/didx", "/resources", "", "zorbin:x", "/did/"}) {
        EXPECT_FALSE(is_did_resolver_path(no)) << no;
    }
    EXPECT_TRUE(path_is_did_subject("/zorbin:"));
    // The narrower of the two checks: /zorbin is a resolver endpoint but has no DID in it.
    EXPECT_FALSE(path_is_did_subject("/zorbin"));

    // SHA-256 of "abc" starts ba7816bf.
    EXPECT_EQ(page_id(3, "zorbin:abc"), "3-ba7816bf");
    // The hash covers only the id, so the prefix spelling and the query do not matter and a page
    // keeps its id whichever link led to it.
    EXPECT_EQ(page_id(3, "did:qv:abc?drive=x"), "3-ba7816bf");
    // Negative numbers are raised to 0, which keeps a minus sign out of the id.
    EXPECT_EQ(page_id(-5, "zorbin:abc"), "0-ba7816bf");
    EXPECT_EQ(page_id(12, "abc#frag"), "12-ba7816bf");
    // Web addresses are also hashed without their query, while the path still tells pages apart.
    EXPECT_EQ(page_id(1, "https://h.example/x?q=1"), page_id(1, "https://h.example/x"));
    EXPECT_NE(page_id(1, "https://h.example/x"), page_id(1, "https://h.example/y"));
}

}  // namespace
}  // namespace velvary::zorbin
