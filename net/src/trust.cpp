#include "velvary/net/trust.hpp"

#include <cstdlib>

namespace velvary::net {

std::optional<std::string> tls_ca_file() {
    const char* value = std::getenv("SSL_CERT_FILE");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace velvary::net
