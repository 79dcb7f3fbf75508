#include "platform/process.h"

#include "common/quoted.h"

namespace mirune {

std::string timeout_message(const std::vector<std::string>& argv, double seconds) {
  std::string list = "[";
  for (size_t i = 0; i < argv.size(); ++i) list += (i ? ", " : "") + quoted_literal(argv[i]);
  list += "]";
  return "Command '" + list + "' timed out after " + number_literal(seconds) + " seconds";
}

}  // namespace mirune
