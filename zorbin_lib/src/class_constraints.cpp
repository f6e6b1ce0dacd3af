/*
 * Lets a class restrict the property values of its instances through a JSON `constraints`
 * document. read_class_constraints turns that document into one ClassConstraint per property, and
 * check_value_constraints judges a single JSON value against one of them. check_class_constraints
 * ties both together: it validates the constraints the resource itself carries, then loads each
 * class named in isA and tests the properties that are present. Property names and subjects are
 * normalised from did:qv: to zorbin: while reading, so lookups have to allow for both spellings.
 * The first violation ends the check with an error naming the property, keyword and class.
 */
#include "velvary/zorbin/class_constraints.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uchar.h>

#include "velvary/zorbin/json_model.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

namespace {

// Feeds only the error text for unknown keywords. What is accepted is decided by the branches in
// read_constraint, so a new keyword has to be added in both places.
constexpr std::array<std::string_view, 11> kKeywords = {
    "enum", "minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "minLength",
    "maxLength", "minItems", "maxItems", "pattern", "class"};

std::string compact(const json::Value& v) { return json::to_string(v); }

// Callers check is_number first, since every other kind falls through to as_f64.
double as_double(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::unsigned_int: return static_cast<double>(v.as_u64());
        case json::Kind::signed_int: return static_cast<double>(v.as_i64());
        default: return v.as_f64();
    }
}

std::string plain(double d) { return json::format_f64_plain(d); }

std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so lengths are in code
    // points: "é" takes two bytes but adds one.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// What a reader of the message could not see, or could not tell from
// something else: controls, format characters (a zero-width space, a soft
// hyphen), separators other than the plain space (a no-break space looks like
// one), surrogates, private-use and unassigned code points.
bool cannot_be_seen(char32_t c) {
    // The plain space is itself a U_SPACE_SEPARATOR, so it has to be let through before the
    // switch.
    if (c == ' ') return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        default: return false;
    }
}

// Top-level strings only: did:qv: becomes zorbin:.
json::Value normalized_for_enum(const json::Value& v) {
    if (v.is_string()) return json::Value(normalize_did_subject(v.as_string()));
    return v;
}

bool enum_match(const json::Value& member_value, const json::Value& candidate) {
    // Numbers are compared as doubles whatever their JSON kind, so an enum member 1 accepts 1.0.
    if (member_value.is_number() && candidate.is_number()) return as_double(member_value) == as_double(candidate);
    return json_equal(normalized_for_enum(member_value), normalized_for_enum(candidate));
}

std::string keyword_list() {
    std::string out;
    for (std::size_t i = 0; i < kKeywords.size(); ++i) {
        if (i) out += ", ";
        out += kKeywords[i];
    }
    return out;
}

// A Value's subject or plain text as a property or class label.
std::string shortname_label(Storelike& store, std::string_view subject, std::string fallback) {
    auto resource = store.get_resource(Subject::parse(subject));
    if (!resource) return fallback;
    const Value* shortname = resource->find(property_url("shortname"));
    return shortname ? shortname->fmt() : fallback;
}

}  // namespace

// Builds the constraint member by member and stops at the first bad one, so callers never see a
// partly read constraint. An empty object is valid and restricts nothing.
Result<ClassConstraint> read_constraint(const json::Value& value) {
    if (!value.is_object()) return fail("A constraint must be a JSON object, got " + compact(value));
    ClassConstraint c;
    for (const auto* m : sorted_members(value.as_object())) {
        const std::string& name = m->first;
        const json::Value& v = m->second;
        if (name == "enum") {
            if (!v.is_array()) return fail("Constraint `enum` must be an array, got " + compact(v));
            c.enum_values = v.as_array();
        } else if (name == "class") {
            if (!v.is_string()) return fail("Constraint `class` must be a string, got " + compact(v));
            c.class_subject = normalize_did_subject(v.as_string());
        } else if (name == "pattern") {
            if (!v.is_string()) return fail("Constraint `pattern` must be a string, got " + compact(v));
            RE2::Options options;
            // RE2 logs bad patterns by default; here the error goes back to the caller instead.
            options.set_log_errors(false);
            // An RE2 object cannot be copied, so it is held by shared pointer, and copies of the
            // constraint can share one compiled regex.
            auto re = std::make_shared<RE2>(v.as_string(), options);
            if (!re->ok()) return fail("Constraint `pattern` is not a valid regex: " + re->error());
            c.pattern = std::move(re);
            // The source text is kept for the violation message.
            c.pattern_source = v.as_string();
        } else if (name == "minimum" || name == "maximum" || name == "exclusiveMinimum" ||
                   name == "exclusiveMaximum") {
            if (!v.is_number()) return fail(fmt::format("Constraint `{}` must be a number, got {}", name, compact(v)));
            double d = as_double(v);
            if (name == "minimum") c.minimum = d;
            else if (name == "maximum") c.maximum = d;
            else if (name == "exclusiveMinimum") c.exclusive_minimum = d;
            else c.exclusive_maximum = d;
        } else if (name == "minLength" || name == "maxLength" || name == "minItems" || name == "maxItems") {
            // Negative and floating-point numbers have other kinds and are refused here, so the
            // limits can be compared directly with unsigned counts.
            if (v.kind() != json::Kind::unsigned_int) {
                return fail(fmt::format("Constraint `{}` must be a non-negative integer, got {}", name, compact(v)));
            }
            std::uint64_t n = v.as_u64();
            if (name == "minLength") c.min_length = n;
            else if (name == "maxLength") c.max_length = n;
            else if (name == "minItems") c.min_items = n;
            else c.max_items = n;
        } else {
            return fail(fmt::format("Unknown constraint keyword `{}`. Allowed: {}", name, keyword_list()));
        }
    }
    return c;
}

