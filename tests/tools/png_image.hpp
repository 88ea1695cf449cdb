// A PNG decoder for the tests' rendered pictures: 8-bit RGB or RGBA, not
// interlaced (what rsvg-convert writes), with zlib for the image data.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin_tools_test {

struct Pixel {
  int r, g, b, a;
};

// Pixels are stored row by row from the top, so (x, y) sits at y * width + x: in a picture 100
// wide, (3, 2) is element 203. The index is not checked, so callers keep x in [0, width) and y in
// [0, height).
struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;  // row by row
  const Pixel& at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// Each byte is widened to 32 bits before its shift, so a first byte of 0x80 or more does not reach
// the sign bit of an int. The bytes 0, 0, 1, 44 give 300.
inline std::uint32_t big_endian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Picks whichever of a (left), b (above) and c (above left) is nearest to a + b - c. Ties go to a,
// then b, and the decoder must keep that order to match the encoder. For 10, 20, 15 the estimate
// is 15, so c wins.
inline int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

inline PngImage read_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    throw std::runtime_error(path + " is not a PNG file");
  }
  PngImage image;
  int channels = 0;
  std::vector<unsigned char> compressed;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence 12 bytes
  // beyond the data. The checksum is stepped over, not compared.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = big_endian(&file[at]);
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                           file.begin() + static_cast<std::ptrdiff_t>(at) + 8);
    const unsigned char* data = &file[at + 8];
    if (at + 12 + length > file.size()) throw std::runtime_error("truncated PNG chunk");
    if (type == "IHDR") {
      image.width = static_cast<int>(big_endian(data));
      image.height = static_cast<int>(big_endian(data + 4));
      const int depth = data[8], colour = data[9], interlace = data[12];
      if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
        throw std::runtime_error("unsupported PNG layout");
      }
      channels = colour == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      // The image data may be split over several IDAT chunks that form one zlib stream, so they
      // are joined in file order before inflating.
      compressed.insert(compressed.end(), data, data + length);
    }
    at += 12 + length;
  }
  const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
  // Each row is preceded by one filter byte. A 2 by 3 RGBA picture has a stride of 8 and inflates
  // to 27 bytes.
  uLongf size = static_cast<uLongf>((stride + 1) * static_cast<std::size_t>(image.height));
  std::vector<unsigned char> raw(size);
  if (channels == 0 ||
      uncompress(raw.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) !=
          Z_OK ||
      size != raw.size()) {
    throw std::runtime_error("cannot inflate the PNG image data");
  }
  // Undo the per-row filters in place; row -1 is zeros.
  std::vector<unsigned char> rows(stride * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* line = &raw[static_cast<std::size_t>(y) * (stride + 1)];
    unsigned char* out = &rows[static_cast<std::size_t>(y) * stride];
    // Filters predict from decoded bytes, so this points into the output, not the raw data, and
    // rows must be decoded top to bottom.
    const unsigned char* up = y > 0 ? out - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= static_cast<std::size_t>(channels) ? out[i - channels] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= static_cast<std::size_t>(channels) ? up[i - channels] : 0;
      int predicted = 0;
      switch (line[0]) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4:
          predicted = paeth(a, b, c);
          break;
        default:
          throw std::runtime_error("bad PNG filter");
      }
      // The sum wraps modulo 256 as PNG filtering requires: 200 + 100 is stored as 44.
      out[i] = static_cast<unsigned char>(line[1 + i] + predicted);
    }
  }
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t k = 0; k < image.pixels.size(); ++k) {
    const unsigned char* p = &rows[k * channels];
    image.pixels[k] = {p[0], p[1], p[2], channels == 4 ? p[3] : 255};
  }
  return image;
}

}  // namespace kestrin_tools_test
