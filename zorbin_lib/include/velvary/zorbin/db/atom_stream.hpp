#pragma once
// The candidates of a query, read from storage as they are asked for: the
// plain path walks them to list a page, and a filter's first build walks
// them to fill its members index.

#include <memory>
#include <optional>
#include <string_view>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

class Db;

class AtomStream {
public:
    virtual ~AtomStream() = default;
    // Nothing at the end.
    virtual std::optional<Result<IndexAtom>> next() = 0;
    // Whether a read failure ended the stream early: the items it would have
    // given after the failure are missing, so it did not list every
    // candidate. A single entry that does not parse leaves it whole.
    virtual bool cut_short() const = 0;
};

// The main constraint's candidates: every atom of every stored resource
// when the query has neither a property nor a value, the atoms whose value
// names the value when it has only a value, else the atoms of the property,
// narrowed to the value when it has one.
std::unique_ptr<AtomStream> all_index_atoms(Db& db, const Query& query);

// The entries of one property in the property-value-subject index, narrowed
// to one value when given.
std::unique_ptr<AtomStream> property_atoms(Db& db, std::string_view property, const std::optional<Value>& value);

}  // namespace velvary::zorbin::db
