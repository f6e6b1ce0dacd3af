#pragma once
// Declared match settings, their values and batch changes.

#include "velvary/protocol/messages/pending.hpp"

VELVARY_PENDING_BODY(client, ClientMessage, SetSetting);
VELVARY_PENDING_BODY(client, ClientMessage, SetPlayerSetting);
VELVARY_PENDING_BODY(client, ClientMessage, ControlSettings);
VELVARY_PENDING_BODY(client, ClientMessage, DeclareSettings);
VELVARY_PENDING_BODY(server, ServerMessage, SettingsAccepted);
VELVARY_PENDING_BODY(server, ServerMessage, SettingChanged);
VELVARY_PENDING_BODY(server, ServerMessage, PlayerSettings);
