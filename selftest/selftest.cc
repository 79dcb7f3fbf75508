/*
 * Runs the application's self-diagnosis: a fixed sequence of named checks, each a function that
 * returns a detail string or throws. check runs each one, prints an OK or NG line, and never lets
 * a failure stop the checks after it. Every line goes both to standard output and to the list
 * LINES returns, which run can write to the file named by MIRUNE_SELFTEST_OUT. Loading recipe data
 * and initialising service state are Prerequisites shared by later checks, so each is attempted
 * once and its failure repeats in every check that needs it. Tool lines follow the required checks
 * without affecting the PASS/FAIL verdict or the exit code.
 */
#include "selftest/selftest.h"

#include <httplib.h>
#include <stb/stb_image.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <random>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "engines/codex_account.h"
#include "engines/engine.h"
#include "gui/toolkit.h"
#include "http/http_server.h"
#include "imaging/png.h"
#include "platform/env.h"
#include "recipe/cast_plan.h"
#include "recipe/catalog.h"
#include "recipe/parts.h"
#include "recipe/prompt.h"
#include "service/lineup.h"
#include "service/routes.h"
#include "service/service_state.h"

#ifndef MIRUNE_STB_IMAGE_VERSION
// Version strings for check_libs's detail; "?" when the build defines none.
#define MIRUNE_STB_IMAGE_VERSION "?"
#endif
#ifndef MIRUNE_YAML_CPP_VERSION
#define MIRUNE_YAML_CPP_VERSION "?"
#endif