// Has three outcomes: an error for a malformed document, an empty optional when the class has no
// constraints property, and otherwise the map. Callers have to test both the Result and the
// optional inside it.
Result<std::optional<ClassConstraints>> read_class_constraints(const Resource& class_resource) {
    const Value* value = class_resource.find(property_url("constraints"));
    if (!value) return std::optional<ClassConstraints>{};
    json::Value doc;
    switch (value->kind()) {
        case Value::Kind::Json: doc = value->get<Value::Kind::Json>(); break;
        case Value::Kind::String:
        case Value::Kind::Markdown: {
            // Constraints may also be stored as text, which is parsed here and then treated like a
            // JSON value.
            auto parsed = json::parse(value->fmt());
            if (!parsed) return fail("`constraints` is not valid JSON: " + parsed.error().text());
            doc = std::move(*parsed);
            break;
        }
        default: return fail("`constraints` must be JSON, got " + value->fmt());
    }
    if (!doc.is_object()) return fail("`constraints` must be a JSON object, got " + compact(doc));
    ClassConstraints out;
    for (const auto* m : sorted_members(doc.as_object())) {
        auto c = read_constraint(m->second);
        if (!c) return fail(fmt::format("Invalid constraint for {}: {}", m->first, c.error().message));
        // Two spellings of one property normalise to the same key; the one read later replaces the
        // earlier.
        out.insert_or_assign(normalize_did_subject(m->first), std::move(*c));
    }
    return std::optional(std::move(out));
}

// Only validates: the parsed constraints are dropped, and the error gains the subject of the
// resource that carries them.
Result<void> load_class_constraints(const Resource& resource) {
    auto read = read_class_constraints(resource);
    if (!read) {
        return fail(fmt::format("Invalid constraints on {}: {}", resource.subject().fmt(), read.error().message));
    }
    return {};
}

// An empty result means the value has no form that constraints can judge, and
// check_class_constraints then passes over it.
std::optional<json::Value> value_to_constraint_json(const Value& value) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::ZorbinUrl: return json::Value(value.get<K::ZorbinUrl>().fmt());
        case K::Date:
        case K::Markdown:
        case K::Slug:
        case K::String:
        case K::Uri: return json::Value(value.fmt());
        case K::Integer: return json::Value(value.get<K::Integer>());
        case K::Timestamp: return json::Value(value.get<K::Timestamp>());
        case K::Float: {
            double d = value.get<K::Float>();
            // NaN and infinity cannot be expressed in JSON.
            if (!std::isfinite(d)) return std::nullopt;
            return json::Value(d);
        }
        case K::ResourceArray: {
            json::Array items;
            for (const auto& item : value.get<K::ResourceArray>()) {
                if (item.kind() == SubResource::Kind::Subject) items.emplace_back(item.subject().fmt());
                else items.emplace_back(json::Object{});
            }
            return json::Value(std::move(items));
        }
        case K::Boolean: return json::Value(value.get<K::Boolean>());
        case K::Json: return value.get<K::Json>();
        default: return std::nullopt;
    }
}

