#pragma once
// Playlist edits, what plays next, votes and the host's media keys.

#include "velvary/protocol/messages/pending.hpp"

VELVARY_PENDING_BODY(client, ClientMessage, SetPlaylist);
VELVARY_PENDING_BODY(client, ClientMessage, MovePlaylistEntry);
VELVARY_PENDING_BODY(client, ClientMessage, RemovePlaylistEntry);
VELVARY_PENDING_BODY(client, ClientMessage, PlayNext);
VELVARY_PENDING_BODY(client, ClientMessage, QueueNext);
VELVARY_PENDING_BODY(client, ClientMessage, QueueGame);
VELVARY_PENDING_BODY(client, ClientMessage, Vote);
VELVARY_PENDING_BODY(client, ClientMessage, MediaControl);
