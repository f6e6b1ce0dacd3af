/*
 * Checks how a query's filter turns into bytes and back, and how a filter is registered for
 * watching. A filter comes from a Query or from simple_filter, and its encoded form is compared
 * with a sequence put together from drive_prefix, cat and literal MessagePack markers. That layout
 * is a length-prefixed drive followed by a two-element array of conditions and sort property. The
 * exact bytes matter because the encoded filter is itself the key under which a watched query is
 * stored.
 */
#include "velvary/zorbin/query/query_filter.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Four little-endian length bytes and the drive text.
Bytes drive_prefix(std::string_view drive) {
    auto n = static_cast<std::uint32_t>(drive.size());
    // The cast keeps the low eight bits, so each further shift by 8 brings the next byte into
    // place. For "internal:/d", 11 characters long, this gives 0x0B, 0, 0, 0.
    return cat({Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                      static_cast<std::uint8_t>(n >> 24)},
                bytes_of(drive)});
}

QueryFilter simple_filter() {
    QueryFilter f;
    f.drive = Subject::parse("internal:/d");
    f.filters.push_back(PropVal{"p", std::nullopt, FilterOperator::Equal});
    return f;
}

TEST(QueryFilter, FromQueryKeepsOrderAndNeedsADrive) {
    Query q;
    q.value = Value::string("x");
    q.filters.push_back(PropVal{"q", Value::string("2"), FilterOperator::GreaterThan});
    q.sort_by = "s";
    EXPECT_EQ(QueryFilter::from_query(q).error().message,
              "Indexed queries require a drive scope. Set Query::drive to the drive Subject.");
    q.drive = Subject::parse("internal:/d");
    auto f = QueryFilter::from_query(q).value();
    ASSERT_EQ(f.filters.size(), 2u);
    // The query's own value becomes a condition with no property and the operator Equal. It stands
    // before the entries of Query::filters, so "q" ends up at index 1.
    EXPECT_EQ(f.filters[0], (PropVal{std::nullopt, Value::string("x"), FilterOperator::Equal}));
    EXPECT_EQ(f.filters[1].property, "q");
    EXPECT_EQ(f.sort_by, "s");
    EXPECT_EQ(f.drive.fmt(), "internal:/d");

    Query bare;
    bare.drive = Subject::parse("internal:/d");
    auto empty = QueryFilter::from_query(bare).value();
    EXPECT_TRUE(empty.filters.empty());
    // With nothing to filter or sort by, the part after the drive is still written in full: 0x92
    // opens an array of two, 0x90 is the empty condition list and 0xC0 is nil for sort_by.
    EXPECT_EQ(empty.encode().value(), cat({drive_prefix("internal:/d"), Bytes{0x92, 0x90, 0xC0}}));
}

TEST(QueryFilter, EncodesByteForByte) {
    auto encoded = simple_filter().encode().value();
    Bytes expected = cat({drive_prefix("internal:/d"), Bytes{0x92, 0x91, 0x93, 0xA1, 'p', 0xC0, 0xA5}, bytes_of("Equal"),
                          Bytes{0xC0}});
    // 4 length bytes, 11 of drive text, 7 up to and including the string marker 0xA5, 5 for
    // "Equal" and 1 nil add up to 28.
    EXPECT_EQ(encoded.size(), 28u);
    EXPECT_EQ(encoded, expected);

    QueryFilter f = simple_filter();
    f.filters[0].value = Value::integer(5);
    f.filters[0].op = FilterOperator::GreaterThanOrEqual;
    f.sort_by = "s";
    BinaryWriter value;
    // The value's bytes come from Value's own serializer, so this test fixes where they sit inside
    // the condition and not how a value is laid out.
    ASSERT_TRUE(Value::integer(5).serialize_binary(value));
    Bytes with_value = cat({drive_prefix("internal:/d"), Bytes{0x92, 0x91, 0x93, 0xA1, 'p'}, value.bytes(), Bytes{0xB2},
                            bytes_of("GreaterThanOrEqual"), Bytes{0xA1, 's'}});
    EXPECT_EQ(f.encode().value(), with_value);
    auto back = QueryFilter::from_bytes(with_value).value();
    EXPECT_EQ(back, f);
}