// Returns the first violation, or nothing if the value passes. Apart from enum, each keyword
// applies to one JSON type and is ignored for others: a minimum does not affect a string, nor
// minLength an array.
std::optional<ConstraintViolation> check_value_constraints(const ClassConstraint& c, const json::Value& value) {
    if (c.enum_values) {
        std::vector<const json::Value*> candidates;
        // For an array the enum applies to each element rather than to the list as a whole, so an
        // empty array passes.
        if (value.is_array()) {
            for (const auto& e : value.as_array()) candidates.push_back(&e);
        } else {
            candidates.push_back(&value);
        }
        for (const auto* candidate : candidates) {
            bool hit = false;
            for (const auto& m : *c.enum_values) hit = hit || enum_match(m, *candidate);
            if (!hit) {
                return ConstraintViolation{
                    fmt::format("{} is not one of {}", compact(*candidate), compact(json::Value(*c.enum_values))), "enum"};
            }
        }
    }
    if (value.is_number()) {
        double d = as_double(value);
        // The plain bounds include their limit and the exclusive ones do not: 5 passes a minimum
        // of 5 but breaks an exclusiveMinimum of 5.
        if (c.minimum && d < *c.minimum) return ConstraintViolation{fmt::format("{} is below {}", plain(d), plain(*c.minimum)), "minimum"};
        if (c.maximum && d > *c.maximum) return ConstraintViolation{fmt::format("{} is above {}", plain(d), plain(*c.maximum)), "maximum"};
        if (c.exclusive_minimum && d <= *c.exclusive_minimum) {
            return ConstraintViolation{fmt::format("{} is not above {}", plain(d), plain(*c.exclusive_minimum)), "exclusiveMinimum"};
        }
        if (c.exclusive_maximum && d >= *c.exclusive_maximum) {
            return ConstraintViolation{fmt::format("{} is not below {}", plain(d), plain(*c.exclusive_maximum)), "exclusiveMaximum"};
        }
    } else if (value.is_string()) {
        const std::string& text = value.as_string();
        std::size_t n = code_points(text);
        if (c.min_length && n < *c.min_length) return ConstraintViolation{fmt::format("length {} is below {}", n, *c.min_length), "minLength"};
        if (c.max_length && n > *c.max_length) return ConstraintViolation{fmt::format("length {} is above {}", n, *c.max_length), "maxLength"};
        // PartialMatch looks for the pattern anywhere in the text, so "a" accepts "cat"; a pattern
        // meant for the whole text needs ^ and $.
        if (c.pattern && !RE2::PartialMatch(text, *c.pattern)) {
            return ConstraintViolation{
                fmt::format("{} does not match {}", json::describe_string(text, cannot_be_seen), c.pattern_source), "pattern"};
        }
    } else if (value.is_array()) {
        std::size_t n = value.as_array().size();
        if (c.min_items && n < *c.min_items) return ConstraintViolation{fmt::format("{} items is below {}", n, *c.min_items), "minItems"};
        if (c.max_items && n > *c.max_items) return ConstraintViolation{fmt::format("{} items is above {}", n, *c.max_items), "maxItems"};
    }
    return std::nullopt;
}

Result<void> check_class_constraints(Storelike& store, const Resource& resource) {
    // Malformed constraints on the resource itself are an error, so a class with a broken document
    // is refused. The same fault in a class the resource merely belongs to is only logged below.
    if (auto own = load_class_constraints(resource); !own) return own;
    const Value* is_a = resource.find(property_url("isA"));
    if (!is_a) return {};
    auto classes = is_a->to_subjects();
    if (!classes) return {};
    for (const auto& class_subject : *classes) {
        auto class_resource = store.get_resource(Subject::parse(class_subject));
        // A class that cannot be loaded imposes nothing, so the remaining classes are still
        // checked.
        if (!class_resource) continue;
        auto constraints = read_class_constraints(*class_resource);
        if (!constraints) {
            // Failing here would block every instance of the class over a mistake in the class
            // definition, so the class is skipped with a warning.
            log_event(spdlog::level::warn, "zorbin_lib::class_constraints",
                      fmt::format("Skipping constraints of {}: {}", class_subject, constraints.error().message));
            continue;
        }
        if (!*constraints) continue;
        for (const auto& [property, constraint] : **constraints) {
            const Value* value = resource.find(property);
            // Constraint keys were normalised while reading, but the resource may still hold the
            // property under its did:qv form.
            if (!value) value = resource.find(to_did_qv_form(property));
            // Constraints apply only to values that are present; a missing property is not a
            // violation.
            if (!value) continue;
            auto judged = value_to_constraint_json(*value);
            if (!judged) continue;
            auto violation = check_value_constraints(constraint, *judged);
            if (!violation) continue;
            // Labels are looked up only after a violation, since each one costs another store
            // access.
            std::string property_label = shortname_label(store, property, property);
            std::string class_label = shortname_label(store, class_subject, class_subject);
            return fail(fmt::format("Value for {} breaks {} on class {}: {}", property_label, violation->keyword,
                                    class_label, violation->message));
        }
    }
    return {};
}

}  // namespace velvary::zorbin
