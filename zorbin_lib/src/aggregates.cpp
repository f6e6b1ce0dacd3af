/*
 * Turns resource values into numbers and group keys for aggregation, and writes finished aggregate
 * results as JSON. Dates and timestamps meet in a day count from 1970-01-01: days_from_civil leads
 * to it, civil_from_days leads back, and both rely on floor_div for times before that day. Nothing
 * here adds up or sorts; the functions keep no state and can be called in any order.
 */
#include "velvary/zorbin/aggregates.hpp"

#include "velvary/zorbin/crdt/document_text.hpp"
#include "velvary/zorbin/enum_names.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace velvary::zorbin {

namespace {

// Rounds towards minus infinity where plain division rounds towards zero. One millisecond before
// 1970 is -1 / 86'400'000, which must be day -1, not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Optional sign, then at least one ASCII digit.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::size_t digits_from = text.front() == '-' ? 1 : 0;
    if (digits_from == text.size()) return std::nullopt;
    for (std::size_t i = digits_from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    auto parsed = parse_i64(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// True when index is the end of the text or does not point at a UTF-8 continuation byte, so
// cutting there splits no character.
bool starts_char(std::string_view text, std::size_t index) {
    return index >= text.size() || (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

// Needs at least year-month-day and returns midnight of that day in milliseconds. Anything after
// the day's two digits is ignored: in 2024-03-15T10:00 the third piece is 15T10:00 and only 15
// counts.
std::optional<double> date_millis(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t dash = text.find('-', start);
        pieces.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (pieces.size() < 3) return std::nullopt;
    auto year = signed_decimal(pieces[0]);
    auto month = signed_decimal(pieces[1]);
    std::string_view day_piece = pieces[2];
    if (day_piece.size() < 2 || !starts_char(day_piece, 2)) return std::nullopt;
    auto day = signed_decimal(day_piece.substr(0, 2));
    if (!year || !month || !day) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    // Years far outside any calendar would overflow the millisecond count.
    if (*year < -100'000'000 || *year > 100'000'000) return std::nullopt;
    return static_cast<double>(days_from_civil(*year, *month, *day) * 86'400'000);
}

std::string zero_padded(std::int64_t n, int width) {
    return fmt::format("{:0{}}", n, width);
}

// JSON has no NaN or infinity, so these become null just like a missing value.
json::Value number_or_null(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return json::Value();
    return json::Value(*v);
}

}  // namespace

// Counts years from March, which puts the leap day last, in eras of 400 years with 146'097 days
// each. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135'080; 584'388 + 135'080 -
// 719'468 is 0.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    std::int64_t era = floor_div(y, 400);
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

// Inverse of days_from_civil. Day 0 gives doe 135'080, yoe 369, doy 306 and mp 10, hence day 1 of
// month 1; January and February then add the year back, making 1970.
CivilDate civil_from_days(std::int64_t days) {
    std::int64_t z = days + 719'468;
    std::int64_t era = floor_div(z, 146'097);
    std::int64_t doe = z - era * 146'097;
    std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// Kinds without a numeric reading, and texts that do not parse, give nullopt rather than 0, so a
// caller can tell them from a real zero.
std::optional<double> value_as_number(const Value& value) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::Integer: return static_cast<double>(value.get<K::Integer>());
        case K::Timestamp: return static_cast<double>(value.get<K::Timestamp>());
        case K::Float: return value.get<K::Float>();
        case K::Boolean: return value.get<K::Boolean>() ? 1.0 : 0.0;
        case K::Markdown:
        case K::Slug:
        case K::String: {
            // Texts count with the white space around them trimmed.
            const std::string text = value.fmt();
            auto parsed = parse_f64(trim_whitespace(text));
            if (!parsed) return std::nullopt;
            return *parsed;
        }
        case K::Date: return date_millis(value.get<K::Date>());
        default: return std::nullopt;
    }
}

// nullopt means the resource belongs to no group: the property is missing, its array is empty, or
// the shifted time overflows. An array is grouped by its first item only, and a nested first item
// gets the empty key.
std::optional<std::string> AggregateGrouping::group_key(const Resource& resource) const {
    const Value* value = resource.find(property);
    if (!value) return std::nullopt;
    using K = Value::Kind;
    switch (value->kind()) {
        case K::Date: {
            const std::string& text = value->get<K::Date>();
            // Cuts 2024-03-15 to 2024-03, the form timestamps get below, so both kinds share month
            // groups.
            if (granularity == Granularity::Month && text.size() > 7 && starts_char(text, 7)) return text.substr(0, 7);
            return text;
        }
        case K::Timestamp: {
            std::int64_t t = value->get<K::Timestamp>();
            if (granularity == Granularity::Exact) return std::to_string(t);
            std::int64_t shifted = 0;
            std::int64_t offset_ms = 0;
            // The offset is added before the division so that days begin at local midnight: with
            // an offset of 60, 23:30 UTC falls on the next day.
            if (__builtin_mul_overflow(tz_offset_minutes, std::int64_t{60'000}, &offset_ms) ||
                __builtin_add_overflow(t, offset_ms, &shifted)) {
                return std::nullopt;
            }
            CivilDate date = civil_from_days(floor_div(shifted, 86'400'000));
            std::string out = zero_padded(date.year, 4) + "-" + zero_padded(date.month, 2);
            if (granularity == Granularity::Day) out += "-" + zero_padded(date.day, 2);
            return out;
        }
        case K::ResourceArray: {
            const auto& items = value->get<K::ResourceArray>();
            if (items.empty()) return std::nullopt;
            if (items.front().kind() == SubResource::Kind::Subject) return items.front().subject().fmt();
            return std::string();
        }
        default: return value->fmt();
    }
}

// The names are looked up by the enumerator's number, so the table must keep the order of the
// enumeration.
std::string_view aggregate_function_name(AggregateFunction function) {
    return aggregate_function_names[static_cast<std::size_t>(function)];
}

std::string_view granularity_name(Granularity granularity) {
    return granularity_names[static_cast<std::size_t>(granularity)];
}

json::Value aggregate_group_json(const AggregateGroup& group) {
    return json::Value(json::Object{
        {"key", json::Value(group.key)}, {"value", number_or_null(group.value)}, {"count", json::Value(group.count)}});
}

// function, value and count are always present, value as null if there is no finite number. The
// other members appear only when they have something to say; an empty group list is left out.
json::Value aggregate_result_json(const AggregateResult& r) {
    json::Object out;
    if (r.id) out.emplace_back("id", json::Value(*r.id));
    if (r.property) out.emplace_back("property", json::Value(*r.property));
    out.emplace_back("function", json::Value(aggregate_function_name(r.function)));
    out.emplace_back("value", number_or_null(r.value));
    out.emplace_back("count", json::Value(r.count));
    if (!r.groups.empty()) {
        json::Array groups;
        for (const auto& g : r.groups) groups.push_back(aggregate_group_json(g));
        out.emplace_back("groups", json::Value(std::move(groups)));
    }
    if (r.groups_truncated) out.emplace_back("groups_truncated", json::Value(true));
    return json::Value(std::move(out));
}

json::Value aggregate_results_json(const std::vector<AggregateResult>& results) {
    json::Array out;
    for (const auto& r : results) out.push_back(aggregate_result_json(r));
    return json::Value(std::move(out));
}

}  // namespace velvary::zorbin
