/*
 * Wraps an RGBA picture as a new GdkPixbuf. g_bytes_new copies the pixels, rows are width*4 bytes
 * with alpha, and the local bytes reference is dropped once the pixbuf holds its own.
 */
#include "shell/gtk/pixbufs.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace tandrel::shell::gtk {

GdkPixbuf* pixbuf_of(const pictures::RgbaPicture& picture) {
  GBytes* bytes = g_bytes_new(picture.pixels.data(), picture.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                                                picture.height, picture.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace tandrel::shell::gtk
