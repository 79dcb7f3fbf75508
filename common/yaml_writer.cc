#include "common/yaml_writer.h"

#include <string>
#include <vector>

#include "common/text.h"

namespace mirune {
namespace {

constexpr size_t kLineWidth = 100;

// YAML readers take a key without "?" only when it is at most 1024
// characters long, as written (quotes and escapes included), from its start
// to the ":".
constexpr size_t kLongestImplicitKey = 1024;

enum class ScalarStyle { kPlain, kSingle, kDouble };

// Characters YAML lets stand in a file as they are (and that are no line
// break of YAML 1.1); anything else forces the double-quoted form.
bool plainly_printable(char32_t cp) {
  if (cp >= 0x20 && cp <= 0x7E) return true;
  if (cp >= 0xA0 && cp <= 0xD7FF) return cp != 0x2028 && cp != 0x2029;
  if (cp >= 0xE000 && cp <= 0xFFFD) return cp != 0xFEFF;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

bool is_indicator(char32_t cp) {
  static const std::u32string kIndicators = U"-?:,[]{}#&*!|>'\"%@`~";
  return kIndicators.find(cp) != std::u32string::npos;
}

// Texts that a YAML 1.1 reader would take for null, a boolean, a number, a
// date or a merge key are quoted, as is everything that starts like one.
bool looks_like_other_type(const std::string& text) {
  static const char* const kWords[] = {"y", "n", "yes", "no", "true", "false", "on", "off", "null", "<<", "="};
  const std::string low = lower(text);
  for (const char* word : kWords) {
    if (low == word) return true;
  }
  const char c = text[0];
  if (c >= '0' && c <= '9') return true;
  return c == '+' || c == '.';
}

ScalarStyle choose_style(const std::u32string& text, const std::string& utf8) {
  if (text.empty()) return ScalarStyle::kSingle;
  for (char32_t cp : text) {
    if (!plainly_printable(cp)) return ScalarStyle::kDouble;
  }
  const bool plain = !is_indicator(text.front()) && text.front() != U' ' && text.back() != U' ' &&
                     text.back() != U':' && text.find(U": ") == std::u32string::npos &&
                     text.find(U" #") == std::u32string::npos && !looks_like_other_type(utf8);
  return plain ? ScalarStyle::kPlain : ScalarStyle::kSingle;
}

std::string escape_double(char32_t cp) {
  switch (cp) {
    case U'"': return "\\\"";
    case U'\\': return "\\\\";
    case U'\n': return "\\n";
    case U'\r': return "\\r";
    case U'\t': return "\\t";
    default: break;
  }
  if (plainly_printable(cp)) {
    std::string out;
    append_utf8(out, cp);
    return out;
  }
  char buf[16];
  if (cp <= 0xFF) {
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
  } else if (cp <= 0xFFFF) {
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
  }
  return buf;
}

std::string render_char(char32_t cp, ScalarStyle style) {
  if (style == ScalarStyle::kDouble) return escape_double(cp);
  if (style == ScalarStyle::kSingle && cp == U'\'') return "''";
  std::string out;
  append_utf8(out, cp);
  return out;
}

// One piece of a scalar between two places where it may be folded, as it is
// written, with its width in code points.
struct Piece {
  std::string text;
  size_t width = 0;
};

// A blank may become a line break when it stands alone between two
// non-blanks: a reader turns the break back into one blank. In a plain text
// the next line must also not start like a YAML indicator.
std::vector<Piece> split_for_folding(const std::u32string& text, ScalarStyle style) {
  std::vector<Piece> pieces(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    const bool foldable = cp == U' ' && i > 0 && i + 1 < text.size() && text[i - 1] != U' ' &&
                          text[i + 1] != U' ' &&
                          (style != ScalarStyle::kPlain || !is_indicator(text[i + 1]));
    if (foldable) {
      pieces.emplace_back();
      continue;
    }
    const std::string written = render_char(cp, style);
    pieces.back().text += written;
    pieces.back().width += to_u32(written).size();
  }
  return pieces;
}

// Writes a scalar that starts at column `column`; continuation lines are
// indented by `indent` blanks. Keys pass fold = false (a key is one line).
void write_scalar(std::string& out, const std::string& utf8, size_t column, size_t indent, bool fold) {
  const std::u32string text = to_u32(utf8);
  const ScalarStyle style = choose_style(text, utf8);
  const char* quote = style == ScalarStyle::kSingle ? "'" : style == ScalarStyle::kDouble ? "\"" : "";
  out += quote;
  column += *quote ? 1 : 0;
  const std::vector<Piece> pieces = split_for_folding(text, style);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (i > 0) {
      if (fold && column + 1 + piece.width > kLineWidth) {
        out += '\n';
        out.append(indent, ' ');
        column = indent;
      } else {
        out += ' ';
        column += 1;
      }
    }
    out += piece.text;
    column += piece.width;
  }
  out += quote;
}

void write_value(std::string& out, const Json& value, size_t column, size_t indent);

void write_mapping(std::string& out, const Json& mapping, size_t indent) {
  for (const auto& [key, value] : mapping.items()) {
    out.append(indent, ' ');
    std::string written_key;
    write_scalar(written_key, key, indent, indent + 2, false);
    size_t key_width = to_u32(written_key).size();
    if (key_width > kLongestImplicitKey) {
      // "? key" on a line of its own, its value after ":" on the next.
      out += "? " + written_key + "\n";
      out.append(indent, ' ');
      key_width = 0;
    } else {
      out += written_key;
    }
    out += ':';
    ++key_width;
    const bool nested = (value.is_object() || value.is_array()) && !value.empty();
    if (nested) {
      out += '\n';
      if (value.is_object()) {
        write_mapping(out, value, indent + 2);
      } else {
        write_value(out, value, indent, indent);
      }
    } else {
      out += ' ';
      write_value(out, value, indent + key_width + 1, indent + 2);
      out += '\n';
    }
  }
}

void write_sequence(std::string& out, const Json& list, size_t indent) {
  for (const Json& item : list) {
    out.append(indent, ' ');
    out += "- ";
    if (item.is_object() && !item.empty()) {
      std::string inner;
      write_mapping(inner, item, indent + 2);
      out += inner.substr(indent + 2);  // the first key shares the dash's line
    } else if (item.is_array() && !item.empty()) {
      out += '\n';
      write_sequence(out, item, indent + 2);
    } else {
      write_value(out, item, indent + 2, indent + 2);
      out += '\n';
    }
  }
}

void write_value(std::string& out, const Json& value, size_t column, size_t indent) {
  if (value.is_string()) {
    write_scalar(out, value.get_ref<const std::string&>(), column, indent, true);
  } else if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
    } else {
      write_mapping(out, value, indent + 2);
    }
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
    } else {
      write_sequence(out, value, indent);
    }
  } else {
    out += value.dump();  // null, booleans and numbers read back as themselves
  }
}

}  // namespace

std::string yaml_block(const Json& value) {
  if (!value.is_object() || value.empty()) {
    std::string out;
    write_value(out, value, 0, 0);
    return out + "\n";
  }
  std::string out;
  write_mapping(out, value, 0);
  return out;
}

}  // namespace mirune
