#pragma once
// The checks an incoming commit passes before it is applied, the correction
// of index atoms for properties that lenses read, and the time source they use.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

// Milliseconds since the Unix epoch; injected by tests.
using MillisClock = std::function<std::int64_t()>;
// The system clock; a clock before the epoch stops the process.
std::int64_t system_now_millis();

// How far a commit's createdAt may lie ahead of the clock.
inline constexpr std::int64_t commit_clock_tolerance_ms = 10'000;

Result<void> validate_timestamp(const Commit& commit, const MillisClock& now = system_now_millis);
// Refuses update bytes whose document names the commit's own subject as parent.
Result<void> check_crdt_update_parent(const Commit& commit);
// Whether a genesis commit for an existing resource repeats its creator's own genesis.
Result<bool> is_repeat_genesis_by_creator(const Commit& commit);
Result<void> check_destroy_after_genesis(const Commit& commit, const Resource& stored);
bool is_content_addressed_subject(std::string_view subject);
Result<void> verify_content_derived_subject(std::string_view subject, const PropVals& values);
Result<void> check_identity_fields_unchanged(const Resource& stored, const Resource& updated);
// Applies the lenses to `updated` and replaces the atoms of every lens-read
// property in both lists by those its old and new values call for.
void diff_resource_atoms(const LensRegistry& lenses, const Resource* stored, Resource& updated,
                         std::vector<Atom>& add, std::vector<Atom>& remove);

}  // namespace velvary::zorbin
