// The progress records one-time store migrations keep in the meta table, as
// a damaged or foreign store file hands them over: the first byte picks the
// reader, the rest is the stored record.
#include "fuzz_support.hpp"

#include "velvary/zorbin/db/ai_chat_migration.hpp"
#include "velvary/zorbin/db/chat_migration.hpp"
#include "velvary/zorbin/db/index_keys_migration.hpp"

using namespace velvary;

// Reads the stored text with one of three readers, writes the state it gives and reads that once
// more, expecting the same state. Text a reader refuses ends the run without a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    // The remainder picks the reader: 0, 3 and 6 take the index keys record, 7 % 3 = 1 the chat
    // record, and 2 or 5 the AI chat record.
    switch (data[0] % 3) {
        case 0: {
            auto state = zorbin::db::read_index_keys_state(text);
            if (!state) return 0;
            auto again = zorbin::db::read_index_keys_state(state->to_json());
            // Testing again first keeps the field comparisons from touching a refused record. For
            // this state, equality means done, total and cursor.
            fuzz::check(again && again->done == state->done && again->total == state->total &&
                            again->cursor == state->cursor,
                        "an index migration record does not read back", state->to_json());
            return 0;
        }
        case 1: {
            auto state = zorbin::db::read_chat_migration_state(text);
            if (!state) return 0;
            std::string json;
            zorbin::db::write_chat_migration_state(json, *state);
            auto again = zorbin::db::read_chat_migration_state(json);
            // The whole state is compared here, so a field that the writer drops or the reader
            // alters shows up if the state's equality covers it.
            fuzz::check(again && *again == *state, "a chat migration record does not read back", json);
            return 0;
        }
        default: {
            auto state = zorbin::db::read_ai_chat_state(text);
            if (!state) return 0;
            std::string json;
            zorbin::db::write_ai_chat_state(json, *state);
            auto again = zorbin::db::read_ai_chat_state(json);
            fuzz::check(again && *again == *state, "an AI chat migration record does not read back", json);
            return 0;
        }
    }
}
