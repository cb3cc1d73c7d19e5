#include "velloq/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/logging.h"
#include "velloq/config.h"
#include "velloq/utils.h"

namespace velloq::http_client {

namespace {

// ---- constants ----
// The pool: connections kept alive per origin, and origins kept. Neither is a cap on calls.
constexpr std::size_t POOL_CONNECTIONS_PER_ORIGIN = 10;
constexpr std::size_t POOL_ORIGINS = 10;
constexpr int MAX_REDIRECTS = 30;
// Warm-ups only need the connection and the service's wake-up, not the answer.
const Timeout WARM_TIMEOUT{3.05, 8.0};
constexpr const char* DEFAULT_HEALTH_PATH = "/health";
constexpr const char* PROFILE_HEADER = "X-Profile";
// The longest a transfer waits in poll before it looks at its silence limit again.
constexpr int MAX_POLL_MS = 250;
// Fields and headers that hold a token, a password or a code.
constexpr const char* SECRET_FIELDS[] = {
    "token", "user_token",  "password",      "new_password", "old_password", "current_password",
    "code",  "admin_token", "refresh_token", "access_token"};
constexpr const char* CREDENTIAL_HEADERS[] = {"Authorization", "X-Admin-Token",
                                              "Proxy-Authorization"};

using SteadyClock = std::chrono::steady_clock;

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("velloq.http_client");
  return logger;
}

// ---- small helpers ----

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_secret_field(std::string_view name) {
  for (const char* f : SECRET_FIELDS)
    if (ieq(name, f)) return true;
  return false;
}

bool is_credential_header(std::string_view name) {
  for (const char* h : CREDENTIAL_HEADERS)
    if (ieq(name, h)) return true;
  return false;
}

bool non_empty_text(const json& v) {
  if (v.is_string()) return !utils::trim(v.get<std::string>()).empty();
  return !v.is_null();
}

// Values that must never appear in an error text of this request.
std::vector<std::string> secret_values(const Request& r) {
  std::vector<std::string> out;
  const auto add = [&](const std::string& v) {
    const std::string t = utils::trim(v);
    if (!t.empty()) out.push_back(t);
  };
  if (r.options.json_body && r.options.json_body->is_object()) {
    for (const auto& [k, v] : r.options.json_body->items()) {
      if (!is_secret_field(k)) continue;
      add(v.is_string() ? v.get<std::string>() : v.dump());
    }
  }
  for (const auto& [k, v] : r.options.params)
    if (is_secret_field(k)) add(v);
  for (const auto& [k, v] : r.headers) {
    if (!is_credential_header(k)) continue;
    add(v);
    const auto space = v.find(' ');  // "Bearer <token>"
    if (space != std::string::npos) add(v.substr(space + 1));
  }
  return out;
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (auto pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos + 3))
      text.replace(pos, s.size(), "***");
  }
  return core::logging::mask_secrets(text);
}

std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string with_query(const std::string& url, const Query& params) {
  if (params.empty()) return url;
  std::string q;
  for (const auto& [k, v] : params) {
    if (!q.empty()) q += '&';
    q += percent_encode(k);
    q += '=';
    q += percent_encode(v);
  }
  const auto hash = url.find('#');
  std::string base = url.substr(0, hash);
  base += (base.find('?') == std::string::npos) ? '?' : '&';
  base += q;
  return base;
}

std::string without_query(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

// The parts of an address the rules look at.
struct Address {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  long port = 0;
  bool valid = false;
  std::string origin() const { return scheme + "://" + host + ":" + std::to_string(port); }
};

Address parse_address(const std::string& url) {
  Address a;
  CURLU* u = curl_url();
  if (!u) return a;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      a.scheme = utils::to_lower_ascii(scheme);
      a.host = utils::to_lower_ascii(host);
      if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']')
        a.host = a.host.substr(1, a.host.size() - 2);
      a.port = std::strtol(port, nullptr, 10);
      a.valid = (a.scheme == "http" || a.scheme == "https") && !a.host.empty();
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return a;
}

