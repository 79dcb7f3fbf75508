#include "imaging/sticker_words.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "common/text.h"
#include "imaging/resize.h"

namespace mirune {
namespace {

// The sticker rules the result keeps (the markets' limits).
constexpr int CANVAS_WIDTH = 370, CANVAS_HEIGHT = 320, MARGIN = 10;
constexpr int ROOM_WIDTH = CANVAS_WIDTH - 2 * MARGIN, ROOM_HEIGHT = CANVAS_HEIGHT - 2 * MARGIN;

// Letter sizes (the font's ascent, in pixels of the sticker): the largest
// drawn, the least that a band or a side must allow, and the size wanted
// when the figure is made smaller for the word.
constexpr int LARGEST_LETTER = 64, LEAST_LETTER = 34, SHRINK_LETTER = 44;
constexpr double LEAST_FIGURE_SCALE = 0.55;
constexpr int GAP = 2;                          // between the figure and the outline
constexpr double LINE_PITCH = 1.25;             // in ascents
constexpr unsigned char INK[3] = {52, 44, 60};  // dark, a little warm
constexpr unsigned char OUTLINE[3] = {255, 255, 255};

// Characters that must not begin the second line.
bool no_line_start(char32_t cp) {
  static const std::u32string closing = U"ー〜～…・、。，．！？!?,.)）」』】ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮ♪";
  return closing.find(cp) != std::u32string::npos;
}

int outline_radius(int letter) { return std::max(3, static_cast<int>(std::lround(letter * 0.09))); }

// The word's coverage (0 none, 255 full) at the font's own size, its lines
// centred under each other, cut to the ink.
struct Lettering {
  Picture coverage;  // one channel
  double ascent = 1;
};

std::optional<Lettering> letter(const Font& font, const std::vector<std::string>& lines) {
  const double ascent = std::max(1.0, font.ascent());
  const int pad = static_cast<int>(std::ceil(ascent * 0.4));
  double widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, font.advance(line));
  const int width = static_cast<int>(std::ceil(widest)) + 2 * pad;
  const int height = static_cast<int>(std::ceil(ascent * LINE_PITCH * lines.size())) + 2 * pad;
  Picture paper = blank_picture(width, height, 1, 255);
  for (size_t i = 0; i < lines.size(); ++i) {
    font.draw(paper, pad + (widest - font.advance(lines[i])) / 2, pad + ascent * LINE_PITCH * i, lines[i]);
  }
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (paper.at(x, y)[0] == 255) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  Lettering out{blank_picture(right - left + 1, bottom - top + 1, 1, 0), ascent};
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) out.coverage.at(x - left, y - top)[0] = 255 - paper.at(x, y)[0];
  }
  return out;
}

struct Size {
  int width = 0, height = 0;
};

// The letters' size at `letter_size` and the block they make with their
// outline (its radius and the soft pixel beyond it on every side).
Size letters_size(const Lettering& lettering, int letter_size) {
  const double scale = letter_size / lettering.ascent;
  return {std::max(1, static_cast<int>(std::lround(lettering.coverage.width * scale))),
          std::max(1, static_cast<int>(std::lround(lettering.coverage.height * scale)))};
}

Size block_size(const Lettering& lettering, int letter_size) {
  const Size letters = letters_size(lettering, letter_size);
  const int border = outline_radius(letter_size) + 1;
  return {letters.width + 2 * border, letters.height + 2 * border};
}

// The largest letter size (up to LARGEST_LETTER) whose block fits the room,
// or 0.
int largest_letter(const Lettering& lettering, int room_width, int room_height) {
  for (int size = LARGEST_LETTER; size >= 1; --size) {
    const Size block = block_size(lettering, size);
    if (block.width <= room_width && block.height <= room_height) return size;
  }
  return 0;
}

// The word as dark letters in a white outline on a transparent block.
Picture draw_block(const Lettering& lettering, int letter_size) {
  const Size letters = letters_size(lettering, letter_size);
  const Size block = block_size(lettering, letter_size);
  const int radius = outline_radius(letter_size), border = radius + 1;
  const Picture coverage = resize_picture(lettering.coverage, letters.width, letters.height);
  auto covered = [&](int x, int y) -> int {
    x -= border, y -= border;
    if (x < 0 || y < 0 || x >= letters.width || y >= letters.height) return 0;
    return coverage.at(x, y)[0];
  };
  // The outline: opaque within `radius` of any pixel a quarter covered (a
  // thin stroke too), fading
  // over the pixel beyond.
  std::vector<std::pair<int, int>> reach;
  for (int dy = -border; dy <= border; ++dy) {
    for (int dx = -border; dx <= border; ++dx) {
      if (dx * dx + dy * dy <= border * border) reach.push_back({dx, dy});
    }
  }
  Picture out = blank_picture(block.width, block.height, 4, 0);
  for (int y = 0; y < block.height; ++y) {
    for (int x = 0; x < block.width; ++x) {
      double nearest = border + 1;
      for (const auto& [dx, dy] : reach) {
        if (covered(x + dx, y + dy) >= 64) nearest = std::min(nearest, std::sqrt(double(dx * dx + dy * dy)));
      }
      const double outline = std::clamp(radius + 0.5 - nearest, 0.0, 1.0);
      const double ink = covered(x, y) / 255.0;
      const double alpha = std::max(outline, ink);
      if (alpha <= 0) continue;
      unsigned char* p = out.at(x, y);
      // Ink over the outline: where ink lies, the outline is opaque.
      for (int c = 0; c < 3; ++c) {
        const double under = OUTLINE[c] * (alpha - ink) + INK[c] * ink;
        p[c] = static_cast<unsigned char>(std::lround(under / alpha));
      }
      p[3] = static_cast<unsigned char>(std::lround(alpha * 255));
    }
  }
  return out;
}

