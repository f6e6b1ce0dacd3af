#pragma once
// Seeding the built-in ontology into a database, or topping it up after a
// program update. Stored values are never replaced; the fingerprint of what
// was written makes a start with the same build skip the work.

#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin::db {

class Db;

namespace populate {

// "Failed to import {file}: {message}" when a document does not import; nothing
// of the run is committed then, and the fingerprint is left unwritten.
Result<void> bootstrap(Db& db);

}  // namespace populate

}  // namespace velvary::zorbin::db