bool same_host(const Address& a, const Address& b) {
  if (a.host != b.host) return false;
  if (a.port == b.port) return true;
  // http://h to https://h on the default ports is the same server moving to TLS.
  return a.scheme == "http" && a.port == 80 && b.scheme == "https" && b.port == 443;
}

Response failure(ErrorKind kind, std::string text, const std::string& url) {
  Response r;
  r.error = kind;
  r.error_text = std::move(text);
  r.url = without_query(url);
  return r;
}

std::string& ca_file_override() {
  static std::string path;
  return path;
}
std::mutex& ca_mutex() {
  static std::mutex m;
  return m;
}
std::string current_ca_file() {
  std::lock_guard lock(ca_mutex());
  return ca_file_override();
}
std::vector<std::string>& loopback_hosts_slot() {
  static std::vector<std::string> hosts;
  return hosts;
}
std::vector<std::string> current_loopback_hosts() {
  std::lock_guard lock(ca_mutex());
  return loopback_hosts_slot();
}

// ---- one connection slot: an easy handle driven by a multi handle of its own, whose cache
// keeps its connection alive between calls ----

struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Slot() {
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool usable() const { return multi && easy; }
};

// What one transfer gathers while it runs (its callbacks see it through a pointer).
struct Transfer {
  const Request* request = nullptr;
  bool allow_redirects = true;
  Response response;
  bool headers_done = false;
  bool is_followed_redirect = false;
  bool sink_stopped = false;
  bool body_cut = false;  // the kept body passed its bound; the transfer was ended there
  bool retried_connection = false;
  int prereq_calls = 0;
  SteadyClock::time_point last_activity = SteadyClock::now();
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;
  std::string line_buffer;
  CURL* easy = nullptr;
};

bool is_redirect_status(long s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_activity = SteadyClock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {  // a new status line: headers of a new reply follow
    t->response.headers.clear();
    t->headers_done = false;
    return len;
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 || status == 0) {
      t->response.status = status;
      t->headers_done = true;
      t->is_followed_redirect = t->allow_redirects && is_redirect_status(status) &&
                                !t->response.header("Location").empty();
      if (!t->is_followed_redirect && t->request->options.on_head) {
        Response head;
        head.status = status;
        head.headers = t->response.headers;
        head.url = t->response.url;
        head.connected = true;
        t->request->options.on_head(head);
      }
    }
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name = utils::trim(line.substr(0, colon));
  std::string value = utils::trim(line.substr(colon + 1));
  auto [it, inserted] = t->response.headers.emplace(name, value);
  if (!inserted) it->second += ", " + value;
  return len;
}

