/*
 * Reads JSON text into resources and, depending on the save mode, stores them directly or through
 * signed commits. An object is handled alone, while an array is first reordered so that
 * definitions come before their uses. Each member key is resolved to a property, whose datatype in
 * the store decides which JSON type is accepted and how it is converted. Local ids become subjects
 * either as a path under the parent or, when the parent is a DID, through a lookup in the store.
 * For signed arrays under a DID parent, subjects are reserved in a first pass so that items can
 * refer to each other.
 */
#include "velvary/zorbin/parse.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/commit_apply_genesis.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/import_identity.hpp"
#include "velvary/zorbin/import_ordering.hpp"
#include "velvary/zorbin/json_model.hpp"
#include "velvary/zorbin/json_qv.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/parent_chain.hpp"
#include "velvary/zorbin/resources.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::parse";

// Decides how a localId becomes a subject: other parents take it as a path segment, while a DID
// parent needs a lookup.
bool is_did_parent(const Subject& s) { return s.kind() == Subject::Kind::Did; }

ZorbinError value_error(std::string_view message, std::optional<std::string_view> subject, std::string_view property) {
    return json_qv_parse_error(message, subject, property);
}

Result<Value> from_text(std::string_view text, const DataType& datatype) { return Value::new_value(text, datatype); }

CommitApplyOptions commit_options(const ParseOpts& options) {
    CommitApplyOptions o;
    o.rights_agent = options.for_agent.fmt();
    o.check_schema = true;
    o.check_constraints = true;
    o.check_signature = true;
    o.check_timestamp = false;
    // The sudo agent is the one case where rights are not enforced; schema, constraints and
    // signature are still checked.
    o.enforce_rights = !options.for_agent.is_sudo();
    o.causality_guard = false;
    o.update_indexes = true;
    return o;
}

// The resource as the applied commit left it.
Resource left_by(AppliedCommit applied, const Subject& subject) {
    if (applied.new_resource) return std::move(*applied.new_resource);
    // Only an old resource is left when the commit deleted it, so the caller gets its last state.
    // With neither, the result is an empty resource under the same subject.
    if (applied.old_resource) return std::move(*applied.old_resource);
    return Resource(subject.fmt());
}

// With a subject, the stored resource is updated or a new one made under that name. Without one, a
// genesis commit is signed first and the subject is derived from its signature.
Result<Resource> save_signed(Storelike& store, const ParseOpts& options, const std::optional<std::string>& subject,
                             const PropVals& propvals) {
    if (!options.signer) return fail("No agent to sign Commit with. Either pass a `for_agent` or ");
    const Agent& signer = *options.signer;
    if (subject) {
        auto stored = store.get_resource(Subject::parse(*subject));
        // The check concerns only resources that already exist; a new subject passes. Without
        // overwrite_outside, the stored resource must have the import parent somewhere up its own
        // parent chain.
        if (stored && !options.overwrite_outside) {
            // Without an importer there is nothing the resource could lie under.
            bool inside = false;
            if (options.parent) inside = has_ancestor(*stored, store, options.parent->fmt());
            if (!inside) {
                return fail(fmt::format("Cannot overwrite {} outside of importer! Enable `overwrite_outside`", *subject));
            }
        }
        bool is_new = !stored;
        // Starting from the stored resource keeps the properties that the import doesn't mention.
        // is_new has to be read first, before stored is moved from.
        Resource resource = stored ? std::move(*stored) : Resource(*subject);
        // Clears earlier pending changes so that the commit holds just the values set in the loop
        // below.
        resource.reset_commit_builder();
        for (const auto& [property, value] : propvals) {
            if (auto s = set_validated(resource, store, property, value); !s) return std::unexpected(s.error());
        }
        CommitBuilder changes = resource.commit_builder();
        auto kind = did_subject_kind(*subject);
        // Genesis applies to a new subject that has a DID kind other than agent. An existing
        // subject gets an ordinary commit, as does one for which did_subject_kind returns nothing.
        if (is_new && kind && *kind != DidSubjectKind::agent) changes.is_genesis = true;
        auto commit = sign_at(changes, signer, store, resource);
        if (!commit) return fail(fmt::format("Failed to save {}: {}", *subject, commit.error().message));
        auto applied = store.save_commit(*commit, commit_options(options));
        if (!applied) return fail(fmt::format("Failed to save {}: {}", *subject, applied.error().message));
        return left_by(std::move(*applied), commit->subject);
    }
    // The final subject depends on the signature, and signing needs a subject, so a fixed
    // placeholder stands in until the commit is signed.
    Resource resource{genesis_placeholder_subject};
    for (const auto& [property, value] : propvals) {
        if (auto s = set_validated(resource, store, property, value); !s) return std::unexpected(s.error());
    }
    CommitBuilder changes = resource.commit_builder();
    changes.is_genesis = true;
    auto commit = sign_at(changes, signer, store, resource);
    if (!commit) return std::unexpected(commit.error());
    // Must come before the dereference below, because the signature is optional.
    if (!commit->signature) return fail("No signature generated for genesis commit");
    // The signature stays the one made over the placeholder subject.
    std::string new_subject = "did:qv:" + *commit->signature;
    // A signature of abc gives did:qv:abc. The resource and the commit both take the new subject
    // after signing and before saving, so the commit is applied under the final name.
    resource.set_subject(new_subject);
    commit->subject = resource.subject();
    auto applied = store.save_commit(*commit, commit_options(options));
    if (!applied) return fail(fmt::format("Failed to save {}: {}", new_subject, applied.error().message));
    return left_by(std::move(*applied), commit->subject);
}

}  // namespace

