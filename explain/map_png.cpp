#include "explain/map_png.hpp"

#include <cairo.h>
#include <dlfcn.h>
#include <librsvg/rsvg.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace explain {

namespace {

// librsvg and what it brings (cairo, GLib: some 45 shared libraries) are
// loaded when a PNG is asked for, not when the program starts: an SVG map
// or the table alone need none of them. The names are those of Debian's
// librsvg2-2; dlsym finds cairo's and GLib's functions through it.
constexpr const char* kLibrary = "librsvg-2.so.2";

struct Api {
  decltype(&rsvg_handle_new_from_data) new_from_data;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsic_size;
  decltype(&rsvg_handle_render_document) render_document;
  decltype(&g_object_unref) object_unref;
  decltype(&g_error_free) error_free;
  decltype(&cairo_image_surface_create) image_surface_create;
  decltype(&cairo_surface_status) surface_status;
  decltype(&cairo_status_to_string) status_to_string;
  decltype(&cairo_create) create;
  decltype(&cairo_set_source_rgb) set_source_rgb;
  decltype(&cairo_paint) paint;
  decltype(&cairo_surface_flush) surface_flush;
  decltype(&cairo_surface_write_to_png_stream) write_to_png_stream;
  decltype(&cairo_surface_destroy) surface_destroy;
  decltype(&cairo_destroy) destroy;
};

template <typename F>
bool bind(void* library, const char* name, F& f, std::string& reason) {
  void* p = ::dlsym(library, name);
  if (p == nullptr) {
    reason = std::string(kLibrary) + " lacks " + name;
    return false;
  }
  f = reinterpret_cast<F>(p);
  return true;
}

// The functions, once; false with the reason where the library cannot be had.
bool load(Api& api, std::string& reason) {
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    reason = std::string("cannot load ") + kLibrary + " (apt-get install librsvg2-2): " + (why != nullptr ? why : "");
    return false;
  }
  return bind(library, "rsvg_handle_new_from_data", api.new_from_data, reason) &&
         bind(library, "rsvg_handle_get_intrinsic_size_in_pixels", api.intrinsic_size, reason) &&
         bind(library, "rsvg_handle_render_document", api.render_document, reason) &&
         bind(library, "g_object_unref", api.object_unref, reason) &&
         bind(library, "g_error_free", api.error_free, reason) &&
         bind(library, "cairo_image_surface_create", api.image_surface_create, reason) &&
         bind(library, "cairo_surface_status", api.surface_status, reason) &&
         bind(library, "cairo_status_to_string", api.status_to_string, reason) &&
         bind(library, "cairo_create", api.create, reason) &&
         bind(library, "cairo_set_source_rgb", api.set_source_rgb, reason) &&
         bind(library, "cairo_paint", api.paint, reason) &&
         bind(library, "cairo_surface_flush", api.surface_flush, reason) &&
         bind(library, "cairo_surface_write_to_png_stream", api.write_to_png_stream, reason) &&
         bind(library, "cairo_surface_destroy", api.surface_destroy, reason) &&
         bind(library, "cairo_destroy", api.destroy, reason);
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Renders in this process: the libraries are loaded here.
bool render_here(const std::string& svg_text, std::string& png, std::string& reason) {
  Api api{};
  if (!load(api, reason)) return false;
  const auto take_error = [&](GError* error, const char* otherwise) {
    reason = std::string("librsvg: ") + (error != nullptr ? error->message : otherwise);
    if (error != nullptr) api.error_free(error);
    return false;
  };
  GError* error = nullptr;
  RsvgHandle* raw = api.new_from_data(reinterpret_cast<const guint8*>(svg_text.data()), svg_text.size(), &error);
  if (raw == nullptr) return take_error(error, "cannot read the drawing");
  const auto unref = [&](RsvgHandle* h) { api.object_unref(h); };
  const std::unique_ptr<RsvgHandle, decltype(unref)> handle(raw, unref);
  gdouble width = 0.0, height = 0.0;
  if (!api.intrinsic_size(handle.get(), &width, &height)) {
    reason = "librsvg: the drawing has no size";
    return false;
  }
  const int w = static_cast<int>(std::ceil(width * kPngScale)), h = static_cast<int>(std::ceil(height * kPngScale));
  const auto destroy_surface = [&](cairo_surface_t* s) { api.surface_destroy(s); };
  const std::unique_ptr<cairo_surface_t, decltype(destroy_surface)> surface(
      api.image_surface_create(CAIRO_FORMAT_RGB24, w, h), destroy_surface);
  if (api.surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    reason = std::string("cairo: ") + api.status_to_string(api.surface_status(surface.get()));
    return false;
  }
  const auto destroy = [&](cairo_t* c) { api.destroy(c); };
  const std::unique_ptr<cairo_t, decltype(destroy)> cr(api.create(surface.get()), destroy);
  api.set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
  api.paint(cr.get());
  const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(w), static_cast<double>(h)};
  if (!api.render_document(handle.get(), cr.get(), &viewport, &error)) {
    return take_error(error, "cannot render the drawing");
  }
  api.surface_flush(surface.get());
  png.clear();
  const cairo_status_t status = api.write_to_png_stream(surface.get(), append_bytes, &png);
  if (status != CAIRO_STATUS_SUCCESS) {
    reason = std::string("cairo: ") + api.status_to_string(status);
    return false;
  }
  return true;
}

// The whole of `bytes` into descriptor fd, across partial writes and signals.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

}  // namespace

// librsvg, cairo, fontconfig and GLib do not all fail politely when memory
// runs out: some end the process (a segmentation fault in fontconfig, an
// abort in GLib). So the drawing is rendered in a child process that loads
// them; it sends back 'P' and the PNG, or 'E' and the reason. Anything else
// (a signal, a short or malformed answer) is a failure with its reason, and
// the PNG is taken only from a child that ended with status 0 and whose bytes
// begin with the PNG signature.
bool render_png(const std::string& svg_text, std::string& png, std::string& reason) {
  int fds[2];
  if (::pipe(fds) != 0) {
    reason = std::string("cannot start the renderer: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    reason = std::string("cannot start the renderer: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string out, why;
    bool ok = false;
    try {
      ok = render_here(svg_text, out, why);
    } catch (...) {
      why = "not enough memory";
    }
    const bool sent = write_all(fds[1], std::string(1, ok ? 'P' : 'E')) && write_all(fds[1], ok ? out : why);
    ::_exit(sent && ok ? 0 : 1);
  }
  ::close(fds[1]);
  std::string answer;
  bool read_failed = false;
  try {
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_failed = true;
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (...) {
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    reason = std::string("the renderer (librsvg) ended by signal ") + std::to_string(sig) + " (" + ::strsignal(sig) +
             "): not enough memory?";
    return false;
  }
  if (!answer.empty() && answer[0] == 'E') {
    reason = answer.substr(1);
    return false;
  }
  const std::size_t signature = sizeof kPngSignature - 1;
  if (read_failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.size() < 1 + signature ||
      answer[0] != 'P' || answer.compare(1, signature, kPngSignature, signature) != 0) {
    reason = "the renderer (librsvg) ended without a whole PNG";
    return false;
  }
  png.assign(answer, 1, std::string::npos);
  return true;
}

}  // namespace explain