// `piece` laid over `onto` at (left, top), both RGBA with straight alpha.
void lay_over(Picture& onto, const Picture& piece, int left, int top) {
  for (int y = 0; y < piece.height; ++y) {
    for (int x = 0; x < piece.width; ++x) {
      const unsigned char* s = piece.at(x, y);
      if (s[3] == 0) continue;
      unsigned char* d = onto.at(left + x, top + y);
      const double sa = s[3] / 255.0, da = d[3] / 255.0;
      const double alpha = sa + da * (1 - sa);
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<unsigned char>(std::lround((s[c] * sa + d[c] * da * (1 - sa)) / alpha));
      d[3] = static_cast<unsigned char>(std::lround(alpha * 255));
    }
  }
}

// The figure resized without a fringe: the colour hidden under its
// transparent pixels (the key's green, or black) would bleed into the edge,
// so each transparent pixel near the figure first takes the colour of its
// visible neighbours, as far as the filter reaches.
Picture resize_figure(const Picture& rgba, int width, int height) {
  if (width == rgba.width && height == rgba.height) return rgba;
  const int reach =
      2 + static_cast<int>(std::ceil(2.0 * std::max(double(rgba.width) / width, double(rgba.height) / height)));
  Picture padded = rgba;
  std::vector<unsigned char> known(static_cast<size_t>(rgba.width) * rgba.height);
  for (size_t i = 0; i < known.size(); ++i) known[i] = rgba.pixels[i * 4 + 3] != 0;
  for (int pass = 0; pass < reach; ++pass) {
    std::vector<unsigned char> next = known;
    for (int y = 0; y < rgba.height; ++y) {
      for (int x = 0; x < rgba.width; ++x) {
        if (known[static_cast<size_t>(y) * rgba.width + x]) continue;
        int sum[3] = {0, 0, 0}, count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= rgba.width || ny >= rgba.height) continue;
            if (!known[static_cast<size_t>(ny) * rgba.width + nx]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += padded.at(nx, ny)[c];
            ++count;
          }
        }
        if (count == 0) continue;
        for (int c = 0; c < 3; ++c) padded.at(x, y)[c] = static_cast<unsigned char>((sum[c] + count / 2) / count);
        next[static_cast<size_t>(y) * rgba.width + x] = 1;
      }
    }
    known = std::move(next);
  }
  return resize_picture(padded, width, height);
}

