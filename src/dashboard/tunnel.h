#pragma once
// The phone link: runs the quick-tunnel program `cloudflared` so that the loopback dashboard gets
// a public https address, sends that address with the access key to Telegram once per tunnel
// run, remembers the bare address in the journal (`phone_url`) and restarts the program with a
// growing pause whenever it ends.
#include <functional>
#include <optional>
#include <string>

namespace brontix {

class Journal;

// The tunnel program: "tools/cloudflared" of the application folder when that file exists, else
// "cloudflared" on PATH; nullopt when neither exists.
std::optional<std::string> find_cloudflared();

// Starts the daemon thread "tunel" running `_run`, unless no tunnel program is found or
// TELEGRAM_BOT_TOKEN / TELEGRAM_CHAT_ID is missing or empty in the environment (each logged at
// INFO). Returns at once. `journal` must outlive the process's use of it.
void start_tunnel(int port, const std::string& key, Journal& journal);

// Seams of the tunnel loop for tests; empty members take the real behaviour.
struct TunnelHooks {
  std::function<void(int seconds)> sleep;               // the pause before a restart
  std::function<bool()> stop;                           // asked after each pause; true ends
  std::function<void(const std::string& text)> notify;  // the Telegram notice
};

// The public address in `line` ("https://" + lower-case letters, digits and "-" +
// ".trycloudflare.com"), or nullopt.
std::optional<std::string> find_tunnel_url(const std::string& line);

// The host name of the running tunnel's public address ("abc.trycloudflare.com"), or nullopt
// while no tunnel run has printed its address. The dashboard serves tunnelled requests that name
// this host.
std::optional<std::string> tunnel_host();

// The link the phone opens: the address, "/?key=" and the key percent-encoded.
std::string phone_link(const std::string& url, const std::string& key);

// The tunnel loop: start the program, read its merged output line by line, announce the first
// address of each run, and after the output ends pause (10 s, doubling after each run without an
// address up to 600 s) and start again. Returns when the program cannot be started (or when
// `hooks.stop` answers true).
void _run(const std::string& exe, int port, const std::string& key, Journal& journal,
          const TunnelHooks& hooks = {});

}  // namespace brontix
