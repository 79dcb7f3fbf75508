/*
 * Turns a found picture into the format `out`'s extension asks for: the bytes are read, decoded
 * into a Picture, encoded by that extension, and written to `out` through replace_file.
 */
#include "engines/image_convert.h"

#include <stdexcept>
#include <string>

#include "common/files.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "platform/replace_file.h"

namespace mirune {

void reencode_image(const std::filesystem::path& source, const std::filesystem::path& out) {
  const std::string bytes = read_file(source);
  Picture picture;
  try {
    picture = decode_picture(bytes);
  } catch (const std::exception& e) {
    // Only decode errors are rewrapped here, with the source path and the decoder's reason; encode
    // and write errors pass through unchanged.
    throw std::runtime_error("画像を読み取れません: " + path_utf8(source) + "（" + e.what() + "）");
  }
  const std::string encoded = encode_picture(picture, path_utf8(out.extension()));
  replace_file(out, encoded);
}

}  // namespace mirune
