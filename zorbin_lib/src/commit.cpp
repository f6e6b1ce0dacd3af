/*
 * Converts a commit between its struct, its resource form and JSON, and produces the exact text
 * that gets signed. Both writers start from into_resource: the signing text then drops the
 * signature and a genesis commit's subject, while the full text keeps them and adds the commit's
 * own subject. Reading goes through commit_from_members, for JSON text and for a resource alike. A
 * commit can carry its signing text along in signed_form, which signed_text reuses only while the
 * fields and the store's base URL still match.
 */
#include "velvary/zorbin/commit.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/canonical_json.hpp"
#include "velvary/zorbin/json_qv.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/resources.hpp"
#include "velvary/zorbin/storelike.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view commit_target = "zorbin_lib::commit";

// Goes through new_value, so text that the URL datatype refuses comes back as an error and is not
// stored.
Result<void> set_url(Resource& r, std::string_view property, std::string_view text) {
    auto value = Value::new_value(text, DataType::Kind::ZorbinUrl);
    if (!value) return std::unexpected(value.error());
    return r.set(std::string(property), std::move(*value));
}

}  // namespace

// A signature "abc" gives zorbin:commit:abc. Without one the name comes from the clock, so two
// calls for the same unsigned commit can give different subjects.
std::string commit_resource_subject(const Commit& commit) {
    if (commit.signature) return "zorbin:commit:" + *commit.signature;
    return fmt::format("internal:/commitsUnsigned/{}", now_millis());
}

// Builds the resource form that both writers share. The store must be able to give the Commit
// class, or nothing can be built.
Result<Resource> into_resource(const Commit& commit, Storelike& store) {
    log_event(spdlog::level::trace, commit_target, "into_resource");
    const std::string subject = commit_resource_subject(commit);
    auto commit_class = store.get_class(class_url("Commit"));
    if (!commit_class) return std::unexpected(commit_class.error());
    // A temporary random subject, used only while isA is validated; set_subject replaces it below,
    // so it does not appear in the result.
    Resource r(fmt::format("/{}/{}", commit_class->shortname, random_string(10)));
    ResourceArray classes;
    classes.push_back(SubResource::subject(Subject::parse(commit_class->subject)));
    if (auto s = set_validated(r, store, property_url("isA"), Value::resource_array(std::move(classes))); !s) {
        return std::unexpected(s.error());
    }
    r.set_subject(subject);

    if (auto s = set_url(r, property_url("subject"), commit.subject.fmt()); !s) return std::unexpected(s.error());
    auto created = Value::new_value(std::to_string(commit.created_at), DataType::Kind::Timestamp);
    if (!created) return std::unexpected(created.error());
    if (auto s = r.set(property_url("createdAt"), std::move(*created)); !s) return std::unexpected(s.error());
    if (auto s = set_url(r, property_url("signer"), commit.signer.fmt()); !s) return std::unexpected(s.error());
    // A destroy of false is left out just like an absent one, so both give the same signed text.
    if (commit.destroy.value_or(false)) {
        if (auto s = r.set(property_url("destroy"), Value::boolean(true)); !s) return std::unexpected(s.error());
    }
    if (commit.previous_commit) {
        if (auto s = set_url(r, property_url("previousCommit"), *commit.previous_commit); !s) {
            return std::unexpected(s.error());
        }
    }
    // Unlike destroy, a false is written here. Absent and false therefore give different signed
    // texts, and the reader has to keep them apart.
    if (commit.is_genesis) {
        if (auto s = r.set(property_url("isGenesis"), Value::boolean(*commit.is_genesis)); !s) {
            return std::unexpected(s.error());
        }
    }
    // An empty update counts as none; the reader likewise leaves the field unset when the bytes
    // decode to nothing.
    if (commit.loro_update && !commit.loro_update->empty()) {
        if (auto s = r.set(property_url("loroUpdate"), Value::loro_doc(*commit.loro_update)); !s) {
            return std::unexpected(s.error());
        }
    }
    if (commit.signature) {
        if (auto s = r.set(property_url("signature"), Value::string(*commit.signature)); !s) {
            return std::unexpected(s.error());
        }
    }
    return r;
}

