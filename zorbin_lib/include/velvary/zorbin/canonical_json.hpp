#pragma once
// The canonical JSON text (RFC 8785): the one text that commits are signed
// over and that property and lens identities are hashed from. Object entries
// are sorted by the UTF-16 code units of their keys, numbers take the
// ECMAScript form, and no white space is written.
//
// Objects are buffered: their entries are collected as text and written, in
// order, when the object closes. Serializers of other records drive the same
// steps (begin_object, begin_object_key, ..., end_object) to get the same text.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/protocol/json.hpp"

namespace velvary::zorbin {

class CanonicalJsonWriter {
public:
    CanonicalJsonWriter();

    void begin_object();
    json::Result<void> begin_object_key();
    json::Result<void> end_object_key();
    json::Result<void> end_object_value();
    json::Result<void> end_object();

    // One whole value into the current sink.
    json::Result<void> write_value(const json::Value& value);
    // One object entry: key, then value.
    json::Result<void> write_key(std::string_view key, const json::Value& value);
    json::Result<void> write_array(std::span<const json::Value> values);
    void write_string(std::string_view text);
    void write_fragment(std::string_view text);
    void end_array();

    // The text written outside any object.
    const std::string& output() const { return output_; }
    std::string take_output() { return std::move(output_); }

private:
    struct OpenObject {
        std::string key;
        std::string value;
        std::map<std::u16string, std::pair<std::string, std::string>> entries;
        bool key_complete = false;
    };

    std::string& sink();

    std::string output_;
    std::vector<OpenObject> open_;
};

json::Result<std::string> canonical_json_string(const json::Value& value);

// A JSON string: `"` and `\` escaped, \b \t \n \f \r, other controls as
// \u00xx (lower-case), everything else as its UTF-8 bytes.
void canonical_write_string(std::string& out, std::string_view text);

// ECMAScript Number-to-String of a finite double: 1e+21, 1e-7, 0.000001, 0 for -0.
std::string ecmascript_number(double value);

}  // namespace velvary::zorbin
