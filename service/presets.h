// Saved presets of part choices: a name the user typed, the kind it belongs
// to and that kind's choices, kept in presets.json in the support folder so
// that they outlive the browser's storage. One lock serialises every change,
// and a file is written whole or not at all.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/json.h"

namespace mirune {

inline constexpr const char* PRESETS_FILE = "presets.json";
inline constexpr const char* DAMAGED_PRESETS_FILE = "presets.damaged.json";

// The bounds of the store: enough for every habit a person keeps, small
// enough that the page lists them at once and a damaged file stays harmless.
inline constexpr std::size_t MAX_PRESETS = 50;             // of each kind
inline constexpr std::size_t MAX_PRESET_NAME = 40;         // code points
inline constexpr std::size_t MAX_PRESET_BYTES = 8 << 10;   // one preset's choices as JSON
inline constexpr std::size_t MAX_PRESETS_FILE = 1 << 20;

// A change the store refuses, with the message for the user and the HTTP
// status that says why (400 a bad name or choice, 404 none such, 409 full).
struct PresetError : std::runtime_error {
  PresetError(const std::string& message, int status) : std::runtime_error(message), status(status) {}
  int status;
};

// {"presets": [{"name", "kind", "selection"}...] in the order saved,
// "damaged": true when the file could not be read (it is then left as it is
// until the next change moves it aside), "unlisted": how many entries of a
// readable file are not listed}. An entry that breaks the rules (a name, a
// kind or choices of another shape), any beyond the first MAX_PRESETS of its
// kind, and one whose name an earlier one of its kind holds (white space
// around a name does not count) is not listed but kept in the file through
// every change: the page shows only what it can apply, and nothing of the
// user's is dropped.
//
// A change moves aside, before it writes, a file it could not read and one
// whose unlisted entries would make it too large to read back: to
// DAMAGED_PRESETS_FILE, or "presets.damaged-2.json", "-3", ... when that
// name is taken by anything, so that an earlier copy stays too.
Json load_presets(const std::filesystem::path& folder);

// Saves `selection` (an object of the page's choices) as the preset `name`
// of `kind`, in place of one of the same kind and name; a kind holds at most
// MAX_PRESETS (409 beyond), whatever the others hold. The name is kept
// without the white space around it (a full-width space too) and is
// compared so; it must hold something besides, no control character and
// at most MAX_PRESET_NAME code points. Returns load_presets afterwards.
Json save_preset(const std::filesystem::path& folder, const std::string& kind, const std::string& name,
                 const Json& selection);

// Removes the preset `name` of `kind` (compared as save_preset does);
// returns load_presets afterwards.
Json delete_preset(const std::filesystem::path& folder, const std::string& kind, const std::string& name);

}  // namespace mirune