// Gives the same text before and after signing: the signature is removed, and the commit's own
// subject, which depends on the signature or the clock, is not passed on. Canonical JSON then
// fixes the form, since a signature holds only for identical bytes.
Result<std::string> serialize_deterministically_json_qv(const Commit& commit, Storelike& store) {
    log_event(spdlog::level::trace, commit_target, "serialize_deterministically_json_qv");
    auto resource = into_resource(commit, store);
    if (!resource) return std::unexpected(resource.error());
    PropVals values = resource->propvals();
    values.erase(property_url("signature"));
    if (commit.is_genesis.value_or(false)) {
        if (commit.previous_commit) {
            return fail(fmt::format("Commit has is_genesis=true but also has a previous_commit ({}). A genesis commit "
                                    "cannot have a predecessor.",
                                    *commit.previous_commit));
        }
        // A genesis commit is signed under a placeholder and gets its real subject afterwards.
        // Leaving the subject out keeps the text equal under both.
        values.erase(property_url("subject"));
    }
    // The base URL is an input to the text, which is why signed_text compares it before reusing a
    // kept one.
    const std::string server = store.base_url().value_or("internal");
    auto object = propvals_to_json_qv_map(values, std::nullopt, server, false);
    if (!object) return std::unexpected(object.error());
    auto text = canonical_json_string(*object);
    if (!text) return fail("Failed to serialize Commit: " + text.error().message);
    return std::move(*text);
}

namespace {

// Compares each field that into_resource writes. A new field of Commit that enters the signed text
// must be added here as well, or a kept text would outlive a change to that field.
bool same_fields(const Commit& a, const Commit& b) {
    return a.subject.fmt() == b.subject.fmt() && a.signer.fmt() == b.signer.fmt() && a.created_at == b.created_at &&
           a.destroy == b.destroy && a.previous_commit == b.previous_commit && a.is_genesis == b.is_genesis &&
           a.loro_update == b.loro_update && a.signature == b.signature;
}

}  // namespace

// Any mismatch in base URL or fields leads to a fresh serialization, so editing a commit after its
// text was kept needs no explicit reset.
Result<std::string> signed_text(const Commit& commit, Storelike& store) {
    if (const auto& kept = commit.signed_form;
        kept && kept->base_url == store.base_url() && same_fields(kept->fields, commit)) {
        return kept->text;
    }
    return serialize_deterministically_json_qv(commit, store);
}

// Call this once the commit's fields are final: the copy taken here is the state the text belongs
// to, and a later edit makes signed_text pass the kept text over.
void keep_signed_text(Commit& commit, std::string text, const Storelike& store) {
    auto kept = std::make_shared<SignedText>();
    kept->text = std::move(text);
    kept->base_url = store.base_url();
    kept->fields = commit;
    // The copy may bring along an earlier kept text. Dropping it stops each new call from holding
    // on to the whole chain of previous ones.
    kept->fields.signed_form.reset();
    commit.signed_form = std::move(kept);
}

// Keeps the signature and passes the commit's subject on, so this is not the text that was signed.
// For an unsigned commit that subject holds the current time, and repeated calls can differ.
Result<std::string> commit_to_json_qv_text(const Commit& commit, Storelike& store) {
    auto resource = into_resource(commit, store);
    if (!resource) return std::unexpected(resource.error());
    const std::string server = store.base_url().value_or("internal");
    auto object = propvals_to_json_qv_map(resource->propvals(), resource->subject().fmt(), server, false);
    if (!object) return std::unexpected(object.error());
    return json_qv_text(*object);
}

