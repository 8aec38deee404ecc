#pragma once
// Opening the dashboard in the user's default web browser.
#include <functional>
#include <string>

namespace brontix {

class Supervisor;

// Opens `url` with xdg-open (found on the search path, no shell, detached). A missing or failing
// opener is reported on standard output and answered false; never throws.
bool open_browser(const std::string& url);

// The browser opener: up to 90 tries of GET "/" on the worker's dashboard (2 s time-out, 1 s pause
// after a failure); at the first success status opens "http://localhost:" + port. Ends without
// opening anything once `sup.stop` is set. `open` and `pause` default to open_browser and a real
// one-second pause.
void open_dashboard_when_ready(Supervisor& sup,
                               const std::function<bool(const std::string&)>& open = {},
                               const std::function<void()>& pause = {});

// "http://localhost:" + port.
std::string dashboard_url(int port);

}  // namespace brontix
