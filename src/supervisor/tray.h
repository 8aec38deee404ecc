#pragma once
// The notification-area icon with its menu (a StatusNotifier item with a GTK menu).
namespace brontix {

class Supervisor;

// Shows the icon on the calling (main) thread and runs its event loop until the icon is stopped:
// by the menu's Quit or through `sup.icon` from another thread. Returns at once when `sup.stop`
// is already set once the icon exists. Without a display or a tray host it writes
// "Ikona u traci nije dostupna (<kind>) – bot radi bez nje." and returns.
void tray(Supervisor& sup);

}  // namespace brontix