TEST(QueryFilter, ReadsOtherStoredForms) {
    const Bytes d = drive_prefix("internal:/d");
    BinaryWriter v;
    ASSERT_TRUE(Value::string("x").serialize_binary(v));
    struct Case {
        const char* name;
        Bytes rest;
        PropVal want;
    };
    // The inputs differ in the operator, the condition or the outer container. An operator may be
    // a long or short name, a one-entry map from name to nil, or an index counted from Equal = 0,
    // so 2 is GreaterThanOrEqual and 6 is Contains. A condition may leave its operator out, which
    // gives Equal, and a map may use field positions as keys: 0 for property, 2 for operator.
    std::vector<Case> cases = {
        {"short operator name", cat({Bytes{0x92, 0x91, 0x93, 0xA1, 'p', 0xC0, 0xA3}, bytes_of("gte"), Bytes{0xC0}}),
         PropVal{"p", std::nullopt, FilterOperator::GreaterThanOrEqual}},
        {"operator as unit map",
         cat({Bytes{0x92, 0x91, 0x93, 0xA1, 'p', 0xC0, 0x81, 0xB2}, bytes_of("GreaterThanOrEqual"), Bytes{0xC0, 0xC0}}),
         PropVal{"p", std::nullopt, FilterOperator::GreaterThanOrEqual}},
        {"operator as index", Bytes{0x92, 0x91, 0x93, 0xA1, 'p', 0xC0, 0x02, 0xC0},
         PropVal{"p", std::nullopt, FilterOperator::GreaterThanOrEqual}},
        {"two-element condition", cat({Bytes{0x92, 0x91, 0x92, 0xC0}, v.bytes(), Bytes{0xC0}}),
         PropVal{std::nullopt, Value::string("x"), FilterOperator::Equal}},
        {"condition as map", cat({Bytes{0x92, 0x91, 0x81, 0xA5}, bytes_of("value"), v.bytes(), Bytes{0xC0}}),
         PropVal{std::nullopt, Value::string("x"), FilterOperator::Equal}},
        {"condition keyed by position", cat({Bytes{0x92, 0x91, 0x82, 0x00, 0xC4, 0x01, 'p', 0x02, 0x06}, Bytes{0xC0}}),
         PropVal{"p", std::nullopt, FilterOperator::Contains}},
        {"rest as map without sort_by", cat({Bytes{0x81, 0xA7}, bytes_of("filters"), Bytes{0x91, 0x80}}),
         PropVal{std::nullopt, std::nullopt, FilterOperator::Equal}},
    };
    for (const auto& c : cases) {
        // Two extra bytes follow each input, so a pass also shows that the decoder stops after the
        // rest and ignores what comes behind it.
        auto f = QueryFilter::from_bytes(cat({d, c.rest, Bytes{0x01, 0x02}}));
        ASSERT_TRUE(f) << c.name << ": " << f.error().message;
        ASSERT_EQ(f->filters.size(), 1u) << c.name;
        EXPECT_EQ(f->filters[0], c.want) << c.name;
        EXPECT_FALSE(f->sort_by) << c.name;
    }
    // Written back, the long name takes the place of the short one: another identity.
    Bytes short_form = cat({d, Bytes{0x92, 0x91, 0x93, 0xA1, 'p', 0xC0, 0xA3}, bytes_of("gte"), Bytes{0xC0}});
    EXPECT_NE(QueryFilter::from_bytes(short_form)->encode().value(), short_form);
}

