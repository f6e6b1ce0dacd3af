#pragma once
// Readers of the stored plugin trigger records (the store's MessagePack form).
// Each reads one value at the reader's position; nothing writes these records.

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/plugin_triggers.hpp"

namespace velvary::zorbin {

json::Result<PluginTrigger> read_plugin_trigger(BinaryReader& reader);
json::Result<AutoApplyGrant> read_auto_apply_grant(BinaryReader& reader);
// A whole plugin_trigger value: "Failed to decode PluginTrigger: <reason>".
Result<PluginTrigger> decode_plugin_trigger(std::span<const std::uint8_t> value);

}  // namespace velvary::zorbin
