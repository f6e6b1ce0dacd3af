/*
 * Reads web records from parsed JSON values and searches lists of screens and installs by game.
 */
#include "velvary/protocol/records/web_state.hpp"

namespace velvary::protocol {

Result<WebCarry> read_web_carry(Value value) { return read<WebCarry>(value, parsed_value_options); }
Result<MoveRequest> read_move_request(Value value) { return read<MoveRequest>(value, parsed_value_options); }

// Returns the first match or nullptr. The pointer refers into the caller's vector and dangles once
// that vector reallocates or is destroyed.
const CompanionScreen* find_companion_screen(const std::vector<CompanionScreen>& screens, std::string_view game) {
    for (const auto& screen : screens) {
        if (screen.game == game) return &screen;
    }
    return nullptr;
}

bool has_failed_install(const std::vector<InstallStatus>& installs, std::string_view game) {
    for (const auto& install : installs) {
        if (install.game == game && install.state == InstallState::failed) return true;
    }
    return false;
}

}  // namespace velvary::protocol