TEST(QueryFilter, RefusesBrokenBytes) {
    const Bytes d = drive_prefix("internal:/d");
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // "Eq" fails because names are matched with their case, and only "Equal" and "eq" are known. A
    // position key of 0 is refused in the signed form 0xD0 0x00, while plain 0x00 names a field.
    // The entry with no rest has an empty drive too, yet the decoding error is the one reported:
    // the rest is decoded before the drive is compared with its read-back form.
    std::vector<Case> cases = {
        {"three bytes", Bytes{0, 0, 0}, "QueryFilter bytes too short to contain drive length"},
        {"drive cut off", Bytes{5, 0, 0, 0, 'a', 'b', 'c', 'd'}, "QueryFilter bytes truncated before drive_bytes"},
        {"drive not utf-8", Bytes{1, 0, 0, 0, 0xFF, 0x92, 0x90, 0xC0},
         "QueryFilter drive is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"no rest", Bytes{0, 0, 0, 0}, "Error decoding QueryFilter rest: IO error while reading marker: failed to fill whole buffer"},
        {"wrong-case operator", cat({d, Bytes{0x92, 0x91, 0x93, 0xA1, 'p', 0xC0, 0xA2, 'E', 'q', 0xC0}}),
         "Error decoding QueryFilter rest: unknown variant `Eq`, expected one of `Equal`, `eq`, `GreaterThan`, `gt`, "
         "`GreaterThanOrEqual`, `gte`, `LessThan`, `lt`, `LessThanOrEqual`, `lte`, `StartsWith`, `starts_with`, "
         "`Contains`, `contains`"},
        {"operator index 7", cat({d, Bytes{0x92, 0x91, 0x93, 0xA1, 'p', 0xC0, 0x07, 0xC0}}),
         "Error decoding QueryFilter rest: invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"one-element condition", cat({d, Bytes{0x92, 0x91, 0x91, 0xC0, 0xC0}}),
         "Error decoding QueryFilter rest: invalid length 1, expected struct PropVal with 3 elements"},
        {"rest map without filters", cat({d, Bytes{0x81, 0xA7}, bytes_of("sort_by"), Bytes{0xC0}}),
         "Error decoding QueryFilter rest: missing field `filters`"},
        {"rest map with filters twice", cat({d, Bytes{0x82, 0x00, 0x90, 0x00, 0x90}}),
         "Error decoding QueryFilter rest: duplicate field `filters`"},
        {"rest array too long", cat({d, Bytes{0x93, 0x90, 0xC0, 0xC0}}),
         "Error decoding QueryFilter rest: array had incorrect length, expected 2"},
        {"rest is a number", cat({d, Bytes{0x05}}),
         "Error decoding QueryFilter rest: invalid type: integer `5`, expected struct QueryFilterRestOwned"},
        {"filters 0xC1", cat({d, Bytes{0x92, 0xC1, 0xC0}}), "Error decoding QueryFilter rest: wrong msgpack marker Reserved"},
        {"condition keyed in a signed form", cat({d, Bytes{0x92, 0x91, 0x81, 0xD0, 0x00, 0xA1, 'p', 0xC0}}),
         "Error decoding QueryFilter rest: invalid type: integer `0`, expected field identifier"},
    };
    for (const auto& c : cases) {
        auto f = QueryFilter::from_bytes(c.bytes);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error().message, c.message) << c.name;
        EXPECT_EQ(f.error().error_type, ZorbinErrorType::OtherError) << c.name;
    }
}

// The record form is one array of conditions, sort property and drive, with the drive as an
// ordinary MessagePack string (0xAB for 11 bytes) instead of a length-prefixed block in front. Its
// errors carry no "Error decoding QueryFilter rest" prefix.
TEST(QueryFilter, RecordFormNeedsTheDriveLast) {
    Bytes record = cat({Bytes{0x93, 0x90, 0xC0, 0xAB}, bytes_of("internal:/d")});
    BinaryReader reader(record);
    auto f = read_query_filter_record(reader).value();
    EXPECT_EQ(f.drive.fmt(), "internal:/d");
    // With the drive first, its text lands in the slot of the condition list, which is why the
    // error speaks of a sequence.
    Bytes drive_first = cat({Bytes{0x93, 0xAB}, bytes_of("internal:/d"), Bytes{0x90, 0xC0}});
    BinaryReader wrong(drive_first);
    EXPECT_EQ(read_query_filter_record(wrong).error().message,
              "invalid type: string \"internal:/d\", expected a sequence");
    Bytes map_without_drive = cat({Bytes{0x81, 0xA7}, bytes_of("filters"), Bytes{0x90}});
    BinaryReader no_drive(map_without_drive);
    EXPECT_EQ(read_query_filter_record(no_drive).error().message, "missing field `drive`");
}

