#include "velvary/zorbin/storelike.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/parse.hpp"

namespace velvary::zorbin {

Query Query::new_prop_val(std::string_view property, std::string_view value) {
    Query q;
    q.property = std::string(property);
    q.value = Value::string(std::string(value));
    return q;
}

StorageOp StorageOp::put(std::uint8_t table_id, Bytes key, Bytes value) {
    return StorageOp{std::move(key), std::move(value), put_method, table_id};
}

StorageOp StorageOp::remove(std::uint8_t table_id, Bytes key) {
    return StorageOp{std::move(key), std::nullopt, delete_method, table_id};
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Result<SignedCommit> Storelike::sign_commit(const CommitBuilder&, const Agent&) {
    return fail("This store cannot sign commits");
}

Result<Resource> Storelike::apply_commit(const SignedCommit&, const CommitApplyOptions&) {
    return fail("This store cannot apply commits");
}

Subject Storelike::parse_subject(std::string_view text) const {
    auto base = base_url();
    if (base) return Subject::parse(text, *base);
    return Subject::parse(text);
}

bool Storelike::get_propvals_for_url(std::string_view subject) {
    return get_propvals_by_subject(Subject::parse(subject)).has_value();
}

Result<Property> Storelike::get_property(std::string_view subject) {
    auto resource = get_resource(Subject::parse(subject));
    if (!resource) return fail(fmt::format("Failed getting property {}. {}", subject, resource.error().message));
    return Property::from_resource(std::move(*resource));
}

Result<Class> Storelike::get_class(std::string_view subject) {
    auto resource = get_resource(Subject::parse(subject));
    if (!resource) return fail(fmt::format("Failed getting class {}. {}", subject, resource.error().message));
    return Class::from_resource(std::move(*resource));
}

Result<void> Storelike::add_resource(const Resource& resource) { return add_resource_opts(resource, true, true, true); }

Result<std::uint64_t> Storelike::import_json_qv(std::string_view text, const ParseOpts& options) {
    auto parsed = parse_json_qv_string(text, *this, options);
    if (!parsed) return std::unexpected(parsed.error());
    return static_cast<std::uint64_t>(parsed->size());
}

Result<Agent> Storelike::add_new_agent(std::optional<std::string> name) {
    Agent agent = Agent::generate(std::move(name));
    auto resource = agent.to_resource();
    if (!resource) return std::unexpected(resource.error());
    if (auto stored = add_resource(*resource); !stored) return std::unexpected(stored.error());
    return agent;
}

std::string DefaultDrivePolicy::refusal(std::string_view drive) {
    return fmt::format("Drive {}' is not enrolled for sync on this node.", drive);
}

DrivePolicy& Storelike::drive_policy() {
    static DefaultDrivePolicy policy;
    return policy;
}

}  // namespace velvary::zorbin
