#pragma once
// Property and class definitions as typed records, read from and written to
// their resources. Their JSON forms feed the built-in ontology's fingerprint,
// so key names and order are fixed.

#include <optional>
#include <string>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

struct Property {
    std::optional<std::string> class_type;
    DataType data_type = DataType::Kind::String;
    std::string shortname;
    std::string subject;
    std::string description;
    std::optional<std::vector<std::string>> allows_only;

    static Result<Property> from_resource(Resource resource);
    Result<Resource> to_resource() const;
    // {"class_type":…,"data_type":…,"shortname":…,"subject":…,"description":…,"allows_only":…}
    std::string write_json() const;
};

struct Class {
    std::vector<std::string> requires_;
    std::vector<std::string> recommends;
    std::string shortname;
    std::string description;
    std::string subject;

    static Result<Class> from_resource(Resource resource);
    Result<Resource> to_resource() const;
    // {"requires":[…],"recommends":[…],"shortname":…,"description":…,"subject":…}
    std::string write_json() const;
};

}  // namespace velvary::zorbin
