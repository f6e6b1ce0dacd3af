// A class's constraints value, held as text or as JSON, read into constraints
// and each constraint tried on the JSON values the input holds.
#include "fuzz_support.hpp"

#include "velvary/zorbin/class_constraints.hpp"
#include "velvary/zorbin/resource.hpp"

using namespace velvary;

namespace {

// Wraps the input text in a class resource as its constraints property, once as text and once as
// parsed JSON, and compares what the constraints reader makes of each. The first input byte picks
// the kind of text value and the rest is the content. Constraints that were read are then tried on
// values taken from the same JSON, to see that checking returns.
zorbin::Resource class_with(zorbin::Value value) {
    zorbin::Resource r("https://example.test/classes/fuzzed");
    (void)r.set(zorbin::property_url("constraints"), std::move(value));
    return r;
}

// Flattens a result to a string so that two can be compared. An error, no constraints and an empty
// set stay distinct, as "error: ...", "none" and "keys:".
std::string outcome(const zorbin::Result<std::optional<zorbin::ClassConstraints>>& read) {
    if (!read) return "error: " + read.error().message;
    if (!*read) return "none";
    std::string out = "keys:";
    for (const auto& [key, c] : **read) out += " " + key + (c.pattern ? "/" + c.pattern_source : "");
    return out;
}

void try_values(const zorbin::ClassConstraints& constraints, const json::Value& doc) {
    // For {"a": 1, "b": 2} this holds three values: the whole object, 1 and 2. They are pointers
    // into doc, which must outlive them.
    std::vector<const json::Value*> values{&doc};
    if (doc.is_object()) {
        for (const auto& m : doc.as_object()) values.push_back(&m.second);
    }
    for (const auto& [key, c] : constraints) {
        if (c.enum_values) {
            for (const auto& e : *c.enum_values) (void)zorbin::check_value_constraints(c, e);
        }
        for (const auto* v : values) (void)zorbin::check_value_constraints(c, *v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text(fuzz::as_text(data + 1, size - 1));
    auto as_text = data[0] & 1 ? zorbin::Value::markdown(text) : zorbin::Value::string(text);
    auto from_text = zorbin::read_class_constraints(class_with(as_text));
    (void)zorbin::load_class_constraints(class_with(as_text));
    auto doc = json::parse(text);
    if (!doc) {
        // This tests the outer result, so text that is not JSON must give an error; an empty
        // optional would fail the check.
        fuzz::check(!from_text, "constraints read from text that is not JSON", text, outcome(from_text));
        return 0;
    }
    // The same JSON held as a JSON value reads the same.
    auto from_json = zorbin::read_class_constraints(class_with(zorbin::Value::json_value(*doc)));
    fuzz::check(outcome(from_text) == outcome(from_json), "constraints read differently from text and from JSON",
                outcome(from_text), outcome(from_json));
    // The first test rules out an error, the second an absent set.
    if (from_json && *from_json) try_values(**from_json, *doc);
    return 0;
}
