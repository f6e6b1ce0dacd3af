#pragma once
// A reply's status as messages show it: the code and its standard reason
// phrase, whatever phrase the server sent.

#include <string>

namespace velvary::net {

// "404 Not Found"; "<code> <unknown status code>" for a code without a
// standard reason phrase.
std::string http_status_text(long code);

}  // namespace velvary::net
