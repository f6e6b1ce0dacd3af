/*
 * Decides which watched query filters a changed resource belongs to and queues the matching
 * updates of the member index. Candidate filters come from a cache by the subject's origin and the
 * changed property, then are narrowed by the full filter conditions. For each filter that remains,
 * the sort segment is computed from the resource and an index operation is appended to the
 * caller's batch; nothing is written here. Value comparison is shared by the operators and treats
 * texts as numbers when both sides read as numbers.
 */
#include "velvary/zorbin/query/filter_eval.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/query/members_index.hpp"
#include "velvary/zorbin/url.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::db::query_index";

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for a negative char, which bytes above 127
               // can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A whole text as a 64-bit float: sign, digits with fraction and exponent, or inf, infinity, nan.
std::optional<double> read_number(std::string_view text) {
    // Checks the grammar by hand because strtod alone would also take leading spaces, hexadecimal
    // and trailing junk. "1.", ".5" and "-2e3" are numbers; ".", "1e", " 12" and "12a" are not.
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals(body, "nan")) return std::nan("");
    std::size_t i = 0;
    std::size_t digits = 0;
    auto is_digit = [&](std::size_t k) { return k < body.size() && body[k] >= '0' && body[k] <= '9'; };
    while (is_digit(i)) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (is_digit(i)) ++i, ++digits;
    }
    // Counts digits on both sides of the point, so one side may be empty but not both.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        if (!is_digit(i)) return std::nullopt;
        while (is_digit(i)) ++i;
    }
    if (i != body.size()) return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not guarantee.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

std::vector<FilterHandle> candidates_for(const WatchedFilters& watched, const Subject& subject,
                                         std::string_view property) {
    // DID subjects are matched by property alone; other subjects narrow the cache by origin as
    // well.
    if (is_did_subject(subject.fmt())) return watched.cache.scan(property);
    return watched.cache.lookup(subject_origin(subject).fmt(), property);
}

bool atom_concerns(const QueryFilter& filter, const IndexAtom& atom) {
    if (filter.sort_by && *filter.sort_by == atom.property) return true;
    for (const auto& c : filter.filters) {
        if (c.property && *c.property == atom.property) return true;
        // A condition without a property concerns the atom when its value's text equals the atom's
        // reference exactly, whatever the condition's operator is.
        if (!c.property && c.value && c.value->fmt() == atom.ref_val) return true;
    }
    return false;
}

std::string sort_property_of(const QueryFilter& filter, const IndexAtom& atom) {
    // Falls back from the explicit sort property to the first condition that names one, then to
    // the atom's own property. In that last case the sort segment depends on which atom triggered
    // the update.
    if (filter.sort_by) return *filter.sort_by;
    for (const auto& c : filter.filters) {
        if (c.property) return *c.property;
    }
    return atom.property;
}

}  // namespace

