/*
 * Turns skin image descriptions into decoded cairo surfaces and keeps them. Get builds a key and
 * looks in its map; otherwise it fetches the bytes from the skin package and hands them to
 * DecodePng. DecodePng checks the header with ReadPngSize before cairo pulls the bytes through the
 * Reader and ReadChunk stream callback. Every result is stored under its key, failures included as
 * null, so each key is fetched and decoded at most once per cache.
 */
#include "ui/toolkit/ImageCache.h"

#include <cairo.h>

#include <cstring>

#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "ui/toolkit/SkinPackage.h"

namespace ui {
namespace {

struct Reader {
  std::string_view bytes;
  size_t offset = 0;
};

cairo_status_t ReadChunk(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<Reader*>(closure);
  // Subtracting first avoids overflowing offset + length, and a read past the end fails the decode
  // instead of copying beyond the buffer.
  if (r->bytes.size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->offset, length);
  r->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

bool ReadPngSize(std::string_view bytes, int& width, int& height) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes cover the 8-byte signature, the first chunk's length and type, and the IHDR width and
  // height at offsets 16 and 20.
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (std::memcmp(p + 12, "IHDR", 4) != 0) return false;
  const uint32_t w = BigEndian32(p + 16);
  const uint32_t h = BigEndian32(p + 20);
  if (w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

std::shared_ptr<Image> DecodePng(std::string_view bytes) {
  int w = 0, h = 0;
  if (!ReadPngSize(bytes, w, h)) return nullptr;
  Reader reader{bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadChunk, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  auto image = std::make_shared<Image>();
  image->surface = std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
  image->width = cairo_image_surface_get_width(s);
  image->height = cairo_image_surface_get_height(s);
  return image;
}

const Image* CImageCache::Get(const ImageDesc& desc) {
  if (desc.IsEmpty()) return nullptr;
  // Resource descriptions are keyed by type and id, file descriptions by the file text as written.
  const std::wstring key = desc.resId > 0 ? L"res:" + desc.resType + L":" + std::to_wstring(desc.resId) : desc.file;
  auto it = m_images.find(key);
  if (it != m_images.end()) return it->second.get();

  const std::string* bytes = desc.resId > 0
      ? m_package.FindResource(plat::WideToUtf8(desc.resType.empty() ? L"PNG" : desc.resType), static_cast<uint32_t>(desc.resId))
      : m_package.FindFile(desc.file);
  std::shared_ptr<Image> image;
  if (!bytes) {
    Log(2, "[WARN] skin image not found: %s", plat::WideToUtf8(key).c_str());
  } else if (!(image = DecodePng(*bytes))) {
    Log(1, "[ERROR] skin image damaged: %s", plat::WideToUtf8(key).c_str());
  }
  m_images[key] = image;  // a failure is remembered, so it is logged once
  return image.get();
}

}  // namespace ui
