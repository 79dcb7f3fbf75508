// A small YAML writer for plain data (mappings, lists, texts, numbers): the
// block style that people read and edit by hand, with every text written so
// that a YAML 1.1 reader gives back the same text. Stateless, thread-safe.
#pragma once

#include <string>

#include "common/json.h"

namespace mirune {

// YAML text of `value`: block style, keys in their order, non-ASCII as it is,
// '' for an empty text, long texts folded at blanks near column 100 so that
// a YAML reader joins them again; ends with "\n", lines end in "\n".
std::string yaml_block(const Json& value);

}  // namespace mirune
