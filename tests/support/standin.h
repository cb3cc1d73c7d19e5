#pragma once
// Starts the stand-in service (quorlan-standin) as a child process on free loopback ports and
// talks to its control API, for tests that need a real HTTP peer. The child ends with the
// object, and also when the test process dies.
//
//   testsupport::Standin svc;
//   svc.script({{"path", "/health"}, {"status", 503}});
//   ... call svc.url("/health") ...
//   EXPECT_EQ(svc.requests("/health").size(), 1u);
//
// The control API and the scripted actions are described in tools/standin-service/README.md.

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>

namespace testsupport {

class Standin {
 public:
  struct Options {
    // Serve HTTPS with this certificate (a file under tests/fixtures/tls, or a full path) and
    // the fixtures' server.key; empty: plain HTTP.
    std::string tls_cert;
  };
  Standin();
  explicit Standin(const Options& options);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https), optionally with a host name other than 127.0.0.1.
  std::string base_url(const std::string& host = "127.0.0.1") const;
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

  // ---- control ----
  void script(const nlohmann::ordered_json& script);  // what the next request to a path does
  nlohmann::ordered_json requests(const std::string& path = "") const;  // recorded, in order
  long accepted_connections() const;  // TCP connections accepted since start or reset
  long used_connections() const;      // distinct connections that carried a recorded request
  void refuse(bool on);               // close (or open again) the service's listener
  void reset();                       // state, records, scripts and counters as at start
  nlohmann::ordered_json state() const;
  void patch_state(const nlohmann::ordered_json& patch);

 private:
  nlohmann::ordered_json control(const std::string& method, const std::string& path,
                                 const nlohmann::ordered_json& body = nullptr) const;
  pid_t pid_ = -1;
  int port_ = 0;
  int control_port_ = 0;
  std::string scheme_ = "http";
};

// A loopback port with nothing listening on it (bound once and released).
int unused_loopback_port();

// The fixtures' test CA, trusted by tests that talk HTTPS to the stand-in.
std::string test_ca_file();

}  // namespace testsupport
