#pragma once
// GdkPixbufs of the program's RGBA pictures.

#include "shell/tray_pictures.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace tandrel::shell::gtk {

// A new pixbuf holding a copy of the pixels.
GdkPixbuf* pixbuf_of(const pictures::RgbaPicture& picture);

}  // namespace tandrel::shell::gtk
