/*
 * Decodes a picture file into a Picture with the asked number of channels. decode_picture first
 * checks that count. It then refuses any header whose size exceeds MAX_PICTURE_PIXELS. It tries
 * decode_plain_png, falling back to libwebp for WebP and to stb_image otherwise. Every failure
 * leaves as std::runtime_error with a message.
 */
#include "imaging/decode.h"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "imaging/picture_size.h"
#include "imaging/png.h"

namespace mirune {
namespace {

// Bytes 4 to 7 between "RIFF" and "WEBP" are not checked.
bool is_webp(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

// In RGB or RGBA: `channels` when it is one of them, else as stored.
Picture decode_webp(std::string_view bytes, int channels) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  // WebPGetFeatures reads only the header, which tells whether alpha is present before RGB or RGBA
  // output is chosen.
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
    throw std::runtime_error("WebP を解読できません");
  }
  Picture picture;
  // Here channels is 0, 3 or 4: 3 or 4 is kept, and 0 becomes 4 with alpha and 3 without.
  picture.channels = channels >= 3 ? channels : features.has_alpha ? 4 : 3;
  uint8_t* decoded = picture.channels == 4 ? WebPDecodeRGBA(data, bytes.size(), &picture.width, &picture.height)
                                        : WebPDecodeRGB(data, bytes.size(), &picture.width, &picture.height);
  if (decoded == nullptr) throw std::runtime_error("WebP を解読できません");
  // The length is computed in size_t; libwebp's buffer is copied, then returned through WebPFree.
  picture.pixels.assign(decoded, decoded + static_cast<size_t>(picture.width) * picture.height * picture.channels);
  WebPFree(decoded);
  return picture;
}

Picture decode_stb(std::string_view bytes, int channels) {
  // stb takes its length as int, so longer buffers cannot be passed.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) throw std::runtime_error("画像が大きすぎます");
  Picture picture;
  int stored = 0;
  unsigned char* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                 static_cast<int>(bytes.size()), &picture.width, &picture.height,
                                                 &stored, channels);
  if (decoded == nullptr) {
    const char* reason = stbi_failure_reason();
    throw std::runtime_error(reason != nullptr ? reason : "解読できません");
  }
  // With 0 asked, stb keeps the stored layout, reported in `stored`; otherwise it delivers exactly
  // `channels`.
  picture.channels = channels != 0 ? channels : stored;
  picture.pixels.assign(decoded, decoded + static_cast<size_t>(picture.width) * picture.height * picture.channels);
  stbi_image_free(decoded);
  return picture;
}

// Every decoder below allocates what the header declares before it looks
// at the pixels, so the header alone decides.
void check_size(std::string_view bytes) {
  const std::optional<PictureSize> size = picture_size(bytes);
  if (!size) throw std::runtime_error("画像の大きさを読み取れません（画像ではないか、先頭が壊れています）");
  // 10000×5000 equals the budget and passes, while 10000×5001 exceeds it by one row.
  if (size->pixels() > MAX_PICTURE_PIXELS) {
    // The budget is shown in units of ten thousand: 50,000,000 / 10,000 gives 5000.
    throw std::runtime_error("画像が大きすぎます（" + std::to_string(size->width) + "×" + std::to_string(size->height) +
                             "）。" + std::to_string(MAX_PICTURE_PIXELS / 10'000) + "万画素までの画像にしてください");
  }
}

}  // namespace

Picture decode_picture(std::string_view bytes, int channels) {
  // A count outside 0 to 4 throws before the bytes are looked at.
  if (channels < 0 || channels > 4) throw std::runtime_error("画像の色の数が扱えません");
  check_size(bytes);
  // stb_image widens grey and adds or drops alpha as convert_channels does;
  // only its luma differs, so colour is never brought to grey by it.
  const int wanted_colour = channels >= 3 ? channels : 0;
  std::optional<Picture> plain = decode_plain_png(bytes);
  // When decode_plain_png yields nothing, check_png_data_size runs on the bytes before the
  // fallback decoders.
  if (!plain) check_png_data_size(bytes);
  Picture picture = plain          ? std::move(*plain)
                    : is_webp(bytes) ? decode_webp(bytes, wanted_colour)
                                     : decode_stb(bytes, wanted_colour);
  // Decoders asked for 3 or 4 already return that many, so conversion remains for 1 or 2 or for a
  // plain PNG of another layout.
  if (channels == 0 || picture.channels == channels) return picture;
  return convert_channels(picture, channels);
}

}  // namespace mirune
