#pragma once

namespace velvary::bench {

// Serves the baseline relay on 127.0.0.1 (a port of the system's choice,
// printed as "relay listening port=N") until SIGTERM or SIGINT.
int run_relay();

}  // namespace velvary::bench
