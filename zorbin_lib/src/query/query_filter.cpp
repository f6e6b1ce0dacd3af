/*
 * Converts query filters to and from the bytes that serve as keys of the watched-queries table,
 * and checks and registers watches. encode writes a four-byte drive length, the drive text and
 * then a MessagePack array of conditions and sort key; from_bytes takes the same layout apart.
 * read_query_filter_record instead reads a filter embedded in another record, where the drive is
 * an ordinary third field. is_watched and store_watched_filter both look a filter up by its
 * encoded bytes, so any change to the encoding changes which stored watches are found.
 */
#include "velvary/zorbin/query/query_filter.hpp"

#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/enum_names.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/query/stored_record.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::db::query_index";

// The order gives the field indexes for read_stored_prop_val and must match the order in which
// write_prop_val writes its three elements.
constexpr std::array<std::string_view, 3> kPropValFields = {"property", "value", "operator"};
// These are the first two names of kFilterFields; the drive is missing because from_bytes takes it
// from the length-prefixed part in front.
constexpr std::array<std::string_view, 2> kRestFields = {"filters", "sort_by"};
constexpr std::array<std::string_view, 3> kFilterFields = {"filters", "sort_by", "drive"};

constexpr StoredRecordShape kPropValShape{"struct PropVal", "struct PropVal with 3 elements", kPropValFields,
                                          "a string"};
constexpr StoredRecordShape kRestShape{"struct QueryFilterRestOwned", "struct QueryFilterRestOwned with 2 elements",
                                       kRestFields, "a sequence"};
constexpr StoredRecordShape kFilterShape{"struct QueryFilter", "struct QueryFilter with 3 elements", kFilterFields,
                                         "a sequence"};

constexpr std::string_view kDriveDrifts = "QueryFilter drive does not read back as the same subject";

std::unexpected<json::Error> jfail(json::Error e) { return std::unexpected(std::move(e)); }

// Nil becomes an empty optional and is consumed here, so that the reader stands at the next field;
// anything else is decoded as a value.
json::Result<std::optional<Value>> read_optional_value(BinaryReader& reader) {
    if (reader.peek_marker() == std::uint8_t{0xC0}) {
        (void)reader.next();
        return std::optional<Value>{};
    }
    auto value = read_binary_value(reader);
    if (!value) return jfail(value.error());
    return std::optional<Value>{std::move(*value)};
}

// Reads the condition list. An array is the normal form; a binary item is accepted just when it is
// empty, and other types end in an error.
json::Result<std::vector<PropVal>> read_prop_vals(BinaryReader& reader) {
    auto head = reader.next();
    if (!head) return jfail(head.error());
    if (head->type == BinaryItem::Type::binary) {
        // Bytes as a list of integers: none is a condition.
        if (head->data.empty()) return std::vector<PropVal>{};
        // The first byte is reported as the offending integer, since an integer cannot be a
        // condition. Bytes starting with 7 give an error about the integer 7 where a struct
        // PropVal was expected.
        return jfail(json::invalid_type(json::Value(static_cast<std::uint64_t>(head->data[0])), "struct PropVal"));
    }
    if (head->type != BinaryItem::Type::array) {
        if (head->type == BinaryItem::Type::reserved) {
            return jfail(json::error("wrong msgpack marker " + BinaryReader::marker_name(head->marker)));
        }
        return jfail(BinaryReader::invalid_type(*head, "a sequence"));
    }
    // Entering the array is paired with the leave call after the loop. The error returns in
    // between skip leave, as the whole decode ends there.
    if (auto e = reader.enter(); !e) return jfail(e.error());
    std::vector<PropVal> out;
    // The count comes from the data, so it is capped by what the reader still holds. A header that
    // claims a million conditions with 20 bytes left reserves 20 slots, and the loop then fails on
    // the missing data.
    out.reserve(std::min(head->count, reader.remaining()));
    for (std::size_t k = 0; k < head->count; ++k) {
        auto pv = read_stored_prop_val(reader);
        if (!pv) return jfail(pv.error());
        out.push_back(std::move(*pv));
    }
    reader.leave();
    return out;
}

// Views the bytes as text without copying, so the result is valid only as long as the underlying
// buffer.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}


}  // namespace

// Writes a condition as a fixed array of three. A missing property or value is written as nil
// rather than left out, because the elements are told apart by position.
json::Result<void> write_prop_val(const PropVal& condition, BinaryWriter& writer) {
    writer.array_header(3);
    if (condition.property) {
        writer.string(*condition.property);
    } else {
        writer.nil();
    }
    if (condition.value) {
        if (auto r = condition.value->serialize_binary(writer); !r) return r;
    } else {
        writer.nil();
    }
    write_binary_filter_operator(condition.op, writer);
    return {};
}