// Compares as numbers if both texts are numbers, otherwise as text: "10" is greater than "9", but
// "10" is less than "9a" because '1' comes before '9'.
std::weak_ordering compare_filter_values(const Value& a, const Value& b) {
    const std::string ta = a.fmt();
    const std::string tb = b.fmt();
    auto na = read_number(ta);
    auto nb = read_number(tb);
    if (na && nb) {
        // A NaN is equivalent to whatever number it meets, so >= and <= hold while > and < fail.
        if (std::isnan(*na) || std::isnan(*nb)) return std::weak_ordering::equivalent;
        if (*na < *nb) return std::weak_ordering::less;
        if (*na > *nb) return std::weak_ordering::greater;
        return std::weak_ordering::equivalent;
    }
    // Byte order: unsigned comparison of the texts.
    const int c = ta.compare(tb);
    if (c < 0) return std::weak_ordering::less;
    if (c > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

bool matches_operator(const Value& resource_value, const Value& filter_value, FilterOperator op) {
    switch (op) {
        // Equality is left to value_matches and does not use the ordering above. The two text
        // operators work on the printed form, so an empty filter text matches every value.
        case FilterOperator::Equal: return value_matches(resource_value, filter_value);
        case FilterOperator::GreaterThan: return compare_filter_values(resource_value, filter_value) > 0;
        case FilterOperator::GreaterThanOrEqual: return compare_filter_values(resource_value, filter_value) >= 0;
        case FilterOperator::LessThan: return compare_filter_values(resource_value, filter_value) < 0;
        case FilterOperator::LessThanOrEqual: return compare_filter_values(resource_value, filter_value) <= 0;
        case FilterOperator::StartsWith: return resource_value.fmt().starts_with(filter_value.fmt());
        case FilterOperator::Contains: return resource_value.fmt().find(filter_value.fmt()) != std::string::npos;
    }
    return false;
}

// All conditions must hold, so a filter without conditions matches everything. A condition with
// just a property asks for its presence, one with just a value accepts a match on any property,
// and one with neither is no constraint.
bool resource_matches_filters(const Resource& resource, const QueryFilter& filter) {
    for (const auto& c : filter.filters) {
        if (c.property) {
            auto value = resource.get(*c.property);
            if (!value) return false;
            if (c.value && !matches_operator(*value, *c.value, c.op)) return false;
        } else if (c.value) {
            bool any = false;
            for (const auto& [property, value] : resource.propvals()) {
                if (matches_operator(value, *c.value, c.op)) {
                    any = true;
                    break;
                }
            }
            if (!any) return false;
        }
    }
    return true;
}

// Reduces a subject to the text under which filters are looked up in the cache. A subject that
// fits neither scheme, or a URL that does not parse, stays whole.
Subject subject_origin(const Subject& subject) {
    const std::string& t = subject.fmt();
    std::string origin = t;
    if (t.size() >= 9 && t.starts_with("internal:")) {
        // Keeps everything through the first ":/", so "internal:x:/a" becomes "internal:x:/".
        if (auto at = t.find(":/"); at != std::string::npos) origin = t.substr(0, at + 2);
    } else if (t.starts_with("http://") || t.starts_with("https://")) {
        if (auto url = Url::parse(t)) {
            origin = url->scheme() + "://" + url->host().value_or("");
            if (url->port()) origin += ":" + std::to_string(*url->port());
        }
    }
    return Subject::parse(origin);
}

// The resource must be in the state the index entry reflects. Its values decide both whether the
// filter matches and which sort segment goes into the key, so a removal computed from a different
// state can name another key or be skipped.
Result<void> check_if_atom_matches_watched_query_filters(const WatchedFilters& watched, const IndexAtom& atom,
                                                         const Resource& resource, bool remove,
                                                         std::vector<StorageOp>& batch) {
    const auto candidates = candidates_for(watched, atom.subject, atom.property);
    log_event(spdlog::level::trace, kTarget,
              fmt::format("check_if_atom_matches_watched_query_filters: subject={}, atom_prop={}, filters_count={}",
                          atom.subject.fmt(), atom.property, candidates.size()));
    for (const auto& filter : candidates) {
        // An unset in_drive check lets all candidates through.
        if (watched.in_drive && !watched.in_drive(resource, *filter)) continue;
        if (!resource_matches_filters(resource, *filter)) continue;
        if (!atom_concerns(*filter, atom)) continue;
        const Bytes segment = sort_value_for_resource(resource, sort_property_of(*filter, atom));
        // A failure stops the loop but leaves operations queued for earlier filters in the batch,
        // so the caller decides what becomes of them.
        if (auto r = update_indexed_member(*filter, atom.subject.fmt(), segment, remove, batch); !r) return r;
    }
    return {};
}

Result<void> reindex_resource_members(const WatchedFilters& watched, const Resource& before, const Resource& after,
                                      std::vector<StorageOp>& batch) {
    const std::string sort_order = property_url("sortOrder");
    const Bytes old_segment = sort_value_for_resource(before, sort_order);
    const Bytes new_segment = sort_value_for_resource(after, sort_order);
    // Compares encoded segments, not raw values. Since a missing sortOrder falls back to
    // createdAt, gaining a sortOrder of 1000 where createdAt was 1000 changes no key and needs no
    // work.
    if (old_segment == new_segment) return {};
    const std::string subject = after.subject().to_canonical_string();
    for (const auto& filter : candidates_for(watched, after.subject(), sort_order)) {
        // The segments above were computed for sortOrder, so they fit just those filters that
        // explicitly sort by it.
        if (!filter->sort_by || *filter->sort_by != sort_order) continue;
        if (watched.in_drive && !watched.in_drive(after, *filter)) continue;
        if (!resource_matches_filters(after, *filter)) continue;
        // The sort segment is part of the key, so moving a member takes two operations: removing
        // the old key and adding the new one. Without the removal the subject would be listed
        // twice.
        if (auto r = update_indexed_member(*filter, subject, old_segment, true, batch); !r) return r;
        if (auto r = update_indexed_member(*filter, subject, new_segment, false, batch); !r) return r;
    }
    return {};
}

}  // namespace velvary::zorbin
