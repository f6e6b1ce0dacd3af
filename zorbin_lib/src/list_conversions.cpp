/*
 * Converts lists and optional values between domain types, text, JSON and storage operations. Most
 * functions are independent and keep the input order. The batch functions belong together: one
 * tells whether a write batch holds values that need encoding, and the other encodes them, both
 * deciding by the same table test.
 */
#include "velvary/zorbin/list_conversions.hpp"

#include <fmt/format.h>

namespace velvary::zorbin {

namespace {

// The one list of tables whose values are stored encoded. Both batch functions rely on it, so
// their answers agree.
bool encoded_table(std::uint8_t table_id) {
    return table_id == table::resources || table_id == table::crdt_snapshots || table_id == table::envelopes;
}

}  // namespace

std::vector<json::Value> subresources_to_constraint_json(std::span<const SubResource> items) {
    std::vector<json::Value> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        if (item.kind() == SubResource::Kind::Subject) {
            out.emplace_back(item.subject().fmt());
        } else {
            // A nested resource is reduced to an empty object, which shows its JSON type but none
            // of its content.
            out.emplace_back(json::Object{});
        }
    }
    return out;
}

std::vector<std::string> subresources_to_texts(std::span<const SubResource> items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(item.fmt());
    return out;
}

std::vector<std::string> subjects_to_texts(std::span<const Subject> subjects) {
    std::vector<std::string> out;
    out.reserve(subjects.size());
    for (const auto& subject : subjects) out.push_back(subject.fmt());
    return out;
}

std::vector<std::string> name_and_numbers_texts(
    std::span<const std::pair<std::string, std::vector<std::int32_t>>> entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    // ("x", [1, 2]) gives "x:1,2", and an entry without numbers gives "x:".
    for (const auto& [name, numbers] : entries) out.push_back(fmt::format("{}:{}", name, fmt::join(numbers, ",")));
    return out;
}

std::unordered_map<std::string, std::int64_t> texts_to_positions(std::span<const std::string> texts, std::int64_t base) {
    std::unordered_map<std::string, std::int64_t> out;
    // A repeated text keeps its last position: "a", "b", "a" with base 10 gives a = 12 and b = 11.
    for (std::size_t i = 0; i < texts.size(); ++i) out.insert_or_assign(texts[i], base + static_cast<std::int64_t>(i));
    return out;
}

// Swaps the two characters that differ between the alphabets and nothing else. The length stays
// the same, so absent "=" padding is not added.
std::string base64_url_chars_to_standard(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    return out;
}

Result<std::string> property_text_for_identity(const Subject& subject, const PropVals& values, std::string_view property,
                                               std::string_view short_name) {
    auto it = values.find(std::string(property));
    if (it == values.end()) {
        return fail(fmt::format("Property {} has no {}; its ID is derived from parent, shortname and datatype",
                                subject.fmt(), short_name));
    }
    return it->second.fmt();
}

std::optional<std::string> optional_property_text(std::string_view property, const Resource& resource) {
    const Value* value = resource.find(property);
    if (!value) return std::nullopt;
    return normalize_did_subject(value->fmt());
}

// Matching is case-sensitive. Absent and unknown operators both mean Equal, so a misspelt one is
// not reported.
FilterOperator filter_operator_from_param(std::optional<std::string_view> text) {
    if (!text) return FilterOperator::Equal;
    if (*text == ">" || *text == "gt") return FilterOperator::GreaterThan;
    if (*text == ">=" || *text == "gte") return FilterOperator::GreaterThanOrEqual;
    if (*text == "<" || *text == "lt") return FilterOperator::LessThan;
    if (*text == "<=" || *text == "lte") return FilterOperator::LessThanOrEqual;
    if (*text == "starts_with") return FilterOperator::StartsWith;
    if (*text == "contains") return FilterOperator::Contains;
    return FilterOperator::Equal;
}

std::vector<PropVal> filter_params_to_filters(std::span<const FilterParam> params) {
    std::vector<PropVal> out;
    out.reserve(params.size());
    for (const auto& param : params) {
        out.push_back(PropVal{param.property, Value::string(param.value),
                              filter_operator_from_param(param.op ? std::optional<std::string_view>(*param.op)
                                                                  : std::nullopt)});
    }
    return out;
}

std::vector<Subject> texts_to_subjects(std::span<const std::string> texts) {
    std::vector<Subject> out;
    out.reserve(texts.size());
    // Normalized before parsing, so texts with the same normal form give equal input to
    // Subject::parse.
    for (const auto& text : texts) out.push_back(Subject::parse(normalize_did_subject(text)));
    return out;
}

// The set belongs to the caller and carries over between calls, so an item already returned from
// an earlier list is skipped in later ones. Items count as equal if their formatted text is.
std::vector<SubResource> next_unique_array_item(std::span<const SubResource> items, std::set<std::string>& seen) {
    std::vector<SubResource> out;
    for (const auto& item : items)
        if (seen.insert(item.fmt()).second) out.push_back(item);
    return out;
}

std::vector<const Resource*> resources_matching_local_id(std::span<const Resource> resources, std::string_view local_id,
                                                         const Subject& parent) {
    // Parents are compared in canonical text form, computed once here for the wanted one.
    const std::string wanted_parent = parent.to_canonical_string();
    std::vector<const Resource*> out;
    for (const auto& resource : resources) {
        auto identity = resource.local_id_and_parent();
        if (identity && identity->second == local_id && identity->first.to_canonical_string() == wanted_parent) {
            // The result points into the given span and is valid only as long as those resources
            // stay in place.
            out.push_back(&resource);
        }
    }
    return out;
}

json::Result<std::optional<Subject>> optional_subject_json(const json::Value& value) {
    // Null is a valid way to say "no subject" and succeeds with an empty optional. Kinds other
    // than null and string are errors.
    if (value.is_null()) return std::optional<Subject>{};
    if (value.is_string()) return std::optional<Subject>(Subject::parse(value.as_string()));
    return std::unexpected(json::invalid_type(value, "a string"));
}

bool batch_has_encoded_values(std::span<const StorageOp> batch) {
    for (const auto& op : batch)
        if (op.value && encoded_table(op.table)) return true;
    return false;
}

// Returns as many operations as it was given, in the same order. Operations without a value or for
// other tables are copied as they are.
std::vector<StorageOp> encode_batch_values(std::span<const StorageOp> batch, const StoredValueEncoder& encode) {
    std::vector<StorageOp> out;
    out.reserve(batch.size());
    for (const auto& op : batch) {
        if (!op.value || !encoded_table(op.table)) {
            out.push_back(op);
            continue;
        }
        // The coded value is made from the given one, never from a copy of it.
        StorageOp coded;
        // The fields are copied one by one, so a field added to StorageOp has to be added here as
        // well.
        coded.key = op.key;
        coded.method = op.method;
        coded.table = op.table;
        coded.value = encode(op.table, op.key, *op.value);
        out.push_back(std::move(coded));
    }
    return out;
}

Result<std::vector<CrdtDoc>> load_crdt_docs_all(std::span<const std::pair<std::string, Bytes>> entries,
                                                std::uint8_t kind, const StoredCrdtLoader& load) {
    std::vector<CrdtDoc> out;
    out.reserve(entries.size());
    for (const auto& [subject, stored] : entries) {
        auto doc = load(kind, subject, stored);
        // The first document that fails to load ends the call with its error and discards those
        // already loaded. On success, document i belongs to entry i.
        if (!doc) return std::unexpected(doc.error());
        out.push_back(std::move(*doc));
    }
    return out;
}

}  // namespace velvary::zorbin
