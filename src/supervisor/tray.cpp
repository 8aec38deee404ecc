#include "supervisor/tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "supervisor/program.h"
#include "supervisor/supervisor.h"
#include "supervisor/tray_icon.h"
#include "supervisor/tray_menu.h"

namespace brontix {
namespace fs = std::filesystem;

namespace {

// Why no icon can be shown; the kind is the short name in the user's message.
struct TrayUnavailable : std::runtime_error {
  explicit TrayUnavailable(const char* kind) : std::runtime_error(kind) {}
};

// True when a StatusNotifier host (or, on X11, a classic system tray) is there to show the icon.
bool tray_host_present() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    // The shared session connection stays open: the indicator goes on to use it.
    if (owned) return true;
  } else {
    g_clear_error(&err);
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    Display* x = gdk_x11_display_get_xdisplay(display);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
  }
  return false;
}

// The running icon: its stop request is handed to the icon's own event loop, from any thread,
// and also ends a loop that has not started yet.
class GtkTrayIcon : public TrayIconHandle {
 public:
  explicit GtkTrayIcon(GMainLoop* loop) : loop_(g_main_loop_ref(loop)) {}
  ~GtkTrayIcon() override { g_main_loop_unref(loop_); }
  void stop() override {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  }

 private:
  GMainLoop* loop_;
};

struct TrayState {
  Supervisor* sup;
  TrayMenu* menu;
  GtkTrayIcon* icon;
  GtkWidget* pause_item;
};

struct ItemData {
  TrayState* state;
  TrayAction action;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  d->state->menu->run(d->action, d->state->icon);
  // The menu is built again after every action: item 2 shows the worker's state anew.
  if (!d->state->sup->stop)
    gtk_menu_item_set_label(GTK_MENU_ITEM(d->state->pause_item),
                            d->state->menu->pause_text().c_str());
}

// A private folder for the icon's picture (the indicator takes a file), removed on return.
struct IconFolder {
  fs::path path;
  IconFolder() {
    const char* run = getenv("XDG_RUNTIME_DIR");
    std::string tmpl =
        ((run && *run) ? fs::path(run) : fs::temp_directory_path()) / "brontix-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = tmpl;
  }
  ~IconFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

void tray(Supervisor& sup) {
  try {
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) throw TrayUnavailable("DisplayNotFound");
    IconFolder folder;
    if (!write_icon_png(folder.path / "brontix.png")) throw TrayUnavailable("IconError");
    TrayMenu menu(sup, tray_lang());

    if (!tray_host_present()) throw TrayUnavailable("TrayHostNotFound");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto icon = std::make_shared<GtkTrayIcon>(loop);
    g_main_loop_unref(loop);

    GtkWidget* gmenu = gtk_menu_new();
    TrayState state{&sup, &menu, icon.get(), nullptr};
    std::vector<std::unique_ptr<ItemData>> data;
    GtkWidget* default_item = nullptr;
    for (const TrayItem& item : menu.items()) {
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      data.push_back(std::make_unique<ItemData>(ItemData{&state, item.action}));
      g_signal_connect(w, "activate", G_CALLBACK(on_activate), data.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(gmenu), w);
      gtk_widget_show(w);
      if (item.action == TrayAction::pause) state.pause_item = w;
      if (item.is_default) default_item = w;
    }

    AppIndicator* ind = app_indicator_new_with_path(
        "brontix", "brontix", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.path.c_str());
    app_indicator_set_title(ind, "brontix");
    app_indicator_set_menu(ind, GTK_MENU(gmenu));
    app_indicator_set_secondary_activate_target(ind, default_item);
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);

    sup.icon.store(icon);
    if (!sup.stop) {
      GMainLoop* l = g_main_loop_ref(loop);
      g_main_loop_run(l);
      g_main_loop_unref(l);
    }
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(ind);
  } catch (const TrayUnavailable& e) {
    say(std::string("Ikona u traci nije dostupna (") + e.what() + ") – bot radi bez nje.");
  } catch (const std::exception&) {
    say("Ikona u traci nije dostupna (Error) – bot radi bez nje.");
  }
}

}  // namespace brontix
