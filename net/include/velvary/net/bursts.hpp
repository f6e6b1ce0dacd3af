#pragma once
// Bursts on a connection's outgoing queue: a message and the texts that
// complete it, which a newer burst of the same kind makes stale.

#include <string>

#include "velvary/net/outbox.hpp"

namespace velvary::net {

// A handle on the same queue whose texts form one burst of `kind`. When a
// burst of the same kind begins while every text of an older one is still
// queued (none written or being written, none ever held), the older one is
// stale and leaves the queue: a peer that reads slowly gets the latest
// burst, whole and in order, and nothing of the older ones. With
// `introduces` the burst is the first the peer hears of `topic`, and every
// text on that topic queued after it leaves with it (the peer is not told of
// the end of what it never heard of). Each call starts a new burst.
ConnectionOutbox in_burst(const ConnectionOutbox& outbox, std::string kind, std::string topic = {},
                          bool introduces = false);

// A handle whose texts are about `topic`: they leave the queue with a stale
// burst that introduced it, and only then.
ConnectionOutbox on_topic(const ConnectionOutbox& outbox, std::string topic);

}  // namespace velvary::net
