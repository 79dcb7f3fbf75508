/*
 * Plans the members of a cast from a seed, a member count and an object of fixed fields. plan_cast
 * seeds one Random, turns the count into 2..CAST_MAX and branches on the fixed gender. Mascots get
 * a motif, a key colour and spread mascot parts each. People get an archetype each that fills
 * whatever the fixed object leaves empty; hair backs and bangs are then handed out with a per-id
 * limit, hair colours are spread over lightness and eye colours drawn. Every member starts as a
 * copy of the fixed object, and all draws come from the one rng in a fixed order.
 */
#include "recipe/cast_plan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/text.h"
#include "recipe/catalog.h"
#include "recipe/mascot.h"
#include "recipe/tables.h"

namespace mirune {
namespace {

// A JSON value made a whole number, held to 2..CAST_MAX on the way (so huge
// values cannot overflow): numbers cut toward zero, true 1, false 0, a text
// holding a whole number in decimal.
int member_count(const Json& n) {
  // The clamp works on doubles, so a value beyond int's range is held before the cast; e.g. 1e12
  // gives CAST_MAX, and -5, 0 or true give 2.
  auto held = [](double v) { return static_cast<int>(std::clamp(v, 2.0, static_cast<double>(CAST_MAX))); };
  if (n.is_boolean()) return held(n.get<bool>() ? 1 : 0);
  if (n.is_number_integer()) return held(static_cast<double>(n.get<long long>()));
  if (n.is_number_unsigned()) return held(static_cast<double>(n.get<unsigned long long>()));
  // NaN and infinities fail isfinite and fall through to the throw.
  if (n.is_number_float() && std::isfinite(n.get<double>())) return held(std::trunc(n.get<double>()));
  if (n.is_string()) {
    const std::string text = trim(n.get<std::string>());
    const bool negative = !text.empty() && text[0] == '-';
    const size_t sign = (negative || (!text.empty() && text[0] == '+')) ? 1 : 0;
    const std::string digits = text.substr(sign);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // Leading zeros are skipped, so "007" reads as 7; all zeros leave an empty value, read as 0.
      const size_t first = std::min(digits.find_first_not_of('0'), digits.size());
      const std::string value = digits.substr(first);
      // Two digits or more lie beyond the largest cast on either side.
      const double magnitude = value.size() < 2 ? (value.empty() ? 0 : value[0] - '0') : 10.0;
      return held(negative ? -magnitude : magnitude);
    }
  }
  // Anything else, such as null, an array or the text "3.5", is refused.
  throw std::invalid_argument("人数は整数で指定してください");
}

bool is_fixed(const Json& fixed, const char* key) {
  auto it = fixed.find(key);
  // A key that is present but holds an empty value counts as not fixed, so it is still planned.
  return it != fixed.end() && !is_empty_value(*it);
}

std::vector<std::string> ids_of(const PartTable& table) {
  std::vector<std::string> ids;
  for (const PartRow& row : table) ids.push_back(row.id);
  return ids;
}

std::vector<std::string> ids_of(const SwatchTable& table) {
  std::vector<std::string> ids;
  for (const Swatch& swatch : table) ids.push_back(swatch.id);
  return ids;
}

// Each member takes the first candidate (its preferences, then a fresh
// shuffle of all ids) that fewer than `limit` earlier members took.
void hand_out(std::vector<Json>& members, const std::vector<const Archetype*>& templates,
              std::vector<std::string> Archetype::*preferences, const std::vector<std::string>& all, size_t limit,
              const char* key, Random& rng) {
  std::vector<std::string> taken;
  for (size_t i = 0; i < members.size(); ++i) {
    // Preferences come first, then every id in a fresh order, so an id may appear twice; the count
    // check below covers that.
    std::vector<std::string> candidates = templates[i]->*preferences;
    std::vector<std::string> shuffled = rng.sample(all, all.size());
    candidates.insert(candidates.end(), shuffled.begin(), shuffled.end());
    auto free = std::find_if(candidates.begin(), candidates.end(), [&](const std::string& id) {
      // With limit 1 no two members share a hair back; with 2 at most two share the same bangs.
      return static_cast<size_t>(std::count(taken.begin(), taken.end(), id)) < limit;
    });
    if (free == candidates.end()) {
      // Reached only when every id is already held limit times, e.g. more members than hair back
      // ids.
      throw std::runtime_error(std::string("配役に使える ") + key + " が足りません");
    }
    taken.push_back(*free);
    members[i][key] = *free;
  }
}

void assign_hair_colors(std::vector<Json>& members, const std::vector<const Archetype*>& templates, Random& rng) {
  // One colour per member, spread over lightness; each is given out at most once.
  std::vector<std::string> pool = _spread_hair_colors(static_cast<int>(members.size()), rng);
  std::vector<size_t> waiting;
  for (size_t i = 0; i < members.size(); ++i) {
    const auto& preferences = templates[i]->hair_color;
    auto hit = std::find_if(preferences.begin(), preferences.end(), [&](const std::string& id) {
      return std::find(pool.begin(), pool.end(), id) != pool.end();
    });
    // Members whose preferences are all gone wait until every preference is served, so a random
    // pick never takes a colour someone preferred.
    if (hit == preferences.end()) {
      waiting.push_back(i);
      continue;
    }
    members[i]["hair_color"] = *hit;
    pool.erase(std::find(pool.begin(), pool.end(), *hit));
  }
  for (size_t i : waiting) {
    // The pool had one colour per member and each served member removed one, so exactly one is
    // left for each waiting member.
    const size_t pick = rng.index(pool.size());
    members[i]["hair_color"] = pool[pick];
    pool.erase(pool.begin() + static_cast<long>(pick));
  }
}

std::vector<Json> plan_people(const Json& fixed, int n, bool male, Random& rng) {
  // The pool is asked to keep at least n archetypes, so an age filter never leaves too few to draw
  // from.
  const std::vector<const Archetype*> pool = archetype_pool(fixed, male, static_cast<size_t>(n));
  const std::vector<const Archetype*> templates = rng.sample(pool, static_cast<size_t>(n));

  struct Field {
    const char* key;
    std::string Archetype::*value;
    bool men_only;
  };
  static const Field FIELDS[] = {
      {"expression", &Archetype::expression, false},
      {"eyes", &Archetype::eyes, false},
      {"eye_angle", &Archetype::eye_angle, false},
      {"eyebrows", &Archetype::eyebrows, false},
      {"face_shape", &Archetype::face_shape, false},
      {"facial_hair", &Archetype::facial_hair, true},
      {"body", &Archetype::body, true},
      {"age", &Archetype::age, true},
  };
  std::vector<Json> members;
  for (const Archetype* t : templates) {
    // Starting from the fixed object keeps every fixed value; the archetype only fills the gaps,
    // besides the name and notes set below.
    Json member = fixed;
    member["name"] = t->ja;
    // A fixed note follows the archetype's note after a "。", e.g. "A" and fixed "B" give "A。B".
    member["notes"] = is_fixed(fixed, "notes") ? t->note + "。" + text_form(fixed["notes"]) : t->note;
    for (const Field& field : FIELDS) {
      if (field.men_only && !male) continue;
      const std::string& value = t->*field.value;
      if (!is_fixed(fixed, field.key) && !value.empty()) member[field.key] = value;
    }
    // extra comes from the archetype whenever it has one, even over a fixed extra.
    if (!t->extra.empty()) member["extra"] = t->extra;
    members.push_back(std::move(member));
  }

  // The steps below always run in this order, so the rng draws follow it.
  const std::string gender = male ? "male" : "female";
  if (!is_fixed(fixed, "hair_back")) {
    hand_out(members, templates, &Archetype::hair_back, ids_of(_table("hair_back", gender)), 1, "hair_back", rng);
  }
  if (!male && !is_fixed(fixed, "bangs")) {
    hand_out(members, templates, &Archetype::bangs, ids_of(_table("bangs", gender)), 2, "bangs", rng);
  }
  if (!is_fixed(fixed, "hair_color")) assign_hair_colors(members, templates, rng);
  if (!is_fixed(fixed, "eye_color")) {
    // Eye colours are drawn for all n members at once, with no preferences.
    const std::vector<std::string> eyes = rng.sample(ids_of(swatch_table("eye_color")), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) members[i]["eye_color"] = eyes[i];
  }
  return members;
}

// The ids of a mascot part shuffled once and repeated end to end to n entries.
std::vector<std::string> spread(const PartTable& table, int n, Random& rng) {
  const std::vector<std::string> shuffled = rng.sample(ids_of(table), table.size());
  std::vector<std::string> out;
  while (out.size() < static_cast<size_t>(n)) out.insert(out.end(), shuffled.begin(), shuffled.end());
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::vector<const Archetype*> archetype_pool(const Json& fixed, bool male, size_t n) {
  const std::vector<Archetype>& table = male ? ARCHETYPES_MALE : ARCHETYPES;
  std::vector<const Archetype*> pool;
  for (const Archetype& a : table) pool.push_back(&a);
  if (is_fixed(fixed, "age")) {
    const std::string age = text_form(fixed["age"]);
    std::vector<const Archetype*> narrowed;
    for (const Archetype* a : pool) {
      if (a->age.empty() || a->age == age) narrowed.push_back(a);
    }
    // When too few archetypes match the fixed age (or have none), the whole table is kept and the
    // age does not narrow the choice.
    if (narrowed.size() >= n) pool = narrowed;
  }
  return pool;
}

double _luma(const std::string& hexcolor) {
  // The colour is read as "#rrggbb": two hex digits each at offsets 1, 3 and 5; "#ffffff" gives
  // 255.
  auto component = [&](size_t at) { return std::stoi(hexcolor.substr(at, 2), nullptr, 16); };
  // One product per statement: the sum must not become a fused multiply-add,
  // or platforms could disagree in the last bit.
  const double red = 0.299 * component(1);
  const double green = 0.587 * component(3);
  const double blue = 0.114 * component(5);
  return red + green + blue;
}

std::vector<std::string> _spread_hair_colors(int n, Random& rng) {
  const SwatchTable& colours = swatch_table("hair_color");
  std::vector<double> luma;
  for (const Swatch& swatch : colours) luma.push_back(_luma(swatch.color));
  const double lo = *std::min_element(luma.begin(), luma.end());
  const double hi = *std::max_element(luma.begin(), luma.end());
  // n targets lie evenly from the darkest to the lightest swatch, step apart; plan_cast passes n
  // of at least 2, so the division is by 1 or more.
  const double step = (hi - lo) / (n - 1);

  std::vector<int> targets;
  for (int i = 0; i < n; ++i) targets.push_back(i);
  std::vector<size_t> picked;
  // Targets are visited in random order, so neither end of the range always picks first.
  for (int i : rng.sample(targets, targets.size())) {
    // Each target moves by up to a fifth of a step either way: lo 20, step 50, i 2 and u 0.1 give
    // 20 + 100 + 5 = 125.
    const double u = rng.uniform(-0.2, 0.2);
    const double base = step * i;
    const double jitter = u * step;
    const double start = lo + base;
    const double target = start + jitter;

    std::vector<size_t> free;
    for (size_t c = 0; c < colours.size(); ++c) {
      if (std::find(picked.begin(), picked.end(), c) == picked.end()) free.push_back(c);
    }
    std::vector<size_t> apart;
    for (size_t c : free) {
      bool far = true;
      // A colour counts as apart only when its luma is at least half a step from every colour
      // picked so far.
      for (size_t p : picked) far = far && std::fabs(luma[c] - luma[p]) >= 0.5 * step;
      if (far) apart.push_back(c);
    }
    // When no colour is that far apart, any unpicked colour may be used.
    if (apart.empty()) apart = free;
    // A stable sort keeps table order among equal distances, so ties settle the same way every
    // time.
    std::stable_sort(apart.begin(), apart.end(),
                     [&](size_t a, size_t b) { return std::fabs(luma[a] - target) < std::fabs(luma[b] - target); });
    // When the two nearest differ by less than 12 in luma, either may be taken, varying the result
    // among near-equal shades.
    if (apart.size() >= 2 && std::fabs(luma[apart[0]] - luma[apart[1]]) < 12) {
      picked.push_back(rng.choice(std::vector<size_t>{apart[0], apart[1]}));
    } else {
      picked.push_back(apart[0]);
    }
  }
  std::vector<std::string> ids;
  for (size_t c : picked) ids.push_back(colours[c].id);
  return ids;
}

std::vector<Json> _plan_mascots(const Json& fixed, int n, Random& rng) {
  const auto count = static_cast<size_t>(n);
  const std::vector<std::string> motifs = rng.sample(MASCOT_MOTIFS, count);
  std::vector<std::string> keys = rng.sample(ids_of(MASCOT_SWATCH), count);
  auto key_luma = [](const std::string& id) {
    for (const Swatch& swatch : MASCOT_SWATCH) {
      if (swatch.id == id) return _luma(swatch.color);
    }
    return 0.0;
  };
  // Members get their key colours in order of lightness, darkest first, not in drawn order.
  std::stable_sort(keys.begin(), keys.end(),
                   [&](const std::string& a, const std::string& b) { return key_luma(a) < key_luma(b); });
  const std::vector<std::string> proportion = spread(mascot_table("proportion"), n, rng);
  const std::vector<std::string> face = spread(mascot_table("face_impression"), n, rng);
  const std::vector<std::string> stance = spread(mascot_table("stance"), n, rng);

  const bool motif_fixed = is_fixed(fixed, "motif");
  std::vector<Json> members;
  for (size_t i = 0; i < count; ++i) {
    Json member = fixed;
    // A fixed motif is numbered from 1, e.g. X gives X1, X2; otherwise the drawn motif is the
    // name.
    member["name"] = motif_fixed ? text_form(fixed["motif"]) + std::to_string(i + 1) : motifs[i];
    // Mascots have no archetype note: notes are the fixed ones or empty.
    member["notes"] = is_fixed(fixed, "notes") ? fixed["notes"] : Json("");
    if (!motif_fixed) member["motif"] = motifs[i];
    if (!is_fixed(fixed, "key_color")) member["key_color"] = keys[i];
    if (!is_fixed(fixed, "proportion")) member["proportion"] = proportion[i];
    if (!is_fixed(fixed, "face_impression")) member["face_impression"] = face[i];
    if (!is_fixed(fixed, "stance")) member["stance"] = stance[i];
    members.push_back(std::move(member));
  }
  return members;
}

std::vector<Json> plan_cast(const Json& fixed_in, const Json& n, long long seed) {
  Random rng(seed);
  // The count is checked before any planning, so bad input throws first.
  const int count = member_count(n);
  // A fixed input that is not an object counts as no fixed fields.
  const Json fixed = fixed_in.is_object() ? fixed_in : Json::object();
  const std::string gender = sel_text(fixed, "gender");
  // Only "mascot" and "male" are told apart; any other value plans women.
  if (gender == "mascot") return _plan_mascots(fixed, count, rng);
  return plan_people(fixed, count, gender == "male", rng);
}

}  // namespace mirune
