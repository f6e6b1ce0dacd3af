// The server-side readers of request bodies and query strings: which status
// a refused input gets and the exact text, for the join, profile, host and
// room-control bodies.

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/profile.hpp"
#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/room_requests.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velvary::local_web {
namespace {

// Feeds literal request texts to read_body, read_json_text and read_query and compares the value
// or the Refusal that comes back. The two helpers, refused and accepted, run read_body and hand
// over the side of the result a test wants, so the tests are mostly tables of input and expected
// answer. A table row carries the exact message, position included, so a change of wording, field
// order or column counting in the readers shows up here. The tests share only constants and these
// helpers, so they can run in any order.
constexpr std::string_view json_type = "application/json";

// Runs the reader on a body that must fail and returns the refusal for the caller to compare. The
// check is EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
template <class T>
Refusal refused(std::string_view body, std::optional<std::string_view> type = json_type) {
    auto r = read_body<T>(type, body);
    EXPECT_FALSE(r.has_value()) << body;
    // Reached even when the body was wrongly accepted, since EXPECT does not stop. Calling error()
    // on a result that holds a value is undefined, so an empty Refusal stands in and the test has
    // already been marked as failed.
    return r ? Refusal{} : r.error();
}

// The counterpart of refused. T has to be default constructible, because a refused body still
// needs something to return: the failure is recorded with the refusal's text, and the caller goes
// on with an empty T rather than dereferencing an error.
template <class T>
T accepted(std::string_view body, std::optional<std::string_view> type = json_type) {
    auto r = read_body<T>(type, body);
    EXPECT_TRUE(r.has_value()) << body << " -> " << (r ? "" : r.error().text);
    return r ? *r : T{};
}

// The prefixes come from the code under test, so the tables spell out only the part after them.
// Both parts are turned into strings first because a string and a string_view cannot be joined
// with + before C++26.
std::string unprocessable(std::string_view rest) { return std::string(body_data_prefix) + std::string(rest); }
std::string malformed(std::string_view rest) { return std::string(body_syntax_prefix) + std::string(rest); }

TEST(ContentType, OnlyJsonTypesReachTheReader) {
    struct Case {
        std::optional<std::string_view> type;
        bool json;
    };
    // The accepted rows are application/json or an application subtype ending in +json, with
    // letter case and parameters after the semicolon ignored. The near misses fix the edges:
    // text/json has the wrong main type, application/+json has nothing before the suffix, and
    // application/jsonx only begins like the right name. An empty header and an absent one are
    // separate rows.
    const Case cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"application/merge-patch+json", true},
        {"application/vnd.velvary.room+json; v=1", true},
        {"text/plain", false},
        {"text/json", false},
        {"application/+json", false},
        {"application/jsonx", false},
        {"application/x-www-form-urlencoded", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_json_content_type(c.type), c.json) << (c.type ? *c.type : "(none)");
        // The body is valid for QueueRequest, so a refusal here can come only from the content
        // type.
        auto r = read_body<QueueRequest>(c.type, R"({"profile":"p","game":"g"})");
        if (c.json) {
            EXPECT_TRUE(r.has_value());
        } else {
            // ASSERT, so that error() below is not called on a result holding a value. It leaves
            // the whole test, so later rows are not run after such a failure.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), (Refusal{415, "Expected request with `Content-Type: application/json`"}));
        }
    }
}

TEST(BodyRead, MalformedJsonIs400WithPosition) {
    struct Case {
        std::string_view body;
        std::string text;
    };
    // A column is the number of bytes taken so far on the line, which is why the empty body gives
    // column 0. In the second row the text is 15 bytes long and ends after the comma, so the end
    // of input is reported at 15. In the unclosed tru the fault is seen at the closing brace, byte
    // 12, where the last letter was due.
    const Case cases[] = {
        {"", malformed("EOF while parsing a value at line 1 column 0")},
        {R"({"profile":"p",)", malformed("EOF while parsing a value at line 1 column 15")},
        {R"({"profile" "p"})", malformed("expected `:` at line 1 column 12")},
        {R"({profile:"p"})", malformed("key must be a string at line 1 column 2")},
        // An array longer than the record is refused by the JSON reader.
        {R"(["p","g","x"])", malformed("trailing characters at line 1 column 10")},
        // A syntax fault below a key keeps the path.
        {R"({"game":tru})", malformed("game: expected ident at line 1 column 12")},
    };
    for (const auto& c : cases) {
        const Refusal r = refused<QueueRequest>(c.body);
        EXPECT_EQ(r.status, 400u) << c.body;
        EXPECT_EQ(r.text, c.text) << c.body;
    }
}

