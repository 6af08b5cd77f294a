#pragma once
// Decoded images of a skin, by file name or resource. PNG only; decoded by cairo into
// premultiplied ARGB surfaces that the screen backend paints and the headless backend only
// measures. A missing or damaged image is refused once with a log line and then drawn as
// nothing.
#include <map>
#include <memory>
#include <string>

#include "ui/toolkit/Geometry.h"
#include "ui/toolkit/SkinValues.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class CSkinPackage;

struct Image {
  std::shared_ptr<cairo_surface_t> surface;
  int width = 0;
  int height = 0;
};

// Width and height from a PNG header; false when the bytes do not start like a PNG or the
// size is 0 or above kMaxImageSide. Checked before any decoding.
constexpr int kMaxImageSide = 4096;
bool ReadPngSize(std::string_view bytes, int& width, int& height);

// Decodes PNG bytes; nullptr when they are not a whole, sane PNG.
std::shared_ptr<Image> DecodePng(std::string_view bytes);

class CImageCache {
 public:
  explicit CImageCache(const CSkinPackage& package) : m_package(package) {}
  // nullptr for an empty description, a missing file or a damaged image.
  const Image* Get(const ImageDesc& desc);

 private:
  const CSkinPackage& m_package;
  std::map<std::wstring, std::shared_ptr<Image>> m_images;
};

}  // namespace ui
