#pragma once
// A fake language-model service on 127.0.0.1: POST <base>/responses answers each request with the
// next scripted reply (status, body, optional delay) and records every request. Without a scripted
// reply it answers 500 "no scripted answer". Builders give bodies in both answer forms the real
// service uses (a top-level output_text, and output items with reasoning, search calls and message
// content) with usage figures.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "testing/fake_http.h"

namespace brontix::testing {

class FakeGrok {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // held back this long (cut short by release())
    // Streaming: `padding` blanks are sent ahead of the body (still valid JSON), and the whole is
    // sent chunked, `piece` bytes at a time (0: 64 KiB) with `gap` between pieces. A reply with
    // neither padding nor piece goes out in one block.
    std::size_t padding = 0;
    std::size_t piece = 0;
    std::chrono::milliseconds gap{0};
  };

  FakeGrok();
  ~FakeGrok();
  FakeGrok(const FakeGrok&) = delete;
  FakeGrok& operator=(const FakeGrok&) = delete;

  // The service's base address: "http://127.0.0.1:<port>/v1".
  std::string base_url() const;

  void push(Reply reply);
  // 200 with {"output_text": text, "usage": usage} (null usage: 100 input and 50 output tokens).
  void push_text(const std::string& text, const Value& usage = nullptr);
  // 200 with an answer whose output_text is the JSON text of `answer`.
  void push_json(const Value& answer, const Value& usage = nullptr);
  // A status with a plain body (400 texts, 401, 429, 5xx, ...).
  void push_status(int status, const std::string& body);

  // Request bodies received, parsed as JSON, in arrival order.
  std::vector<Value> bodies() const;
  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  std::size_t count() const { return http_.request_count(); }
  std::size_t pending() const;
  // Cuts every held-back reply and every gap short, now and from now on.
  void release();

  // ---- answer builders ----
  static Value ticks(std::int64_t cost_in_usd_ticks);
  static Value tokens(std::int64_t input, std::int64_t output, std::int64_t cached = 0);
  // {"output_text": text, "usage": usage}
  static Value text_answer(const std::string& text, const Value& usage = nullptr);
  // {"output": [items...], "usage": usage}
  static Value items_answer(const Value& items, const Value& usage = nullptr);
  // A "message" output item whose content holds the (type, text) parts given.
  static Value message(const std::vector<std::pair<std::string, std::string>>& parts);
  static Value reasoning_item();
  static Value search_item(const std::string& type);  // "web_search_call", "x_search_call", ...

 private:
  void answer(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<Reply> replies_;
  // Last, so it stops (and its handlers finish) before the state above goes away.
  FakeHttpServer http_;
};

}  // namespace brontix::testing
