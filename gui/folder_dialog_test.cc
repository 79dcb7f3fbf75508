/*
 * Checks that run_inline_tool gives 2 and writes nothing to either stream unless args[0] is
 * exactly choose_folder.
 */
#include "gui/folder_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirune {
namespace {

TEST(RunInlineTool, OtherNamesEndWithTwoAndNoOutput) {
  // Covers no arguments, a prefix, other case, a longer name, and the tool name in second place.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"choose"}, {"CHOOSE_FOLDER"}, {"choose_folder_x"}, {"--selftest", "choose_folder"}};
  for (const auto& args : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_inline_tool(args), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace
}  // namespace mirune
