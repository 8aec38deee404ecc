/*
 * Runs a real HTTP server on a background thread so that tests can talk to it through ordinary
 * sockets. The four registered methods all lead to handle(), which records the request and then
 * looks for a matching handler. One mutex guards the recorded requests and the handler list, since
 * the test thread and the server's threads use both.
 */
#include "testing/fake_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brontix::testing {

FakeHttpServer::FakeHttpServer() {
  // No SO_REUSEPORT: the ephemeral port must be ours alone.
  server_.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  auto any = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  const char* all = ".*";
  server_.Get(all, any);
  server_.Post(all, any);
  server_.Put(all, any);
  server_.Delete(all, any);
  // Binding before the thread starts means port_ is already set when listening begins, and
  // base_url() is valid once the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  // stop() makes listen_after_bind() return, without which the join would never end.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(m_);
  handlers_.emplace_back(method, path, std::move(handler));
}

void FakeHttpServer::reply(const std::string& method, const std::string& path, int status,
                           const std::string& body, const std::string& content_type) {
  on(method, path, [status, body, content_type](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, content_type.c_str());
  });
}

void FakeHttpServer::handle(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  {
    std::lock_guard lock(m_);
    RecordedRequest r{req.method, req.path, "", req.body, req.headers, {}};
    auto q = req.target.find('?');
    // For a target of "/a?x=1" this stores "x=1"; without a question mark the query stays empty.
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [name, part] : req.files) r.files.emplace_back(name, part);
    requests_.push_back(std::move(r));
    // Searched from the newest entry back, so registering the same method and path again overrides
    // the earlier answer.
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
      if (std::get<0>(*it) == req.method && std::get<1>(*it) == req.path) {
        handler = std::get<2>(*it);
        break;
      }
    }
  }
  // The handler runs on a copy and outside the lock, so a slow one does not block other requests
  // and it may itself call requests() or on().
  if (handler) {
    handler(req, res);
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(m_);
  return requests_.size();
}

void FakeHttpServer::clear() {
  std::lock_guard lock(m_);
  // Only the record is emptied; the handlers stay registered.
  requests_.clear();
}

int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

}  // namespace brontix::testing