TEST(BodyRead, NestingBeyondTheLimitIs400) {
    // The 200 nested arrays sit under x, a key QueueRequest does not know, so they are skipped
    // rather than built into a value.
    const std::string deep = R"({"profile":"p","game":"g","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    // A skipped value is walked without the limit.
    EXPECT_EQ(accepted<QueueRequest>(deep).game, "g");
    // Reading into Value builds the tree, so the depth counts here. The 128th bracket is the one
    // refused, which happens before the reader can notice that the 130 brackets are never closed.
    const Refusal r = refused<Value>(std::string(130, '['));
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.text, malformed("recursion limit exceeded at line 1 column 128"));
    // An array where a number is due is refused as a type before it is read.
    const Refusal typed = refused<MoveRequest>(R"({"expected":{"entries":[]},"from":0,"to":)" + std::string(130, '['));
    // The status is 422, not 400, which shows that the type was judged before the nesting. Column
    // 41 is the colon after "to": the first bracket is byte 42 and has not been consumed when the
    // refusal is made.
    EXPECT_EQ(typed.status, 422u);
    EXPECT_EQ(typed.text, unprocessable("to: invalid type: sequence, expected usize at line 1 column 41"));
}

// read_body stops after the first complete value, while read_json_text insists that nothing but
// whitespace follows. For the text used with both, the object ends at byte 17, a space follows,
// and the w of word is byte 19, the column in the second answer.
TEST(BodyRead, WhatFollowsTheFirstValueIsNotExamined) {
    EXPECT_EQ(accepted<Remember>(R"({"remember":true} word)").remember, true);
    EXPECT_EQ(accepted<QueueRequest>(R"({"profile":"p","game":"g"}{"x")").profile, "p");
    // The same text as a whole text is refused.
    auto whole = read_json_text<Remember>(R"({"remember":true} word)");
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().text(), "trailing characters at line 1 column 19");
    EXPECT_EQ(whole.error().category, json::Category::syntax);
}

