#pragma once
// Phone screens of games, their relayed messages and presence, and phone buttons.

#include "velvary/protocol/messages/pending.hpp"

VELVARY_PENDING_BODY(client, ClientMessage, DeclareCompanion);
VELVARY_PENDING_BODY(client, ClientMessage, CompanionMessage);
VELVARY_PENDING_BODY(client, ClientMessage, DeclareActions);
VELVARY_PENDING_BODY(client, ClientMessage, TriggerAction);
VELVARY_PENDING_BODY(client, ClientMessage, CompanionPresence);
VELVARY_PENDING_BODY(server, ServerMessage, CompanionMessage);
VELVARY_PENDING_BODY(server, ServerMessage, ActionTriggered);
VELVARY_PENDING_BODY(server, ServerMessage, CompanionPresence);
