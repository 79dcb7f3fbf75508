/*
 * Runs check_out_folder over two tables of typed paths, one with Windows rules and one with POSIX
 * rules, and compares both fields of each answer. Each case expects either the folder as made,
 * with an empty problem, or the exact refusal text, with an empty folder. The Windows table runs
 * on any host because the rules carry the platform kind and their own root_exists, which says no
 * only for "D:" and "\\ghost\share". A refusal is matched word for word, so changing a message in
 * the rules means changing it here too.
 */
#include "platform/folder_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace mirune {
namespace {

// Expected for a relative path, an empty one, "C:out", "\out" and a server with no share; on POSIX
// also for "C:\out", which has no leading "/".
const std::string FULL_PATH = "保存先はフルパスで指定してください";
const std::string CONTROL =
    "フォルダの名前に使えない文字（改行などの制御文字）が入っています。フォルダを選び直してください";

// Builds the refusal for a forbidden character. The offending name sits inside 「」, and for a
// server it is "server\share" together, as the "in a server's name" case expects.
std::string forbidden(const std::string& name) {
  return "フォルダの名前に使えない文字（* ? \" < > | :）が入っています：「" + name + "」。その文字を除いてください";
}
std::string reserved(const std::string& name) {
  return "「" + name + "」は Windows が予約している名前なので、フォルダの名前に使えません。別の名前にしてください";
}
std::string only_dots(const std::string& name) {
  return "「" + name + "」は点と空白だけなので、Windows ではフォルダの名前に使えません。別の名前にしてください";
}
// `units` is the length in UTF-16 units after trailing dots are dropped. For example, "C:\" (3)
// plus 147 'a' plus "漢字" (2) gives 152.
std::string too_long(size_t units) {
  return "保存先のパスが長すぎます（" + std::to_string(units) + " 文字）。Windows では 150 文字までにしてください";
}

// Drive D: is out and the server "ghost" cannot be reached; the rest is there.
const FolderRules WINDOWS{true, [](const std::string& root) { return root != "D:" && root != "\\\\ghost\\share"; }};
// POSIX rules: the platform kind is off and no root_exists is given.
const FolderRules POSIX{false, nullptr};

// One table row. `what` only labels a failure; exactly one of `folder` and `problem` is non-empty.
struct Case {
  const char* what;
  std::string typed;
  std::string folder;   // when accepted
  std::string problem;  // when refused
};

// Uses EXPECT rather than ASSERT, so one wrong case does not hide the cases after it; the label
// and the typed text name the row that failed.
void expect_cases(const FolderRules& rules, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const OutFolder got = check_out_folder(c.typed, rules);
    EXPECT_EQ(got.folder, c.folder) << c.what << ": " << c.typed;
    EXPECT_EQ(got.problem, c.problem) << c.what << ": " << c.typed;
  }
}