TEST(BodyRead, JoinProfileAndHostBodiesRefusedWith422) {
    struct Case {
        std::string_view what;
        // Each row reads a different type, so the call is wrapped in a lambda to give all rows one
        // signature. It runs in the loop below, not while the table is built.
        std::function<Refusal()> read;
        std::string text;
    };
    // These texts are well-formed JSON up to the fault but do not fit the type, hence 422. The
    // column tells when the reader noticed: a second code is refused right after its key, at byte
    // 18, before its value is read, while a missing field is known only at the closing brace. The
    // length in a short array's message counts the fields passed, so a Profile of three elements
    // reports 4: the absent preferred colour is optional and is passed over, and the avatar is the
    // one found missing.
    const Case cases[] = {
        {"join: empty object names the first required key",
         [] { return refused<Join>("{}"); }, unprocessable("missing field `code` at line 1 column 2")},
        {"join: empty array",
         [] { return refused<Join>("[]"); }, unprocessable("invalid length 0, expected struct Join with 3 elements at line 1 column 2")},
        {"join: one element",
         [] { return refused<Join>(R"(["c"])"); }, unprocessable("invalid length 1, expected struct Join with 3 elements at line 1 column 5")},
        {"join: code twice, same text",
         [] { return refused<Join>(R"({"code":"a","code":"a","profile":"p"})"); },
         unprocessable("duplicate field `code` at line 1 column 18")},
        {"join: not an object",
         [] { return refused<Join>(R"("code")"); }, unprocessable("invalid type: string \"code\", expected struct Join at line 1 column 6")},
        {"join: remember not a boolean",
         [] { return refused<Join>(R"({"code":"c","profile":"p","remember":1})"); },
         unprocessable("remember: invalid type: integer `1`, expected a boolean at line 1 column 38")},
        {"session join: claim not a UUID",
         [] { return refused<JoinSessionRequest>(R"({"claim":"abc"})"); },
         unprocessable("claim: UUID parsing failed: invalid length: found 3 at line 1 column 14")},
        {"session join: claim a number",
         [] { return refused<JoinSessionRequest>(R"({"claim":5})"); },
         unprocessable("claim: invalid type: integer `5`, expected a formatted UUID string at line 1 column 10")},
        {"session join: seat 256",
         [] { return refused<JoinSessionRequest>(R"({"seat":256})"); },
         unprocessable("seat: invalid value: integer `256`, expected u8 at line 1 column 11")},
        {"session join: seat 1.0",
         [] { return refused<JoinSessionRequest>(R"({"seat":1.0})"); },
         unprocessable("seat: invalid type: floating point `1.0`, expected u8 at line 1 column 11")},
        {"session join: negative revision",
         [] { return refused<JoinSessionRequest>(R"({"link_revision":-1})"); },
         unprocessable("link_revision: invalid value: integer `-1`, expected u64 at line 1 column 19")},
        {"remember given a text",
         [] { return refused<Remember>(R"({"remember":"yes"})"); },
         unprocessable("remember: invalid type: string \"yes\", expected a boolean at line 1 column 17")},
        {"main player without enabled",
         [] { return refused<MainPlayer>(R"({"enable":true})"); }, unprocessable("missing field `enabled` at line 1 column 15")},
        {"lobby: wire name is Selection",
         [] { return refused<LobbySelection>("[]"); },
         unprocessable("invalid length 0, expected struct Selection with 1 element at line 1 column 2")},
        {"recovery: null action",
         [] { return refused<Recovery>(R"({"action":null})"); },
         unprocessable("action: invalid type: null, expected a string at line 1 column 14")},
        {"phone seat: an array given as the profile",
         [] { return refused<PhoneSeat>(R"({"profile":[1]})"); },
         unprocessable("profile: invalid type: sequence, expected a string at line 1 column 11")},
        {"profile: null skin colour",
         [] { return refused<Profile>(R"({"id":"i","username":"u","skin_color":null,"avatar":"a"})"); },
         unprocessable("skin_color: invalid type: null, expected a string at line 1 column 42")},
        {"profile: avatar checked after username",
         [] { return refused<Profile>(R"({"id":"i"})"); }, unprocessable("missing field `username` at line 1 column 10")},
        {"profile: short array lacks the avatar",
         [] { return refused<Profile>(R"(["i","u","#000000"])"); },
         unprocessable("invalid length 4, expected struct Profile with 5 elements at line 1 column 19")},
        {"profile: array of one",
         [] { return refused<Profile>(R"(["i"])"); },
         unprocessable("invalid length 1, expected struct Profile with 5 elements at line 1 column 5")},
    };
    for (const auto& c : cases) {
        const Refusal r = c.read();
        EXPECT_EQ(r.status, 422u) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
    }
}

TEST(BodyRead, JoinProfileAndHostBodiesAccepted) {
    // All three fields of JoinSessionRequest are optional, so an empty object, an empty array and
    // an object with blanks around it give the same default request.
    for (std::string_view body : {"{}", "[]", "  {} "}) {
        EXPECT_EQ(accepted<JoinSessionRequest>(body), JoinSessionRequest{}) << body;
    }
    // One identifier written in three ways below: plain here, in braces with capitals, and with
    // the urn:uuid: prefix. They must compare equal.
    const auto claim = json::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();
    // The largest values that fit: 2^64 - 1 for the revision and 255 for the seat. One more on the
    // seat, 256, is a row of the refusal table above.
    EXPECT_EQ(accepted<JoinSessionRequest>(R"({"link_revision":18446744073709551615,"claim":"{00112233-4455-6677-8899-AABBCCDDEEFF}","seat":255})"),
              (JoinSessionRequest{18446744073709551615u, claim, 255}));
    // An array gives the fields in declaration order, and a trailing optional field may be left
    // off, as the seat is here.
    EXPECT_EQ(accepted<JoinSessionRequest>(R"([3,"urn:uuid:00112233-4455-6677-8899-aabbccddeeff"])"),
              (JoinSessionRequest{3, claim, std::nullopt}));
    EXPECT_EQ(accepted<JoinSessionRequest>(R"({"claim":null,"seat":null})"), JoinSessionRequest{});

    EXPECT_EQ(accepted<Join>(R"({"code":"ABCD","profile":"p","remember":null})"), (Join{"ABCD", "p", std::nullopt}));
    EXPECT_EQ(accepted<Join>(R"(["ABCD","p"])"), (Join{"ABCD", "p", std::nullopt}));
    // Keys may come in any order, and an unknown key is skipped together with its nested value.
    EXPECT_EQ(accepted<Join>(R"({"extra":{"deep":[1,{"x":null}]},"profile":"p","code":"C","remember":false})"),
              (Join{"C", "p", false}));
    EXPECT_EQ(accepted<LobbySelection>(R"({"id":"party-lobby","other":[1,2]})").id, "party-lobby");
    EXPECT_EQ(accepted<Recovery>(R"(["restart"])").action, "restart");
    EXPECT_EQ(accepted<MainPlayer>(R"({"enabled":true})").enabled, true);
    EXPECT_EQ(accepted<PhoneSeat>(R"({"profile":"p"})").profile, "p");

    // A missing skin colour takes the default #f5e9be, whereas an explicit null for it is refused
    // in the table above. The preferred colour is optional and stays unset.
    const Profile minimal = accepted<Profile>(R"({"id":"i","username":"Uma","avatar":"fox"})");
    EXPECT_EQ(minimal, (Profile{"i", "Uma", "#f5e9be", std::nullopt, "fox"}));
    EXPECT_EQ(accepted<Profile>(R"(["i","Uma","#112233",null,"fox"])"), (Profile{"i", "Uma", "#112233", std::nullopt, "fox"}));
}

// The text is compared byte for byte, so field order and the lack of spaces count. An unset
// preferred colour leaves its key out altogether instead of writing null.
TEST(ProfileWriter, CompactDeclarationOrderPreferredColourOnlyWhenSet) {
    EXPECT_EQ(write_profile(Profile{"i", "Uma", "#f5e9be", std::nullopt, "fox"}),
              R"({"id":"i","username":"Uma","skin_color":"#f5e9be","avatar":"fox"})");
    EXPECT_EQ(write_profile(Profile{"i\"d", "\x1f/\xc3\xa9", "#000000", "#ff0000", "a"}),
              "{\"id\":\"i\\\"d\",\"username\":\"\\u001f/\xc3\xa9\",\"skin_color\":\"#000000\",\"preferred_color\":\"#ff0000\","
              "\"avatar\":\"a\"}");
    // Whatever is written reads back equal, through the body reader too.
    for (const Profile& p : {Profile{"i", "Uma", "#f5e9be", std::nullopt, "fox"}, Profile{"x", "y", "#010203", "#040506", "z"}}) {
        EXPECT_EQ(accepted<Profile>(write_profile(p)), p);
    }
}

TEST(BodyRead, RoomControlBodiesRefusedWith422) {
    struct Case {
        std::string_view what;
        std::function<Refusal()> read;
        std::string text;
    };
    // Strictness differs by type: Request refuses an unknown key, while QueueRequest and the outer
    // SettingsRequest skip one. A setting value must be a boolean, a 64-bit signed integer or a
    // text, so 1.5, null and 9223372036854775808, one above the signed maximum, fit none of them.
    // The text before the colon is the path to the fault, with array positions counted from zero:
    // command[3].rounds is the fourth element of a command given as an array.
    const Case cases[] = {
        {"onboarding: unknown key refused",
         [] { return refused<Request>(R"({"ticket":"t","x":1})"); },
         unprocessable("unknown field `x`, expected `ticket` or `game` at line 1 column 17")},
        {"onboarding: array of the ticket alone",
         [] { return refused<Request>(R"(["t"])"); },
         unprocessable("invalid length 1, expected struct Request with 2 elements at line 1 column 5")},
        {"dev catalogue: null profile",
         [] { return refused<dev_catalog::Request>(R"({"profile":null})"); },
         unprocessable("profile: invalid type: null, expected a string at line 1 column 15")},
        {"next: array of one text",
         [] { return refused<NextRequest>(R"(["p"])"); },
         unprocessable("invalid length 1, expected struct NextRequest with 3 elements at line 1 column 5")},
        {"action: key missing",
         [] { return refused<ActionRequest>(R"({"profile":"p","game":"g"})"); },
         unprocessable("missing field `key` at line 1 column 26")},
        {"player setting: 1.5",
         [] { return refused<PlayerSettingRequest>(R"({"profile":"p","game":"g","key":"k","value":1.5})"); },
         unprocessable("value: data did not match any variant of untagged enum SettingValue at line 1 column 47")},
        {"player setting: null",
         [] { return refused<PlayerSettingRequest>(R"({"profile":"p","game":"g","key":"k","value":null})"); },
         unprocessable("value: data did not match any variant of untagged enum SettingValue at line 1 column 48")},
        {"player setting: above i64",
         [] { return refused<PlayerSettingRequest>(R"({"profile":"p","game":"g","key":"k","value":9223372036854775808})"); },
         unprocessable("value: data did not match any variant of untagged enum SettingValue at line 1 column 63")},
        {"player setting: value missing",
         [] { return refused<PlayerSettingRequest>(R"({"profile":"p","game":"g","key":"k"})"); },
         unprocessable("missing field `value` at line 1 column 36")},
        {"settings: extra key inside command",
         [] {
             return refused<SettingsRequest>(
                 R"({"profile":"p","command":{"action":"set","instance":"00112233-4455-6677-8899-aabbccddeeff","expected_revision":1,"x":0}})");
         },
         unprocessable("command: unknown field `x`, expected one of `action`, `instance`, `expected_revision`, `values` at line 1 column 116")},
        {"settings: action with a capital letter",
         [] { return refused<SettingsRequest>(R"({"profile":"p","command":{"action":"Set"}})"); },
         unprocessable("command.action: unknown variant `Set`, expected one of `set`, `undo`, `keep` at line 1 column 40")},
        {"settings: a bad value names the setting",
         [] {
             return refused<SettingsRequest>(
                 R"({"profile":"p","command":["set","00112233445566778899aabbccddeeff",2,{"rounds":[1]}]})");
         },
         unprocessable("command[3].rounds: data did not match any variant of untagged enum SettingValue at line 1 column 82")},
        {"settings: missing field inside command",
         [] { return refused<SettingsRequest>(R"({"profile":"p","command":{"action":"undo"}})"); },
         unprocessable("command: missing field `instance` at line 1 column 42")},
        {"move: from -1",
         [] { return refused<MoveRequest>(R"({"expected":{"entries":[]},"from":-1})"); },
         unprocessable("from: invalid value: integer `-1`, expected usize at line 1 column 36")},
        {"move: from 1.0",
         [] { return refused<MoveRequest>(R"({"expected":{"entries":[]},"from":1.0})"); },
         unprocessable("from: invalid type: floating point `1.0`, expected usize at line 1 column 37")},
        {"move: from a text",
         [] { return refused<MoveRequest>(R"({"expected":{"entries":[]},"from":"1"})"); },
         unprocessable("from: invalid type: string \"1\", expected usize at line 1 column 37")},
        {"move: the snapshot alone",
         [] { return refused<MoveRequest>(R"([{"entries":[]}])"); },
         unprocessable("invalid length 1, expected struct MoveRequest with 4 elements at line 1 column 16")},
        {"move: a current that is not whole",
         [] { return refused<MoveRequest>(R"({"expected":{"entries":[],"current":2.5},"from":0})"); },
         unprocessable("expected.current: expected a whole number, got 2.5 at line 1 column 39")},
        {"move: an entry without title",
         [] { return refused<MoveRequest>(R"({"expected":{"entries":[{"game":"a","title":"A"},{"game":"b"}]},"from":0})"); },
         unprocessable("expected.entries[1]: missing field `title` at line 1 column 61")},
    };
    for (const auto& c : cases) {
        const Refusal r = c.read();
        EXPECT_EQ(r.status, 422u) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
    }
}

// The settings command knows its four names exactly: any other key, one
// differing only in case or a shorter one included, refuses the command.
TEST(BodyRead, SettingsCommandFieldNames) {
    const auto instance = json::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();
    // The keys are given in the reverse of declaration order to show that only the names matter.
    EXPECT_EQ(accepted<SettingsRequest>(
                  R"({"profile":"p","command":{"values":{},"expected_revision":2,"instance":"00112233-4455-6677-8899-aabbccddeeff","action":"set"}})"),
              (SettingsRequest{"p", Command{SettingsAction::set, instance, 2, {}}}));
    for (std::string name : {"note", "Action", "value", ""}) {
        // The head ends with the quote that opens the key, so the column of the closing quote is
        // the head's length plus the name's length plus 1. The head has 27 bytes, which makes it
        // 27 + 4 + 1 = 32 for note and 28 for the empty name. The refusal comes at the key, so the
        // 0 after it is not looked at.
        const std::string head = R"({"profile":"p","command":{")";
        const Refusal r = refused<SettingsRequest>(head + name + R"(":0}})");
        EXPECT_EQ(r.status, 422u) << name;
        EXPECT_EQ(r.text, unprocessable("command: unknown field `" + name +
                                        "`, expected one of `action`, `instance`, `expected_revision`, `values` at line 1 column " +
                                        std::to_string(head.size() + name.size() + 1)))
            << name;
    }
}

TEST(BodyRead, RoomControlBodiesAccepted) {
    EXPECT_EQ(accepted<Request>(R"({"ticket":"t"})"), (Request{"t", std::nullopt}));
    EXPECT_EQ(accepted<Request>(R"(["t",null])"), (Request{"t", std::nullopt}));
    EXPECT_EQ(accepted<Request>(R"(["t","g"])"), (Request{"t", "g"}));
    // Nothing is required in dev_catalog::Request: its fields fall back to empty texts, while the
    // game missing from the other Request stays unset.
    for (std::string_view body : {"{}", "[]"}) EXPECT_EQ(accepted<dev_catalog::Request>(body), dev_catalog::Request{});
    EXPECT_EQ(accepted<dev_catalog::Request>(R"(["p","g"])"), (dev_catalog::Request{"p", "g", ""}));
    EXPECT_EQ(accepted<QueueRequest>(R"({"profile":"p","game":"g","x":[{"y":1}]})"), (QueueRequest{"p", "g"}));
    EXPECT_EQ(accepted<NextRequest>(R"({"profile":"p","game":"g"})"), (NextRequest{"p", "g", false}));
    EXPECT_EQ(accepted<NextRequest>(R"(["p","g"])"), (NextRequest{"p", "g", false}));
    EXPECT_EQ(accepted<ActionRequest>(R"(["p","g","k"])"), (ActionRequest{"p", "g", "k"}));

    struct ValueCase {
        std::string_view value;
        SettingValue expected;
    };
    // The JSON type decides which kind of setting value is stored, so true must come back as a
    // boolean and not as the integer 1.
    const ValueCase values[] = {{"true", true}, {"7", std::int64_t{7}}, {"-3", std::int64_t{-3}}, {R"("hard")", std::string("hard")}};
    for (const auto& v : values) {
        const std::string body = std::string(R"({"profile":"p","game":"g","key":"k","value":)") + std::string(v.value) + "}";
        EXPECT_EQ(accepted<PlayerSettingRequest>(body).value, v.expected) << v.value;
    }

    const auto instance = json::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();
    // The unknown x is allowed because it stands beside command, not inside it. With no values
    // given, the command carries an empty map.
    const SettingsRequest settings = accepted<SettingsRequest>(
        R"({"x":1,"profile":"p","command":{"action":"keep","instance":"00112233-4455-6677-8899-aabbccddeeff","expected_revision":4}})");
    EXPECT_EQ(settings, (SettingsRequest{"p", Command{SettingsAction::keep, instance, 4, {}}}));
    // A key repeated inside the free-form values is not an error, unlike a repeated field of a
    // record: the last one wins, so a ends as 2 and not 1.
    const SettingsRequest repeated = accepted<SettingsRequest>(
        R"({"profile":"p","command":["set","00112233-4455-6677-8899-aabbccddeeff",5,{"a":1,"b":"x","a":2}]})");
    EXPECT_EQ(repeated.command.values, (SettingValues{{"a", std::int64_t{2}}, {"b", std::string("x")}}));
    // An action may also be written as an object with the action as its only key and null as its
    // value. The identifier here has no hyphens and uses capitals.
    EXPECT_EQ(accepted<SettingsRequest>(R"({"profile":"p","command":{"action":{"undo":null},"instance":"00112233445566778899AABBCCDDEEFF","expected_revision":0}})")
                  .command.action,
              SettingsAction::undo);

    const PlaylistSnapshot empty{};
    EXPECT_EQ(accepted<MoveRequest>(R"({"expected":{"entries":[]},"from":2})"), (MoveRequest{empty, 2, std::nullopt, false}));
    EXPECT_EQ(accepted<MoveRequest>(R"({"expected":{"entries":[]},"from":2,"to":null})"), (MoveRequest{empty, 2, std::nullopt, false}));
    // The snapshot can be an array too, in the order entries, current, queued. Here that inner
    // array is followed by from, with to and remove left at their defaults.
    EXPECT_EQ(accepted<MoveRequest>(R"([[[],null,0],1])"), (MoveRequest{empty, 1, std::nullopt, false}));
    const PlaylistSnapshot two{{{"a", "A"}, {"b", "B"}}, 1, 3};
    // Mixes both forms of an entry in one list. The counts 1.0 and 3e0 are taken as 1 and 3
    // because they are whole, although from in the same body would be refused if written as 1.0.
    EXPECT_EQ(accepted<MoveRequest>(R"({"expected":{"entries":[["a","A"],{"title":"B","game":"b"}],"current":1.0,"queued":3e0},"from":0,"to":1,"remove":true})"),
              (MoveRequest{two, 0, 1, true}));
}

TEST(BodyRead, PlaylistCountsWrittenAsIntegersAreExact) {
    // Integers keep every digit; a number with a fraction or an exponent is
    // read through a double, 2^64 giving the largest count.
    const struct {
        std::string_view number;
        std::uint64_t queued;
    } cases[] = {
        {"9007199254740993", 9007199254740993u},
        {"18446744073709551614", 18446744073709551614u},
        {"18446744073709551615", 18446744073709551615u},
        {"9007199254740993.0", 9007199254740992u},
        {"1.8446744073709552e19", 18446744073709551615u},
    };
    for (const auto& c : cases) {
        // The same number goes into both counts, since current is optional and queued is not, and
        // both must be read by the same rule.
        const std::string body = R"({"expected":{"entries":[],"current":)" + std::string(c.number) +
                                 R"(,"queued":)" + std::string(c.number) + R"(},"from":0})";
        const MoveRequest read = accepted<MoveRequest>(body);
        EXPECT_EQ(read.expected.queued, c.queued) << c.number;
        EXPECT_EQ(read.expected.current, std::optional<std::uint64_t>(c.queued)) << c.number;
    }
    EXPECT_EQ(refused<MoveRequest>(R"({"expected":{"entries":[],"queued":-1},"from":0})").text,
              unprocessable("expected.queued: expected a whole number, got -1 at line 1 column 37"));
}

TEST(QueryRead, DevCatalogueRoomQuery) {
    using dev_catalog::Request;
    struct Case {
        std::string_view query;
        Request expected;
    };
    // Both %20 and + decode to a space, and a percent sign without two hex digits after it is kept
    // as written. Empty pieces between ampersands are skipped, a name without an equals sign has
    // an empty value, and unknown names are ignored.
    const Case cases[] = {
        {"", {}},
        {"profile=a%20b&game=g&x=1", {"a b", "g", ""}},
        {"profile=a+b&request_id=r%2Fs", {"a b", "", "r/s"}},
        {"game&&profile=", {"", "", ""}},
        {"profile=%zz%4", {"%zz%4", "", ""}},
        {"x=1&y", {}},
    };
    for (const auto& c : cases) {
        auto r = read_query<Request>(c.query);
        ASSERT_TRUE(r.has_value()) << c.query << " -> " << r.error().text;
        EXPECT_EQ(*r, c.expected) << c.query;
    }
    auto twice = read_query<Request>("game=a&game=b");
    ASSERT_FALSE(twice.has_value());
    // A repeated field in a query is answered with 400, whereas the same fault in a JSON body
    // gives 422.
    EXPECT_EQ(twice.error(), (Refusal{400, "Failed to deserialize query string: duplicate field `game`"}));
}

TEST(BodyRead, FreeJsonBodyAcceptsAnyDocument) {
    auto r = read_body<Value>(json_type, R"({"b":1,"a":[null,"x"]})");
    ASSERT_TRUE(r.has_value());
    // The keys come out sorted and not in the order they were sent, so b, which arrived first, is
    // written last.
    EXPECT_EQ(json::to_string(*r), R"({"a":[null,"x"],"b":1})");
    EXPECT_EQ(accepted<Value>("7"), Value(7));
    const Refusal bad = refused<Value>("{\"a\":");
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.text, malformed("EOF while parsing a value at line 1 column 5"));
}

}  // namespace
}  // namespace velvary::local_web
