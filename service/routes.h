// The service's front door: the guard against requests from other sites, the
// GET and POST route tables matched on the raw request target, the static
// files of STATIC, HEAD and the refusal of other methods. Stateless and
// thread-safe; every endpoint guards what it touches itself.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http_server.h"

namespace mirune {

// A server on 127.0.0.1:port answering through handle_request, or nothing
// when that port cannot be bound. Port 0: the system chooses (see port()).
std::unique_ptr<HttpServer> make_server(int port);

// One request, start to end: guard, then route. A body the endpoint cannot
// read (request.h's RequestError) is answered 400.
HttpReply handle_request(const HttpRequest& request);

// The 403 reply for a request whose Host is not this server's own loopback
// address, or for a POST or a read of /api/ or /files/ sent by another site
// (a foreign Origin, or Sec-Fetch-Site other than same-origin and none);
// nothing when the request may pass. The page and its static files may be
// opened from a link anywhere.
std::optional<HttpReply> refuse_foreign(const HttpRequest& request);

// The media type registered for the file's extension, or application/octet-stream.
std::string media_type(const std::filesystem::path& file);

// The static-file reply for a target (the page for "/", with its first
// screen's data filled in: with_first_screen; 404 when nothing is there).
// Links below STATIC are never followed (platform/file_below.h); a file but
// the page is sent from the open file.
HttpReply static_reply(const std::string& target, bool head_only);

}  // namespace mirune
