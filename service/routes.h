// The service's front door: the guard against requests from other sites, the
// GET and POST route tables matched on the raw request target, the static
// files of STATIC, HEAD and the refusal of other methods. Stateless and
// thread-safe; every endpoint guards what it touches itself.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "service/http_server.h"

namespace mirune {

// A server on 127.0.0.1:port answering through handle_request, or nothing
// when that port cannot be bound. Port 0: the system chooses (see port()).
std::unique_ptr<HttpServer> make_server(int port);

// One request, start to end: guard, then route.
HttpReply handle_request(const HttpRequest& request);

// The 403 reply for a request whose Host is not this server's own loopback
// address, or a POST whose Origin is not this server's page; nothing when the
// request may pass.
std::optional<HttpReply> refuse_foreign(const HttpRequest& request);

// The file below STATIC that a target names (query and fragment cut off,
// percent-decoded, normalised so that it never leaves STATIC); it may not exist.
std::filesystem::path static_path(const std::string& target);

// The media type registered for the file's extension, or application/octet-stream.
std::string media_type(const std::filesystem::path& file);

// The static-file reply for a target (the page for "/"; 404 when nothing is there).
HttpReply static_reply(const std::string& target, bool head_only);

}  // namespace mirune