bool deliver_lines(Transfer* t, std::string_view data, bool final) {
  t->line_buffer.append(data);
  std::size_t start = 0;
  for (;;) {
    const auto nl = t->line_buffer.find('\n', start);
    if (nl == std::string::npos) break;
    std::string_view line(t->line_buffer.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!t->request->options.on_line(line)) return false;
    start = nl + 1;
  }
  t->line_buffer.erase(0, start);
  if (final && !t->line_buffer.empty()) {
    std::string rest = std::move(t->line_buffer);
    t->line_buffer.clear();
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    return t->request->options.on_line(rest);
  }
  return true;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_activity = SteadyClock::now();
  if (t->is_followed_redirect) return len;  // the body of a redirect we follow is not read
  const std::string_view chunk(data, len);
  bool go_on = true;
  if (t->request->options.on_line) {
    go_on = deliver_lines(t, chunk, false);
    // A line that never ends is held in memory: the same bound.
    if (go_on && t->line_buffer.size() > MAX_REPLY_BODY_BYTES) {
      t->line_buffer.clear();
      t->body_cut = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else if (t->request->options.on_body) {
    go_on = t->request->options.on_body(chunk);
  } else {
    if (t->response.body.size() + chunk.size() > MAX_REPLY_BODY_BYTES) {
      std::string().swap(t->response.body);
      t->body_cut = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->response.body.append(chunk);
  }
  if (!go_on) {
    t->sink_stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_activity = SteadyClock::now();
  }
  return 0;
}

// Called once the connection is made (or reused), before the request goes out. libcurl sends a
// request again on a fresh connection when a reused one dies before answering; that would be
// an automatic retry, so the second call stops the transfer instead.
int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  ++t->prereq_calls;
  if (t->prereq_calls > 1) {
    t->retried_connection = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t->response.connected = true;
  t->last_activity = SteadyClock::now();
  return CURL_PREREQFUNC_OK;
}

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (auto* l = curl_slist_append(list, line.c_str())) list = l;
  }
};

long to_ms(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 1;
  return static_cast<long>(std::ceil(seconds * 1000.0));
}

// One request and its reply on `slot`, no redirect followed. On a redirect reply that the
// caller lets us follow, `redirect_to` holds the absolute next address.
Response perform(Slot& slot, const Request& req, const std::string& url, bool own_connection,
                 const std::vector<std::string>& secrets, std::string& redirect_to) {
  CURL* e = slot.easy;
  curl_easy_reset(e);
  Transfer t;
  t.request = &req;
  t.allow_redirects = req.options.allow_redirects;
  t.easy = e;
  t.response.url = without_query(url);
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::string body;
  bool has_body = false;
  if (req.options.json_body) {
    body = req.options.json_body->dump();
    has_body = true;
  } else if (req.options.body) {
    body = *req.options.body;
    has_body = true;
  }

  CurlList headers;
  bool has_content_type = false;
  for (const auto& [k, v] : req.headers) {
    if (ieq(k, "Content-Type")) has_content_type = true;
    headers.add(v.empty() ? k + ";" : k + ": " + v);
  }
  if (req.options.json_body && !has_content_type) headers.add("Content-Type: application/json");
  headers.add("Expect:");  // no 100-continue round trip before a body

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, to_ms(req.timeout.connect_s));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const std::string ca = current_ca_file();
  if (!ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
  CurlList connect_to;
  for (const std::string& host : current_loopback_hosts())
    connect_to.add(host + "::127.0.0.1:");  // any port, to the same port on loopback
  if (connect_to.list) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.list);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  if (own_connection) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);

  const std::string& method = req.method;
  if (method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (has_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    }
  }

  const auto read_limit =
      std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
          std::isfinite(req.timeout.read_s) && req.timeout.read_s > 0 ? req.timeout.read_s
                                                                      : 0.001));

  bool read_timed_out = false;
  CURLcode code = CURLE_OK;
  bool multi_failed = false;
  if (curl_multi_add_handle(slot.multi, e) != CURLM_OK) {
    multi_failed = true;
  } else {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(slot.multi, &running) != CURLM_OK) {
        multi_failed = true;
        break;
      }
      if (running == 0) break;
      const auto now = SteadyClock::now();
      if (t.response.connected && now - t.last_activity > read_limit) {
        read_timed_out = true;
        break;
      }
      int wait_ms = MAX_POLL_MS;
      if (t.response.connected) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.last_activity +
                                                                                read_limit - now)
                              .count() +
                          1;
        wait_ms = static_cast<int>(std::clamp<long long>(left, 1, MAX_POLL_MS));
      }
      curl_multi_poll(slot.multi, nullptr, 0, wait_ms, nullptr);
    }
    if (!read_timed_out && !multi_failed) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(slot.multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == e) code = m->data.result;
      }
    }
    curl_multi_remove_handle(slot.multi, e);
  }

  Response& r = t.response;
  const auto fail = [&](ErrorKind kind, std::string what) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    r.error = kind;
    r.error_text = redact(what + " (" + detail + ")", secrets);
  };
  if (multi_failed) {
    r.error = ErrorKind::Other;
    r.error_text = "the transfer could not be driven";
  } else if (read_timed_out) {
    r.error = ErrorKind::ReadTimeout;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", req.timeout.read_s);
    r.error_text = std::string("no data received for ") + buf + " s";
  } else if (t.sink_stopped) {
    r.error = ErrorKind::Other;
    r.error_text = "the transfer was stopped by its receiver";
  } else if (t.body_cut) {
    // The reply arrived, with a body too large to keep: it stands with its status, unread.
    r.body_too_large = true;
    r.body.clear();
  } else if (t.retried_connection) {
    r.error = ErrorKind::ConnectionLost;
    r.error_text = "the connection closed before the reply";
  } else if (code != CURLE_OK) {
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        if (r.connected)
          fail(ErrorKind::ReadTimeout, "the reply did not arrive in time");
        else
          fail(ErrorKind::ConnectTimeout, "no connection within the time limit");
        break;
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
        fail(ErrorKind::ConnectFailed, "could not connect");
        break;
      case CURLE_GOT_NOTHING:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_PARTIAL_FILE:
        if (r.connected)
          fail(ErrorKind::ConnectionLost, "the connection closed before the reply was complete");
        else
          fail(ErrorKind::ConnectFailed, "could not connect");
        break;
      default:
        fail(ErrorKind::Other, "the request failed");
        break;
    }
  } else if (req.options.on_line && !t.is_followed_redirect) {
    if (!deliver_lines(&t, {}, true)) {
      r.error = ErrorKind::Other;
      r.error_text = "the transfer was stopped by its receiver";
    }
  }

  if (r.ok() && t.is_followed_redirect) {
    char* next = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
    if (next) redirect_to = next;
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_CONNECT_TO, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  return r;
}

