#pragma once
// What every TLS client of this process trusts: the file the program's
// configuration names (SSL_CERT_FILE, read once at start; tests point it at a
// throw-away CA) alone when there is one, else the system store. Each client
// asks as it sets up. Verification itself is never turned off.

#include <optional>
#include <string>

namespace velvary::net {

// Set once by the program from its configuration; none or an empty name
// means the system store.
void set_tls_ca_file(std::optional<std::string> file);

std::optional<std::string> tls_ca_file();

}  // namespace velvary::net
