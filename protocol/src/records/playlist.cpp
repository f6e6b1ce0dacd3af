/*
 * Reads unsigned whole numbers from JSON nodes, either through a double or, for unsigned integer
 * nodes, directly.
 */
#include "velvary/protocol/records/playlist.hpp"

#include <cmath>
#include <limits>

namespace velvary::protocol::kind {

Result<std::uint64_t> WholeNumber::read(const Value& node) {
    auto number = F64::read(node);
    if (!number) return std::unexpected(std::move(number.error()));
    const double v = *number;
    constexpr double two_to_64 = 18446744073709551616.0;
    // The negated test also rejects NaN, which fails each comparison.
    if (!(v >= 0.0 && v <= two_to_64 && std::trunc(v) == v))
        return std::unexpected(json::error("expected a whole number, got " + json::format_f64_plain(v)));
    // 2^64 does not fit the result type and casting it would be undefined, so it saturates.
    if (v >= two_to_64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

Result<std::uint64_t> ExactWholeNumber::read(const Value& node) {
    // A double holds integers exactly only up to 2^53, so larger ones bypass it.
    if (node.kind() == json::Kind::unsigned_int) return node.as_u64();
    return WholeNumber::read(node);
}

}  // namespace velvary::protocol::kind