// ---- the pool ----

class Pool {
 public:
  std::unique_ptr<Slot> take(const std::string& origin) {
    {
      std::lock_guard lock(mutex_);
      for (auto& o : origins_) {
        if (o.origin == origin && !o.idle.empty()) {
          auto s = std::move(o.idle.back());
          o.idle.pop_back();
          return s;
        }
      }
    }
    return std::make_unique<Slot>();
  }

  void give_back(const std::string& origin, std::unique_ptr<Slot> slot) {
    std::vector<std::unique_ptr<Slot>> drop;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(origins_.begin(), origins_.end(),
                             [&](const OriginPool& o) { return o.origin == origin; });
      if (it == origins_.end()) {
        origins_.push_front(OriginPool{origin, {}});
        it = origins_.begin();
      } else if (it != origins_.begin()) {
        origins_.splice(origins_.begin(), origins_, it);
        it = origins_.begin();
      }
      if (it->idle.size() < POOL_CONNECTIONS_PER_ORIGIN) {
        it->idle.push_back(std::move(slot));
      } else {
        drop.push_back(std::move(slot));
      }
      while (origins_.size() > POOL_ORIGINS) {
        for (auto& s : origins_.back().idle) drop.push_back(std::move(s));
        origins_.pop_back();
      }
    }
    // Closing connections happens outside the lock.
  }

 private:
  struct OriginPool {
    std::string origin;
    std::vector<std::unique_ptr<Slot>> idle;
  };
  std::mutex mutex_;
  std::list<OriginPool> origins_;  // most recently used first
};

// The process's real transport: the pool for shared calls, a fresh slot for the others.
class CurlSession final : public Transport {
 public:
  Response send(const Request& request, Connection connection) override {
    try {
      return send_checked(request, connection);
    } catch (const std::exception& ex) {
      return failure(ErrorKind::Other, std::string("the request failed: ") + ex.what(),
                     request.url);
    } catch (...) {
      return failure(ErrorKind::Other, "the request failed", request.url);
    }
  }