// Tries the reserved local ids, then a full URL, then the parent. Under a non-DID parent P the
// text a becomes P/a without checking that it exists; under a DID parent it must already be found
// in the store. Without a parent, text that is neither reserved nor a URL is an error.
Result<std::string> resolve_json_qv_subject(std::string_view text, std::string_view property, Storelike& store,
                                            const ParseOpts& options) {
    // Comes before the URL test, so a local id that also looks like a URL still leads to its
    // reserved subject.
    if (auto it = options.local_ids.find(std::string(text)); it != options.local_ids.end()) return it->second;
    if (check_valid_url(text)) return std::string(text);
    // The string may be a key or a value: the property says which member it was.
    if (!options.parent) {
        return std::unexpected(
            json_qv_parse_error(fmt::format("Unable to parse string as URL: {}", text), std::nullopt, property));
    }
    if (!is_did_parent(*options.parent)) return options.parent->fmt() + "/" + std::string(text);
    auto found = find_by_local_id(store, text, *options.parent, true);
    if (!found) return std::unexpected(found.error());
    // The outer layer is the Result and the inner one the optional, hence the double dereference.
    if (*found) return std::move(**found);
    return std::unexpected(json_qv_parse_error(
        fmt::format("Cannot resolve `localId` cross-reference {} under DID parent {}: target must be imported first or "
                    "referenced by full @id.",
                    text, options.parent->fmt()),
        std::nullopt, property));
}

// The subject passed in is the enclosing resource's and serves only for error messages, since a
// nested resource has none of its own. One bad member fails the whole nested object, whatever
// skip_invalid_values says.
Result<PropVals> parse_anonymous_resource(const json::Value& object, std::optional<std::string_view> subject,
                                          Storelike& store, const ParseOpts& options) {
    PropVals out;
    const std::string local_id_key = property_url("localId");
    for (const auto* m : sorted_members(object.as_object())) {
        if (m->first == "@id" || m->first == local_id_key) {
            return std::unexpected(
                value_error("`@id` and `localId` are not allowed in anonymous resources", subject, m->first));
        }
        auto read = parse_json_qv_value(m->first, m->second, subject, store, options);
        if (!read) return std::unexpected(read.error());
        // Two keys may resolve to the same property, for instance a local id and its full URL; the
        // one visited later wins.
        out.insert_or_assign(std::move(read->first), std::move(read->second));
    }
    return out;
}