namespace mirune::selftest {

namespace {

namespace fs = std::filesystem;

// Failures of the HTTP client: no reply at all, or a reply with an error status.
struct ConnectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Files check_files requires under SRC(), written with '/' and converted for the platform.
const std::vector<std::string> DATA_FILES = {
    "character_catalog.yaml",      "app/styles.yaml",
    "app/static/index.html",       "app/refs/eyes_C_bw.png",
    "fonts/GenEiAntiqueNv6-M.ttf", "fonts/Symbola_hint.ttf",
};
// Fewer .jpg thumbnails than this counts as a missing-file failure.
constexpr int MIN_THUMBS = 50;
constexpr int CAST_SIZE = 3;
// Used for connect, read and write timeouts in whole seconds; the cast drops any fraction.
constexpr double REQUEST_TIMEOUT_SECONDS = 10;

// A start-time step that several checks need: brought up at most once per
// run; its failure is the failure of every check that needs it.
class Prerequisite {
 public:
  explicit Prerequisite(std::function<void()> bring_up) : bring_up_(std::move(bring_up)) {}
  // bring_up runs only on the first call. Later calls rethrow the stored exception, so one failure
  // appears in every dependent check with the same type and message, and a success is never
  // repeated.
  void need() {
    if (!tried_) {
      tried_ = true;
      try {
        bring_up_();
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::function<void()> bring_up_;
  bool tried_ = false;
  std::exception_ptr failure_;
};

// An RGB image as PNG bytes.
std::string encode_png(int width, int height, const unsigned char* rgb) {
  // Copies width × height × 3 bytes, so rgb must hold at least that many.
  Picture picture = blank_picture(width, height, 3, 0);
  picture.pixels.assign(rgb, rgb + static_cast<size_t>(width) * height * 3);
  return mirune::encode_png(picture);
}

// ---- 部品の読み込み

void stb_round_trip() {
  // Four distinct pixels; the decode must reproduce these exact bytes to pass.
  const unsigned char pixels[2 * 2 * 3] = {200, 100, 150, 0, 0, 0, 255, 255, 255, 1, 2, 3};
  const std::string png = encode_png(2, 2, pixels);
  int w = 0, h = 0, channels = 0;
  unsigned char* back = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                              static_cast<int>(png.size()), &w, &h, &channels, 3);
  // The decoded buffer is freed before throwing, whether or not it matched.
  const bool same = back && w == 2 && h == 2 && std::memcmp(back, pixels, sizeof pixels) == 0;
  stbi_image_free(back);
  if (!same) throw std::runtime_error("stb_image が PNG を読めない");
}

void webp_round_trip() {
  if (WebPGetDecoderVersion() <= 0) throw std::runtime_error("libwebp が使えない");
  const uint8_t pixels[4 * 4 * 3] = {};
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGB(pixels, 4, 4, 4 * 3, &encoded);
  int w = 0, h = 0;
  // Decoding is tried only when encoding produced bytes. Both buffers are freed before the result
  // is judged, and after that decoded is only compared with null, never read.
  uint8_t* decoded = size ? WebPDecodeRGB(encoded, size, &w, &h) : nullptr;
  WebPFree(decoded);
  WebPFree(encoded);
  if (!decoded || w != 4 || h != 4) throw std::runtime_error("libwebp が WebP を読み書きできない");
}

void yaml_round_trip() {
  YAML::Emitter out;
  // A non-ASCII key and value test that UTF-8 survives both the emitter and the parser.
  out << YAML::BeginMap << YAML::Key << "名前" << YAML::Value << "ミルネ" << YAML::EndMap;
  const YAML::Node back = YAML::Load(out.c_str());
  if (back["名前"].as<std::string>() != "ミルネ") throw std::runtime_error("yaml-cpp の読み書きが合わない");
}

// The first library that throws ends this check; the detail names only the versions that are known
// at build time.
std::string check_libs() {
  stb_round_trip();
  webp_round_trip();
  toolkit_ready();
  yaml_round_trip();
  return std::string("stb_image ") + MIRUNE_STB_IMAGE_VERSION + "・yaml-cpp " +
         MIRUNE_YAML_CPP_VERSION;
}

// ---- 同梱のデータ

std::string check_files() {
  // All missing files are collected before throwing, so the message lists each one, joined by '・'.
  const fs::path& root = SRC();
  std::vector<std::string> missing;
  for (const std::string& name : DATA_FILES) {
    std::error_code ec;
    // With an error_code, a path that cannot be examined counts as missing instead of throwing.
    if (!fs::is_regular_file(root / utf8_path(name), ec)) {
      missing.push_back(path_utf8(utf8_path(name).make_preferred()));
    }
  }
  if (!missing.empty()) {
    std::string message = "同梱が足りない: ";
    for (size_t i = 0; i < missing.size(); ++i) message += (i ? "・" : "") + missing[i];
    throw MissingFile(message);
  }
  int thumbs = 0;
  std::error_code ec;
  // A missing or unreadable folder sets ec, which ends the loop with zero, so the minimum fails.
  // Only regular files whose extension is exactly ".jpg" are counted.
  for (fs::directory_iterator it(root / "app" / "static" / "thumbs", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".jpg" && it->is_regular_file(ec)) ++thumbs;
  }
  if (thumbs < MIN_THUMBS) throw MissingFile("見本画像が少ない（" + std::to_string(thumbs) + "枚）");
  return "見本画像 " + std::to_string(thumbs) + "枚";
}

// ---- プロンプトの組み立て

}  // namespace

// Picks the first item of every required part that has a non-empty item list, then adds gender and
// name; optional parts stay unset.
Json test_selection(const std::string& gender) {
  Json sel = Json::object();
  for (const Json& part : parts(gender)) {
    const Json items = part.value("items", Json::array());
    if (part.value("required", false) == true && items.is_array() && !items.empty()) {
      sel[part.at("id").get<std::string>()] = items.at(0).at("id");
    }
  }
  sel["gender"] = gender;
  sel["name"] = "テスト";
  return sel;
}

namespace {

std::string check_prompts(Prerequisite& recipe_data) {
  recipe_data.need();
  const std::vector<std::string> genders = {"female", "male", "mascot"};
  for (const std::string& gender : genders) {
    const BuildResult result = build(test_selection(gender));
    // The prompt is measured after conversion to UTF-32, so 80 means code points, not bytes; the
    // database entry must be neither null nor empty.
    if (to_u32(result.prompt).size() < 80 || result.db_entry.is_null() || result.db_entry.empty()) {
      throw BadValue(gender + " のプロンプトが組み立てられない");
    }
  }
  // plan_cast must return exactly CAST_SIZE members when called with Json(CAST_SIZE).
  if (plan_cast(Json::object(), Json(CAST_SIZE), 1).size() != CAST_SIZE) {
    throw BadValue("キャストの配役が決まらない");
  }
  return genders[0] + "・" + genders[1] + "・" + genders[2] + "・キャスト";
}

// ---- サーバーと画面

std::string fetch(httplib::Client& client, const std::string& target) {
  // No result means no connection or no reply (ConnectionError). A status of 400 or above is an
  // HttpError. Anything else returns the body, even if it is empty.
  httplib::Result reply = client.Get(target);
  if (!reply) {
    throw ConnectionError("GET " + target + " に答えがない（" + httplib::to_string(reply.error()) + "）");
  }
  if (reply->status >= 400) {
    throw HttpError("GET " + target + " が " + std::to_string(reply->status) + " を返した");
  }
  return reply->body;
}

// Returns the first non-empty string thumb in part order, or an empty string when there is none.
std::string first_thumb(const Json& part_list) {
  for (const Json& part : part_list) {
    for (const Json& item : part.value("items", Json::array())) {
      if (item.contains("thumb") && item["thumb"].is_string() && !item["thumb"].empty()) {
        return item["thumb"].get<std::string>();
      }
    }
  }
  return "";
}

void exercise_server(int port) {
  httplib::Client client("127.0.0.1", port);
  const auto seconds = static_cast<time_t>(REQUEST_TIMEOUT_SECONDS);
  client.set_connection_timeout(seconds, 0);
  client.set_read_timeout(seconds, 0);
  client.set_write_timeout(seconds, 0);

  // Lowercased first, so "<HTML" passes as well.
  if (lower(fetch(client, "/index.html")).find("<html") == std::string::npos) {
    throw BadValue("画面が返らない");
  }
  const std::string thumb = first_thumb(Json::parse(fetch(client, "/api/parts?gender=male")));
  if (thumb.empty() || fetch(client, "/" + thumb).empty()) throw BadValue("見本画像が返らない");
  // Only has to answer without an error status; its body is not examined.
  fetch(client, "/api/engines");
}

std::string check_server(Prerequisite& service_state) {
  service_state.need();
  // The client uses the port the server reports, not the 0 it was created with.
  std::unique_ptr<HttpServer> server = make_server(0);
  if (!server) throw std::runtime_error("サーバーを起動できない");
  // Any failure of the exercise is held so that shutdown and join always run before it is
  // rethrown; destroying a joinable std::thread would call std::terminate.
  std::thread loop([&server] { server->serve_forever(); });
  std::exception_ptr failure;
  try {
    exercise_server(server->port());
  } catch (...) {
    failure = std::current_exception();
  }
  server->shutdown();
  loop.join();
  if (failure) std::rethrow_exception(failure);
  return "画面・見本画像・API";
}

// ---- 並び画像

// A scratch folder of the self-test's own in the temporary folder, removed
// with everything in it when the check ends, passed or failed: a self-test
// leaves nothing behind.
class TempFolder {
 public:
  // Tries random names until create_directory reports a folder it newly made, so an existing
  // folder is never reused; a real filesystem error throws out of the constructor.
  TempFolder() {
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
      const fs::path candidate = base / ("mirune_selftest_" + std::to_string(random()));
      if (fs::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
  }
  // Errors are ignored so the destructor never throws.
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_plain_png(const fs::path& file, unsigned char r, unsigned char g, unsigned char b) {
  constexpr int width = 300, height = 400;
  std::vector<unsigned char> pixels(width * height * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
  }
  const std::string bytes = encode_png(width, height, pixels.data());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // errno is read right after the failure so the filesystem_error carries a cause.
  if (!out) throw fs::filesystem_error("書き込めない", file, std::error_code(errno, std::generic_category()));
}

std::string check_lineup(Prerequisite& service_state) {
  service_state.need();
  const TempFolder scratch;
  const fs::path& folder = scratch.path();
  std::vector<std::string> images;
  // The two images differ only in green, giving lineup two distinguishable inputs.
  for (int place = 0; place < 2; ++place) {
    const fs::path image = folder / (std::to_string(place) + ".png");
    write_plain_png(image, 200, static_cast<unsigned char>(100 + 50 * place), 150);
    images.push_back(path_utf8(image));
  }
  const fs::path color = folder / "c.png";
  const fs::path gray = folder / "g.png";
  lineup(images, {"あおい", "テスト"}, path_utf8(color), path_utf8(gray));
  std::error_code ec;
  // Only the existence of both output files is checked, not their content.
  if (!fs::exists(color, ec) || !fs::exists(gray, ec)) throw std::runtime_error("並び画像ができない");
  return "並び画像（日本語の名前入り）";
}

// ---- report

// Codex draws only when signed in with ChatGPT: an API key or no sign-in is
// told with what to do; like the tool lines it decides nothing.
std::string sign_in_line(CodexSignIn sign_in) {
  // Only the ChatGPT sign-in is an OK line. unknown breaks out to the hint after the switch, and
  // so would any value the switch does not list.
  switch (sign_in) {
    case CodexSignIn::chatgpt:
      return "  OK Codex のサインイン：ChatGPT";
    case CodexSignIn::api_key:
      return "  -- Codex のサインイン：API キー（画像づくりには ChatGPT でのサインインが要る。`codex login` で ChatGPT を選ぶ）";
    case CodexSignIn::none:
      return "  -- Codex のサインイン：なし（`codex login` で ChatGPT にサインインする）";
    case CodexSignIn::unknown:
      break;
  }
  return "  -- Codex のサインイン：確かめられない（`codex login status` で確かめる）";
}

void say_tools() {
  struct ToolLine {
    const char* key;
    const char* label;
    const char* missing;
  };
  static const ToolLine TOOLS[] = {
      {"codex", "Codex（ChatGPT）：", "見つからない"},
      {"agy", "agy（Gemini）：", "見つからない"},
      {"node", "Node.js：", "見つからない（Codex を動かすのに要る）"},
  };
  // A tool counts as found when tool_status gives a string for its key, and that string is
  // printed. The sign-in line appears only when the codex entry is a string, which is passed on to
  // codex_sign_in.
  const Json status = tool_status();
  for (const ToolLine& tool : TOOLS) {
    const Json& found = status.at(tool.key);
    if (found.is_string()) {
      say(std::string("  OK ") + tool.label + found.get<std::string>());
    } else {
      say(std::string("  -- ") + tool.label + tool.missing);
    }
  }
  if (status.at("codex").is_string()) say(sign_in_line(codex_sign_in(status.at("codex").get<std::string>())));
}

// Text mode, so that the lines end as the system's text files do.
void write_report(const std::string& file) {
  // Closing before the check makes a failed final flush count too. If errno is zero, EIO is used,
  // so the error always has a code.
  std::ofstream out(utf8_path(file));
  for (const std::string& line : LINES()) out << line << '\n';
  out.close();
  if (!out) {
    throw fs::filesystem_error("自己診断の結果を書き込めない", utf8_path(file),
                               std::error_code(errno ? errno : EIO, std::generic_category()));
  }
}

}  // namespace

std::vector<std::string>& LINES() {
  // Function-local static, created on first use; run clears it so a second run in the same process
  // reports only its own lines.
  static std::vector<std::string> lines;
  return lines;
}

void say(const std::string& line) {
  LINES().push_back(line);
  const std::string text = line + "\n";
  // Flushed at once so each line appears as soon as it is said, even if a later check hangs or
  // crashes.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Specific types are tried before std::runtime_error, std::logic_error and std::exception, so a
// type derived from one of these is named by its own catch first; bad_alloc likewise comes before
// the general std::exception.
std::string failure_kind(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const MissingFile&) {
    return "MissingFile";
  } catch (const BadValue&) {
    return "BadValue";
  } catch (const ConnectionError&) {
    return "ConnectionError";
  } catch (const HttpError&) {
    return "HttpError";
  } catch (const fs::filesystem_error&) {
    return "FileSystemError";
  } catch (const Json::exception&) {
    return "JsonError";
  } catch (const YAML::Exception&) {
    return "YamlError";
  } catch (const std::bad_alloc&) {
    return "OutOfMemory";
  } catch (const std::runtime_error&) {
    return "RuntimeError";
  } catch (const std::logic_error&) {
    return "LogicError";
  } catch (const std::exception&) {
    return "Error";
  } catch (...) {
    return "UnknownError";
  }
}

// An exception of any type becomes one NG line with its kind and message (empty for non-standard
// exceptions) and a false result, and nothing propagates. On success the detail follows a
// full-width colon only when it is non-empty.
bool check(const std::string& name, const std::function<std::string()>& fn) {
  std::string detail;
  try {
    detail = fn();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    std::string message;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    say("  NG  " + name + "：" + failure_kind(failure) + ": " + message);
    return false;
  }
  say(detail.empty() ? "  OK  " + name : "  OK  " + name + "：" + detail);
  return true;
}

int run() {
  LINES().clear();
  Prerequisite recipe_data([] { load_recipe_data(SRC()); });
  Prerequisite service_state([] { init_service_state(); });

  say(std::string("ミルネ 自己診断（") + (FROZEN ? "配布版" : "開発版") + "）");
  say("[必須]");
  // &= runs every check even after a failure while remembering that one happened.
  bool passed = true;
  passed &= check("部品の読み込み", check_libs);
  passed &= check("同梱のデータ", check_files);
  passed &= check("プロンプトの組み立て", [&] { return check_prompts(recipe_data); });
  passed &= check("サーバーと画面", [&] { return check_server(service_state); });
  passed &= check("並び画像", [&] { return check_lineup(service_state); });
  // The optional section never touches passed, so missing tools cannot fail the self-test.
  say("[あれば使えるもの（無くても合格。画像づくりにはどちらかが要る）]");
  say_tools();
  say(passed ? "SELFTEST: PASS" : "SELFTEST: FAIL");

  // When the variable is set and non-empty, a report that cannot be written makes the exit code 1
  // even if every check passed.
  const std::optional<std::string> report = get_env("MIRUNE_SELFTEST_OUT");
  if (report && !report->empty()) {
    try {
      write_report(*report);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  return passed ? 0 : 1;
}

}  // namespace mirune::selftest