// The figure cut to its visible pixels, or an empty picture.
Picture visible_part(const Picture& rgba) {
  int left = rgba.width, right = -1, top = rgba.height, bottom = -1;
  for (int y = 0; y < rgba.height; ++y) {
    for (int x = 0; x < rgba.width; ++x) {
      if (rgba.at(x, y)[3] == 0) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  Picture out = blank_picture(right - left + 1, bottom - top + 1, 4, 0);
  for (int y = top; y <= bottom; ++y) {
    std::copy_n(rgba.at(left, y), static_cast<size_t>(out.width) * 4, out.at(0, y - top));
  }
  return out;
}

// The ways to break the word into lines: its own breaks; else one line,
// and two split where the halves are nearest in length.
std::vector<std::vector<std::string>> line_choices(const Font& font, const std::string& word) {
  if (word.find('\n') != std::string::npos) {
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(word)) {
      if (const std::string kept = trim(line); !kept.empty()) lines.push_back(kept);
    }
    return {lines};
  }
  std::vector<std::vector<std::string>> choices = {{word}};
  const std::u32string text = to_u32(word);
  std::optional<size_t> best;
  double best_longer = 0;
  for (size_t at = 1; at < text.size(); ++at) {
    if (no_line_start(text[at])) continue;
    const std::string first = trim(to_utf8(text.substr(0, at))), second = trim(to_utf8(text.substr(at)));
    if (first.empty() || second.empty()) continue;
    const double longer = std::max(font.advance(first), font.advance(second));
    const bool at_space = is_unicode_space(text[at - 1]) || is_unicode_space(text[at]);
    // A space is the natural place: it wins over a split a little more even.
    const double weighed = at_space ? longer * 0.8 : longer;
    if (!best || weighed < best_longer) best = at, best_longer = weighed;
  }
  if (best) choices.push_back({trim(to_utf8(text.substr(0, *best))), trim(to_utf8(text.substr(*best)))});
  return choices;
}

enum class Place { kBelow, kBeside };

struct Layout {
  Place place = Place::kBelow;
  size_t choice = 0;
  int letter = 0;
  double figure_scale = 1;
};

// The largest letters any line choice gets in a room, fewer lines first
// when they reach LEAST_LETTER.
std::optional<Layout> fit_room(const std::vector<Lettering>& choices, Place place, int room_width, int room_height) {
  std::optional<Layout> best;
  for (size_t i = 0; i < choices.size(); ++i) {
    const int size = largest_letter(choices[i], room_width, room_height);
    if (size < LEAST_LETTER) continue;
    if (!best || size > best->letter * 1.25) best = Layout{place, i, size, 1};
  }
  return best;
}

Layout choose_layout(const std::vector<Lettering>& choices, Size figure) {
  if (auto below =
          fit_room(choices, Place::kBelow, ROOM_WIDTH, ROOM_HEIGHT - figure.height - (figure.height ? GAP : 0))) {
    return *below;
  }
  if (auto beside = fit_room(choices, Place::kBeside, ROOM_WIDTH - figure.width - GAP, ROOM_HEIGHT)) return *beside;
  // The figure gives way: the letters at SHRINK_LETTER where the width
  // allows, the figure as large as the band they need leaves it.
  Layout best;
  for (size_t i = 0; i < choices.size(); ++i) {
    const int least_figure = static_cast<int>(std::ceil(figure.height * LEAST_FIGURE_SCALE));
    const int size = std::min(SHRINK_LETTER, largest_letter(choices[i], ROOM_WIDTH, ROOM_HEIGHT - least_figure - GAP));
    if (size == 0) continue;
    const double scale =
        figure.height == 0
            ? 1.0
            : std::min(1.0, double(ROOM_HEIGHT - GAP - block_size(choices[i], size).height) / figure.height);
    const bool better = best.letter == 0 || (size >= LEAST_LETTER && best.letter < LEAST_LETTER) ||
                        ((size >= LEAST_LETTER) == (best.letter >= LEAST_LETTER) &&
                         (size > best.letter || (size == best.letter && scale > best.figure_scale)));
    if (better) best = Layout{Place::kBelow, i, size, scale};
  }
  return best;
}

int even_up(int value) { return value + (value & 1); }

}  // namespace

Picture add_word(const Picture& sticker, const std::string& word, Font& font) {
  const std::string text = trim(word);
  if (text.empty() || sticker.width <= 0 || sticker.height <= 0) return sticker;

  Picture figure = visible_part(convert_channels(sticker, 4));
  const double room_scale =
      figure.width == 0 ? 1 : std::min({1.0, double(ROOM_WIDTH) / figure.width, double(ROOM_HEIGHT) / figure.height});
  if (room_scale < 1) {
    figure = resize_figure(figure, std::max(1, int(figure.width * room_scale)),
                           std::max(1, int(figure.height * room_scale)));
  }

  std::vector<Lettering> choices;
  for (const std::vector<std::string>& lines : line_choices(font, text)) {
    if (std::optional<Lettering> lettering = letter(font, lines)) choices.push_back(std::move(*lettering));
  }
  if (choices.empty()) return sticker;

  const Layout layout = choose_layout(choices, {figure.width, figure.height});
  if (layout.letter == 0) return sticker;
  if (layout.figure_scale < 1 && figure.width > 0) {
    figure = resize_figure(figure, std::max(1, int(std::lround(figure.width * layout.figure_scale))),
                           std::max(1, int(std::lround(figure.height * layout.figure_scale))));
  }
  const Picture block = draw_block(choices[layout.choice], layout.letter);
  const int gap = figure.width > 0 ? GAP : 0;

  Size content;
  if (layout.place == Place::kBelow) {
    content = {std::max(figure.width, block.width), figure.height + gap + block.height};
  } else {
    content = {figure.width + gap + block.width, std::max(figure.height, block.height)};
  }
  Picture out = blank_picture(even_up(content.width + 2 * MARGIN), even_up(content.height + 2 * MARGIN), 4, 0);
  const int left = (out.width - content.width) / 2, top = (out.height - content.height) / 2;
  if (layout.place == Place::kBelow) {
    if (figure.width > 0) paste(out, figure, left + (content.width - figure.width) / 2, top);
    lay_over(out, block, left + (content.width - block.width) / 2, top + figure.height + gap);
  } else {
    paste(out, figure, left, top + content.height - figure.height);
    lay_over(out, block, left + figure.width + gap, top + content.height - block.height);
  }
  return out;
}

}  // namespace mirune