TEST(FolderRules, WindowsFormsAndRefusals) {
  // "C:\" is 3 units, so 3 + 147 = 150, exactly the limit. One more 'b' makes 151 and is refused,
  // while "..." added is dropped and stays at 150.
  const std::string a147(147, 'a');
  expect_cases(WINDOWS, {
      {"separators as Windows shows them", "C:/out/forward", R"(C:\out\forward)", ""},
      {"repeated and trailing separators", R"(C:\\out\\\x\)", R"(C:\out\x)", ""},
      {"the drive letter in capitals", R"(c:\out)", R"(C:\out)", ""},
      {"a drive's root", "C:/", R"(C:\)", ""},
      {"dots taken out as Windows does", R"(C:\a\.\b\..\c\..\..\..\d)", R"(C:\d)", ""},
      {"a network share", R"(\\server\share\ミルネ)", R"(\\server\share\ミルネ)", ""},
      {"a share typed with slashes", "//server/share//ミルネ/", R"(\\server\share\ミルネ)", ""},
      {"a share's root", R"(\\server\share\)", R"(\\server\share)", ""},
      {"\\\\?\\ before a drive", R"(\\?\C:\out\x)", R"(C:\out\x)", ""},
      {"\\\\?\\UNC\\ before a share", R"(\\?\UNC\server\share\x)", R"(\\server\share\x)", ""},
      {"\\\\.\\ before a drive", R"(\\.\c:\x)", R"(C:\x)", ""},
      {"a volume name", R"(\\?\Volume{0b1c}\x)", "",
       R"(保存先は C:\… のようなドライブか、\\サーバー\共有\… のようなネットワークの場所から始まるフルパスで指定してください)"},
      {"relative", R"(out\x)", "", FULL_PATH},
      {"relative to a drive's current folder", "C:out", "", FULL_PATH},
      {"below the current drive", R"(\out)", "", FULL_PATH},
      {"a server without a share", R"(\\server\)", "", FULL_PATH},
      {"empty", "", "", FULL_PATH},
      {"a control character", "C:\\a\nb", "", CONTROL},
      {"trailing dot dropped", R"(C:\out\末尾ドット.)", R"(C:\out\末尾ドット)", ""},
      {"trailing dots and spaces of every name", R"(C:\a. .\b  \c)", R"(C:\a\b\c)", ""},
      {"leading dots and spaces kept", R"(C:\ .a\..b)", R"(C:\ .a\..b)", ""},
      {"a name of dots alone", R"(C:\out\...\x)", "", only_dots("...")},
      {"a name of spaces alone", R"(C:\out\  \x)", "", only_dots("  ")},
      {"CON", R"(C:\out\CON)", "", reserved("CON")},
      {"with an extension, any case", R"(C:\nul.txt\x)", "", reserved("nul.txt")},
      {"with a trailing dot", R"(C:\out\Aux.)", "", reserved("Aux.")},
      {"a port", R"(C:\out\com1)", "", reserved("com1")},
      {"a port with a superscript digit", R"(C:\out\LPT²)", "", reserved("LPT²")},
      {"spaces before the extension", R"(C:\out\prn .log)", "", reserved("prn .log")},
      {"longer names are not devices", R"(C:\CONSOLE\com10\nul_x\lpt)", R"(C:\CONSOLE\com10\nul_x\lpt)", ""},
      {"*", R"(C:\out\a*b)", "", forbidden("a*b")},
      {"?", R"(C:\out\何?)", "", forbidden("何?")},
      {"quote", R"(C:\out\"x")", "", forbidden("\"x\"")},
      {"< and >", R"(C:\<x>\y)", "", forbidden("<x>")},
      {"|", R"(C:\out\a|b)", "", forbidden("a|b")},
      {"a colon past the drive", R"(C:\out\a:b)", "", forbidden("a:b")},
      {"in a server's name", R"(\\ser*ver\share\x)", "", forbidden(R"(ser*ver\share)")},
      {"a character before a later reserved name", R"(C:\a?\CON)", "", forbidden("a?")},
      {"150 characters", "C:\\" + a147, "C:\\" + a147, ""},
      {"151 characters", "C:\\" + a147 + "b", "", too_long(151)},
      {"counted as made: dropped dots do not count", "C:\\" + a147 + "...", "C:\\" + a147, ""},
      {"kanji count one each", "C:\\" + std::string(147, 'a') + "漢字", "", too_long(152)},
      {"300 characters", "C:\\" + std::string(297, 'x'), "", too_long(300)},
      {"a missing drive", R"(D:\ミルネ)", "", "ドライブ D: が見つかりません。ドライブをつなぐか、別の保存先を選んでください"},
      {"a missing drive, typed in lower case", R"(d:/ミルネ)", "",
       "ドライブ D: が見つかりません。ドライブをつなぐか、別の保存先を選んでください"},
      {"a share that cannot be reached", R"(\\ghost\share\x)", "",
       R"(ネットワークの場所 \\ghost\share が見つかりません。つながっているか確かめるか、別の保存先を選んでください)"},
  });
}

// Elsewhere the rules are the ones set_out_root always had: a full path,
// no control character; every name the file system takes is kept as typed.
TEST(FolderRules, PosixKeepsWhatItAlwaysAccepted) {
  // Here "..", device names, * ? : and trailing dots are all kept as typed, and 301 characters
  // pass. Only a missing leading "/" or a control character (NUL, DEL) is refused.
  expect_cases(POSIX, {
      {"normalised", "/a//b/./c/", "/a/b/c", ""},
      {"the root", "/", "/", ""},
      {"\"..\" kept as typed (links)", "/a/../b", "/a/../b", ""},
      {"Windows' rules do not apply", "/out/CON/nul.txt/a*b?/x. /y:z", "/out/CON/nul.txt/a*b?/x. /y:z", ""},
      {"no length limit", "/" + std::string(300, 'x'), "/" + std::string(300, 'x'), ""},
      {"relative", "relative/folder", "", FULL_PATH},
      {"a Windows path", R"(C:\out)", "", FULL_PATH},
      {"empty", "", "", FULL_PATH},
      {"a NUL", std::string("/a\0b", 4), "", CONTROL},
      {"DEL", "/a\x7f", "", CONTROL},
  });
}

}  // namespace
}  // namespace mirune
