#pragma once
// Every property, class and datatype identifier of the library lives under
// this one base URL. The domain is reserved and never resolves.

#include <string>
#include <string_view>

namespace velvary::zorbin {

inline constexpr std::string_view ontology_base_url = "https://zorbin.example";
// The host of ontology_base_url.
inline constexpr std::string_view ontology_host = "zorbin.example";
// The path segment under the base URL that the AI chat vocabulary lives under.
inline constexpr std::string_view ai_ontology_segment = "ai";

// ontology_base_url followed by a path such as "/properties/parent".
inline std::string ontology_url(std::string_view path) {
    std::string out(ontology_base_url);
    out += path;
    return out;
}

}  // namespace velvary::zorbin