// Reads what write_prop_val writes, and also the map form with named fields. Fields that the
// record leaves out keep the defaults of PropVal.
json::Result<PropVal> read_stored_prop_val(BinaryReader& reader) {
    PropVal out;
    auto read = read_stored_record(reader, kPropValShape, [&](std::size_t field, BinaryReader& r) -> json::Result<void> {
        switch (field) {
            case 0: {
                auto p = read_optional_stored_text(r);
                if (!p) return jfail(p.error());
                out.property = std::move(*p);
                return {};
            }
            case 1: {
                auto v = read_optional_value(r);
                if (!v) return jfail(v.error());
                out.value = std::move(*v);
                return {};
            }
            default: {
                auto op = read_binary_filter_operator(r);
                if (!op) return jfail(op.error());
                out.op = *op;
                return {};
            }
        }
    });
    if (!read) return jfail(read.error());
    // Arrays need the property and the value; maps need nothing.
    constexpr std::array<bool, 3> array_required = {true, true, false};
    constexpr std::array<bool, 3> map_required = {false, false, false};
    if (auto r = check_required_fields(*read, kPropValShape, read->array_form ? array_required : map_required); !r) {
        return jfail(r.error());
    }
    return out;
}

// Reads the part of an encoded filter that follows the drive text. Field 0 is the condition list
// and field 1 the sort key.
json::Result<QueryFilterRestOwned> read_query_filter_rest(BinaryReader& reader) {
    QueryFilterRestOwned out;
    auto read = read_stored_record(reader, kRestShape, [&](std::size_t field, BinaryReader& r) -> json::Result<void> {
        if (field == 0) {
            auto f = read_prop_vals(r);
            if (!f) return jfail(f.error());
            out.filters = std::move(*f);
            return {};
        }
        auto s = read_optional_stored_text(r);
        if (!s) return jfail(s.error());
        out.sort_by = std::move(*s);
        return {};
    });
    if (!read) return jfail(read.error());
    constexpr std::array<bool, 2> array_required = {true, true};
    // A map may leave out sort_by, whereas an array must have both elements, with nil standing for
    // no sort key.
    constexpr std::array<bool, 2> map_required = {true, false};
    if (auto r = check_required_fields(*read, kRestShape, read->array_form ? array_required : map_required); !r) {
        return jfail(r.error());
    }
    return out;
}

// Reads a filter that carries its drive as a field, as the query of a plugin trigger does. The
// bytes made by encode have another layout and belong to from_bytes.
json::Result<QueryFilter> read_query_filter_record(BinaryReader& reader) {
    QueryFilter out;
    auto read = read_stored_record(reader, kFilterShape, [&](std::size_t field, BinaryReader& r) -> json::Result<void> {
        if (field == 0) {
            auto f = read_prop_vals(r);
            if (!f) return jfail(f.error());
            out.filters = std::move(*f);
            return {};
        }
        if (field == 1) {
            auto s = read_optional_stored_text(r);
            if (!s) return jfail(s.error());
            out.sort_by = std::move(*s);
            return {};
        }
        auto d = r.read_string();
        if (!d) return jfail(d.error());
        // The drive must survive parsing with its text unchanged; a text that would be rewritten
        // is refused instead of silently naming another subject.
        auto drive = parse_subject_keeping_text(*d);
        if (!drive) return jfail(json::error(std::string(kDriveDrifts)));
        out.drive = std::move(*drive);
        return {};
    });
    if (!read) return jfail(read.error());
    constexpr std::array<bool, 3> array_required = {true, true, true};
    constexpr std::array<bool, 3> map_required = {true, false, true};
    if (auto r = check_required_fields(*read, kFilterShape, read->array_form ? array_required : map_required); !r) {
        return jfail(r.error());
    }
    return out;
}

// Builds the filter from a query and fails if the query has no drive, because the drive is part of
// the key.
Result<QueryFilter> QueryFilter::from_query(const Query& query) {
    if (!query.drive) return fail("Indexed queries require a drive scope. Set Query::drive to the drive Subject.");
    QueryFilter out;
    out.drive = *query.drive;
    // The query's own property and value become one leading Equal condition, even if just one of
    // them is set. With both set and two further filters, the result has three conditions, this
    // one first.
    if (query.property || query.value) out.filters.push_back(PropVal{query.property, query.value, FilterOperator::Equal});
    out.filters.insert(out.filters.end(), query.filters.begin(), query.filters.end());
    out.sort_by = query.sort_by;
    return out;
}

