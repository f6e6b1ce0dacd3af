#pragma once
// Seats, controller bindings, controller frames and rumble.

#include "velvary/protocol/messages/pending.hpp"

VELVARY_PENDING_BODY(client, ClientMessage, ControllerFrame);
VELVARY_PENDING_BODY(client, ClientMessage, Rumble);
VELVARY_PENDING_BODY(client, ClientMessage, ControllerInput);
VELVARY_PENDING_BODY(client, ClientMessage, AssignSeat);
VELVARY_PENDING_BODY(client, ClientMessage, SwapSeats);
VELVARY_PENDING_BODY(client, ClientMessage, BindController);
VELVARY_PENDING_BODY(server, ServerMessage, ControllerFrame);
