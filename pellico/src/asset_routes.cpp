#include "pellico/src/asset_routes.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/ascii.hpp"
#include "base/src/base64.hpp"
#include "base/src/json_record.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "pellico/src/body_bounds.hpp"
#include "pellico/src/assets.hpp"
#include "pellico/src/escpos_commands.hpp"
#include "pellico/src/origin_check.hpp"
#include "pellico/src/print_server.hpp"
#include "pellico/src/serial_printer.hpp"

namespace pellico::asset_routes {
namespace {

using http_router::Request;
using http_router::Response;

Response answer(unsigned status, const AssetResponse& response) {
    nlohmann::ordered_json body;
    body["success"] = response.success;
    body["message"] = response.message;
    if (response.width) body["width"] = *response.width;
    if (response.height) body["height"] = *response.height;
    return Response::json(status, body);
}

Response refusal(unsigned status, std::string message) { return answer(status, {false, std::move(message), {}, {}}); }

base::Result<AssetUploadRequest, std::string> read_upload(std::string_view body) {
    const auto parsed = base::json::parse(body);
    if (!parsed) return base::fail(parsed.error());
    AssetUploadRequest request;
    const auto read =
        base::json::Record(*parsed, "AssetUploadRequest").field("type", request.type).required("data", request.data).finish();
    if (!read) return base::fail(read.error());
    return request;
}

std::string not_stored(std::string_view id) { return fmt::format("no asset {} stored", base::quoted(id)); }

}  // namespace

asio::awaitable<base::Result<std::uint32_t, std::string>> store_logo_in_nv(NvLogoTarget target, std::string png) {
    auto image = assets::nv_logo_bytes(png, target.width);
    if (!image) co_return base::fail(std::move(image).error());
    const auto width = image->width;
    auto definition = escpos_commands::nv_define_command({std::move(*image)});
    if (!definition) co_return base::fail(std::move(definition).error().message);
    // ESC @ first; made at its full size, since g++ 12 misjudges an insert
    // after two bytes as out of bounds.
    serial_printer::Bytes bytes(2 + definition->size());
    bytes[0] = 0x1B;
    bytes[1] = 0x40;
    std::copy(definition->begin(), definition->end(), bytes.begin() + 2);
    // A print job on the same port would otherwise land in the middle of the definition.
    const auto hold = co_await serial_printer::hold_port(target.port);
    auto written = co_await serial_printer::write_to_serial_printer(target.port, target.baud, std::move(bytes));
    if (!written) co_return base::fail(std::move(written).error());
    co_return width;
}

asio::awaitable<Response> upload_handler(State state, Request request) {
    if (auto beyond = body_bounds::too_large(request.body, body_bounds::asset_upload)) {
        co_return refusal(413, std::move(*beyond));
    }
    auto upload = read_upload(request.body);
    if (!upload) co_return refusal(400, fmt::format("invalid JSON: {}", upload.error()));
    if (upload->type && !base::ascii::equals_ignoring_case(*upload->type, "png")) {
        co_return refusal(400, fmt::format("only PNG is supported, got {}", base::quoted(*upload->type)));
    }
    auto png = base::base64::decode(base::utf8::trim(upload->data));
    if (!png) co_return refusal(400, fmt::format("invalid base64: {}", png.error().message));
    const auto& id = request.params["id"];
    const auto stored = assets::store_png(state->asset_dir, id, *png);
    if (!stored) {
        fmt::print(stderr, "[Asset] avvisade {}: {}\n", base::quoted(id), stored.error());
        co_return refusal(400, stored.error());
    }
    if (id == "logo" && state->nv_logo) {
        const auto defined = co_await store_logo_in_nv(*state->nv_logo, *png);
        if (defined) {
            fmt::print(stderr, "[Asset] logotypen lagrad i skrivarens NV-minne, plats {} ({} punkter bred)\n",
                       state->nv_logo->slot, *defined);
        } else {
            fmt::print(stderr,
                       "[Asset] kunde INTE lagra logotypen i NV-minnet ({}) - kvittot skrivs ut utan logotyp\n",
                       defined.error());
        }
    }
    fmt::print(stderr, "[Asset] lagrade {} ({}x{} px, {} byte) -> {}\n", base::quoted(id), stored->width,
               stored->height, png->size(), assets::asset_file(assets::shown_folder(state->asset_dir), id).string());
    co_return answer(200, {true, fmt::format("stored {}", id), stored->width, stored->height});
}

asio::awaitable<Response> fetch_handler(State state, Request request) {
    const auto& id = request.params["id"];
    auto opened = assets::open_png(state->asset_dir, id);
    if (!opened) co_return refusal(400, std::move(opened).error());
    if (!*opened) co_return refusal(404, not_stored(id));
    co_return Response::of_file(200, "image/png", std::move(**opened), {{"cache-control", "no-store"}});
}

asio::awaitable<Response> delete_handler(State state, Request request) {
    const auto& id = request.params["id"];
    const auto removed = assets::delete_png(state->asset_dir, id);
    if (!removed) co_return refusal(400, removed.error());
    if (!*removed) co_return refusal(404, not_stored(id));
    co_return answer(200, {true, fmt::format("deleted {}", id), {}, {}});
}

http_router::Router asset_router(State state) {
    using http_router::with_state;
    http_router::Router router;
    // The setup program uploads the logo from its own process, with no Origin;
    // a page of another site may neither replace nor delete it.
    const auto foreign = refusal(403, "foreign origin");
    router.route("POST", "/asset/:id", origin_check::own_origin_only(with_state(state, upload_handler), foreign),
                 http_server::print_body_limit);
    router.route("GET", "/asset/:id", with_state(state, fetch_handler));
    router.route("DELETE", "/asset/:id", origin_check::own_origin_only(with_state(state, delete_handler), foreign));
    return router;
}

}  // namespace pellico::asset_routes
