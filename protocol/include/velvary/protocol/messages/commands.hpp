#pragma once
// Plain-text game commands, saved player data, the player store's drives and playtests.

#include "velvary/protocol/messages/pending.hpp"

VELVARY_PENDING_BODY(client, ClientMessage, SavePlayerData);
VELVARY_PENDING_BODY(client, ClientMessage, PlayerStoreDrives);
VELVARY_PENDING_BODY(client, ClientMessage, Playtests);
VELVARY_PENDING_BODY(client, ClientMessage, DeclareCommands);
VELVARY_PENDING_BODY(client, ClientMessage, GameCommand);
VELVARY_PENDING_BODY(client, ClientMessage, CommandResult);
VELVARY_PENDING_BODY(server, ServerMessage, PlayerData);
VELVARY_PENDING_BODY(server, ServerMessage, GameCommand);
VELVARY_PENDING_BODY(server, ServerMessage, CommandResult);
