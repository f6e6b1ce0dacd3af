// The query layer's readers of stored and outside bytes: a stored query
// filter, a members-index key, a stored plugin trigger, a search document,
// and the JSON of expressions, expression filters and aggregations. The
// first byte picks one.
#include "fuzz_support.hpp"

#include "velvary/zorbin/collections_query.hpp"
#include "velvary/zorbin/query/members_index.hpp"
#include "velvary/zorbin/query/plugin_trigger_reader.hpp"
#include "velvary/zorbin/query/query_filter.hpp"
#include "velvary/zorbin/query/search_index.hpp"

using namespace velvary;

namespace {

void stored_filter(std::span<const std::uint8_t> input) {
    auto filter = zorbin::QueryFilter::from_bytes(input);
    if (!filter) return;
    // A value whose subject would read back as another one is refused by the writer.
    auto bytes = filter->encode();
    if (!bytes) return;
    auto again = zorbin::QueryFilter::from_bytes(*bytes);
    if (!again) fuzz::fail("an encoded filter does not read back", again.error().message, filter->debug());
    // The drive text goes through the subject parser, so the bytes settle after one round.
    auto bytes2 = again->encode();
    if (!bytes2) fuzz::fail("a read-back filter does not encode", bytes2.error().message);
    auto third = zorbin::QueryFilter::from_bytes(*bytes2);
    if (!third) fuzz::fail("a re-encoded filter does not read back", third.error().message);
    auto bytes3 = third->encode();
    fuzz::check(bytes3 && *bytes3 == *bytes2, "filter bytes drift", filter->debug());
}

void members_key(std::span<const std::uint8_t> input) {
    auto key = zorbin::parse_members_key(input);
    if (!key) return;
    fuzz::check(key->digest.size() == 16 && 16 + key->sort_segment.size() + 2 + key->subject.size() == input.size(),
                "members key parts do not add up");
}

void trigger(std::span<const std::uint8_t> input) {
    auto t = zorbin::decode_plugin_trigger(input);
    if (!t) {
        fuzz::check(t.error().message.starts_with("Failed to decode PluginTrigger: "), "trigger refused without prefix",
                    t.error().message);
        return;
    }
    // The trigger's filter must have a stored form to be matched by digest.
    (void)t->query.encode();
}

void search_document(std::span<const std::uint8_t> input) {
    auto doc = zorbin::SearchDocument::decode(input, true);
    auto again = zorbin::SearchDocument::decode(doc.encode(), true);
    fuzz::check(again == doc, "search document changed on a round trip", doc.subject, again.subject);
}

void json_records(std::uint8_t pick, std::string_view text) {
    switch (pick % 3) {
        case 0: {
            auto e = zorbin::parse_expression_json(text);
            if (!e) return;
            auto written = fuzz::write_text(*e);
            // Constants out of the JSON range have no text to come back from.
            if (written.find("null") != std::string::npos || written.find("inf") != std::string::npos ||
                written.find("NaN") != std::string::npos) {
                return;
            }
            auto again = zorbin::parse_expression_json(written);
            fuzz::check(again && *again == *e, "expression changed on a round trip", written);
            return;
        }
        case 1: (void)zorbin::parse_expression_filter_json(text); return;
        default: (void)zorbin::parse_aggregation_json(text); return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto rest = fuzz::as_bytes(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0: stored_filter(rest); break;
        case 1: members_key(rest); break;
        case 2: trigger(rest); break;
        case 3: search_document(rest); break;
        default: json_records(data[0] / 5, fuzz::as_text(data + 1, size - 1)); break;
    }
    return 0;
}
