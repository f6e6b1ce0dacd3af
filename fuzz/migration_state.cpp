// The progress records one-time store migrations keep in the meta table, as
// a damaged or foreign store file hands them over.
#include "fuzz_support.hpp"

#include "velvary/zorbin/db/index_keys_migration.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state = zorbin::db::read_index_keys_state(fuzz::as_text(data, size));
    if (!state) return 0;
    auto again = zorbin::db::read_index_keys_state(state->to_json());
    fuzz::check(again && again->done == state->done && again->total == state->total && again->cursor == state->cursor,
                "a progress record does not read back", state->to_json());
    return 0;
}
