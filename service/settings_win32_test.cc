// The output folder on Windows itself: a typed folder is stored as Windows
// makes it, and a drive that is not there is refused when it is chosen and
// said, with the default standing in, when it goes away later. Built for
// Windows only.
#include "service/settings.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/folder_rules.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

HttpRequest request(const std::string& method, const std::string& target, const std::string& body = "") {
  HttpRequest r;
  r.method = method;
  r.target = target;
  r.body = body;
  return r;
}

std::optional<std::string> free_drive() {
  const DWORD drives = ::GetLogicalDrives();
  for (int i = 25; i >= 3; --i) {
    if (!(drives & (1u << i))) return std::string(1, static_cast<char>('A' + i)) + ":";
  }
  return std::nullopt;
}

// A development run in a scratch tree: settings.json lies in its app folder.
class SettingsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    old_src_ = SRC();
    set_src(src_.path());
    init_settings();
  }
  void TearDown() override { set_src(old_src_); }
  fs::path settings_path() const { return src_.path() / "app" / "settings.json"; }
  Json stored() const { return Json::parse(testing::slurp(settings_path())); }

  testing::TempDir src_, elsewhere_;
  fs::path old_src_;
};

TEST_F(SettingsWin32Test, ATypedFolderIsStoredAsWindowsMakesIt) {
  const std::string base = check_out_folder(path_utf8(elsewhere_.path())).folder;
  std::string typed = base + "/保存先/末尾ドット. ";
  for (char& c : typed) c = c == '\\' ? '/' : c;
  const HttpReply reply = api_settings_set(request("POST", "/api/settings/set", Json({{"path", typed}}).dump()));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string made = base + "\\保存先\\末尾ドット";
  EXPECT_EQ(Json::parse(reply.body)["out_dir"], made);
  EXPECT_EQ(stored()["out_dir"], made);
  EXPECT_TRUE(fs::is_directory(utf8_path(made)));
  EXPECT_EQ(path_utf8(out_root()), made);
  EXPECT_TRUE(inside_roots(utf8_path(made + "\\250101-120000_ミク")));
}

TEST_F(SettingsWin32Test, AMissingDriveIsRefusedThenSaidWhileTheDefaultStandsIn) {
  const std::optional<std::string> drive = free_drive();
  ASSERT_TRUE(drive.has_value());
  const std::string missing = *drive + "\\ミルネ";
  const std::string why = "ドライブ " + *drive + " が見つかりません。ドライブをつなぐか、別の保存先を選んでください";
  const HttpReply refused = api_settings_set(request("POST", "/api/settings/set", Json({{"path", missing}}).dump()));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Json::parse(refused.body)["error"], "保存先を変えられませんでした：" + why);
  EXPECT_FALSE(fs::exists(settings_path()));

  // The drive went away after it was chosen.
  testing::spit(settings_path(), Json({{"out_dir", missing}}).dump());
  const Json settings = Json::parse(api_settings(request("GET", "/api/settings")).body);
  EXPECT_EQ(settings["out_dir"], path_utf8(DEFAULT_OUT()));
  EXPECT_EQ(settings["out_dir_problem"],
            "設定した保存先（" + missing + "）を使えないため、いまは既定の保存先に保存しています。" + why);
  EXPECT_EQ(settings["out_dir_example"], "C:\\Users\\you\\Pictures\\ミルネ");
  EXPECT_EQ(stored()["out_dir"], missing);
}

}  // namespace
}  // namespace mirune
