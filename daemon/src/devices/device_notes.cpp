/*
 * Adapts platform notes to the daemon's log: the sink owns its copy of the target name, so it can
 * outlive the caller, and writes each note at info level.
 */
#include "velvary/daemon/devices/device_notes.hpp"

#include <vector>

#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

platform::NoteSink log_device_notes(std::string target) {
    return [target = std::move(target)](std::string_view message, std::span<const platform::NoteField> fields) {
        std::vector<logging::Field> out;
        out.reserve(fields.size());
        for (const auto& f : fields) {
            out.push_back(logging::Field{f.key, f.value});
        }
        logging::log(spdlog::level::info, target, logging::format_event(message, out));
    };
}

}  // namespace velvary::daemon
