#pragma once
// The install record beside an installed game: what was downloaded and the
// digest it was checked against.

#include "velvary/protocol/record.hpp"

#include <string>

namespace velvary::protocol {

struct Marker {
    std::string sha256;
    std::string url;

    friend bool operator==(const Marker&, const Marker&) = default;
};

template <>
struct RecordOf<Marker> {
    static constexpr std::string_view expecting = "struct Marker";
    static constexpr auto fields = std::tuple{
        field("sha256", &Marker::sha256, Read::required),
        field("url", &Marker::url, Read::required),
    };
};

}  // namespace velvary::protocol
