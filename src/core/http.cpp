/*
 * Performs blocking HTTP requests with libcurl, using a new handle for each call. The public
 * functions differ only in the small setup lambda they give to perform(), which sets the common
 * options, runs the transfer and turns failures into exceptions. During the transfer libcurl calls
 * back into on_body, on_header and on_progress, which work on objects living on perform()'s stack.
 * Two of those objects, BodySink and Silence, also record why a callback stopped the transfer, so
 * that perform() can choose the right error afterwards.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "core/errors.h"
#include "core/json.h"

namespace brontix {

namespace {

void global_init() {
  static std::once_flag once;
  // Concurrent first calls wait here until the one initialisation is done, so no handle is created
  // before it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

struct BodySink {
  std::string* body;
  std::size_t limit;  // 0: none
  bool too_long = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  // Tested before appending, so the body never grows past the limit: with 4096 bytes held and a
  // limit of 5000, a further 1000 bytes are refused whole.
  if (sink->limit > 0 && sink->body->size() + size * n > sink->limit) {
    sink->too_long = true;
    return 0;  // curl stops with a write error
  }
  sink->body->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  std::string line(data, size * n);
  auto colon = line.find(':');
  // Only the first colon splits, so a value such as a URL keeps its own. A repeated header name
  // keeps its last value.
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t\r\n");
    (*headers)[name] = b == std::string::npos ? "" : value.substr(b, e - b + 1);
  } else if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new response (after a redirect or 100 Continue)
  }
  return size * n;
}

// The read time-out: the time since the connection was made or a byte last went either way.
// libcurl calls on_progress often while data flows and about once a second when none does.
struct Silence {
  CURL* curl;
  std::chrono::milliseconds limit;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  curl_off_t down = 0, up = 0;
  bool expired = false;
};

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* s = static_cast<Silence*>(user);
  const auto now = std::chrono::steady_clock::now();
  curl_off_t ready = 0;  // microseconds from the start until the transfer could begin
  curl_easy_getinfo(s->curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
  // The count restarts while the connection is still being made, which is connect_timeout's
  // business, and whenever either byte count has changed. Silence is thus measured from the last
  // call that saw progress.
  if (ready == 0 || dlnow != s->down || ulnow != s->up) {
    s->since = now;
    s->down = dlnow;
    s->up = ulnow;
    return 0;
  }
  if (now - s->since >= s->limit) {
    // A non-zero return makes curl end with CURLE_ABORTED_BY_CALLBACK; the flag tells perform()
    // that the silence limit was the cause.
    s->expired = true;
    return 1;
  }
  return 0;
}

// Runs one request described by `setup` and answers the response or throws HttpError.
template <typename Setup>
HttpResponse perform(const std::string& url, const HttpOptions& opt, Setup&& setup) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("HTTP client could not be created");
  CURL* c = curl.get();
  HttpResponse resp;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its time-outs, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // Other schemes that curl knows, such as file:, are refused.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
  if (opt.total_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.total_timeout.count()));
  }
  Silence silence{c, opt.read_timeout};
  if (opt.read_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &silence);
    // Curl's progress calls are off by default; without this line on_progress would not run and
    // the read time-out would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  BodySink sink{&resp.body, opt.max_body};
  if (opt.max_body > 0) {
    // Refuses at once an answer that announces a longer body; on_body bounds the rest.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_body));
  }
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &resp.headers);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    // Append returns the head of the list, which is new for the first line, so ownership is
    // released to the call and taken back from its result.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [name, value] : opt.headers) add_header(name + ": " + value);
  add_header("Expect:");  // no 100-continue round trip
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  // Must come before CURLOPT_HTTPHEADER, since it may add lines. Curl does not copy the list or
  // the mime tree, so both are owned here until the transfer is over.
  setup(c, add_header, mime);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK && silence.expired) {
    throw HttpError("HTTP request failed: no answer within " +
                    std::to_string(opt.read_timeout.count()) + " ms");
  }
  if (rc != CURLE_OK) {
    // An announced length over the limit gives CURLE_FILESIZE_EXCEEDED; a body that outgrows it
    // while being read gives a write error, recognised by too_long.
    if (sink.too_long || rc == CURLE_FILESIZE_EXCEEDED) {
      throw HttpBodyTooLong("HTTP answer longer than " + std::to_string(opt.max_body) + " bytes");
    }
    // The error buffer holds the more detailed text but can stay empty. Either text is masked
    // before it is thrown, as it may repeat parts of the request.
    std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    throw HttpError(mask_secrets("HTTP request failed: " + msg, opt.secrets));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

}  // namespace

Value HttpResponse::json() const {
  try {
    return py::loads(body);
  } catch (const std::exception&) {
    // Replaces the parser's own message, so the error text does not carry pieces of the body.
    throw ValueError("answer is not JSON");
  }
}

std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    // The search resumes after the three asterisks, so a secret made of asterisks cannot match its
    // own mask forever. In "a-tok-b-tok" the first match is at 2, the search goes on from 5 and
    // finds the next at 8. Empty secrets are skipped above because they would match everywhere.
    for (auto pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos + 3)) {
      text.replace(pos, s.size(), "***");
    }
  }
  return text;
}

HttpResponse http_get(const std::string& url, const HttpOptions& opt) {
  return perform(url, opt, [](CURL* c, auto&, auto&) { curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); });
}

HttpResponse http_post_body(const std::string& url, const std::string& body,
                            const std::string& content_type, const HttpOptions& opt) {
  return perform(url, opt, [&](CURL* c, auto& add_header, auto&) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Curl keeps this pointer without copying; the caller's body stays alive because perform()
    // returns only after the transfer. The size is given explicitly so that NUL bytes are sent
    // too.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    add_header("Content-Type: " + content_type);
  });
}

HttpResponse http_post_json(const std::string& url, const Value& body, const HttpOptions& opt) {
  return http_post_body(url, py::dumps(body), "application/json", opt);
}

HttpResponse http_post_multipart(const std::string& url, const std::vector<FormPart>& parts,
                                 const HttpOptions& opt) {
  return perform(url, opt, [&](CURL* c, auto&, auto& mime) {
    mime.reset(curl_mime_init(c));
    for (const auto& p : parts) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      // The explicit size lets file bytes contain NULs, and curl copies the data into the part.
      curl_mime_data(part, p.value.data(), p.value.size());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  });
}

}  // namespace brontix