 private:
  Response send_checked(const Request& original, Connection connection) {
    Request req = original;
    std::transform(req.method.begin(), req.method.end(), req.method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::vector<std::string> secrets = secret_values(original);
    std::string url = with_query(req.url, req.options.params);
    req.options.params.clear();
    Address addr = parse_address(url);

    for (int hop = 0;; ++hop) {
      if (!addr.valid) return failure(ErrorKind::Other, "not an http or https address", url);
      // Later hops need no check: https never leads to http, and secrets never go to
      // another host.
      if (hop == 0 && addr.scheme == "http" && !is_loopback_host(addr.host) &&
          carries_secret(original)) {
        return failure(ErrorKind::Insecure,
                       "refused to send credentials over plain HTTP to " + addr.host, url);
      }

      std::string redirect_to;
      Response r;
      const bool own = connection == Connection::Own;
      std::unique_ptr<Slot> slot = own ? std::make_unique<Slot>() : pool_.take(addr.origin());
      if (!slot->usable()) return failure(ErrorKind::Other, "no transfer handle", url);
      r = perform(*slot, req, url, own, secrets, redirect_to);
      if (!own && r.ok()) pool_.give_back(addr.origin(), std::move(slot));
      if (!r.ok()) {
        log().debug(req.method + " " + without_query(url) + " failed: " + r.error_text);
        return r;
      }
      if (redirect_to.empty()) return r;

      if (hop + 1 >= MAX_REDIRECTS) return failure(ErrorKind::Other, "too many redirects", url);
      Address next = parse_address(redirect_to);
      if (!next.valid) return failure(ErrorKind::Other, "redirect to an unusable address", url);
      if (addr.scheme == "https" && next.scheme == "http")
        return failure(ErrorKind::Insecure, "refused a redirect from https to http", url);

      // How the method changes follows common browser practice: 303 turns into GET, and so do
      // 301 and 302 after a POST; 307 and 308 repeat the request as it was.
      const long s = r.status;
      if ((s == 303 && req.method != "HEAD") || ((s == 301 || s == 302) && req.method == "POST")) {
        req.method = "GET";
        req.options.json_body.reset();
        req.options.body.reset();
        req.headers.erase("Content-Type");
      }
      if (!same_host(addr, next)) {
        if (has_credentials(req) || req.options.json_body || req.options.body)
          return failure(ErrorKind::Insecure,
                         "refused to send credentials or a request body on to another host", url);
      }
      url = redirect_to;
      addr = next;
    }
  }

  static bool has_credentials(const Request& r) {
    for (const auto& [k, v] : r.headers)
      if (is_credential_header(k) && !v.empty()) return true;
    return false;
  }

  Pool pool_;
};

// ---- process-wide state ----

std::atomic<Transport*> g_test_transport{nullptr};

std::atomic<CurlSession*> SESSION{nullptr};
std::mutex SESSION_LOCK;

CurlSession& real_session() {
  CurlSession* s = SESSION.load(std::memory_order_acquire);
  if (s) return *s;
  std::lock_guard lock(SESSION_LOCK);
  s = SESSION.load(std::memory_order_relaxed);
  if (!s) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    s = new CurlSession();  // lives until the process ends
    SESSION.store(s, std::memory_order_release);
  }
  return *s;
}

Transport& active_transport() {
  if (Transport* t = g_test_transport.load(std::memory_order_acquire)) return *t;
  return real_session();
}

std::mutex WARM_LOCK;
std::unordered_map<std::string, double> WARMED_URLS;

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}
std::function<double()>& clock_override() {
  static std::function<double()> fn;
  return fn;
}

}  // namespace

// ---- public ----

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return "none";
    case ErrorKind::ConnectFailed:
      return "connect failed";
    case ErrorKind::ConnectTimeout:
      return "connect timed out";
    case ErrorKind::ReadTimeout:
      return "read timed out";
    case ErrorKind::ConnectionLost:
      return "connection lost";
    case ErrorKind::Insecure:
      return "refused as insecure";
    case ErrorKind::Other:
      return "failed";
  }
  return "failed";
}

bool Response::network_failure() const {
  return error == ErrorKind::ConnectFailed || error == ErrorKind::ConnectTimeout ||
         error == ErrorKind::ReadTimeout || error == ErrorKind::ConnectionLost;
}

