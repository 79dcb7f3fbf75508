// Re-encoding a found picture into the format that the output file's name
// asks for (a JPEG or WebP picture becomes PNG data for a ".png" name).
// Thread-safe: no shared state.
#pragma once

#include <filesystem>

namespace mirune {

// Decodes `source` (PNG, JPEG, WebP, or anything stb_image reads) and writes
// it to `out` as PNG, JPEG or WebP by `out`'s extension (case ignored). The
// pixels and their alpha are kept; JPEG drops alpha. Fails with a readable
// message when the picture cannot be decoded or the file cannot be written.
void reencode_image(const std::filesystem::path& source, const std::filesystem::path& out);

}  // namespace mirune
