#pragma once
// The private drive of the database's agent: a drive only that agent reads
// and writes, whose subject follows from the agent's key alone, so the same
// agent finds the same drive in any store.

#include <string>

#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin::db {

class Db;

// The drive's subject, computed from the current agent's private key.
Result<std::string> derive_private_drive_agent(const Db& db);

// The drive's subject; the drive is created through one genesis commit when the
// store does not hold it yet. Nothing is recorded as the active drive.
Result<std::string> create_private_drive(Db& db);

}  // namespace velvary::zorbin::db
