#pragma once
// The wire transport of the game protocol: the connection library's framing
// detection, readers, outgoing queue and writer, under the daemon's names.
// See velvary/net/transport.hpp for how a connection uses them.

#include "velvary/net/framing.hpp"
#include "velvary/net/outbox.hpp"
#include "velvary/net/text.hpp"
#include "velvary/net/transport.hpp"

namespace velvary::daemon {

using net::closed_before_hello;
using net::ConnectionOutbox;
using net::ConnectionReader;
using net::detect_framing;
using net::error_message_text;
using net::Framing;
using net::FramingProbe;
using net::is_blank_line;
using net::line_read_buffer_size;
using net::max_incoming_text;
using net::open_transport;
using net::ReadOutcome;
using net::send_error;
using net::SharedText;
using net::text_too_long_error;
using net::Transport;
using net::TransportOptions;
using net::WriterTask;

}  // namespace velvary::daemon
