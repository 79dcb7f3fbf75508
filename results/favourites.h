// Favourite pictures: the ☆ marks of a result folder, kept in a small file
// of the folder's own (favourites.json, {"favourites": [file names]}) so
// that the recipe files keep their layout. Thread-safe: one lock orders
// every change, the file is replaced whole, never half written, and readers
// take no lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>


namespace mirune {

// The marked file names of `folder`, in the order they were marked; none
// when the file is missing or damaged.
std::vector<std::string> read_favourites(const std::filesystem::path& folder);

// Marks or unmarks `file_name` in `folder`. Throws std::runtime_error with a
// readable message when the file cannot be written.
void set_favourite(const std::filesystem::path& folder, const std::string& file_name, bool on);

}  // namespace mirune
