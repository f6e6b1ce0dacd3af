// Request targets as the web server's router reads them off the network:
// path matching, percent-decoded parameters, the development layer's path
// rule and every route's answer.
#include "fuzz_support.hpp"

#include "velvary/local_web/server/dev_web.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

using namespace velvary;

namespace {

const local_web::Router& router() {
    static const local_web::Router r = [] {
        local_web::RouteOptions options;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        auto state = std::make_shared<local_web::SharedAppState>(local_web::app_state_new("127.0.0.1:7912", ""));
        return local_web::local_web_router(state, std::move(options));
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    if (auto decoded = local_web::percent_decode_segment(text)) {
        fuzz::check(decoded->size() <= text.size(), "decoding made the text longer", text, *decoded);
    }
    (void)local_web::dev_asset_for_path(text);
    local_web::WebRequest request;
    request.method = (size % 3 == 0) ? "POST" : (size % 3 == 1 ? "GET" : "HEAD");
    request.target = std::string(text);
    // Each answer on a runtime of its own; the routes' own deadlines end it.
    boost::asio::io_context io;
    std::optional<local_web::WebResponse> answered;
    boost::asio::co_spawn(io, router().handle(request),
                          [&](std::exception_ptr, local_web::WebResponse r) { answered = std::move(r); });
    io.run();
    fuzz::check(answered.has_value(), "no answer", text);
    const local_web::WebResponse& answer = *answered;
    fuzz::check(answer.status >= 200 && answer.status < 600, "answer without a valid status", text);
    if (answer.status == 404 || answer.status == 405) fuzz::check(answer.body.empty(), "refusal with a body", text);
    return 0;
}