// The output is a lookup key, so it depends on the order of the conditions: the same two
// conditions swapped give different bytes and thus a different watch.
Result<Bytes> QueryFilter::encode() const {
    const std::string& drive_text = drive.fmt();
    if (drive_text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return fail("QueryFilter drive string exceeds u32::MAX");
    }
    const auto n = static_cast<std::uint32_t>(drive_text.size());
    BinaryWriter writer;
    // The outer array holds the condition list and the sort key, matching the two elements of
    // kRestShape. The drive stays outside it.
    writer.array_header(2);
    writer.array_header(filters.size());
    for (const auto& condition : filters) {
        if (auto r = write_prop_val(condition, writer); !r) {
            return fail("Error encoding QueryFilter rest: " + r.error().message);
        }
    }
    if (sort_by) {
        writer.string(*sort_by);
    } else {
        writer.nil();
    }
    Bytes out;
    out.reserve(4 + drive_text.size() + writer.bytes().size());
    // Writes the length with the lowest byte first. A drive text of 300 bytes gives 0x2C, 0x01,
    // 0x00, 0x00, which from_bytes adds up again as 44 + 256.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    out.insert(out.end(), drive_text.begin(), drive_text.end());
    const Bytes& rest = writer.bytes();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Undoes encode: length, drive text, then the rest. A failure at any stage returns an error and no
// partly filled filter.
Result<QueryFilter> QueryFilter::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return fail("QueryFilter bytes too short to contain drive length");
    const std::uint32_t n = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                            (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    // The size check above must come first: with at least four bytes present, this subtraction
    // cannot wrap around.
    if (bytes.size() - 4 < n) return fail("QueryFilter bytes truncated before drive_bytes");
    std::string_view drive_text = text_of(bytes.subspan(4, n));
    // The text is checked before it is parsed as a subject, so a broken byte sequence gets its own
    // message.
    if (auto fault = utf8_fault(drive_text)) return fail("QueryFilter drive is not valid UTF-8: " + *fault);
    BinaryReader reader(bytes.subspan(4 + n));
    auto rest = read_query_filter_rest(reader);
    if (!rest) return fail("Error decoding QueryFilter rest: " + rest.error().message);
    // The drive text is the filter's key; one that reads back as another drive would move the key.
    auto drive = parse_subject_keeping_text(drive_text);
    if (!drive) return fail(std::string(kDriveDrifts));
    QueryFilter out;
    out.drive = std::move(*drive);
    out.filters = std::move(rest->filters);
    out.sort_by = std::move(rest->sort_by);
    return out;
}

// Looks for the exact key that store_watched_filter writes. A filter that differs just in sort_by
// has another key and is not found by this one.
bool QueryFilter::is_watched(const StorageBackend& backend) const {
    auto key = encode();
    if (!key) {
        // Only a drive text of 4 GiB or more cannot be encoded.
        log_event(spdlog::level::critical, kTarget, "Failed to encode QueryFilter");
        std::abort();
    }
    // A failed read counts as not watched.
    auto found = backend.contains_key(db::id(db::StorageTable::watched_queries_v5), *key);
    return found && *found;
}

// Refuses a filter in which no condition names a property or a value, including one with an empty
// list, and otherwise leaves the registration to the callback.
Result<void> QueryFilter::watch(const WatchRegistration& registration) const {
    bool keyed = false;
    // One condition with either part is enough; the remaining conditions may be empty.
    for (const auto& condition : filters) keyed = keyed || condition.property || condition.value;
    if (!keyed) {
        return fail(fmt::format(
            "Cannot watch a query without a property or value. These types of queries are not implemented. See {} ",
            unwatchable_query_report_url));
    }
    return registration(*this);
}

// Asks about the property alone. A condition with just a value passes the check in watch but makes
// this return true; an empty list returns false.
bool QueryFilter::has_unkeyed_condition() const {
    for (const auto& condition : filters) {
        if (!condition.property) return true;
    }
    return false;
}

// Renders the filter for people to read. Texts are quoted and escaped by the debug format, and
// absent ones appear as None, as in: filters: [], sort_by: None.
std::string QueryFilter::debug() const {
    std::string out = "QueryFilter { filters: [";
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const auto& c = filters[i];
        if (i) out += ", ";
        out += "PropVal { property: ";
        out += c.property ? fmt::format("Some({:?})", *c.property) : "None";
        out += ", value: ";
        out += c.value ? fmt::format("Some({:?})", c.value->fmt()) : "None";
        out += fmt::format(", operator: {} }}", filter_operator_name(c.op));
    }
    out += "], sort_by: ";
    out += sort_by ? fmt::format("Some({:?})", *sort_by) : "None";
    out += fmt::format(", drive: {:?} }}", drive.fmt());
    return out;
}

// Stores the filter's key with an empty value, since the key alone holds the whole filter and can
// be read back with from_bytes.
Result<void> store_watched_filter(StorageBackend& backend, const QueryFilter& filter,
                                  const std::function<void(QueryFilter)>& add_to_cache) {
    auto key = filter.encode();
    if (!key) return std::unexpected(key.error());
    const auto table = db::id(db::StorageTable::watched_queries_v5);
    // A question that fails counts as "not stored yet": writing the key again
    // is harmless, while failing here would fail the query that watches it.
    if (backend.contains_key(table, *key).value_or(false)) return {};
    if (auto r = backend.put(table, *key, Bytes{}); !r) return r;
    // The cache is told after the write has succeeded, so a failed put leaves it without the
    // filter. A key found in the table returns earlier and does not reach this callback, which may
    // also be empty.
    if (add_to_cache) add_to_cache(filter);
    return {};
}

}  // namespace velvary::zorbin
