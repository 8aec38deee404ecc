/*
 * Plays a language-model service for tests by handing out scripted replies in the order they were
 * pushed. A test queues replies, points its client at base_url() and afterwards reads the recorded
 * requests; the HTTP server underneath calls answer() on its own threads, which takes one reply
 * from the queue per request. The mutex guards the queue and the stop flag, and the condition
 * variable lets release() wake replies that are being held back. The static builders only make
 * JSON bodies and touch no shared state.
 */
#include "testing/fake_grok.h"

#include <algorithm>

#include "core/json.h"

namespace brontix::testing {
namespace {

// A null usage stands for 100 input and 50 output tokens, so a test that does not care about cost
// still gets a body with usage figures.
Value usage_or_default(const Value& usage) {
  return usage.is_null() ? FakeGrok::tokens(100, 50) : usage;
}

}  // namespace

FakeGrok::FakeGrok() {
  http_.on("POST", "/v1/responses",
           [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
}

// Wakes waiting handlers before the members are destroyed; otherwise stopping http_ would have to
// sit out the rest of a scripted delay.
FakeGrok::~FakeGrok() { release(); }

// The flag stays set, so later waits return at once as well. A delayed reply is still sent, only
// sooner, while a stream waiting in a gap is broken off.
void FakeGrok::release() {
  std::lock_guard lock(m_);
  stopping_ = true;
  cv_.notify_all();
}

std::string FakeGrok::base_url() const { return http_.base_url() + "/v1"; }

void FakeGrok::push(Reply reply) {
  std::lock_guard lock(m_);
  replies_.push_back(std::move(reply));
}

void FakeGrok::push_text(const std::string& text, const Value& usage) {
  push({200, py::dumps(text_answer(text, usage)), {}});
}

// The answer is encoded twice: first to JSON text here, then as a string inside the response body,
// so a client must parse output_text again.
void FakeGrok::push_json(const Value& answer, const Value& usage) {
  push_text(py::dumps(answer, {.ensure_ascii = false}), usage);
}

void FakeGrok::push_status(int status, const std::string& body) { push({status, body, {}}); }

std::size_t FakeGrok::pending() const {
  std::lock_guard lock(m_);
  return replies_.size();
}

std::vector<Value> FakeGrok::bodies() const {
  std::vector<Value> out;
  for (const auto& r : http_.requests()) out.push_back(Value::parse(r.body));
  return out;
}

void FakeGrok::answer(const httplib::Request&, httplib::Response& res) {
  Reply reply{500, "no scripted answer", {}};
  {
    // A unique_lock because wait_for gives up the mutex while it sleeps, letting other requests
    // take their replies and release() set the flag.
    std::unique_lock lock(m_);
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
    if (reply.delay.count() > 0) cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
  }
  res.status = reply.status;
  const char* type = reply.status == 200 ? "application/json" : "text/plain";
  if (reply.padding == 0 && reply.piece == 0) {
    res.set_content(reply.body, type);
    return;
  }
  const std::size_t total = reply.padding + reply.body.size();
  // Padding without a piece size still streams, in blocks of 64 * 1024 = 65536 bytes.
  const std::size_t piece = reply.piece > 0 ? reply.piece : std::size_t{64} << 10;
  res.set_chunked_content_provider(
      type, [this, reply = std::move(reply), total, piece, sent = std::size_t{0}](
                std::size_t, httplib::DataSink& sink) mutable {
        if (sent >= total) {
          sink.done();
          return true;
        }
        // With padding 5, a 7-byte body and piece 4, the blocks are 4 blanks, then 1 blank and
        // body bytes 0 to 2, then body bytes 3 to 6.
        const std::size_t n = std::min(piece, total - sent);
        std::string chunk;
        if (sent < reply.padding) chunk.append(std::min(n, reply.padding - sent), ' ');
        if (chunk.size() < n) {
          chunk.append(reply.body, sent + chunk.size() - reply.padding, n - chunk.size());
        }
        if (!sink.write(chunk.data(), chunk.size())) return false;
        sent += n;
        if (reply.gap.count() > 0 && sent < total) {
          std::unique_lock lock(m_);
          // Returning false makes the server abandon the response, so the client sees a cut-off
          // body.
          if (cv_.wait_for(lock, reply.gap, [this] { return stopping_; })) return false;
        }
        return true;
      });
}

Value FakeGrok::ticks(std::int64_t cost_in_usd_ticks) {
  return Value{
      {"input_tokens", 100}, {"output_tokens", 50}, {"cost_in_usd_ticks", cost_in_usd_ticks}};
}

Value FakeGrok::tokens(std::int64_t input, std::int64_t output, std::int64_t cached) {
  return Value{{"input_tokens", input},
               {"input_tokens_details", {{"cached_tokens", cached}}},
               {"output_tokens", output}};
}

Value FakeGrok::text_answer(const std::string& text, const Value& usage) {
  return Value{{"id", "resp_1"}, {"output_text", text}, {"usage", usage_or_default(usage)}};
}

Value FakeGrok::items_answer(const Value& items, const Value& usage) {
  return Value{{"id", "resp_1"}, {"output", items}, {"usage", usage_or_default(usage)}};
}

Value FakeGrok::message(const std::vector<std::pair<std::string, std::string>>& parts) {
  Value content = Value::array();
  for (const auto& [type, text] : parts) content.push_back(Value{{"type", type}, {"text", text}});
  return Value{{"type", "message"}, {"role", "assistant"}, {"content", std::move(content)}};
}

Value FakeGrok::reasoning_item() {
  return Value{{"type", "reasoning"}, {"summary", Value::array()}};
}

Value FakeGrok::search_item(const std::string& type) {
  return Value{{"type", type}, {"status", "completed"}};
}

}  // namespace brontix::testing
