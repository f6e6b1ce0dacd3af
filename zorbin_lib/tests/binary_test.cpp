/*
 * Checks how typed values and property maps are written as MessagePack and read back, down to the
 * exact bytes and error texts, and how single values are read from typed JSON. Most tests are
 * tables whose byte patterns pass through hx before they are decoded or compared. The writer has
 * one form for each value shown, while the reader takes several, so the encoding and reading
 * tables are kept apart. The last tests cover encode_propvals and decode_propvals, which add their
 * own message prefixes and refuse at encoding what would nest too deeply to be read back.
 */
#include "velvary/zorbin/binary.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <limits>
#include <new>

namespace velvary::zorbin {
namespace {

// "81 A7'Integer' 05": hexadecimal bytes, quoted texts as their bytes.
Bytes hx(std::string_view byte_pattern) {
    // Patterns must be well formed: two digits to a byte and a closing quote for each opened one.
    // For example, A7'Integer' gives the byte A7 followed by the seven letters, A7 being the
    // header of a seven-byte string.
    Bytes out;
    // The step is left to the branches, because a space, a quoted text and a byte move the
    // position by different amounts.
    for (std::size_t i = 0; i < byte_pattern.size();) {
        char c = byte_pattern[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            std::size_t end = byte_pattern.find('\'', i + 1);
            out.insert(out.end(), byte_pattern.begin() + static_cast<long>(i) + 1,
                       byte_pattern.begin() + static_cast<long>(end));
            i = end + 1;
        } else {
            out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(byte_pattern.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// The first argument is taken by value, so it can be extended and returned without changing the
// caller's bytes.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

SubResource subject_item(std::string_view text) { return SubResource::subject(Subject::parse(text)); }

// A value is a map with one entry, hence the leading 81, whose key is the name of the variant and
// whose value is the payload.
TEST(BinaryEncoding, ValueBytes) {
    struct Case {
        Value value;
        std::string_view bytes;
    };
    // The keys are given as b, a, and the expected bytes have a first, so the output does not
    // depend on the order written here. The largest 64-bit unsigned number shows that Json numbers
    // beyond the signed range keep their value.
    json::Value json_doc(json::Object{
        {"b", json::Value(1)},
        {"a", json::Value(json::Array{json::Null{}, json::Value(-1), json::Value(1.5), json::Value("s"), json::Value(true),
                                      json::Value(std::numeric_limits<std::uint64_t>::max())})},
    });
    ResourceArray one_subject;
    one_subject.push_back(subject_item("zorbin:a"));
    // Integers take the shortest form that holds them, so the rows sit on both sides of each
    // limit: 127 is the single byte 7F and 128 needs CC 80, while -32 is E0 and -33 needs D0 DF. A
    // LoroDoc is an array of numbers and not a byte string, so C8 is written as CC C8. Languages
    // come out sorted, and Unsupported is an array of value, then datatype.
    const Case cases[] = {
        {Value::integer(5), "81 A7'Integer' 05"},
        {Value::integer(0), "81 A7'Integer' 00"},
        {Value::integer(127), "81 A7'Integer' 7F"},
        {Value::integer(128), "81 A7'Integer' CC 80"},
        {Value::integer(255), "81 A7'Integer' CC FF"},
        {Value::integer(256), "81 A7'Integer' CD 01 00"},
        {Value::integer(65536), "81 A7'Integer' CE 00 01 00 00"},
        {Value::integer(std::int64_t{1} << 32), "81 A7'Integer' CF 00 00 00 01 00 00 00 00"},
        {Value::integer(-1), "81 A7'Integer' FF"},
        {Value::integer(-32), "81 A7'Integer' E0"},
        {Value::integer(-33), "81 A7'Integer' D0 DF"},
        {Value::integer(-128), "81 A7'Integer' D0 80"},
        {Value::integer(-129), "81 A7'Integer' D1 FF 7F"},
        {Value::integer(-32769), "81 A7'Integer' D2 FF FF 7F FF"},
        {Value::integer(std::numeric_limits<std::int64_t>::min()), "81 A7'Integer' D3 80 00 00 00 00 00 00 00"},
        {Value::timestamp(-1), "81 A9'Timestamp' FF"},
        {Value::timestamp(1700000000000), "81 A9'Timestamp' CF 00 00 01 8B CF E5 68 00"},
        {Value::boolean(true), "81 A7'Boolean' C3"},
        {Value::boolean(false), "81 A7'Boolean' C2"},
        {Value::floating(1.0), "81 A5'Float' CB 3F F0 00 00 00 00 00 00"},
        {Value::floating(-0.5), "81 A5'Float' CB BF E0 00 00 00 00 00 00"},
        {Value::date("2024-01-31"), "81 A4'Date' AA'2024-01-31'"},
        {Value::markdown("# t"), "81 A8'Markdown' A3'# t'"},
        {Value::slug("a-b"), "81 A4'Slug' A3'a-b'"},
        {Value::string(""), "81 A6'String' A0"},
        {Value::uri("urn:x"), "81 A3'Uri' A5'urn:x'"},
        {Value::zorbin_url(Subject::parse("did:qv:x?drive=d")), "81 A9'ZorbinUrl' B0'did:qv:x?drive=d'"},
        {Value::zorbin_url(Subject::parse("notes")), "81 A9'ZorbinUrl' AF'internal:/notes'"},
        {Value::resource_array(one_subject), "81 AD'ResourceArray' 91 81 A7'Subject' A8'zorbin:a'"},
        {Value::resource_array({}), "81 AD'ResourceArray' 90"},
        {Value::nested_resource(SubResource::nested(PropVals{{"p", Value::integer(1)}})),
         "81 AE'NestedResource' 81 A6'Nested' 81 A1'p' 81 A7'Integer' 01"},
        {Value::nested_resource(subject_item("zorbin:b")), "81 AE'NestedResource' 81 A7'Subject' A8'zorbin:b'"},
        {Value::json_value(json_doc),
         "81 A4'Json' 82 A1'a' 96 C0 FF CB 3F F8 00 00 00 00 00 00 A1's' C3 CF FF FF FF FF FF FF FF FF A1'b' 01"},
        {Value::loro_doc({0x01, 0xC8}), "81 A7'LoroDoc' 92 01 CC C8"},
        {Value::localized_text({{"nl-BE", "hoi"}, {"en", "hi"}, {"zh", "ni"}}),
         "81 AD'LocalizedText' 83 A2'en' A2'hi' A5'nl-BE' A3'hoi' A2'zh' A2'ni'"},
        {Value::unsupported("v", "https://d.example/t"), "81 AB'Unsupported' 92 A1'v' B3'https://d.example/t'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(value_to_binary(c.value).value(), hx(c.bytes));
    }
}

// Covers the points where a length no longer fits its header and a wider one is needed. If a limit
// were off by one, the reader would take part of the content for the header.
TEST(BinaryEncoding, Sizes) {
    // A string of 31 bytes still fits the one-byte header, A0 plus 31 being BF. From 32 the length
    // takes one byte of its own, from 256 two and from 65536 four.
    EXPECT_EQ(value_to_binary(Value::string(std::string(31, 'x'))).value(), concat(hx("81 A6'String' BF"), Bytes(31, 'x')));
    EXPECT_EQ(value_to_binary(Value::string(std::string(32, 'x'))).value(), concat(hx("81 A6'String' D9 20"), Bytes(32, 'x')));
    EXPECT_EQ(value_to_binary(Value::string(std::string(256, 'x'))).value(),
              concat(hx("81 A6'String' DA 01 00"), Bytes(256, 'x')));
    EXPECT_EQ(value_to_binary(Value::string(std::string(65536, 'x'))).value(),
              concat(hx("81 A6'String' DB 00 01 00 00"), Bytes(65536, 'x')));

    BinaryWriter empty;
    ASSERT_TRUE(serialize_propvals_binary({}, empty).has_value());
    EXPECT_EQ(empty.bytes(), hx("80"));

    PropVals sixteen;
    // Adding 10 gives the names p10 to p25, sixteen distinct keys. The one-byte map header counts
    // up to 15, so this is the smallest map that needs the wider header.
    for (int i = 0; i < 16; ++i) sixteen.emplace("p" + std::to_string(i + 10), Value::boolean(true));
    BinaryWriter big;
    ASSERT_TRUE(serialize_propvals_binary(sixteen, big).has_value());
    // Only the header is compared here; the content is checked by reading the map back and by
    // requiring that no bytes remain.
    EXPECT_EQ(Bytes(big.bytes().begin(), big.bytes().begin() + 3), hx("DE 00 10"));
    BinaryReader back(big.bytes());
    EXPECT_EQ(deserialize_propvals_binary(back).value(), sixteen);
    EXPECT_TRUE(back.at_end());

    ResourceArray many(16, subject_item("zorbin:a"));
    Bytes encoded = value_to_binary(Value::resource_array(many)).value();
    // The 18 bytes are the map header, the string header, the 13 letters of the name and the
    // three-byte array header with the count 16.
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 18), hx("81 AD'ResourceArray' DC 00 10"));

    BinaryWriter records;
    std::vector<std::int64_t> numbers{1, -1, 300};
    // The function writes the array header from the number of items and leaves the form of an item
    // to the callback. Here 93 announces three items, and 300 becomes CD 01 2C.
    write_record_array(numbers, records, [](std::int64_t n, BinaryWriter& w) { w.signed_int(n); });
    EXPECT_EQ(records.bytes(), hx("93 01 FF CD 01 2C"));
}

TEST(BinaryEncoding, RoundTrips) {
    ResourceArray mixed;
    mixed.push_back(subject_item("https://h.example/x"));
    mixed.push_back(SubResource::nested(PropVals{{"https://p.example/a", Value::string("s")},
                                                 {"https://p.example/b", Value::loro_doc({})}}));
    // These are values whose parts could get lost on the way: a list that mixes subjects with
    // nested maps, an empty LoroDoc, two empty texts, a very small float, and a subject with
    // sub-host, query and fragment.
    const Value values[] = {
        Value::resource_array(mixed),
        Value::json_value(json::parse(R"({"a":{"c":[1,-2,2.5,"x"],"d":null},"b":false})").value()),
        Value::floating(-1.25e-300),
        Value::localized_text({{"en", "x"}}),
        Value::unsupported("", ""),
        Value::zorbin_url(Subject::parse("internal:team:/n?q#f")),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.fmt());
        auto back = value_from_binary(value_to_binary(value).value());
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(*back, value);
    }
    auto subject = value_from_binary(value_to_binary(Value::zorbin_url(Subject::parse("internal:team:/n"))).value());
    // The sub-host is worked out from the stored text when it is read, so it is asked for directly
    // instead of relying on equality alone.
    EXPECT_EQ(subject->get<Value::Kind::ZorbinUrl>().subdomain(), "team");
}

// The reader takes forms that the writer does not produce. Narrowing it would make bytes in those
// forms unreadable, even though the encoding tests would still pass.
TEST(BinaryReading, AcceptedForms) {
    struct Case {
        std::string_view bytes;
        Value expected;
    };
    // A variant may be given by its index, so 02 stands for Integer, or by its name as a byte
    // string. Counts and numbers may be wider than needed, and a Float may be a whole number or a
    // 32-bit float. Unsupported may be a map with named or numbered fields, where unknown ones are
    // skipped. A repeated key in Json or LocalizedText keeps the later value, so the Json object
    // with k given as 1 and then 2 holds 2.
    const Case cases[] = {
        {"81 02 05", Value::integer(5)},
        {"81 C4 07'Integer' 05", Value::integer(5)},
        {"DE 00 01 A7'Integer' 05", Value::integer(5)},
        {"DF 00 00 00 01 A7'Integer' D0 FB", Value::integer(-5)},
        {"81 A7'Integer' CF 7F FF FF FF FF FF FF FF", Value::integer(std::numeric_limits<std::int64_t>::max())},
        {"81 A5'Float' CA 3F C0 00 00", Value::floating(1.5)},
        {"81 A5'Float' 03", Value::floating(3.0)},
        {"81 A7'LoroDoc' C4 02 01 C8", Value::loro_doc({0x01, 0xC8})},
        {"81 A7'LoroDoc' 92 01 CC C8", Value::loro_doc({0x01, 0xC8})},
        {"81 AB'Unsupported' 82 A8'datatype' A1'd' A5'value' A1'v'", Value::unsupported("v", "d")},
        {"81 AE'NestedResource' 81 01 A8'zorbin:b'", Value::nested_resource(subject_item("zorbin:b"))},
        {"81 AE'NestedResource' 81 00 80", Value::nested_resource(SubResource::nested({}))},
        {"81 A4'Json' 82 A1'z' 92 01 02 A1'a' CA 3F C0 00 00",
         Value::json_value(json::Value(json::Object{{"a", json::Value(1.5)},
                                                    {"z", json::Value(json::Array{json::Value(1), json::Value(2)})}}))},
        {"81 A4'Json' 82 A1'k' 01 A1'k' 02", Value::json_value(json::Value(json::Object{{"k", json::Value(2)}}))},
        {"81 A4'Json' CB 7F F8 00 00 00 00 00 00", Value::json_value(json::Value())},
        {"81 A7'Integer' D3 80 00 00 00 00 00 00 00", Value::integer(std::numeric_limits<std::int64_t>::min())},
        {"81 A6'String' C4 01'a'", Value::string("a")},
        {"81 07 A1'x'", Value::string("x")},
        {"81 AD'ResourceArray' C4 00", Value::resource_array({})},
        {"81 AB'Unsupported' 83 A8'datatype' A1'y' A5'value' A1'x' A5'extra' 92 01 02", Value::unsupported("x", "y")},
        {"81 AB'Unsupported' 82 01 A1'y' 00 A1'x'", Value::unsupported("x", "y")},
        {"81 AD'LocalizedText' 82 A2'en' A1'a' A2'en' A1'b'", Value::localized_text({{"en", "b"}})},
        {"81 A9'ZorbinUrl' A5'/x/y/'", Value::zorbin_url(Subject::parse("internal:/x/y"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto value = value_from_binary(hx(c.bytes));
        ASSERT_TRUE(value.has_value()) << value.error().text();
        EXPECT_EQ(*value, c.expected);
    }
}

TEST(BinaryReading, Refusals) {
    // The full list of variants is taken from the function that makes it, and the next check makes
    // sure that it starts as expected. Two rows below still spell the list out, so a new variant
    // has to be added there as well.
    const std::string value_variants = Value::variant_from_name("Nope").error().message;
    ASSERT_TRUE(value_variants.starts_with("unknown variant `Nope`, expected one of `ZorbinUrl`, `Date`, "));
    struct Case {
        std::string_view bytes;
        std::string message;
    };
    // An end of input has two messages: a missing marker or a cut number fails to fill the buffer,
    // while a string that announces five bytes and holds two reports an unexpected end of file. An
    // index must be an unsigned number from 0 to 15, so 16 is out of range and D0 07 is refused
    // for its signed form. Bytes that are not UTF-8 are an error in a String, but in a variant
    // name they are shown as replacement characters.
    const Case cases[] = {
        {"82 A7'Integer' 05 A7'Integer' 05", "array had incorrect length, expected 2"},
        {"80", "array had incorrect length, expected 0"},
        {"A4'Date'", "invalid type: unit variant, expected newtype variant"},
        {"A4'Nope'", value_variants},
        {"05", "invalid type: unit variant, expected newtype variant"},
        {"C0", "invalid type: unit value, expected variant identifier"},
        {"92 A4'Date' A1'x'", "invalid type: sequence, expected variant identifier"},
        {"C1", "wrong msgpack marker Reserved"},
        {"81 A4'Nope' 05", value_variants},
        {"81 A4'date' 05", "unknown variant `date`, expected one of `ZorbinUrl`, `Date`, `Integer`, "
                           "`Float`, `Markdown`, `ResourceArray`, `Slug`, `String`, `Timestamp`, `NestedResource`, "
                           "`Boolean`, `Uri`, `Json`, `LoroDoc`, `LocalizedText`, `Unsupported`"},
        {"81 10 05", "invalid value: integer `16`, expected variant index 0 <= i < 16"},
        {"81 D0 07 05", "invalid type: integer `7`, expected variant identifier"},
        {"81 FF 05", "invalid type: integer `-1`, expected variant identifier"},
        {"81 A2 FF FE 05", "unknown variant `\xef\xbf\xbd\xef\xbf\xbd`, expected one of `ZorbinUrl`, `Date`, `Integer`, "
                           "`Float`, `Markdown`, `ResourceArray`, `Slug`, `String`, `Timestamp`, `NestedResource`, "
                           "`Boolean`, `Uri`, `Json`, `LoroDoc`, `LocalizedText`, `Unsupported`"},
        {"81 A7'Integer' A1'5'", "wrong msgpack marker FixStr(1)"},
        {"81 A7'Integer' C0", "invalid type: unit value, expected i64"},
        {"81 A7'Integer' CB 3F F0 00 00 00 00 00 00", "invalid type: floating point `1.0`, expected i64"},
        {"81 A7'Integer' CF 80 00 00 00 00 00 00 00",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"81 A7'Integer' 91 01", "wrong msgpack marker FixArray(1)"},
        {"81 A7'Integer'", "IO error while reading marker: failed to fill whole buffer"},
        {"81 A6'String' A5'ab'", "IO error while reading data: unexpected end of file"},
        {"81 A7'Integer' CD 01", "IO error while reading data: failed to fill whole buffer"},
        {"", "IO error while reading marker: failed to fill whole buffer"},
        {"81 A6'String' A2 C3 28", "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"81 A6'String' C4 01 FF", "invalid value: byte array, expected a string"},
        {"81 A6'String' 91 A1'x'", "invalid type: sequence, expected a string"},
        {"81 A6'String' D4 01 02", "invalid type: newtype struct, expected a string"},
        {"81 A7'Boolean' 01", "invalid type: integer `1`, expected a boolean"},
        {"81 A7'Boolean' A1'x'", "wrong msgpack marker FixStr(1)"},
        {"81 A5'Float' A1'x'", "wrong msgpack marker FixStr(1)"},
        {"81 A5'Float' C2", "invalid type: boolean `false`, expected f64"},
        {"81 A7'LoroDoc' 91 CD 01 00", "invalid value: integer `256`, expected u8"},
        {"81 A7'LoroDoc' 91 FF", "invalid value: integer `-1`, expected u8"},
        {"81 A7'LoroDoc' 91 C0", "invalid type: unit value, expected u8"},
        {"81 A7'LoroDoc' 91 A1'x'", "wrong msgpack marker FixStr(1)"},
        {"81 A7'LoroDoc' A1'x'", "invalid type: string \"x\", expected a sequence"},
        {"81 AD'LocalizedText' 81 A2'en' 01", "invalid type: integer `1`, expected a string"},
        {"81 AD'LocalizedText' 91 01", "invalid type: sequence, expected a map"},
        {"81 AB'Unsupported' 91 A1'v'", "invalid length 1, expected struct UnsupportedValue with 2 elements"},
        {"81 AB'Unsupported' 93 A1'x' A1'y' A1'z'", "array had incorrect length, expected 2"},
        {"81 AB'Unsupported' 81 A5'value' A1'v'", "missing field `datatype`"},
        {"81 AB'Unsupported' 83 A5'value' A1'x' A5'value' A1'z' A8'datatype' A1'y'", "duplicate field `value`"},
        {"81 AB'Unsupported' 81 C0 A1'v'", "invalid type: unit value, expected field identifier"},
        {"81 AB'Unsupported' A1'x'", "invalid type: string \"x\", expected struct UnsupportedValue"},
        {"81 AB'Unsupported' C4 00", "invalid length 0, expected struct UnsupportedValue with 2 elements"},
        {"81 AB'Unsupported' C4 01 41", "invalid type: integer `65`, expected a string"},
        {"81 A4'Json' 81 01 02", "invalid type: integer `1`, expected a string key"},
        {"81 A4'Json' D4 01 02", "invalid type: newtype struct, expected any valid JSON value"},
        {"81 A4'Json' C4 01 02", "invalid type: byte array, expected any valid JSON value"},
        {"81 A4'Json' C1", "wrong msgpack marker Reserved"},
        {"81 AD'ResourceArray' 91 81 A8'Subjects' A1'x'", "unknown variant `Subjects`, expected `Nested` or `Subject`"},
        {"81 AD'ResourceArray' 91 81 A7'subject' A1'x'", "unknown variant `subject`, expected `Nested` or `Subject`"},
        {"81 AD'ResourceArray' 91 A7'Subject'", "invalid type: unit variant, expected newtype variant"},
        {"81 AD'ResourceArray' 91 81 02 A1'x'", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"81 AD'ResourceArray' C4 01 05", "invalid type: integer `5`, expected enum SubResource"},
        {"81 AD'ResourceArray' A1'x'", "invalid type: string \"x\", expected a sequence"},
        {"81 AE'NestedResource' 81 A6'Nested' 81 A1'p' 05", "invalid type: unit variant, expected newtype variant"},
        {"81 AE'NestedResource' 81 A6'Nested' 91 01", "invalid type: sequence, expected a map"},
        {"81 A7'Integer' 05 00", "trailing bytes after the value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto value = value_from_binary(hx(c.bytes));
        // This has to stop the test, because error() may only be called on a result that holds no
        // value.
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().text(), c.message);
    }
}

TEST(BinaryReading, DeepNestingIsRefused) {
    // Puts the given number of nested resources around an integer, each one the sole property p of
    // the one outside it. The bytes come out in reading order, outermost first, and nothing has to
    // be closed at the end because map headers carry their counts.
    auto nested = [](int levels) {
        // One level consists of three map headers, but only the innermost, the property map,
        // counts towards the depth.
        Bytes level = hx("81 AE'NestedResource' 81 A6'Nested' 81 A1'p'");
        Bytes bytes;
        for (int i = 0; i < levels; ++i) bytes.insert(bytes.end(), level.begin(), level.end());
        return concat(bytes, hx("81 A7'Integer' 05"));
    };
    // Each level is one nested map; the enumeration frames cost nothing.
    EXPECT_TRUE(value_from_binary(nested(1023)).has_value());
    // One level more than the 1023 that were just accepted is refused with an error, so the depth
    // of the input cannot exhaust the stack.
    auto value = value_from_binary(nested(1024));
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().text(), "depth limit exceeded");

    // The deepest Json value the JSON reader accepts is stored and read back.
    std::string deep = std::string(127, '[') + std::string(127, ']');
    auto parsed = json::parse(deep);
    ASSERT_TRUE(parsed.has_value());
    // The 127 arrays must pass through both directions unchanged, so the binary limit must not
    // fall below what the JSON parser accepts.
    Value stored = Value::json_value(*parsed);
    EXPECT_EQ(value_from_binary(value_to_binary(stored).value()).value(), stored);
}

// Reads the bytes in a child process whose address space may grow by no more
// than 256 MiB: the exit status is 0 for the expected error, 1 for a read that
// succeeded or failed otherwise, 2 for std::bad_alloc (an abort from the
// sanitizer's allocator shows as a signal).
int read_under_address_limit(const Bytes& bytes, const std::string& expected_error) {
    // The limit is set in a child because a lowered hard limit cannot be raised again by an
    // ordinary process, and it would then hold for the tests that follow.
    pid_t child = ::fork();
    if (child == 0) {
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            // The first number in statm is the total size of the address space in pages, which is
            // what RLIMIT_AS restricts.
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        // Status 3 means that the limit could not be set up, so it is not confused with a result
        // of the read. _exit leaves without running the exit handlers or flushing the output
        // buffers copied from the parent.
        if (pages == 0) ::_exit(3);
        rlimit limit{};
        // The present size in bytes plus 256 shifted left by 20, which is 268,435,456 bytes.
        // Starting from the present size keeps the room for growth the same however large the test
        // program is.
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        try {
            auto value = value_from_binary(bytes);
            ::_exit(!value && value.error().text() == expected_error ? 0 : 1);
        } catch (const std::bad_alloc&) {
            ::_exit(2);
        }
    }
    int status = 0;
    // A failed fork or wait gives -1, which none of the child's own statuses can be.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    // A signal is added to 128, as shells do, so an abort with signal 6 gives 134 and stays apart
    // from the statuses 0 to 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(BinaryReading, CountsAskingForMoreThanTheInputHoldsReserveNothing) {
    struct Case {
        std::string_view bytes;
        std::string message;
    };
    // The headers promise far more than follows; DD FF FF FF FF announces 4,294,967,295 elements
    // and none are there. The reader has to find the end of the input before it sets aside memory
    // for the count. Arrays and maps fail at the next marker, while strings and byte strings fail
    // on their data.
    const Case cases[] = {
        // A one-entry map, variant 13 (LoroDoc), an array-32 header counting 2,147,540,445 elements.
        {"81 0d dd 80 00 dd dd", "IO error while reading marker: failed to fill whole buffer"},
        {"81 A7'LoroDoc' DD FF FF FF FF", "IO error while reading marker: failed to fill whole buffer"},
        {"81 A7'LoroDoc' DC FF FF 01", "IO error while reading marker: failed to fill whole buffer"},
        {"81 AD'ResourceArray' DD FF FF FF FF", "IO error while reading marker: failed to fill whole buffer"},
        {"81 A4'Json' DD FF FF FF FF", "IO error while reading marker: failed to fill whole buffer"},
        {"81 A4'Json' DF FF FF FF FF", "IO error while reading marker: failed to fill whole buffer"},
        {"81 AD'LocalizedText' DF FF FF FF FF", "IO error while reading marker: failed to fill whole buffer"},
        {"81 A6'String' DB FF FF FF FF", "IO error while reading data: unexpected end of file"},
        {"81 A4'Json' C6 FF FF FF FF", "IO error while reading data: unexpected end of file"},
        {"81 A4'Json' C9 FF FF FF FF 01", "IO error while reading data: unexpected end of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Bytes bytes = hx(c.bytes);
        // The plain read comes first, so a wrong message is reported as text; the child can only
        // show it as status 1.
        auto direct = value_from_binary(bytes);
        ASSERT_FALSE(direct.has_value());
        EXPECT_EQ(direct.error().text(), c.message);
        // Status 0 means that the same error came back within the memory limit. If memory were
        // reserved from the count, the largest counts would give status 2 or a signal here.
        EXPECT_EQ(read_under_address_limit(bytes, c.message), 0);
    }
}

// Parsing a subject's own text does not always give the same subject. Writing such a subject would
// change it silently on the next read, so the writer compares the two and returns an error.
TEST(BinaryEncoding, SubjectsThatWouldReadBackOtherwiseAreRefused) {
    struct Case {
        std::string_view text;
        std::string_view stored;    // the subject's text
        std::string_view read_back; // what reading that text would give
    };
    // In the second row the parser turns internal:/a/// into internal:/a//, and reading that text
    // would give internal:/a/, so the stored and the read-back text differ by one slash.
    const Case cases[] = {
        // Not a URL: kept as a path of this store, whose text reads back with a drive sub-host.
        {"https://example.t]st/s", "internal:/https://example.t]st/s", "internal:https://example.t]st/s"},
        // Each reading drops one trailing slash.
        {"internal:/a///", "internal:/a//", "internal:/a/"},
        {"https://h.example/x///", "https://h.example/x//", "https://h.example/x/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Subject subject = Subject::parse(c.text);
        // These two checks make sure that the row still describes the parser. If parsing changes,
        // they fail first and show that the table is out of date, not the writer.
        ASSERT_EQ(subject.fmt(), c.stored);
        ASSERT_EQ(Subject::parse(subject.fmt()).fmt(), c.read_back);
        const std::string message =
            "subject `" + std::string(c.stored) + "` would read back as `" + std::string(c.read_back) + "`; not stored";

        ResourceArray listed;
        listed.push_back(SubResource::subject(subject));
        // The subject is placed in each position a value offers: directly, in a list, as a nested
        // resource, and inside the properties of a nested one. The check therefore has to reach
        // inner subjects too, and the message is the same wherever the subject was found.
        const Value holders[] = {
            Value::zorbin_url(subject),
            Value::resource_array(listed),
            Value::nested_resource(SubResource::subject(subject)),
            Value::nested_resource(SubResource::nested(PropVals{{"p", Value::zorbin_url(subject)}})),
        };
        for (const auto& value : holders) {
            auto bytes = value_to_binary(value);
            ASSERT_FALSE(bytes.has_value()) << value.fmt();
            EXPECT_EQ(bytes.error().text(), message);
        }
        BinaryWriter writer;
        // The property-map writer is a separate entry point and has to refuse the same subject
        // with the same message.
        auto written = serialize_propvals_binary(PropVals{{"p", Value::zorbin_url(subject)}}, writer);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().text(), message);
    }
    // Their read-back forms are stable and are stored.
    for (std::string_view text : {"internal:https://example.t]st/s", "internal:/a", "https://h.example/x"}) {
        // These subjects give the same text when parsed again, so the check must let them pass,
        // and the value has to come back equal.
        Value value = Value::zorbin_url(Subject::parse(text));
        auto bytes = value_to_binary(value);
        ASSERT_TRUE(bytes.has_value()) << text << ": " << bytes.error().text();
        EXPECT_EQ(value_from_binary(*bytes).value(), value);
    }
}

// Typed JSON names the variant as the only key of an object, just as the binary form does with a
// one-entry map, so many rows mirror the binary tables.
TEST(TypedJson, Reading) {
    ResourceArray items;
    items.push_back(subject_item("zorbin:a"));
    items.push_back(SubResource::nested(PropVals{{"p", Value::string("s")}}));
    struct Case {
        std::string_view text;
        Value expected;
    };
    // A Float may be written as a whole number, and white space around the tokens does not matter.
    // The numbers of a LoroDoc are its bytes. Unsupported may be an object, where the extra key is
    // skipped, or an array with the value before the datatype.
    const Case cases[] = {
        {R"({"Integer":5})", Value::integer(5)},
        {" { \"Integer\" : -5 } ", Value::integer(-5)},
        {R"({"Timestamp":1700000000000})", Value::timestamp(1700000000000)},
        {R"({"Float":1})", Value::floating(1.0)},
        {R"({"Float":-2.5e-3})", Value::floating(-2.5e-3)},
        {R"({"Boolean":true})", Value::boolean(true)},
        {R"({"String":"a\nb"})", Value::string("a\nb")},
        {R"({"Date":"2024-01-31"})", Value::date("2024-01-31")},
        {R"({"ZorbinUrl":"/x"})", Value::zorbin_url(Subject::parse("internal:/x"))},
        {R"({"NestedResource":{"Subject":"did:qv:x"}})", Value::nested_resource(subject_item("did:qv:x"))},
        {R"({"ResourceArray":[{"Subject":"zorbin:a"},{"Nested":{"p":{"String":"s"}}}]})", Value::resource_array(items)},
        {R"({"Json":{"b":1,"a":[null]}})", Value::json_value(json::parse(R"({"a":[null],"b":1})").value())},
        {R"({"LoroDoc":[1,200]})", Value::loro_doc({1, 200})},
        {R"({"LocalizedText":{"en":"x","de":"y"}})", Value::localized_text({{"en", "x"}, {"de", "y"}})},
        {R"({"Unsupported":{"datatype":"d","value":"v","extra":[1]}})", Value::unsupported("v", "d")},
        {R"({"Unsupported":["v","d"]})", Value::unsupported("v", "d")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = value_from_typed_json(c.text);
        ASSERT_TRUE(value.has_value()) << value.error().text();
        EXPECT_EQ(*value, c.expected);
    }
}

TEST(TypedJson, Refusals) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Several messages are word for word those of the binary reader, so a change to one reader's
    // wording has to be made in both. A plain string in place of an object is taken as a variant
    // name: "Subject" is known but lacks its payload, while "zorbin:x" is unknown.
    const Case cases[] = {
        {R"("Integer")", "invalid type: unit variant, expected newtype variant"},
        {R"({"NestedResource":"Subject"})", "invalid type: unit variant, expected newtype variant"},
        {R"({"NestedResource":"zorbin:x"})", "unknown variant `zorbin:x`, expected `Nested` or `Subject`"},
        {R"({"ResourceArray":[{"subject":"x"}]})", "unknown variant `subject`, expected `Nested` or `Subject`"},
        {R"({"Integer":"5"})", "invalid type: string \"5\", expected i64"},
        {R"({"Integer":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"Integer":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"LoroDoc":[256]})", "invalid value: integer `256`, expected u8"},
        {R"({"Unsupported":{"value":"v"}})", "missing field `datatype`"},
        {R"({"Unsupported":["v"]})", "invalid length 1, expected struct UnsupportedValue with 2 elements"},
        {R"(5)", "expected value"},
        {R"({})", "expected value"},
        {R"({"Integer":5,"Float":1})", "expected value"},
        {R"( )", "EOF while parsing a value"},
        {R"({"Integer":5)", "EOF while parsing an object"},
        {R"({5:1})", "key must be a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = value_from_typed_json(c.text);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().message, c.message);
    }
    // After the payload only the closing brace may follow; the text may not end inside.
    for (std::string_view bad : {R"({"Integer":5,"Float":1.0})", R"({"Integer":5)", R"({"Integer":5} x)",
                                 R"({"Nope":5})", R"({})"}) {
        // Only the refusal matters here, whatever the message, and the text is added so that a
        // failure shows which input got through.
        EXPECT_FALSE(value_from_typed_json(bad).has_value()) << bad;
    }
    // The list of variants that follows the name is left out of the comparison.
    EXPECT_TRUE(value_from_typed_json(R"({"Nope":5})").error().message.starts_with("unknown variant `Nope`"));
}

}  // namespace
}  // namespace velvary::zorbin

namespace velvary::zorbin {
namespace {

// On success it returns the word decoded, so a test that expects an error fails with a readable
// text instead of asking a good result for its error.
std::string decode_error(const Bytes& bytes) {
    auto decoded = decode_propvals(bytes);
    return decoded ? std::string("decoded") : decoded.error().message;
}

TEST(StoredPropVals, ExampleMapAndItsCuts) {
    // The 13 bytes are a map header, two for the key a, a second map header, eight for the name
    // Boolean with its header, and C3 for true. The cuts below are counted from this end.
    const Bytes example = hx("81 A1'a' 81 A7'Boolean' C3");
    ASSERT_EQ(example.size(), 13u);
    EXPECT_EQ(encode_propvals({{"a", Value::boolean(true)}}).value(), example);
    EXPECT_EQ(decode_propvals(example).value(), (PropVals{{"a", Value::boolean(true)}}));
    // Bytes after the map are ignored.
    EXPECT_EQ(decode_propvals(concat(example, hx("00 FF C1"))).value(), (PropVals{{"a", Value::boolean(true)}}));
    EXPECT_EQ(encode_propvals({}).value(), hx("80"));
    EXPECT_EQ(decode_propvals(hx("80")).value(), PropVals{});

    const std::string prefix = "Could not deserialize PropVals: ";
    EXPECT_EQ(decode_error({}), prefix + "IO error while reading marker: failed to fill whole buffer");
    // Without the last byte the name is complete and the marker of its value is missing.
    EXPECT_EQ(decode_error(Bytes(example.begin(), example.end() - 1)),
              prefix + "IO error while reading marker: failed to fill whole buffer");
    // Without the last three bytes the name still announces seven letters but has five, so the
    // failure is in the data and not in a marker.
    EXPECT_EQ(decode_error(Bytes(example.begin(), example.end() - 3)),
              prefix + "IO error while reading data: unexpected end of file");
    // Errors from inside a value get the same prefix as errors of the map itself, and the property
    // they belong to is not named.
    EXPECT_EQ(decode_error(hx("81 A1'a' 81 A7'Boolean' 01")), prefix + "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(decode_error(hx("81 A1'a' 81 A7'Integer' A1'5'")), prefix + "wrong msgpack marker FixStr(1)");
    EXPECT_EQ(decode_error(hx("91 01")), prefix + "invalid type: sequence, expected a map");
    EXPECT_EQ(decode_error(hx("81 01 81 A7'Boolean' C3")), prefix + "invalid type: integer `1`, expected a string");
    // A property given twice keeps its later value.
    EXPECT_EQ(decode_propvals(hx("82 A1'a' 81 02 01 A1'a' 81 02 02")).value(), (PropVals{{"a", Value::integer(2)}}));
}

// Reading and writing again brings any of these accepted forms into the writer's single form, so
// stored bytes may change although the value does not.
TEST(StoredPropVals, WrittenForms) {
    struct Case {
        std::string_view read;
        std::string_view written;
    };
    // The whole number 3 becomes a 64-bit float, a byte string becomes an array of numbers, Json
    // keys are sorted, and the variant index 02 with its wide map header becomes 81 and the name
    // Integer.
    const Case cases[] = {
        {"81 A1'a' 81 A5'Float' 03", "81 A1'a' 81 A5'Float' CB 40 08 00 00 00 00 00 00"},
        {"81 A1'a' 81 A7'LoroDoc' C4 02 01 FF", "81 A1'a' 81 A7'LoroDoc' 92 01 CC FF"},
        {"81 A1'a' 81 A4'Json' 82 A1'b' 01 A1'a' 02", "81 A1'a' 81 A4'Json' 82 A1'a' 02 A1'b' 01"},
        {"81 A1'a' DE 00 01 02 D0 05", "81 A1'a' 81 A7'Integer' 05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        auto decoded = decode_propvals(hx(c.read));
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(encode_propvals(*decoded).value(), hx(c.written));
    }
}

// Values of all datatypes go through one map, with edge cases among them: the smallest integer, a
// string with a zero byte, which needs its length given, and a Json number above the signed 64-bit
// range.
TEST(StoredPropVals, EveryDatatypeReadsBackEqual) {
    ResourceArray items;
    items.push_back(subject_item("did:qv:x"));
    items.push_back(SubResource::nested({{"n", Value::localized_text({{"en", "hi"}})}}));
    PropVals all{
        {"zorbin-url", Value::zorbin_url(Subject::parse("zorbin:abc?drive=d"))},
        {"date", Value::date("2024-01-31")},
        {"integer", Value::integer(std::numeric_limits<std::int64_t>::min())},
        {"float", Value::floating(-0.0)},
        {"markdown", Value::markdown("# h\n")},
        {"resource-array", Value::resource_array(items)},
        {"slug", Value::slug("a-b")},
        {"string", Value::string(std::string("nul\0in", 6))},
        {"timestamp", Value::timestamp(1700000000000)},
        {"nested", Value::nested_resource(SubResource::nested({{"deep", Value::resource_array(items)}}))},
        {"boolean", Value::boolean(false)},
        {"uri", Value::uri("https://h.example/x?y#z")},
        {"json", Value::json_value(json::parse(R"({"a":[1,-2,2.5,"x",null,true,{}],"b":18446744073709551615})").value())},
        {"loro-doc", Value::loro_doc({0, 127, 128, 255})},
        {"localized-text", Value::localized_text({{"nl-BE", "hoi"}, {"en", "hi"}})},
        {"unsupported", Value::unsupported("v", "https://d.example/t")},
    };
    std::set<Value::Kind> kinds;
    for (const auto& [p, v] : all) kinds.insert(v.kind());
    // A datatype added to Value without an entry above makes this count fail, so the round trip
    // cannot miss it unnoticed.
    ASSERT_EQ(kinds.size(), Value::variant_count);
    auto bytes = encode_propvals(all);
    ASSERT_TRUE(bytes) << bytes.error().message;
    auto back = decode_propvals(*bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, all);
}

// The innermost array is empty and counts as a level, so 3 gives [[[]]]. The loop starts at 1 for
// that reason.
json::Value nested_arrays(std::size_t levels) {
    json::Value v{json::Array{}};
    for (std::size_t i = 1; i < levels; ++i) v = json::Value(json::Array{std::move(v)});
    return v;
}

// The encoder has to refuse exactly what the reader would refuse. Otherwise a value could be
// stored and then never be read again.
TEST(StoredPropVals, NestingBeyondTheReaderIsRefusedAtEncode) {
    const std::string refused =
        "Could not serialize PropVals: value nests more than 1023 containers, which could not be read back";
    // The top-level map takes one level.
    PropVals deepest{{"j", Value::json_value(nested_arrays(1022))}};
    // The property map and 1022 arrays make 1023 containers, the most that is allowed. The map
    // that holds the variant name is not counted.
    auto bytes = encode_propvals(deepest);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(decode_propvals(*bytes).value(), deepest);

    // One array more gives 1 + 1023 = 1024 containers, one above the limit.
    PropVals too_deep{{"j", Value::json_value(nested_arrays(1023))}};
    auto refused_json = encode_propvals(too_deep);
    ASSERT_FALSE(refused_json);
    EXPECT_EQ(refused_json.error().message, refused);
    // Written anyway, the same value would not read back.
    BinaryWriter raw;
    // The map is put together by hand, with one property j and the variant Json, because
    // encode_propvals would not write it. The reader's refusal proves that the encoder's limit is
    // not stricter than necessary.
    raw.map_header(1);
    raw.string("j");
    raw.map_header(1);
    raw.string("Json");
    raw.json_value(nested_arrays(1023));
    EXPECT_EQ(decode_error(raw.bytes()), "Could not deserialize PropVals: depth limit exceeded");

    // Nested resources: each nested map is a level.
    auto nested_maps = [](std::size_t levels, Value innermost = Value::integer(1)) {
        // The innermost map already counts, so levels is the total number of maps, including the
        // one passed to encode_propvals. The loop then wraps it levels - 1 times.
        PropVals inner{{"x", std::move(innermost)}};
        for (std::size_t i = 1; i < levels; ++i) {
            PropVals outer;
            // The inner map is moved, not copied, so a thousand levels do not copy the growing
            // structure at each turn; inner gets its new content in the next statement.
            outer.emplace("p", Value::nested_resource(SubResource::nested(std::move(inner))));
            inner = std::move(outer);
        }
        return inner;
    };
    // With an integer inside, which adds no level, 1023 maps are written and read back, and 1024
    // are refused.
    auto fits = encode_propvals(nested_maps(1023));
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_TRUE(decode_propvals(*fits));
    auto over = encode_propvals(nested_maps(1024));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, refused);

    // A LoroDoc, LocalizedText or Unsupported payload is itself a level.
    for (const Value& container : {Value::loro_doc({1}), Value::localized_text({}), Value::unsupported("v", "d")}) {
        SCOPED_TRACE(container.fmt());
        // 1022 maps and the container make 1023 and fit, while one map more makes 1024. The
        // integer above could have 1023 maps around it, so counting maps alone would be one short
        // here.
        EXPECT_TRUE(encode_propvals(nested_maps(1022, container)));
        auto deeper = encode_propvals(nested_maps(1023, container));
        ASSERT_FALSE(deeper);
        EXPECT_EQ(deeper.error().message, refused);
    }
}

}  // namespace
}  // namespace velvary::zorbin
