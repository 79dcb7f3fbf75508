/*
 * Tests yaml_block by reading its output back with yaml-cpp and, on systems other than Windows,
 * also with PyYAML run through python3. Most cases are built with entry(), a one-key mapping whose
 * value holds three text fields. Some tests compare what the readers give back with the keys and
 * texts that went in. Others check the written layout: key order, line width and "?" keys. A value
 * counts as quoted when yaml-cpp gives it the tag "!".
 */
#include "common/yaml_writer.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

// A mapping shaped like one character's database entry.
Json entry(const std::string& name, const std::string& attr, const std::string& desc,
           const std::string& file) {
  Json inner = Json::object();
  inner["attr_ja"] = attr;
  inner["desc_en"] = desc;
  inner["file_name"] = file;
  Json outer = Json::object();
  outer[name] = inner;
  return outer;
}

// "a" is added after "b" even though it sorts first, so this passes only if the writer keeps the
// mapping's own key order.
TEST(YamlBlock, KeepsKeyOrderOfSeveralEntries) {
  Json merged = entry("b", "x", "y", "b.png");
  merged.update(entry("a", "x", "y", "a.png"));
  const std::string text = yaml_block(merged);
  EXPECT_LT(text.find("b:\n"), text.find("a:\n"));
}

// Every value and key must come back as the same text from a YAML reader,
// and texts that a reader could take for something else must be quoted.
TEST(YamlBlock, TrickyTextsReadBackUnchanged) {
  // The doubled blanks cannot be folded, and " #" forces quotes. The second case adds " end", so
  // the folds land in different places.
  const std::string long_words =
      "a very long English description of a character with many words, "
      "so that it must be folded: silver hair, blue eyes, a school uniform, a ribbon, a smile, "
      "and  two  blanks  here and there #not-a-comment, - not a list, ? not a key, 'quoted' \"too\"";
  // These are 450 one-byte characters. The case below puts one multi-byte character in front, so
  // the fold width must be counted in code points, not bytes.
  const std::string long_japanese(150 * 3, 'x');
  struct Case {
    std::string text;
    // When true, the value must come back quoted, not just unchanged.
    bool must_quote;
  } cases[] = {
      {"", true},         {"yes", true},          {"No", true},          {"null", true},
      {"~", true},        {"123", true},          {"1.5", true},         {"2026-01-02", true},
      {".inf", true},     {"+1", true},           {"a: b", true},        {"a #b", true},
      {"#x", true},       {"- x", true},          {"key:", true},        {" lead", true},
      {"trail ", true},   {"it's", false},         {"tab\there", true},   {"line\nbreak", true},
      {"\xEF\xBB\xBF" "bom", true},               {"日本語 と 空白　全角", false},
      {"plain text, with commas", false},         {long_words, true},
      {long_words + " end", true},                {std::string(300, 'w'), false},
      {"\xE3\x81\x82" + long_japanese, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An empty text cannot be the key, so the key is then "k". attr is always the empty text,
    // which tests '' in every case.
    const std::string text = yaml_block(entry(c.text.empty() ? "k" : c.text, "", c.text, "f.png"));
    const YAML::Node doc = YAML::Load(text);
    ASSERT_TRUE(doc.IsMap());
    const auto first = doc.begin();
    // The key must read back unchanged too, since keys are written by the same scalar rules
    // without folding.
    EXPECT_EQ(first->first.as<std::string>(), c.text.empty() ? "k" : c.text);
    const YAML::Node desc = first->second["desc_en"];
    EXPECT_EQ(desc.as<std::string>(), c.text);
    if (c.must_quote) {
      // A plain scalar gets a different tag in yaml-cpp, so this fails when a risky text was left
      // unquoted. The written YAML is shown when it fails.
      EXPECT_EQ(desc.Tag(), "!") << text;
    }
  }
}

TEST(YamlBlock, FoldsLongTextsAtBlanksWithinTheWidth) {
  std::string desc;
  // The words give 50 + 300 characters plus 59 blanks, 409 in all, far beyond one line that starts
  // at column 11.
  for (int i = 0; i < 60; ++i) desc += (i ? " " : "") + std::string("word") + std::to_string(i);
  const std::string text = yaml_block(entry("名前", "属性", desc, "名前.png"));
  const std::vector<std::string> lines = split_lines(text);
  ASSERT_GT(lines.size(), 5u);  // name, three keys and at least one continuation
  for (const std::string& line : lines) {
    EXPECT_LE(to_u32(line).size(), 100u) << line;
  }
  // rfind(..., 0) == 0 tests for a prefix. A continuation is indented by the mapping's indent (2)
  // plus 2.
  EXPECT_EQ(lines[2].rfind("  desc_en: word0 word1", 0), 0u);
  EXPECT_EQ(lines[3].rfind("    word", 0), 0u);
  EXPECT_EQ(YAML::Load(text)["名前"]["desc_en"].as<std::string>(), desc);
}

// What PyYAML (another reader, on libyaml's rules) reads from `file`, as JSON.
std::string pyyaml_reading(const std::filesystem::path& file) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys, json, yaml; "
      "sys.stdout.write(json.dumps(yaml.safe_load(open(sys.argv[1], encoding=\"utf-8\")), ensure_ascii=False))' '" +
      file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result then fails Json::accept below, with the output shown.
  if (!pipe) return "";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Readers take a key without "?" only up to 1024 characters as written, and
// a database key is a character's name, which may be longer.
TEST(YamlBlock, KeysOverTheImplicitLengthReadBackFromBothReaders) {
  const std::string at_limit(1024, 'k');
  // The leading '#' forces single quotes. That makes the written key one character too long for
  // the implicit form.
  const std::string quoted_over = "#" + std::string(1022, 'q');  // 1023 characters, 1025 with its quotes
  std::string long_name;
  // These are 1100 code points (3300 bytes). Without quotes it stays over the limit, so it needs
  // "?".
  for (int i = 0; i < 1100; ++i) long_name += "漢";
  Json mapping = entry(at_limit, "a", "b", "k.png");
  mapping.update(entry(quoted_over, "属性", "desc", "q.png"));
  mapping.update(entry(long_name, "属性", "a long description that is folded " + std::string(120, 'x') + " here",
                       long_name + ".png"));
  // A plain key after the "?" ones checks that readers go back to implicit keys.
  mapping["plain after them"] = "value";
  const std::string text = yaml_block(mapping);

  EXPECT_EQ(text.rfind(at_limit + ":\n", 0), 0u) << "a key at the limit stays implicit";
  EXPECT_NE(text.find("\n? '" + quoted_over + "'\n:\n  attr_ja: 属性\n"), std::string::npos);
  EXPECT_NE(text.find("\n? " + long_name + "\n:\n  attr_ja: 属性\n"), std::string::npos);

  const YAML::Node doc = YAML::Load(text);
  ASSERT_TRUE(doc.IsMap());
  // All four keys are read, none merged or lost.
  EXPECT_EQ(doc.size(), 4u);
  EXPECT_EQ(doc[quoted_over]["file_name"].as<std::string>(), "q.png");
  EXPECT_EQ(doc[long_name]["file_name"].as<std::string>(), long_name + ".png");
  EXPECT_EQ(doc[long_name]["desc_en"].as<std::string>(), mapping[long_name]["desc_en"]);
  EXPECT_EQ(doc["plain after them"].as<std::string>(), "value");

  // The yaml-cpp checks above have already run when this skips.
  if (testing::on_windows()) GTEST_SKIP() << "PyYAML is read through the Linux system's python3";
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "character_db.yaml";
  std::ofstream(file, std::ios::binary) << text;
  const std::string read = pyyaml_reading(file);
  ASSERT_TRUE(Json::accept(read)) << read.substr(0, 300);
  // The whole mapping, folded description included, must match PyYAML's reading.
  EXPECT_EQ(Json::parse(read), mapping);
}

}  // namespace
}  // namespace mirune
