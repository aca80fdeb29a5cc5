#include "explain/map_png.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <memory>

namespace explain {

namespace {

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

struct Unref {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

bool render_png(const std::string& svg_text, std::string& png, std::string& reason) {
  GError* error = nullptr;
  const std::unique_ptr<RsvgHandle, Unref> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg_text.data()), svg_text.size(), &error));
  if (!handle) {
    reason = std::string("librsvg: ") + (error != nullptr ? error->message : "cannot read the drawing");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  gdouble width = 0.0, height = 0.0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
    reason = "librsvg: the drawing has no size";
    return false;
  }
  const int w = static_cast<int>(std::ceil(width * kPngScale)), h = static_cast<int>(std::ceil(height * kPngScale));
  const std::unique_ptr<cairo_surface_t, Unref> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    reason = std::string("cairo: ") + cairo_status_to_string(cairo_surface_status(surface.get()));
    return false;
  }
  const std::unique_ptr<cairo_t, Unref> cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
  cairo_paint(cr.get());
  const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(w), static_cast<double>(h)};
  if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
    reason = std::string("librsvg: ") + (error != nullptr ? error->message : "cannot render the drawing");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  cairo_surface_flush(surface.get());
  png.clear();
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png);
  if (status != CAIRO_STATUS_SUCCESS) {
    reason = std::string("cairo: ") + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace explain
