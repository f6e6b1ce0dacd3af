#pragma once
// A signed change to one resource: who signed it, when, and what it changes.

#include <cstdint>
#include <optional>
#include <string>

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

struct Commit {
    Subject subject;
    Subject signer;
    std::int64_t created_at = 0;
    std::optional<bool> destroy;
    std::optional<std::string> previous_commit;
    std::optional<bool> is_genesis;
    std::optional<Bytes> loro_update;
    std::optional<std::string> signature;
};

}  // namespace velvary::zorbin
