// The phone's route handlers, one per row of the route table (router.cpp):
// the data routes (data_routes.cpp), the file routes (file_routes.cpp) and
// the pages and app files (pages.cpp). Each returns a whole answer; texts
// pass through tr in the connection's language, which the router has set.
//
// Threads: the connection's thread; see router.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.h"
#include "phone/router.h"

namespace tavix::phone::routes {

using http::HttpRequest;
using http::HttpResponse;

// Data.
HttpResponse hello(const RouteContext& ctx);
HttpResponse sites(const RouteContext& ctx);
HttpResponse site_icon(const RouteContext& ctx, const std::string& id);
HttpResponse clipboard_list(const RouteContext& ctx);
HttpResponse clipboard_text(const RouteContext& ctx, const std::string& id);
HttpResponse clipboard_image(const RouteContext& ctx, const std::string& id, bool thumbnail);
HttpResponse media_state(const RouteContext& ctx);
HttpResponse media_art(const RouteContext& ctx);
HttpResponse media_action(const RouteContext& ctx, std::uint64_t command);
HttpResponse volume_state(const RouteContext& ctx);
HttpResponse volume_set(const RouteContext& ctx, const HttpRequest& req);
HttpResponse volume_mute(const RouteContext& ctx);
HttpResponse notes_tree(const RouteContext& ctx);
HttpResponse note(const RouteContext& ctx, const std::string& book, const std::string& name);
HttpResponse note_asset(const RouteContext& ctx, const std::string& book, const std::string& file);
HttpResponse ws_clients(const RouteContext& ctx);

// The level of POST /phone/volume/set: the query parameter level, trimmed, a
// signed 32-bit decimal clamped to 0..100; none when there is no such number.
std::optional<std::int32_t> volume_level_arg(const HttpRequest& req);

// Files.
HttpResponse files_search(const RouteContext& ctx, const HttpRequest& req);
HttpResponse files_cats();
HttpResponse file_info(const RouteContext& ctx, const HttpRequest& req);
HttpResponse file_preview(const RouteContext& ctx, const HttpRequest& req);
HttpResponse file_raw(const RouteContext& ctx, const HttpRequest& req);

// Pages and app files.
HttpResponse note_view(std::string_view query, const std::string& token);
HttpResponse files_view(std::string_view query, const std::string& token);
HttpResponse note_view_asset(std::string_view name);
HttpResponse files_view_asset(std::string_view name);
HttpResponse app_file(std::string_view name, std::string_view query, const std::string& token);

}  // namespace tavix::phone::routes
