#pragma once
// A body whose fields are not declared yet: it reads as if it had none (keys
// ignored, no array element taken) and writes only the tag. Declaring its
// fields is replacing the two macro lines by a struct and its RecordOf.

#include "velvary/protocol/record.hpp"

#include <string_view>
#include <tuple>

#define VELVARY_PENDING_BODY(ns, Family, Name)                                          \
    namespace velvary::protocol::ns {                                                  \
    struct Name {                                                                      \
        friend bool operator==(const Name&, const Name&) = default;                   \
    };                                                                                 \
    }                                                                                  \
    template <>                                                                        \
    struct velvary::protocol::RecordOf<velvary::protocol::ns::Name> {                  \
        static constexpr std::string_view expecting = "struct variant " #Family "::" #Name; \
        static constexpr auto fields = std::tuple{};                                   \
    }
