// A profile as phones post it to /api/profiles: the body reader's answer,
// and for an accepted profile the text the route answers with, which must
// read back as the same profile.
#include "fuzz_support.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/profile.hpp"

using namespace velvary;
namespace lw = velvary::local_web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = fuzz::as_text(data, size);
    auto profile = lw::read_body<lw::Profile>(std::string_view("application/json"), body);
    if (!profile) {
        fuzz::check(profile.error().status == 400 || profile.error().status == 422, "unexpected body status",
                    profile.error().text);
        return 0;
    }
    const std::string written = lw::write_profile(*profile);
    auto back = lw::read_body<lw::Profile>(std::string_view("application/json"), written);
    fuzz::check(back.has_value() && *back == *profile, "profile changed on a round trip", written);
    return 0;
}
