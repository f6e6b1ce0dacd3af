/*
 * Puts property values into a Resource under the rules of their definitions, and answers narrow
 * questions about subjects, CRDT updates and signatures. set_validated and set_from_text ask the
 * store for the property's definition first and write to the resource last, so a failed check
 * leaves it unchanged. check_required_props starts from a filled resource, gets its classes
 * through load_classes and looks for each property they require. The functions share no state.
 */
#include "velvary/zorbin/resources.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view resources_target = "zorbin_lib::resources";

std::string diagnostic_list(const std::vector<std::string>& items) {
    std::string list = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) list += ", ";
        list += json::describe_string(items[i]);
    }
    list += "]";
    return list;
}

}  // namespace

// The allowed list is checked before the datatype, so a value that breaks both rules is reported
// as not allowed. An absent or empty list restricts nothing.
Result<void> set_validated(Resource& resource, Storelike& store, const std::string& property, const Value& value) {
    auto definition = store.get_property(property);
    if (!definition) return std::unexpected(definition.error());
    if (definition->allows_only && !definition->allows_only->empty()) {
        const auto& allowed = *definition->allows_only;
        auto allowed_text = [&](const std::string& t) { return std::find(allowed.begin(), allowed.end(), t) != allowed.end(); };
        bool ok = true;
        if (value.kind() == Value::Kind::ResourceArray) {
            // Each item must be in the list by its own text: with a and b allowed, the array a, c
            // fails because of c. An empty array leaves ok true and passes.
            for (const auto& item : value.get<Value::Kind::ResourceArray>()) ok = ok && allowed_text(item.fmt());
        } else {
            ok = allowed_text(value.fmt());
        }
        if (!ok) {
            return fail(fmt::format("Property '{}' does not allow value '{}'. Allowed: {}", property, value.fmt(),
                                    diagnostic_list(allowed)));
        }
    }
    if (!(value.datatype() == definition->data_type)) {
        return fail(fmt::format("Datatype for subject '{}', property '{}', value '{}' did not match. Wanted '{}', got '{}'",
                                resource.subject().fmt(), property, value.fmt(), definition->data_type.url(),
                                value.datatype().url()));
    }
    return resource.set(property, value);
}

// The definition supplies the datatype that the text is parsed with, so there is no datatype
// comparison as in set_validated. Text that does not parse returns the parser's error.
Result<void> set_from_text(Resource& resource, Storelike& store, const std::string& property, std::string_view text) {
    auto definition = store.get_property(property);
    if (!definition) {
        return fail(fmt::format("Failed setting propval for '{}' because property '{}' could not be found. {}",
                                resource.subject().fmt(), property, definition.error().message));
    }
    auto value = Value::new_value(text, definition->data_type);
    if (!value) return std::unexpected(value.error());
    return resource.set(property, std::move(*value));
}

// A resource without isA has no classes, which gives an empty list and not an error. An isA value
// that cannot be read as subjects is an error.
Result<std::vector<Class>> load_classes(const Resource& resource, Storelike& store) {
    std::vector<Class> out;
    const Value* is_a = resource.find(property_url("isA"));
    if (!is_a) return out;
    auto subjects = is_a->to_subjects();
    if (!subjects) return std::unexpected(subjects.error());
    for (const auto& subject : *subjects) {
        auto loaded = store.get_class(subject);
        if (!loaded) {
            log_event(spdlog::level::warn, resources_target,
                      fmt::format("Class {} is not available here, so {} is not validated against it: {}", subject,
                                  resource.subject().fmt(), loaded.error().message));
            // One class that cannot be loaded does not stop the others; check_required_props then
            // asks for nothing on its behalf.
            continue;
        }
        out.push_back(std::move(*loaded));
    }
    return out;
}