Result<std::pair<std::string, Value>> parse_json_qv_value(std::string_view key, const json::Value& value,
                                                          std::optional<std::string_view> subject, Storelike& store,
                                                          const ParseOpts& options) {
    auto property = resolve_json_qv_subject(key, key, store, options);
    if (!property) return std::unexpected(property.error());
    // The property must already be known to the store, which is why array imports put definitions
    // first.
    auto definition = store.get_property(*property);
    if (!definition) return std::unexpected(definition.error());
    const DataType& datatype = definition->data_type;
    using K = DataType::Kind;
    auto refuse = [&](std::string_view what) -> Result<std::pair<std::string, Value>> {
        return std::unexpected(value_error(what, subject, *property));
    };
    // Pairs a converted value with the resolved property URL, not with the key as written in the
    // JSON.
    auto done = [&](Result<Value> v) -> Result<std::pair<std::string, Value>> {
        if (!v) return std::unexpected(v.error());
        return std::pair{*property, std::move(*v)};
    };
    auto string_kind = [&](std::string_view what) -> Result<std::pair<std::string, Value>> {
        if (!value.is_string()) return refuse(what);
        return done(from_text(value.as_string(), datatype));
    };
    auto number_kind = [&](std::string_view what) -> Result<std::pair<std::string, Value>> {
        if (!value.is_number()) return refuse(what);
        // The number is turned back into text so that Value::new_value does the datatype's own
        // parsing. A 1.5 given for an Integer therefore passes the JSON check and reaches that
        // parser as "1.5".
        return done(from_text(json::to_string(value), datatype));
    };
    switch (datatype.kind()) {
        case K::ZorbinUrl:
            if (value.is_string()) {
                // A reference may be a local id, so it is resolved in the same way as a key before
                // it is converted.
                auto resolved = resolve_json_qv_subject(value.as_string(), *property, store, options);
                if (!resolved) return std::unexpected(resolved.error());
                return done(from_text(*resolved, datatype));
            }
            if (value.is_object()) {
                auto nested = parse_anonymous_resource(value, subject, store, options);
                if (!nested) return std::unexpected(nested.error());
                return done(Value::nested_resource(SubResource::nested(std::move(*nested))));
            }
            return refuse("Invalid value for ZorbinUrl, not a string or object");
        case K::Boolean:
            if (!value.is_bool()) return refuse("Invalid value for Boolean, not a boolean");
            return done(from_text(value.as_bool() ? "true" : "false", datatype));
        case K::Date: return string_kind("Invalid value for Date, not a string");
        case K::Integer: return number_kind("Invalid value for Integer, not a number");
        case K::Float: return number_kind("Invalid value for Float, not a number");
        case K::Markdown: return string_kind("Invalid value for Markdown, not a string");
        case K::Slug: return string_kind("Invalid value for Slug, not a string");
        case K::Uri: return string_kind("Invalid value for URI, not a string");
        case K::Timestamp: return number_kind("Invalid value for Timestamp, not a number");
        case K::LoroDoc: return string_kind("Invalid value for LoroDoc, must be a base64 string");
        case K::String:
            if (!value.is_string()) return refuse("Invalid value for String, not a string");
            // Taken over as it stands, without the text parsing that the other string datatypes go
            // through.
            return done(Value::string(value.as_string()));
        // Accepts any JSON value, null included, so there is no type check.
        case K::Json: return done(Value::json_value(value));
        case K::LocalizedText: return done(with_json_qv_context(parse_localized_text(value), subject, *property));
        // Strings and objects may be mixed in one array and keep their order. A single item of
        // another type refuses the whole array, and an empty array gives an empty value.
        case K::ResourceArray: {
            if (!value.is_array()) return refuse("Invalid value for ResourceArray, not an array");
            ResourceArray items;
            for (const auto& item : value.as_array()) {
                if (item.is_string()) {
                    auto resolved = resolve_json_qv_subject(item.as_string(), *property, store, options);
                    if (!resolved) return std::unexpected(resolved.error());
                    items.push_back(SubResource::subject(Subject::parse(*resolved)));
                } else if (item.is_object()) {
                    auto nested = parse_anonymous_resource(item, subject, store, options);
                    if (!nested) return std::unexpected(nested.error());
                    items.push_back(SubResource::nested(std::move(*nested)));
                } else {
                    return refuse(fmt::format("Found non-string item in resource array: {}.", json::to_string(item)));
                }
            }
            return done(Value::resource_array(std::move(items)));
        }
        case K::Unsupported: break;
    }
    return refuse(fmt::format("Unsupported datatype: {}", datatype.url()));
}

