#pragma once
// Bringing a freshly opened database into working order before anything else
// uses it: the class extenders, the built-in ontology and the stored lenses.

#include <memory>
#include <string_view>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin::db {

class Db;

// The database back, or the first step's error (the database is dropped then).
Result<std::unique_ptr<Db>> init_db(std::unique_ptr<Db> db);

// Registers every stored lens that prepares; the others are logged at DEBUG
// and listed in the database's inactive lenses. Never fails.
void activate_stored_lenses(Db& db);

// A stored lens ready for registration: both its properties stored, and
// checked against the ontology of its target. The one check of a lens,
// at start-up and for a lens stored while the store runs.
Result<Lens> prepare_lens(Db& db, std::string_view lens_subject, const Resource& lens);

}  // namespace velvary::zorbin::db