// The drive text is part of the stored key: one that reads back as another
// drive (a trailing "//" loses a slash, "internal:/m:/r" becomes a drive
// sub-host) would give a filter that is no longer its own key.
TEST(QueryFilter, RefusesADriveThatReadsBackAsAnother) {
    const Bytes rest = cat({Bytes{0x92, 0x91, 0x93, 0xA1, 'p', 0xC0, 0xA5}, bytes_of("Equal"), Bytes{0xC0}});
    for (std::string_view drive : {"a:///", "a://", "a:/", "internal:/m:/r", "/m:/r", ""}) {
        SCOPED_TRACE(drive);
        auto f = QueryFilter::from_bytes(cat({drive_prefix(drive), rest}));
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().message, "QueryFilter drive does not read back as the same subject");
        // 0xA0 | size is a valid string marker only up to 31 bytes; the longest drive in this list
        // has 14, giving 0xAE.
        Bytes record = cat({Bytes{0x93, 0x90, 0xC0, static_cast<std::uint8_t>(0xA0 | drive.size())}, bytes_of(drive)});
        BinaryReader reader(record);
        auto r = read_query_filter_record(reader);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "QueryFilter drive does not read back as the same subject");
    }
    for (std::string_view drive : {"internal:m:/r", "internal:/d", "https://zorbin.example/d", "zorbin:agent:k"}) {
        SCOPED_TRACE(drive);
        auto f = QueryFilter::from_bytes(cat({drive_prefix(drive), rest}));
        ASSERT_TRUE(f) << f.error().message;
        EXPECT_EQ(f->drive.fmt(), drive);
        EXPECT_EQ(f->encode().value(), cat({drive_prefix(drive), rest}));
    }
}

TEST(QueryFilter, WatchRefusesFiltersWithoutConditionsAndStoresOnce) {
    MemoryBackend backend;
    std::vector<QueryFilter> cached;
    // The step that watch runs to register a filter: it stores the filter in the backend, and the
    // inner callback collects each filter handed on for caching.
    auto registration = [&](QueryFilter f) {
        return store_watched_filter(backend, f, [&](QueryFilter g) { cached.push_back(std::move(g)); });
    };
    QueryFilter sorted_only;
    sorted_only.drive = Subject::parse("internal:/d");
    sorted_only.sort_by = "s";
    // A default PropVal has neither property nor value, so the list is not empty and yet holds
    // nothing to match on.
    sorted_only.filters.push_back(PropVal{});
    EXPECT_EQ(sorted_only.watch(registration).error().message,
              "Cannot watch a query without a property or value. These types of queries are not implemented. See "
              "https://velvary.example/issues ");
    EXPECT_TRUE(cached.empty());
    EXPECT_FALSE(sorted_only.is_watched(backend));

    QueryFilter f = simple_filter();
    EXPECT_FALSE(f.is_watched(backend));
    ASSERT_TRUE(f.watch(registration));
    EXPECT_TRUE(f.is_watched(backend));
    // The encoded filter is the key and the value is empty, so the presence of the key carries all
    // the information.
    EXPECT_EQ(backend.get(db::id(db::StorageTable::watched_queries_v5), f.encode().value()), Bytes{});
    // Watching twice succeeds both times but reaches the cache callback only once.
    ASSERT_TRUE(f.watch(registration));
    EXPECT_EQ(cached.size(), 1u);
}

}  // namespace
}  // namespace velvary::zorbin