// Collects the subject and the property values from the members, fills in the parent, then saves
// as options.save asks. A reserved_subject fixes the subject in advance: an `@id` is then refused,
// and a localId is stored without deciding the subject.
Result<Resource> parse_json_qv_map_to_resource(const json::Value& object, Storelike& store, const ParseOpts& options,
                                               std::optional<std::string> reserved_subject) {
    log_event(spdlog::level::trace, kTarget, "parse_json_qv_map_to_resource");
    PropVals propvals;
    std::optional<std::string> subject = reserved_subject;
    const std::string local_id_key = property_url("localId");
    const std::string parent_key = property_url("parent");
    // Evaluated at each use because the subject can be set partway through the loop. The view
    // points into subject and must not be kept across an assignment to it.
    auto subject_view = [&]() -> std::optional<std::string_view> {
        if (subject) return std::string_view(*subject);
        return std::nullopt;
    };
    if (!object.is_object()) return fail("Wrong datatype, expected object, got: " + json::to_string(object));
    for (const auto* m : sorted_members(object.as_object())) {
        const std::string& key = m->first;
        const json::Value& value = m->second;
        if (key == "@id") {
            if (reserved_subject) {
                return std::unexpected(json_qv_parse_error(
                    "`@id` is not allowed in a resource with server generated subject.", subject_view(), "@id"));
            }
            if (!value.is_string()) {
                return std::unexpected(json_qv_parse_error("@id must be a string", subject_view(), "@id"));
            }
            if (auto ok = check_valid_url(value.as_string()); !ok) {
                return std::unexpected(json_qv_parse_error(
                    fmt::format("Unable to parse @id {}: {}", value.as_string(), ok.error().message), subject_view(),
                    "@id"));
            }
            subject = value.as_string();
            continue;
        }
        // Without a parent there is nothing to place the id under, so localId is then read like
        // any other property.
        if (key == local_id_key && options.parent) {
            if (!value.is_string()) {
                return std::unexpected(
                    json_qv_parse_error("`localId` must be a string", json::to_string(value), local_id_key));
            }
            const std::string& local_id = value.as_string();
            if (!reserved_subject) {
                if (!is_did_parent(*options.parent)) {
                    subject = options.parent->fmt() + "/" + local_id;
                } else {
                    auto found = find_by_local_id(store, local_id, *options.parent, true);
                    if (!found) return std::unexpected(found.error());
                    // Becomes empty when the store doesn't know the local id yet. A signed save
                    // then creates a new DID, while the other modes report a missing id.
                    subject = std::move(*found);
                }
            }
            // Stored as a property too, so that a later find_by_local_id can match the resource by
            // it.
            propvals.insert_or_assign(local_id_key, Value::string(local_id));
            continue;
        }
        auto read = parse_json_qv_value(key, value, subject_view(), store, options);
        if (!read) {
            // Covers property members only; a bad `@id` or localId has already returned its error
            // above.
            if (options.skip_invalid_values) continue;
            return std::unexpected(read.error());
        }
        propvals.insert_or_assign(std::move(read->first), std::move(read->second));
    }
    // A parent given in the JSON takes precedence over the import parent.
    if (options.parent && !propvals.contains(parent_key)) {
        propvals.emplace(parent_key, Value::zorbin_url(*options.parent));
    }

    switch (options.save) {
        case SaveMode::DontSave: {
            auto id = require_id_or_local_id(subject);
            if (!id) return std::unexpected(id.error());
            Resource r(*id);
            r.replace_propvals(std::move(propvals));
            return r;
        }
        case SaveMode::Save: {
            auto id = require_id_or_local_id(subject);
            if (!id) return std::unexpected(id.error());
            Resource r(*id);
            r.replace_propvals(std::move(propvals));
            // Replaces the whole stored resource, so properties missing from the JSON are lost in
            // this mode.
            if (auto s = store.add_resource_opts(r, true, true, true); !s) return std::unexpected(s.error());
            return r;
        }
        case SaveMode::AddMissing: {
            auto id = require_id_or_local_id(subject);
            if (!id) return std::unexpected(id.error());
            // Stored values win over imported ones. If the store has a name and the JSON brings a
            // name and a description, only the description is set. When nothing is missing, the
            // store is not written at all.
            if (store.get_propvals_for_url(*id)) {
                auto stored = store.get_resource(Subject::parse(*id));
                if (!stored) return std::unexpected(stored.error());
                bool added = false;
                for (auto& [property, value] : propvals) {
                    if (stored->find(property)) continue;
                    if (auto s = stored->set(property, std::move(value)); !s) return std::unexpected(s.error());
                    added = true;
                }
                if (added) {
                    if (auto s = store.add_resource_opts(*stored, false, true, true); !s) return std::unexpected(s.error());
                }
                return stored;
            }
            Resource r(*id);
            r.replace_propvals(std::move(propvals));
            if (auto s = store.add_resource_opts(r, false, true, true); !s) return std::unexpected(s.error());
            return r;
        }
        // The one mode that accepts a missing subject, since save_signed can derive one.
        case SaveMode::SignedCommit: return save_signed(store, options, subject, propvals);
    }
    return fail("unknown save mode");
}

