#pragma once
// A fake HTTP peer on 127.0.0.1 with an ephemeral port. It records every request and answers
// through handlers set per method and path (default: 404).
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brontix::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw query text, e.g. "a=1&b=2"
  std::string body;
  httplib::Headers headers;
  std::vector<std::pair<std::string, httplib::MultipartFormData>> files;  // multipart parts
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Answers `method` `path` (exact) with `handler`.
  void on(const std::string& method, const std::string& path, Handler handler);
  // Answers `method` `path` with a fixed status and JSON body.
  void reply(const std::string& method, const std::string& path, int status,
             const std::string& body, const std::string& content_type = "application/json");

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::tuple<std::string, std::string, Handler>> handlers_;
};

// A port on 127.0.0.1 on which nothing listens (bound, then closed).
int closed_port();

}  // namespace brontix::testing
