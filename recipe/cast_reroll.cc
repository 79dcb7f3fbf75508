/*
 * Redraws one member of an existing cast while the others stay as they are. reroll_member checks
 * the size and index, seeds a generator, collects pointers to the other members and sends mascots
 * and people down separate paths. Each path starts from the fixed parts. Every part that is not
 * fixed is picked against what the others hold: an unused template, hairstyles unique and bangs at
 * most twice, a hair colour far enough in brightness, eye and key colours nobody else has, and the
 * shape parts the others hold least. Where a choice remains, the member's old value is avoided so
 * the reroll visibly changes it.
 */
#include "recipe/cast_reroll.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "recipe/cast_plan.h"
#include "recipe/catalog.h"
#include "recipe/mascot.h"
#include "recipe/random.h"
#include "recipe/tables.h"

namespace mirune {
namespace {

using Ids = std::vector<std::string>;

// A key counts as fixed only when present with a non-empty value.
bool is_fixed(const Json& fixed, const char* key) {
  auto it = fixed.find(key);
  return it != fixed.end() && !is_empty_value(*it);
}

Ids ids_of(const PartTable& table) {
  Ids ids;
  for (const PartRow& row : table) ids.push_back(row.id);
  return ids;
}

Ids ids_of(const SwatchTable& table) {
  Ids ids;
  for (const Swatch& swatch : table) ids.push_back(swatch.id);
  return ids;
}

bool holds(const Ids& ids, const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// What the other members hold under `key`, in their text form.
Ids held_by(const std::vector<const Json*>& others, const char* key) {
  Ids values;
  for (const Json* member : others) {
    // Members lacking the key give empty text and are left out, so they take up no slot.
    const std::string value = sel_text(*member, key);
    if (!value.empty()) values.push_back(value);
  }
  return values;
}

Ids without(const Ids& all, const Ids& taken) {
  Ids left;
  for (const std::string& id : all) {
    if (!holds(taken, id)) left.push_back(id);
  }
  return left;
}

// The first of `preferred`, then of a fresh shuffle of `all`, that fewer than
// `limit` others hold.
std::string first_free(const Ids& preferred, const Ids& all, const Ids& taken, long limit, const char* key,
                       Random& rng) {
  // Preferences go first and the shuffle of every id after them; e.g. with limit 1, taken {3,5}
  // and preferred {3,7}, 3 is held once and 7 is returned.
  Ids candidates = preferred;
  const Ids shuffled = rng.sample(all, all.size());
  candidates.insert(candidates.end(), shuffled.begin(), shuffled.end());
  for (const std::string& id : candidates) {
    if (std::count(taken.begin(), taken.end(), id) < limit) return id;
  }
  // Reached only when every id is held limit times or more.
  throw std::runtime_error(std::string("配役に使える ") + key + " が足りません");
}

// A member came from a template when it still bears the template's name or
// its notes begin with the template's note (a renamed member keeps those).
bool came_from(const Json& member, const Archetype& t) {
  // rfind(t.note, 0) == 0 tests that notes starts with the template's note, which still holds
  // after a fixed note is appended.
  const std::string notes = sel_text(member, "notes");
  return sel_text(member, "name") == t.ja || notes.rfind(t.note, 0) == 0;
}

// Prefers templates no other member came from and the old member did not come from; drops the
// old-member rule if that leaves none, and uses the whole pool when the others cover every
// template.
const Archetype& pick_template(const Json& fixed, const std::vector<const Json*>& others, const Json& old, bool male,
                               size_t n, Random& rng) {
  const std::vector<const Archetype*> pool = archetype_pool(fixed, male, n);
  auto keep = [&](bool skip_old) {
    std::vector<const Archetype*> kept;
    for (const Archetype* a : pool) {
      const bool taken = std::any_of(others.begin(), others.end(), [&](const Json* m) { return came_from(*m, *a); });
      if (!taken && !(skip_old && came_from(old, *a))) kept.push_back(a);
    }
    return kept;
  };
  std::vector<const Archetype*> choices = keep(true);
  if (choices.empty()) choices = keep(false);
  if (choices.empty()) choices = pool;
  return *rng.choice(choices);
}

// NaN for an id not in the table, so a colour outside the swatches never blocks a candidate.
double luma_of(const SwatchTable& table, const std::string& id) {
  for (const Swatch& swatch : table) {
    if (swatch.id == id) return _luma(swatch.color);
  }
  return NAN;
}

// A hair colour no other member wears, at least half a brightness step (the
// planner's step for a cast of n) from every other member's colour where one
// is; the template's preferences first.
std::string pick_hair_color(const Archetype& t, const Ids& taken, size_t n, Random& rng) {
  const SwatchTable& colours = swatch_table("hair_color");
  double lo = INFINITY;
  double hi = -INFINITY;
  for (const Swatch& swatch : colours) {
    lo = std::min(lo, _luma(swatch.color));
    hi = std::max(hi, _luma(swatch.color));
  }
  // n is at least 2 here, since reroll_member rejects smaller casts. Step is the gap between n
  // evenly spaced colours, e.g. with lo 21.57, hi 248 and n = 3 it is 113.215, so a candidate must
  // be 56.6 apart from every other member's colour.
  const double step = (hi - lo) / static_cast<double>(n - 1);
  const Ids free = without(ids_of(colours), taken);
  Ids apart;
  for (const std::string& id : free) {
    const bool far = std::all_of(taken.begin(), taken.end(), [&](const std::string& other) {
      const double other_luma = luma_of(colours, other);
      return std::isnan(other_luma) || std::fabs(luma_of(colours, id) - other_luma) >= 0.5 * step;
    });
    if (far) apart.push_back(id);
  }
  // When no free colour is far enough, any colour nobody else wears will do.
  if (apart.empty()) apart = free;
  // A preferred colour wins only if it passed the checks above; otherwise a random one of them is
  // used.
  for (const std::string& id : t.hair_color) {
    if (holds(apart, id)) return id;
  }
  return rng.choice(apart);
}

// One of `all` that no other member holds, and not `old` where another is
// left; any of `all` when the others hold every one.
std::string fresh_pick(const Ids& all, const Ids& taken, const std::string& old, Random& rng) {
  // E.g. all {a,b,c}, taken {a}, old b: left is {b,c} and c is returned.
  Ids left = without(all, taken);
  Ids other_than_old = without(left, {old});
  if (!other_than_old.empty()) return rng.choice(other_than_old);
  return rng.choice(left.empty() ? all : left);
}

// One of the ids that the others hold least often.
std::string least_held(const Ids& all, const Ids& taken, Random& rng) {
  // fewest starts at taken.size(), which no count can exceed, and falls to the smallest count;
  // e.g. ids {1,2,3} with taken {1,1,2} give fewest 0, and 3 is picked.
  long fewest = static_cast<long>(taken.size());
  for (const std::string& id : all) fewest = std::min(fewest, static_cast<long>(std::count(taken.begin(), taken.end(), id)));
  Ids least;
  for (const std::string& id : all) {
    if (std::count(taken.begin(), taken.end(), id) == fewest) least.push_back(id);
  }
  return rng.choice(least);
}

Json reroll_person(const Json& fixed, const std::vector<const Json*>& others, const Json& old, bool male, size_t n,
                   Random& rng) {
  const Archetype& t = pick_template(fixed, others, old, male, n, rng);
  // Copying fixed keeps fixed keys in their place and value; template fields fill only keys not
  // fixed where the template value is not empty.
  Json member = fixed;
  member["name"] = t.ja;
  // The template's note leads, so came_from can still recognise the template after a fixed note is
  // added.
  member["notes"] = is_fixed(fixed, "notes") ? t.note + "。" + text_form(fixed["notes"]) : t.note;
  const std::pair<const char*, const std::string*> fields[] = {
      {"expression", &t.expression}, {"eyes", &t.eyes},          {"eye_angle", &t.eye_angle},
      {"eyebrows", &t.eyebrows},     {"face_shape", &t.face_shape}, {"facial_hair", &t.facial_hair},
      {"body", &t.body},             {"age", &t.age},
  };
  for (const auto& [key, value] : fields) {
    if (!is_fixed(fixed, key) && !value->empty()) member[key] = *value;
  }
  // extra is set whenever the template has one, even over a fixed extra.
  if (!t.extra.empty()) member["extra"] = t.extra;

  const std::string gender = male ? "male" : "female";
  if (!is_fixed(fixed, "hair_back")) {
    // Hairstyles are unique across the cast (limit 1); bangs, for women only, may be shared by two
    // (limit 2).
    member["hair_back"] =
        first_free(t.hair_back, ids_of(_table("hair_back", gender)), held_by(others, "hair_back"), 1, "hair_back", rng);
  }
  if (!male && !is_fixed(fixed, "bangs")) {
    member["bangs"] = first_free(t.bangs, ids_of(_table("bangs", gender)), held_by(others, "bangs"), 2, "bangs", rng);
  }
  if (!is_fixed(fixed, "hair_color")) member["hair_color"] = pick_hair_color(t, held_by(others, "hair_color"), n, rng);
  if (!is_fixed(fixed, "eye_color")) {
    member["eye_color"] =
        fresh_pick(ids_of(swatch_table("eye_color")), held_by(others, "eye_color"), sel_text(old, "eye_color"), rng);
  }
  return member;
}

Json reroll_mascot(const Json& fixed, const std::vector<const Json*>& others, const Json& old, size_t index,
                   Random& rng) {
  Json member = fixed;
  const bool motif_fixed = is_fixed(fixed, "motif");
  const std::string motif = motif_fixed ? text_form(fixed["motif"])
                                        : fresh_pick(MASCOT_MOTIFS, held_by(others, "motif"), sel_text(old, "motif"), rng);
  // With a fixed motif every member shares it, so the 1-based index keeps the names apart.
  member["name"] = motif_fixed ? motif + std::to_string(index + 1) : motif;
  member["notes"] = is_fixed(fixed, "notes") ? fixed["notes"] : Json("");
  if (!motif_fixed) member["motif"] = motif;
  if (!is_fixed(fixed, "key_color")) {
    member["key_color"] =
        fresh_pick(ids_of(MASCOT_SWATCH), held_by(others, "key_color"), sel_text(old, "key_color"), rng);
  }
  for (const char* key : {"proportion", "face_impression", "stance"}) {
    // Each shape part goes to a value the others hold least, spreading the values over the cast.
    if (!is_fixed(fixed, key)) member[key] = least_held(ids_of(mascot_table(key)), held_by(others, key), rng);
  }
  return member;
}

}  // namespace

Json reroll_member(const Json& fixed_in, const std::vector<Json>& cast, size_t index, long long seed) {
  // The same 2..CAST_MAX bound as the planner; it also keeps n - 1 above zero in pick_hair_color.
  if (cast.size() < 2 || cast.size() > static_cast<size_t>(CAST_MAX)) {
    throw std::invalid_argument("配役は2〜7人で指定してください");
  }
  if (index >= cast.size()) throw std::invalid_argument("振り直す人の番号が配役の外です");
  Random rng(seed);
  // Anything but an object is treated as nothing fixed.
  const Json fixed = fixed_in.is_object() ? fixed_in : Json::object();
  std::vector<const Json*> others;
  // others points into cast, which must outlive the call, and leaves out the member being
  // rerolled.
  for (size_t i = 0; i < cast.size(); ++i) {
    if (i != index) others.push_back(&cast[i]);
  }
  // Any gender other than mascot or male, including none, gets a woman's reroll.
  const std::string gender = sel_text(fixed, "gender");
  if (gender == "mascot") return reroll_mascot(fixed, others, cast[index], index, rng);
  return reroll_person(fixed, others, cast[index], gender == "male", cast.size(), rng);
}

}  // namespace mirune
