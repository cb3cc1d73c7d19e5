#pragma once
// A transport for unit tests: records every call (method, address, time-out pair, headers,
// body, pooled or own connection) and answers with scripted outcomes instead of the network.
//
//   velloq::http_client::FakeTransport fake;
//   velloq::http_client::ScopedTransport use(fake);
//   fake.script("/enhance", FakeTransport::reply(200, {{"result", "..."}}));
//   fake.script("/health", FakeTransport::failure(ErrorKind::ReadTimeout));
//   ... code under test ...
//   EXPECT_EQ(fake.calls().at(0).request.timeout, Timeout(3.05, 8));
//
// A scripted outcome answers the first later call whose address contains its text (and whose
// method matches, when one is given); calls nothing matches get the default outcome (200 with
// an empty JSON object). Line and body callbacks receive the scripted body as the network
// would deliver it. Thread-safe: workers may call while the test waits.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "velloq/http_client.h"

namespace velloq::http_client {

class FakeTransport final : public Transport {
 public:
  struct Call {
    Request request;
    Connection connection;
  };

  static Response reply(long status, const json& body = json::object()) {
    Response r;
    r.status = status;
    r.body = body.dump();
    r.headers["Content-Type"] = "application/json";
    r.connected = true;
    return r;
  }
  static Response text_reply(long status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.connected = true;
    return r;
  }
  static Response failure(ErrorKind kind, bool connected = false) {
    Response r;
    r.error = kind;
    r.error_text = error_kind_name(kind);
    r.connected = connected;
    return r;
  }

  void script(std::string url_part, Response outcome, std::string method = "") {
    std::lock_guard lock(mutex_);
    scripts_.push_back({std::move(url_part), std::move(method), std::move(outcome)});
  }
  void set_default(Response outcome) {
    std::lock_guard lock(mutex_);
    default_ = std::move(outcome);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t call_count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // Waits until at least n calls were made; false on time-out.
  bool wait_for_calls(std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    scripts_.clear();
  }

  Response send(const Request& request, Connection connection) override {
    Response outcome;
    {
      std::lock_guard lock(mutex_);
      Request copy = request;
      copy.options.on_line = nullptr;
      copy.options.on_body = nullptr;
      copy.options.on_head = nullptr;
      calls_.push_back({std::move(copy), connection});
      outcome = default_;
      for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        if (request.url.find(it->url_part) == std::string::npos) continue;
        if (!it->method.empty() && it->method != request.method) continue;
        outcome = std::move(it->outcome);
        scripts_.erase(it);
        break;
      }
    }
    changed_.notify_all();
    if (outcome.url.empty()) outcome.url = request.url.substr(0, request.url.find('?'));
    if (!outcome.ok()) return outcome;
    if (request.options.on_head) request.options.on_head(outcome);
    if (request.options.on_line) {
      std::string body = std::move(outcome.body);
      outcome.body.clear();
      std::size_t start = 0;
      while (start < body.size()) {
        auto nl = body.find('\n', start);
        std::string line =
            body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!request.options.on_line(line)) return failure(ErrorKind::Other, true);
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    } else if (request.options.on_body) {
      std::string body = std::move(outcome.body);
      outcome.body.clear();
      if (!body.empty() && !request.options.on_body(body)) return failure(ErrorKind::Other, true);
    }
    return outcome;
  }

 private:
  struct Scripted {
    std::string url_part;
    std::string method;
    Response outcome;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  std::deque<Scripted> scripts_;
  Response default_ = reply(200);
};

// Installs a transport for one scope.
class ScopedTransport {
 public:
  explicit ScopedTransport(Transport& t) { testing::set_transport(&t); }
  ~ScopedTransport() { testing::set_transport(nullptr); }
  ScopedTransport(const ScopedTransport&) = delete;
  ScopedTransport& operator=(const ScopedTransport&) = delete;
};

}  // namespace velloq::http_client