// For an array, the order is reserve, rename, sort, then parse and save item by item. Items are
// saved as the loop goes, so when a later one fails, the earlier ones are already in the store.
Result<std::vector<Resource>> parse_json_qv_string(std::string_view text, Storelike& store, const ParseOpts& options) {
    log_event(spdlog::level::trace, kTarget, "parse_json_qv_string");
    auto parsed = json::parse(text);
    if (!parsed) {
        return std::unexpected(json_qv_parse_error("Invalid JSON: " + parsed.error().text(), std::nullopt, std::nullopt));
    }
    if (parsed->is_object()) {
        auto one = parse_json_qv_map_to_resource(*parsed, store, options);
        if (!one) return fail("Unable to parse object. " + one.error().message);
        std::vector<Resource> out;
        out.push_back(std::move(*one));
        return out;
    }
    if (!parsed->is_array()) return fail("Root JSON element must be an object or array.");

    std::vector<json::Value> items = std::move(parsed->as_array());
    const std::string local_id_key = property_url("localId");
    std::unordered_map<std::string, std::string> reserved;
    // Only here is a subject unknown until something has been signed. Under other parents it
    // follows from the localId text alone.
    if (options.parent && is_did_parent(*options.parent) && options.save == SaveMode::SignedCommit) {
        for (const auto& item : items) {
            const json::Value* id = member(item, local_id_key);
            if (!id || !id->is_string()) continue;
            const std::string& local_id = id->as_string();
            auto found = find_by_local_id(store, local_id, *options.parent, true);
            if (!found) {
                return fail(fmt::format("Unable to reserve DID for localId {}: {}", local_id, found.error().message));
            }
            if (*found) {
                // A local id known from an earlier import keeps its DID, so importing again
                // updates that resource instead of creating a second one.
                reserved.insert_or_assign(local_id, **found);
                continue;
            }
            // Saves a resource holding only the localId and the parent, which goes through the
            // genesis path and yields the DID. The main loop later updates this stub with the full
            // content. As the stub already has the import parent, that update passes the overwrite
            // check in save_signed.
            json::Object stub_object;
            stub_object.emplace_back(local_id_key, json::Value(local_id));
            auto stub = parse_json_qv_map_to_resource(json::Value(std::move(stub_object)), store, options);
            if (!stub) {
                return fail(fmt::format("Unable to reserve DID for localId {}: {}", local_id, stub.error().message));
            }
            reserved.insert_or_assign(local_id, stub->subject().fmt());
        }
    }
    // Done before sorting, so the ordering steps below already work on the renamed items.
    if (!reserved.empty()) {
        RenameTable table(reserved.begin(), reserved.end());
        rename_keys_in_items(items, table);
    }
    ParseOpts copy = options;
    // Lets resolve_json_qv_subject turn references between items into the reserved subjects, even
    // when the target comes later in the array. Any local_ids the caller had set are replaced.
    copy.local_ids = reserved;

    sort_properties_first(items);
    std::vector<json::Value> ordered = order_import_items(items);
    std::vector<Resource> out;
    for (const auto& item : ordered) {
        if (!item.is_object()) return fail("Wrong datatype, expected object, got: " + json::to_string(item));
        // Stays empty for items without a reserved localId, which may then bring their own `@id`.
        std::optional<std::string> reserved_subject;
        if (const json::Value* id = member(item, local_id_key); id && id->is_string()) {
            if (auto it = reserved.find(id->as_string()); it != reserved.end()) reserved_subject = it->second;
        }
        auto one = parse_json_qv_map_to_resource(item, store, copy, reserved_subject);
        if (!one) return fail("Unable to process resource in array. " + one.error().message);
        out.push_back(std::move(*one));
    }
    return out;
}

}  // namespace velvary::zorbin
