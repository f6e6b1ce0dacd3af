#include "velvary/zorbin/db/private_drive.hpp"

#include <algorithm>

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/commit_apply_genesis.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/genesis.hpp"

namespace velvary::zorbin::db {

namespace {

Value single_subject(std::string_view text) {
    ResourceArray items;
    items.push_back(SubResource::subject(Subject::parse(text)));
    return Value::resource_array(std::move(items));
}

}  // namespace

Result<std::string> derive_private_drive_agent(const Db& db) {
    auto agent = db.require_agent();
    if (!agent) return std::unexpected(agent.error());
    if (!agent->private_key) return fail("Cannot derive a private drive without a private key");
    return personal_drive_subject(*agent->private_key);
}

Result<std::string> create_private_drive(Db& db) {
    auto agent = db.require_agent();
    if (!agent) return std::unexpected(agent.error());
    auto subject = derive_private_drive_agent(db);
    if (!subject) return std::unexpected(subject.error());
    // Any failure to load counts as a missing drive.
    if (db.get_resource(Subject::parse(*subject))) return *subject;

    auto key = decode_base64_lenient(agent->public_key);
    if (!key) return std::unexpected(key.error());
    if (key->size() != 32) return fail("Agent public key must be 32 bytes");
    std::array<std::uint8_t, 32> public_key{};
    std::copy(key->begin(), key->end(), public_key.begin());

    CommitBuilder changes(Subject::parse("placeholder"));
    const std::string agent_subject = agent->subject.fmt();
    changes.set_value(property_url("isA"), single_subject(class_url("Drive")));
    changes.set_value(property_url("name"), Value::string("My drive"));
    changes.set_value(property_url("write"), single_subject(agent_subject));
    changes.set_value(property_url("read"), single_subject(agent_subject));
    changes.set_value(property_url("description"), Value::string("Your private drive."));

    auto commit = create_genesis_commit(std::move(changes), personal_drive_certificate(public_key), *agent, db);
    if (!commit) return std::unexpected(commit.error());
    CommitApplyOptions options;
    options.check_schema = false;
    options.check_constraints = false;
    options.check_signature = true;
    options.check_timestamp = false;
    options.enforce_rights = false;
    options.causality_guard = false;
    options.update_indexes = true;
    if (auto applied = db.save_commit(*commit, options); !applied) return std::unexpected(applied.error());
    return *subject;
}

}  // namespace velvary::zorbin::db
