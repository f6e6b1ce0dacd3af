/*
 * Turns a profile into JSON text with the protocol's shared writer.
 */
#include "velvary/local_web/profile.hpp"

namespace velvary::local_web {

std::string write_profile(const Profile& profile) { return protocol::to_json(profile); }

}  // namespace velvary::local_web
