#pragma once
// The status-bar icon as a GtkStatusIcon (an XEmbed tray icon) with a
// GtkMenu: the left button's press, release and double click reach the
// handler; the secondary click opens the menu. Main thread only.

#include <memory>
#include <string>

#include "shell/tray_backend.hpp"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace tandrel::shell::gtk {

class StatusIconTray final : public TrayBackend {
 public:
  StatusIconTray() = default;
  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;

  Status register_icon(TrayIconSpec spec) override;
  bool has_icon(std::string_view id) const override;
  Status set_tooltip(std::string_view id, std::string_view text) override;
  Status set_picture(std::string_view id, const pictures::RgbaPicture& picture) override;

  struct Icon;

 private:
  // Kept for the life of the process (the icon's signals point at it).
  Icon* icon_ = nullptr;
};

}  // namespace tandrel::shell::gtk
