/*
 * Checks how library errors are built, wrapped and printed. A table runs the constructors and
 * compares message, type and subject, and two further tests follow the subject through wrapping
 * and into the debug text. Wrapping as unauthorized puts a prefix before the message and changes
 * the type, but does nothing to an error that is already unauthorized.
 */
#include "velvary/zorbin/error.hpp"

#include <gtest/gtest.h>

#include "velvary/protocol/json.hpp"

namespace velvary::zorbin {
namespace {

TEST(ZorbinError, Constructors) {
    struct Case {
        ZorbinError error;
        std::string_view message;
        ZorbinErrorType type;
    };
    // The JSON-QV rows cover the four combinations of subject and property, since each one changes
    // the wording before the detail. In the row that wraps twice, the prefix still appears once:
    // "y" becomes "Resource not found. y" and then "Unauthorized. Resource not found. y".
    const Case cases[] = {
        {ZorbinError::other_error("boom"), "boom", ZorbinErrorType::OtherError},
        {ZorbinError::from_parse_bool_error(), "provided string was not `true` or `false`",
         ZorbinErrorType::OtherError},
        {not_found_error("x"), "Resource not found. x", ZorbinErrorType::NotFoundError},
        {unauthorized_error("no right"), "Unauthorized. no right", ZorbinErrorType::UnauthorizedError},
        {as_unauthorized_error(ZorbinError::other_error("bad sig")), "Unauthorized. bad sig",
         ZorbinErrorType::UnauthorizedError},
        {as_unauthorized_error(as_unauthorized_error(not_found_error("y"))), "Unauthorized. Resource not found. y",
         ZorbinErrorType::UnauthorizedError},
        {json_qv_parse_error("", std::nullopt, std::nullopt), "Error parsing JSON-QV. ",
         ZorbinErrorType::ParseError},
        {json_qv_parse_error("bad", "zorbin:x", std::nullopt), "Error parsing JSON-QV of subject zorbin:x. bad",
         ZorbinErrorType::ParseError},
        {json_qv_parse_error("bad", std::nullopt, "p"), "Error parsing JSON-QV with property p. bad",
         ZorbinErrorType::ParseError},
        {json_qv_parse_error("bad", "s", "p"), "Error parsing JSON-QV with property p of subject s. bad",
         ZorbinErrorType::ParseError},
        {ZorbinError::from_json_error(json::error_at("expected value", 1, 3)), "expected value at line 1 column 3",
         ZorbinErrorType::OtherError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_EQ(c.error.fmt(), c.message);
        EXPECT_EQ(c.error.error_type, c.type);
        // The subject field stays empty even where a JSON-QV message names a subject, because that
        // name goes into the text alone.
        EXPECT_FALSE(c.error.subject.has_value());
    }
}

TEST(ZorbinError, UnauthorizedKeepsTheSubject) {
    ZorbinError e = ZorbinError::other_error("signature mismatch");
    e.subject = "zorbin:abc";
    auto wrapped = as_unauthorized_error(e);
    EXPECT_EQ(wrapped.subject, std::optional<std::string>("zorbin:abc"));
    // Whole records are compared here, so a second wrap may change neither the message, the type
    // nor the subject.
    EXPECT_EQ(as_unauthorized_error(wrapped), wrapped);
}

TEST(ZorbinError, TextFormsShowOnlyTheMessageOrTheWholeRecord) {
    // The quotes in the message tell the two forms apart: streaming prints them as they are, while
    // debug() escapes them and shows the subject as None or as a quoted string.
    ZorbinError e = not_found_error("a \"b\"");
    std::ostringstream out;
    out << e;
    EXPECT_EQ(out.str(), "Resource not found. a \"b\"");
    EXPECT_EQ(e.debug(), R"(ZorbinError { message: "Resource not found. a \"b\"", error_type: NotFoundError, subject: None })");
    e.subject = "s";
    EXPECT_EQ(e.debug(), R"(ZorbinError { message: "Resource not found. a \"b\"", error_type: NotFoundError, subject: "s" })");
}

}  // namespace
}  // namespace velvary::zorbin
