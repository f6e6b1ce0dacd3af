#pragma once
// What every TLS client of this process trusts: the file named by
// SSL_CERT_FILE alone when it is set and not empty (tests point it at a
// throw-away CA), else the system store. The one place that reads the
// variable; each client asks as it sets up, so a test may point it at its own
// CA for its length. Verification itself is never turned off.

#include <optional>
#include <string>

namespace velvary::net {

std::optional<std::string> tls_ca_file();

}  // namespace velvary::net
