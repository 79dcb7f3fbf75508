// Text as a quoted literal, the way a programming language prints a string
// value: single quotes unless the text holds a single quote and no double
// quote; backslash and the enclosing quote escaped; \n \r \t; other
// unprintable code points as \xNN, \uNNNN or \UNNNNNNNN; Japanese kept.
#pragma once

#include <string>
#include <string_view>

namespace mirune {

std::string quoted_literal(std::string_view utf8);

// A number the way the same language prints it: whole numbers without a
// fraction ("600"), others in the shortest form that reads back as the same
// number ("0.5", "0.1").
std::string number_literal(double value);

}  // namespace mirune
