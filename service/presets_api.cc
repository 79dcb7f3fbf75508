#include "service/presets_api.h"

#include "http/request.h"
#include "platform/env.h"
#include "service/presets.h"

namespace mirune {
namespace {

// The name exactly as sent: text_field would pass it on, but a name that is
// not text must be refused, not read as "".
std::string name_of(const Json& body) {
  const auto it = body.find("name");
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

template <typename Change>
HttpReply answer(Change change) {
  try {
    return json_reply(change());
  } catch (const PresetError& error) {
    return error_reply(error.what(), error.status);
  } catch (const std::exception& error) {
    return error_reply(std::string("プリセットを保存できませんでした：") + error.what(), 500);
  }
}

}  // namespace

HttpReply api_presets(const HttpRequest&) {
  return answer([] { return load_presets(support_dir()); });
}

HttpReply api_presets_save(const HttpRequest& request) {
  const Json body = json_body(request);
  const auto selection = body.find("selection");
  const Json chosen = selection != body.end() ? *selection : Json();
  return answer([&] { return save_preset(support_dir(), text_field(body, "kind"), name_of(body), chosen); });
}

HttpReply api_presets_delete(const HttpRequest& request) {
  const Json body = json_body(request);
  return answer([&] { return delete_preset(support_dir(), text_field(body, "kind"), name_of(body)); });
}

}  // namespace mirune