// Stops at the first missing property, in the order of the classes and of their requires_ lists.
// The list of present properties goes to the log, while the returned error names just the property
// and the class.
Result<void> check_required_props(const Resource& resource, Storelike& store) {
    auto classes = load_classes(resource, store);
    if (!classes) return std::unexpected(classes.error());
    for (const auto& c : *classes) {
        log_event(spdlog::level::debug, resources_target,
                  fmt::format("Checking required props for class {} on resource {}", c.subject, resource.subject().fmt()));
        for (const auto& required : c.requires_) {
            if (resource.find(required)) continue;
            std::vector<std::string> present;
            for (const auto& [property, value] : resource.propvals()) present.push_back(property);
            log_event(spdlog::level::err, resources_target,
                      fmt::format("Property {} missing from {}. Resource has properties: {}", required,
                                  resource.subject().fmt(), diagnostic_list(present)));
            return fail(fmt::format("Property {} missing. Is required in class {} ", required, c.subject));
        }
    }
    return {};
}

std::optional<std::string> genesis_text_of_propvals(const PropVals* propvals) {
    if (!propvals) return std::nullopt;
    auto it = propvals->find(property_url("genesis"));
    if (it == propvals->end()) return std::nullopt;
    return it->second.fmt();
}

std::optional<std::string> optional_value_text(const Value* value) {
    if (!value) return std::nullopt;
    return value->fmt();
}

std::optional<std::vector<std::string>> optional_value_subjects(const Value* value) {
    if (!value) return std::nullopt;
    auto subjects = value->to_subjects();
    if (!subjects) return std::nullopt;
    return std::move(*subjects);
}

// A colon marks the text as more than a name: title comes back as it is, while zorbin:abc gives
// nullopt.
std::optional<std::string> bare_name(std::optional<std::string_view> text) {
    if (!text || text->find(':') != std::string_view::npos) return std::nullopt;
    return std::string(*text);
}

// Compares without scheme and trailing slashes, so the http and https forms of one address are
// equal. With base host/a, the url host/a/b is nested because the character at index 6 is a slash;
// host/ab has b there and is not.
std::optional<bool> same_or_nested_url(std::optional<std::string_view> base, std::string_view url) {
    if (!base) return std::nullopt;
    const auto strip = [](std::string_view t) {
        while (t.starts_with("https://")) t.remove_prefix(8);
        while (t.starts_with("http://")) t.remove_prefix(7);
        while (t.ends_with('/')) t.remove_suffix(1);
        return t;
    };
    const std::string_view b = strip(*base);
    const std::string_view u = strip(url);
    return u == b || (u.size() > b.size() && u.starts_with(b) && u[b.size()] == '/');
}

Result<PropVals> read_update_intent(std::span<const std::uint8_t> bytes) {
    CrdtDoc doc = new_crdt_doc();
    (void)import_crdt_bytes(doc, bytes);
    PropVals out;
    for (const auto& [property, value] : read_crdt_properties(doc)) {
        auto datatypes = read_crdt_datatypes(doc);
        auto dt = datatypes.find(property);
        std::optional<std::string_view> name;
        if (dt != datatypes.end()) name = dt->second;
        // A value that cannot be converted is left out of the result, and the remaining properties
        // are still read.
        if (auto v = crdt_to_value(value, name)) out.insert_or_assign(property, std::move(*v));
    }
    return out;
}

// Missing bytes and undecodable bytes both become nullopt, which crdt_versions_overlap takes as no
// overlap.
std::optional<CrdtBlobMeta> update_blob_meta(const std::optional<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    auto meta = decode_crdt_blob_meta(*bytes);
    if (!meta) return std::nullopt;
    return std::move(*meta);
}

// Asks whether both sides hold something from a common peer; the counters are not compared with
// each other. Peer 7 at 3 in meta and at 1 in the document overlap, while peer 7 against peer 8
// alone does not.
bool crdt_versions_overlap(const std::optional<CrdtBlobMeta>& meta, const CrdtDoc& doc) {
    if (!meta) return false;
    const CrdtVersionMap current = crdt_version_map(doc);
    if (current.empty()) return false;
    for (const auto& [peer, counter] : meta->end_version) {
        if (counter < 1) continue;
        auto it = current.find(peer);
        if (it != current.end() && it->second > 0) return true;
    }
    return false;
}

std::optional<std::string> signature_failure_message(bool verified, std::string_view serialized) {
    if (verified) return std::nullopt;
    return fmt::format("Incorrect signature for Commit. This could be due to an error during signing or serialization "
                       "of the commit. Compare this to the serialized commit in the server: {}",
                       serialized);
}

}  // namespace velvary::zorbin