namespace {

// Looks members up by their full property URL and stops at the first one that is missing or wrong.
// Members it does not ask for, isA among them, are passed over.
Result<Commit> commit_from_members(const json::Value& object) {
    if (!object.is_object()) return fail("A commit must be a JSON object");
    const auto member = [&](std::string_view name) { return object.find(property_url(name)); };
    const auto wrong = [](std::string_view name, std::string_view what) {
        return fail(fmt::format("Commit member {} must be {}", property_url(name), what));
    };
    // The outer result tells a wrong type from success, the inner optional tells absent from
    // present. With required set, success implies a text, so the callers below may dereference
    // twice without a test.
    const auto text_of = [&](std::string_view name, bool required) -> Result<std::optional<std::string>> {
        const json::Value* v = member(name);
        if (!v) {
            if (required) return fail(fmt::format("Commit has no {}", property_url(name)));
            return std::optional<std::string>{};
        }
        if (!v->is_string()) return wrong(name, "a string");
        return std::optional<std::string>{v->as_string()};
    };
    const auto flag_of = [&](std::string_view name) -> Result<std::optional<bool>> {
        const json::Value* v = member(name);
        if (!v) return std::optional<bool>{};
        if (!v->is_bool()) return wrong(name, "true or false");
        return std::optional<bool>{v->as_bool()};
    };

    // Subjects are read as the URL datatype reads them, so that writing the
    // commit again gives the text that was signed.
    const auto subject_of = [&](std::string_view name, const std::string& text) -> Result<Subject> {
        if (!check_valid_url(text)) return wrong(name, "a subject URL");
        auto parsed = parse_subject_keeping_text(text);
        if (!parsed) return wrong(name, "a subject URL in its plain form");
        return std::move(*parsed);
    };
    Commit commit;
    auto subject = text_of("subject", true);
    if (!subject) return std::unexpected(subject.error());
    auto parsed_subject = subject_of("subject", **subject);
    if (!parsed_subject) return std::unexpected(parsed_subject.error());
    commit.subject = std::move(*parsed_subject);
    auto signer = text_of("signer", true);
    if (!signer) return std::unexpected(signer.error());
    auto parsed_signer = subject_of("signer", **signer);
    if (!parsed_signer) return std::unexpected(parsed_signer.error());
    commit.signer = std::move(*parsed_signer);

    const json::Value* created = member("createdAt");
    if (!created) return fail(fmt::format("Commit has no {}", property_url("createdAt")));
    // Signed integers are taken as they are, negative ones included. Unsigned ones pass up to
    // 9223372036854775807; one more is refused, as the cast would not keep its value.
    if (created->kind() == json::Kind::signed_int) {
        commit.created_at = created->as_i64();
    } else if (created->kind() == json::Kind::unsigned_int &&
               created->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        commit.created_at = static_cast<std::int64_t>(created->as_u64());
    } else {
        return wrong("createdAt", "an integer of milliseconds");
    }

    auto destroy = flag_of("destroy");
    if (!destroy) return std::unexpected(destroy.error());
    // A destroy of false is never written; reading one back means no destroy.
    if (destroy->value_or(false)) commit.destroy = true;
    auto genesis = flag_of("isGenesis");
    if (!genesis) return std::unexpected(genesis.error());
    // Kept exactly as read, false included, because into_resource writes a false back and the
    // signed text depends on it.
    commit.is_genesis = *genesis;
    auto previous = text_of("previousCommit", false);
    if (!previous) return std::unexpected(previous.error());
    // Written back as a URL value, so it must keep its text like the subjects.
    if (*previous) {
        if (auto p = subject_of("previousCommit", **previous); !p) return std::unexpected(p.error());
    }
    commit.previous_commit = std::move(*previous);
    auto signature = text_of("signature", false);
    if (!signature) return std::unexpected(signature.error());
    commit.signature = std::move(*signature);
    auto update = text_of("loroUpdate", false);
    if (!update) return std::unexpected(update.error());
    if (*update) {
        auto bytes = decode_base64_lenient(**update);
        if (!bytes) return wrong("loroUpdate", "base64 text");
        if (!bytes->empty()) commit.loro_update = std::move(*bytes);
    }
    return commit;
}

}  // namespace

Result<Commit> parse_commit_json_qv(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(ZorbinError::from_json_error(value.error()));
    return commit_from_members(*value);
}

// Takes the resource's values through the same member reader as JSON text, so both are held to the
// same checks. The commit's subject comes from the subject property; the resource's own subject is
// left out.
Result<Commit> commit_from_resource(const Resource& resource) {
    auto object = propvals_to_json_qv_map(resource.propvals(), std::nullopt, "internal", false);
    if (!object) return std::unexpected(object.error());
    return commit_from_members(*object);
}

}  // namespace velvary::zorbin
