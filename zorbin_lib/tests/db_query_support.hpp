#pragma once
// Small builders for query tests on a store file: resources on the store's
// own host, and the property-value-subject entries a query walks.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/index_atoms.hpp"
#include "velvary/zorbin/index_keys.hpp"

namespace velvary::zorbin::db_test {

inline const std::string local_base = "https://local.example";

inline std::string local(std::string_view path) { return local_base + std::string(path); }
inline std::string prop(std::string_view name) { return local("/props/" + std::string(name)); }

// Writes the resource and its entries in prop_val_sub_index and, for
// references, reference_index_v1: one per value, one per item of a resource array.
inline void put_indexed(db::Db& db, const Resource& resource) {
    ASSERT_TRUE(db.add_resource_opts(resource, false, false, true));
    std::vector<StorageOp> ops;
    for (const auto& [property, value] : resource.propvals()) {
        std::vector<std::string> refs;
        if (value.kind() == Value::Kind::ResourceArray) {
            refs = value.to_string_list().value_or(std::vector<std::string>{});
        } else {
            refs.push_back(encode_index_value(value));
        }
        for (const auto& ref : refs) {
            const IndexAtom atom{resource.subject(), property, ref, ref};
            ops.push_back(StorageOp::put(table::prop_val_sub_index, prop_val_sub_key(atom), {}));
            push_reference_index_op(atom, ops);
        }
    }
    ASSERT_TRUE(db.apply_transaction(ops));
}

// A property definition the store validates values against.
inline void define_property(db::Db& db, std::string_view name, DataType datatype) {
    Resource p(property_url(name));
    EXPECT_TRUE(p.set(property_url("isA"), subjects_from_strings({class_url("Property")})));
    EXPECT_TRUE(p.set(property_url("datatype"), Value::zorbin_url(Subject::parse(datatype.url()))));
    EXPECT_TRUE(p.set(property_url("shortname"), Value::slug(std::string(name.substr(name.rfind('/') + 1)))));
    EXPECT_TRUE(p.set(property_url("description"), Value::markdown("test property")));
    ASSERT_TRUE(db.add_resource_opts(p, false, false, true));
}

struct Item {
    std::string path;
    std::vector<std::pair<std::string, Value>> values;
};

inline Resource make(const Item& item) {
    Resource r(local(item.path));
    for (const auto& [property, value] : item.values) EXPECT_TRUE(r.set(property, value));
    return r;
}

inline Value link_to(std::string_view path) { return Value::zorbin_url(Subject::parse(local(path), local_base)); }
inline Value refs(const std::vector<std::string>& texts) { return subjects_from_strings(texts); }

}  // namespace velvary::zorbin::db_test
