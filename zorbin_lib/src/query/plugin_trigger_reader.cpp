/*
 * Reads stored plugin triggers and their auto-apply grants from binary records.
 * decode_plugin_trigger wraps the bytes in a reader and calls read_plugin_trigger, which hands
 * read_stored_record a callback that fills one field per call by its index. The nested query goes
 * to read_query_filter_record and a grant to read_auto_apply_grant, all on the same reader, so
 * each step must consume exactly its own value. After the fields are read, a required-field table
 * is picked by record form, array or map.
 */
#include "velvary/zorbin/query/plugin_trigger_reader.hpp"

#include <array>

#include "velvary/zorbin/query/stored_record.hpp"

namespace velvary::zorbin {

namespace {

// The position of a name here is the field index used in the switch of read_plugin_trigger and in
// its two required tables, so a change of order must be made in all of them.
constexpr std::array<std::string_view, 7> kTriggerFields = {"query",      "on_enter", "on_leave",       "auto_apply",
                                                             "last_error", "run_as",   "pending_verdict"};
constexpr std::array<std::string_view, 5> kGrantFields = {"agent", "grantedAt", "reviewedRun", "source", "release"};
constexpr StoredRecordShape kTriggerShape{"struct PluginTrigger", "struct PluginTrigger with 7 elements",
                                          kTriggerFields, "struct QueryFilter"};
constexpr StoredRecordShape kGrantShape{"struct AutoApplyGrant", "struct AutoApplyGrant with 5 elements",
                                        kGrantFields, "a string"};

// Wraps the error without a payload type, so the same helper serves functions and callbacks that
// return different json::Result types.
std::unexpected<json::Error> jfail(json::Error e) { return std::unexpected(std::move(e)); }

// Replaces the target only after a successful read; on failure it keeps its former content and the
// error goes back to the record reader.
json::Result<void> take_text(BinaryReader& reader, std::optional<std::string>& into) {
    auto text = read_optional_stored_text(reader);
    if (!text) return jfail(text.error());
    into = std::move(*text);
    return {};
}

}  // namespace

json::Result<AutoApplyGrant> read_auto_apply_grant(BinaryReader& reader) {
    AutoApplyGrant out;
    // The indexes follow kGrantFields: 0 is agent, 1 is grantedAt, and the last three are optional
    // texts that share take_text.
    auto read = read_stored_record(reader, kGrantShape, [&](std::size_t field, BinaryReader& r) -> json::Result<void> {
        switch (field) {
            case 0: {
                auto agent = r.read_string();
                if (!agent) return jfail(agent.error());
                out.agent = std::move(*agent);
                return {};
            }
            case 1: {
                auto at = r.read_i64();
                if (!at) return jfail(at.error());
                out.granted_at = *at;
                return {};
            }
            case 2: return take_text(r, out.reviewed_run);
            case 3: return take_text(r, out.source);
            default: return take_text(r, out.release);
        }
    });
    if (!read) return jfail(read.error());
    // An array must bring agent, grantedAt and reviewedRun, while a map may leave out reviewedRun
    // as well as source and release.
    constexpr std::array<bool, 5> array_required = {true, true, true, false, false};
    constexpr std::array<bool, 5> map_required = {true, true, false, false, false};
    if (auto r = check_required_fields(*read, kGrantShape, read->array_form ? array_required : map_required); !r) {
        return jfail(r.error());
    }
    return out;
}

json::Result<PluginTrigger> read_plugin_trigger(BinaryReader& reader) {
    PluginTrigger out;
    auto read = read_stored_record(reader, kTriggerShape, [&](std::size_t field, BinaryReader& r) -> json::Result<void> {
        switch (field) {
            case 0: {
                auto query = read_query_filter_record(r);
                if (!query) return jfail(query.error());
                out.query = std::move(*query);
                return {};
            }
            case 1:
            case 2: {
                // The Boolean payload's reader: only 0xC2 and 0xC3.
                auto flag = r.read_bool();
                if (!flag) return jfail(flag.error());
                (field == 1 ? out.on_enter : out.on_leave) = *flag;
                return {};
            }
            case 3: {
                // 0xC0 is the MessagePack nil and stands for no grant. Peeking leaves it in the
                // reader, so it has to be consumed here; otherwise it would be read as the start
                // of the next field.
                if (r.peek_marker() == std::uint8_t{0xC0}) {
                    (void)r.next();
                    out.auto_apply.reset();
                    return {};
                }
                auto grant = read_auto_apply_grant(r);
                if (!grant) return jfail(grant.error());
                out.auto_apply = std::move(*grant);
                return {};
            }
            case 4: return take_text(r, out.last_error);
            case 5: return take_text(r, out.run_as);
            default: return take_text(r, out.pending_verdict);
        }
    });
    if (!read) return jfail(read.error());
    // Index 4, last_error, is required in an array but not in a map. An array that ends after
    // on_leave is therefore refused, while a map with just query, on_enter and on_leave passes.
    constexpr std::array<bool, 7> array_required = {true, true, true, false, true, false, false};
    constexpr std::array<bool, 7> map_required = {true, true, true, false, false, false, false};
    if (auto r = check_required_fields(*read, kTriggerShape, read->array_form ? array_required : map_required); !r) {
        return jfail(r.error());
    }
    return out;
}

// Turns the json error into the library's own error type and puts the name of the record in front
// of its message.
Result<PluginTrigger> decode_plugin_trigger(std::span<const std::uint8_t> value) {
    BinaryReader reader(value);
    auto trigger = read_plugin_trigger(reader);
    if (!trigger) return fail("Failed to decode PluginTrigger: " + trigger.error().message);
    return std::move(*trigger);
}

}  // namespace velvary::zorbin
