#pragma once
// Joining, leaving and changing players, and the players with a linked phone.

#include "velvary/protocol/messages/pending.hpp"

VELVARY_PENDING_BODY(client, ClientMessage, SetPhones);
VELVARY_PENDING_BODY(client, ClientMessage, JoinParty);
VELVARY_PENDING_BODY(client, ClientMessage, JoinPhonePlayer);
VELVARY_PENDING_BODY(client, ClientMessage, LeaveParty);
VELVARY_PENDING_BODY(client, ClientMessage, RenamePlayer);
VELVARY_PENDING_BODY(client, ClientMessage, SetPlayerSkinColor);
VELVARY_PENDING_BODY(client, ClientMessage, SetPlayerColor);
VELVARY_PENDING_BODY(client, ClientMessage, SetPlayerAvatar);
VELVARY_PENDING_BODY(client, ClientMessage, SetPlayerProfile);
VELVARY_PENDING_BODY(client, ClientMessage, SetCouchPosition);
