// A poll reply of the cloud lobby service as the bridge takes it in: the
// reply read whole, the phones that ask for a seat, and the links of the
// reply's updates retired from a small room.
#include "fuzz_support.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/server/cloud_links.hpp"
#include "velvary/local_web/server/cloud_seats.hpp"

using namespace velvary;
namespace lw = velvary::local_web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reply = lw::read_json_text<lw::Updates>(fuzz::as_text(data, size));
    if (!reply) return 0;
    for (const auto& ask : lw::phone_seat_asks(*reply)) {
        fuzz::check(lw::pending_listed(*reply, ask.id), "a seat ask whose id is not listed", ask.id);
        fuzz::check(ask.profile.is_null() || ask.profile.is_object(), "a profile that is not an object", ask.id);
    }
    lw::AppState room;
    const auto player = json::Uuid::parse("6f1c2a3e-0000-4000-8000-000000000001").value();
    room.bindings["cloud_a"] = player;
    room.bindings["cloud_b"] = player;
    room.bindings["phone-local"] = player;
    auto retired = lw::retire_stale_cloud_links(room, reply->updates);
    fuzz::check(room.bindings.contains("phone-local"), "a local phone's binding was retired", "");
    fuzz::check(retired.size() + room.bindings.size() == 3, "bindings lost or made", "");
    return 0;
}
