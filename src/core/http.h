#pragma once
// HTTPS client on libcurl. TLS verification is always on; loopback addresses bypass any proxy.
// Error texts never contain a caller-given secret: each is replaced by "***" in every message.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace brontix {

struct HttpResponse {
  long status = 0;  // HTTP status; 0 when no answer arrived
  std::string body;
  std::map<std::string, std::string> headers;  // names lower case
  bool ok() const { return status >= 200 && status < 300; }
  // The body as JSON; throws ValueError when it is not JSON.
  Value json() const;
};

// A transport failure (no connection, time-out, TLS). The message is safe to log.
struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The answer body would pass HttpOptions::max_body: the request was ended while reading, and no
// more than the limit was ever held in memory.
struct HttpBodyTooLong : HttpError {
  using HttpError::HttpError;
};

struct HttpOptions {
  // Longest wait for the connection to open.
  std::chrono::milliseconds connect_timeout{10000};
  // Longest silence once connected (like a socket read time-out): the time since the last byte
  // went either way. Checked about once a second while nothing flows; 0: no limit.
  std::chrono::milliseconds read_timeout{30000};
  // Longest time for the whole exchange (connection, sending and the whole answer), however
  // steadily bytes flow; 0: no limit.
  std::chrono::milliseconds total_timeout{0};
  std::vector<std::pair<std::string, std::string>> headers;
  // Texts to mask in every error message (tokens, keys).
  std::vector<std::string> secrets;
  // Largest answer body accepted, in bytes; a longer one fails the request with HttpBodyTooLong
  // as soon as the announced length or the bytes read pass it. 0: no limit.
  std::size_t max_body = 0;
};

// One part of a multipart/form-data upload.
struct FormPart {
  std::string name;
  std::string value;                    // the content (text field or file bytes)
  std::optional<std::string> filename;  // set for a file part
  std::string content_type;             // for a file part, e.g. "image/png"
};

// Every call is independent and thread-safe. Transport failures throw HttpError; any HTTP status
// is an answer (check `ok()`).
HttpResponse http_get(const std::string& url, const HttpOptions& opt = {});
HttpResponse http_post_json(const std::string& url, const Value& body, const HttpOptions& opt = {});
HttpResponse http_post_body(const std::string& url, const std::string& body,
                            const std::string& content_type, const HttpOptions& opt = {});
HttpResponse http_post_multipart(const std::string& url, const std::vector<FormPart>& parts,
                                 const HttpOptions& opt = {});

// Replaces every occurrence of each secret in `text` with "***".
std::string mask_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace brontix
