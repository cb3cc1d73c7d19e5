#pragma once
// Access to the Quorlan service and other HTTP origins.
//
// Nearly every call goes through one process-wide pooled session (get_session): connections are
// kept alive and reused by every thread, ten kept per origin for up to ten origins, and a call
// that finds no idle connection opens a new one at once (the pool never makes a call wait).
// Nothing is ever retried here: a failed connect or read fails the call, and a retry is always
// the caller's decision.
//
// Every call states its own (connect, read) time-out. "Read" is the longest silence allowed
// between two bytes, not a total: a long download that keeps receiving is never cut.
//
// Safety rules every call obeys, pooled or not:
//   - certificates and host names are verified on every TLS connection;
//   - a call that carries a token, password or code (see carries_secret) is refused before any
//     connection when it would travel over plain HTTP to a host that is not loopback;
//   - redirects are never followed from https to http, and a call that carries credentials or
//     a request body is never sent on to another host: such a call fails instead;
//   - error texts never hold a secret or a URL's query.
//
// Unit tests replace the transport (testing::set_transport) with a fake that records calls and
// scripts outcomes; see velloq/fake_http_transport.h.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velloq::http_client {

using json = nlohmann::ordered_json;

// Header names compare without regard to case, so a caller's "x-profile" replaces the default
// "X-Profile".
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using Headers = std::map<std::string, std::string, HeaderNameLess>;

// Query parameters, in order; appended to the address URL-encoded.
using Query = std::vector<std::pair<std::string, std::string>>;

// A (connect, read) pair in seconds. One number means the same limit for both.
struct Timeout {
  double connect_s = 3.05;
  double read_s = 20.0;
  Timeout() = default;
  Timeout(double connect, double read) : connect_s(connect), read_s(read) {}
  Timeout(double both) : connect_s(both), read_s(both) {}  // NOLINT: one limit for both
  bool operator==(const Timeout&) const = default;
};

enum class ErrorKind {
  None,
  ConnectFailed,   // refused, unreachable, name not resolved, TLS handshake or verification
  ConnectTimeout,  // no connection within the connect limit
  ReadTimeout,     // connected, then silent for longer than the read limit
  ConnectionLost,  // connected, then closed or reset before the reply was complete
  Insecure,        // refused by the safety rules above before anything was sent
  Other,           // anything else, including a sink that asked to stop
};
const char* error_kind_name(ErrorKind kind);

// A reply body kept in memory is read up to this many bytes. A longer one is not read on: the
// reply keeps its status and headers, its body is empty and `body_too_large` is set, so every
// caller treats it as a reply it cannot read (a sink or line callback sees every byte instead).
inline constexpr std::size_t MAX_REPLY_BODY_BYTES = 32 * 1024 * 1024;

struct Response {
  long status = 0;              // 0 when no reply arrived
  Headers headers;              // of the final reply
  std::string body;             // empty when the body went to a line callback or a sink
  bool body_too_large = false;  // the body passed MAX_REPLY_BODY_BYTES and was dropped
  std::string url;              // the address that gave the final reply, without its query
  ErrorKind error = ErrorKind::None;
  std::string error_text;  // what went wrong, free of secrets and queries
  bool connected = false;  // a connection was made (or reused) and the request was sent

  bool ok() const { return error == ErrorKind::None; }
  // A failure of the network itself: connect failure, time-outs, a lost connection.
  bool network_failure() const;
  // The header's value, or empty.
  std::string header(std::string_view name) const;
  // The body as JSON, or nothing when it is not JSON (or was too large to keep).
  std::optional<json> parse_json() const;
};

// Called with each line of the reply as it arrives (without "\n" or "\r\n"); return false to
// stop the transfer (the call then fails as Other).
using LineSink = std::function<bool(std::string_view line)>;
// Called with each chunk of the reply body as it arrives; return false to stop.
using BodySink = std::function<bool(std::string_view chunk)>;
// Called once with the status and headers of the final reply, before its body.
using HeadSink = std::function<void(const Response& head)>;

// Everything about a call besides its method, address, time-out and headers.
struct Options {
  std::optional<json> json_body;    // sent as the body, "Content-Type: application/json"
  std::optional<std::string> body;  // sent as it is (give a Content-Type header)
  Query params;
  bool allow_redirects = true;  // false: a redirect reply is returned as it is (read Location)
  LineSink on_line;             // at most one of on_line and on_body
  BodySink on_body;
  HeadSink on_head;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Timeout timeout;
  Headers headers;
  Options options;
};

// Whether the request holds a token, password or code: in its JSON body, its query or its
// headers (Authorization, X-Admin-Token). Such a request never travels over plain HTTP to a
// host that is not loopback, and is never sent on to another host by a redirect.
bool carries_secret(const Request& request);
// localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// Where calls go. The program's transports speak HTTP through libcurl; tests install a fake.
enum class Connection {
  Pooled,  // the shared session's pool, with the default headers already laid under
  Own,     // a connection of its own, closed afterwards, no default headers
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Never throws; every failure is in the Response.
  virtual Response send(const Request& request, Connection connection) = 0;
};

// The shared session: created on first use, never replaced, lives until the process ends.
// While a test transport is installed, that transport.
Transport& get_session();

// True while profiling is on (VELLOQ_PROFILE or VELLOQ_DEBUG by the diagnostic flag rule).
bool profile_enabled();
// "X-Profile: 1" while profiling is on, then `extra` laid over.
Headers default_headers(const Headers& extra = {});

// GET and POST through the shared session, with `headers` laid over default_headers().
Response http_get(const std::string& url, Timeout timeout, const Headers& headers = {},
                  Options options = {});
Response http_post(const std::string& url, Timeout timeout, const Headers& headers = {},
                   Options options = {});

// One request on a connection of its own, closed afterwards: no pool, no default headers, the
// same verification, safety rules and redaction. For the sign-in requests, telemetry events,
// the exit event and installer downloads.
Response http_once(const std::string& method, const std::string& url, Timeout timeout,
                   const Headers& headers = {}, Options options = {});

// Sends GET origin + health_path ("/health" when empty) through the shared session with the
// time-out (3.05, 8), unless this origin (trimmed, without trailing slashes) was warmed less
// than min_interval_s seconds ago. The time is recorded before the call, whatever its outcome;
// the reply is not read and every failure is ignored. True when a call was attempted.
bool warm_http_origin(const std::string& url, const std::string& health_path = "/health",
                      double min_interval_s = 45.0);

// The product's User-Agent, "Quorlan/<version>".
std::string user_agent();

// The monotonic clock of the throttles, in seconds.
double monotonic_seconds();

namespace testing {
// Installs `transport` in place of every real one (nullptr restores them). The caller keeps it
// alive while installed.
void set_transport(Transport* transport);
// A CA file trusted instead of the system's roots by every connection (empty: the system's).
void set_ca_file(const std::string& path);
// Connections to these host names go to 127.0.0.1 on the address's own port, while the
// request and the certificate check keep the name (empty: names resolve as usual).
void set_loopback_hosts(std::vector<std::string> hosts);
// Replaces the throttles' clock (nullptr restores the monotonic clock).
void set_clock(std::function<double()> clock);
// Forgets every origin's last warm-up.
void reset_warm_state();
}  // namespace testing

}  // namespace velloq::http_client
