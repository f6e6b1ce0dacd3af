#pragma once
// Reading one text in a test: the record it gives, or the refusal's text as
// shown. `DaemonText` reads as the daemon does, `WebText` as the web codecs do.

#include "velvary/local_web/codec.hpp"
#include "velvary/protocol/text_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velvary::local_web::testing {

struct DaemonText {
    template <class T>
    static auto read(std::string_view text) { return protocol::from_json_text<T>(text); }
};

struct WebText {
    template <class T>
    static auto read(std::string_view text) { return read_json_text<T>(text); }
};

template <class Mode, class T>
inline const auto refusal_in = [](std::string_view text) -> std::string {
    auto r = Mode::template read<T>(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error().text();
};

template <class Mode, class T>
inline const auto reads_in = [](std::string_view text) -> T {
    auto r = Mode::template read<T>(text);
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().text());
    return r ? *r : T{};
};

}  // namespace velvary::local_web::testing
