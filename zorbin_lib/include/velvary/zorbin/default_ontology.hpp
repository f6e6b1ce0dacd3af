#pragma once
// The vocabulary every store starts from: a small core of property and class
// records built here, and the JSON-QV documents built into the program
// (zorbin_lib/ontology/). The fingerprint over both tells a store whether it
// was seeded by this very build.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/zorbin/ontology_records.hpp"

namespace velvary::zorbin {

struct DefaultDocument {
    std::string_view file_name;
    std::string_view text;
};

// The 21 core properties and 6 core classes, in their fixed order.
std::pair<std::vector<Property>, std::vector<Class>> build_default_resources();

// The built-in documents in import order, their bytes exactly as in the repository.
std::span<const DefaultDocument> default_documents();

// BLAKE3 over a label, the core records as JSON and every document: 64 lower-case hex digits.
std::string compute_defaults_fingerprint();

}  // namespace velvary::zorbin