std::string Response::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::optional<json> Response::parse_json() const {
  if (body_too_large) return std::nullopt;
  try {
    return json::parse(body);
  } catch (...) {
    return std::nullopt;
  }
}

bool carries_secret(const Request& r) {
  if (r.options.json_body && r.options.json_body->is_object()) {
    for (const auto& [k, v] : r.options.json_body->items())
      if (is_secret_field(k) && non_empty_text(v)) return true;
  }
  for (const auto& [k, v] : r.options.params)
    if (is_secret_field(k) && !v.empty()) return true;
  for (const auto& [k, v] : r.headers)
    if (is_credential_header(k) && !v.empty()) return true;
  return false;
}

bool is_loopback_host(std::string_view host_in) {
  std::string host = utils::to_lower_ascii(host_in);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

Transport& get_session() {
  return active_transport();
}

bool profile_enabled() {
  return core::logging::_profile_enabled();
}

Headers default_headers(const Headers& extra) {
  Headers h;
  if (profile_enabled()) h[PROFILE_HEADER] = "1";
  for (const auto& [k, v] : extra) h.insert_or_assign(k, v);
  return h;
}

namespace {
Response pooled(const char* method, const std::string& url, Timeout timeout, const Headers& headers,
                Options options) {
  Request r;
  r.method = method;
  r.url = url;
  r.timeout = timeout;
  r.headers = default_headers(headers);
  r.options = std::move(options);
  return get_session().send(r, Connection::Pooled);
}
}  // namespace

Response http_get(const std::string& url, Timeout timeout, const Headers& headers,
                  Options options) {
  return pooled("GET", url, timeout, headers, std::move(options));
}

Response http_post(const std::string& url, Timeout timeout, const Headers& headers,
                   Options options) {
  return pooled("POST", url, timeout, headers, std::move(options));
}

Response http_once(const std::string& method, const std::string& url, Timeout timeout,
                   const Headers& headers, Options options) {
  Request r;
  r.method = method;
  r.url = url;
  r.timeout = timeout;
  r.headers = headers;
  r.options = std::move(options);
  return active_transport().send(r, Connection::Own);
}

bool warm_http_origin(const std::string& url, const std::string& health_path,
                      double min_interval_s) {
  std::string origin = utils::trim(url);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  if (origin.empty()) return false;
  const double interval = std::isfinite(min_interval_s) ? std::max(0.0, min_interval_s) : 0.0;
  {
    std::lock_guard lock(WARM_LOCK);
    const double now = monotonic_seconds();
    auto it = WARMED_URLS.find(origin);
    if (it != WARMED_URLS.end() && now - it->second < interval) return false;
    WARMED_URLS[origin] = now;
  }
  const std::string path = health_path.empty() ? DEFAULT_HEALTH_PATH : health_path;
  try {
    (void)http_get(origin + path, WARM_TIMEOUT);
  } catch (...) {
  }
  return true;
}

std::string user_agent() {
  return std::string(config::APP_NAME) + "/" + config::APP_VERSION();
}

double monotonic_seconds() {
  {
    std::lock_guard lock(clock_mutex());
    if (clock_override()) return clock_override()();
  }
  return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

namespace testing {
void set_transport(Transport* transport) {
  g_test_transport.store(transport, std::memory_order_release);
}

void set_ca_file(const std::string& path) {
  std::lock_guard lock(ca_mutex());
  ca_file_override() = path;
}

void set_loopback_hosts(std::vector<std::string> hosts) {
  std::lock_guard lock(ca_mutex());
  loopback_hosts_slot() = std::move(hosts);
}

void set_clock(std::function<double()> clock) {
  std::lock_guard lock(clock_mutex());
  clock_override() = std::move(clock);
}

void reset_warm_state() {
  std::lock_guard lock(WARM_LOCK);
  WARMED_URLS.clear();
}
}  // namespace testing

}  // namespace velloq::http_client
