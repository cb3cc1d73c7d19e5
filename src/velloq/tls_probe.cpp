// The readiness check of a service origin: one TCP connection and one verified TLS handshake,
// each bounded in time. The settings store asks it before moving stored settings to the
// current origin, so a false answer must be cheap and certain: any failure is false.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "velloq/config.h"

namespace velloq::config {

namespace {

// ---- constants ----
constexpr int PROGRAM_TLS_PORT = 443;
constexpr double ORIGIN_CHECK_TIMEOUT_S = 1.5;
constexpr int MIN_TLS_VERSION = TLS1_2_VERSION;

using Clock = std::chrono::steady_clock;

// Where the migration's handshake goes; tests replace the port and the trust store.
struct ProbeTarget {
  int port = 0;         // 0: the program's port
  std::string ca_file;  // empty: the system's trusted roots
};

std::mutex& probe_mutex() {
  static std::mutex m;
  return m;
}

ProbeTarget& probe_target() {
  static ProbeTarget target;
  return target;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, remaining_ms(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The first address of host, or nothing when the name does not resolve by the deadline. The
// lookup runs on a thread of its own, which is left to finish by itself after a time-out.
std::optional<Address> resolve_first(const std::string& host, int port,
                                     Clock::time_point deadline) {
  auto result = std::make_shared<std::promise<std::optional<Address>>>();
  auto future = result->get_future();
  try {
    std::thread([result, host, port] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
      addrinfo* found = nullptr;
      std::optional<Address> first;
      if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0 && found &&
          found->ai_addrlen <= sizeof(sockaddr_storage)) {
        Address a;
        std::memcpy(&a.storage, found->ai_addr, found->ai_addrlen);
        a.length = found->ai_addrlen;
        first = a;
      }
      if (found) ::freeaddrinfo(found);
      result->set_value(first);
    }).detach();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (future.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  return future.get();
}

struct SocketCloser {
  int fd = -1;
  ~SocketCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// One non-blocking connection attempt, finished by the deadline.
bool connect_within(int fd, const Address& address, Clock::time_point deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
    return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (!wait_for(fd, POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t len = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool is_ip_literal(const std::string& host) {
  in6_addr buf{};
  return ::inet_pton(AF_INET, host.c_str(), &buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

// A peer that closes the connection must not end the process with SIGPIPE while the handshake
// writes to it: the signal is held for this thread and a pending one raised here is dropped.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
  }
  ~SigpipeHold() {
    sigset_t pending;
    sigemptyset(&pending);
    if (!was_pending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec no_wait{0, 0};
      ::sigtimedwait(&pipe_only_, nullptr, &no_wait);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_only_{};
  sigset_t previous_{};
  bool was_pending_ = false;
};

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// A TLS handshake over the connected fd with certificate and host-name verification, finished
// by the deadline.
bool handshake_within(int fd, const std::string& host, const std::string& ca_file,
                      Clock::time_point deadline) {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return false;
  SSL_CTX_set_min_proto_version(ctx.get(), MIN_TLS_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  const int roots = ca_file.empty()
                        ? SSL_CTX_set_default_verify_paths(ctx.get())
                        : SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr);
  if (roots != 1) return false;

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return false;
  if (is_ip_literal(host)) {
    // Addresses are matched against IP entries of the certificate and carry no SNI.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1) return false;
  } else {
    if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) return false;
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl.get(), host.c_str()) != 1) return false;
  }

  for (;;) {
    const int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    const int err = SSL_get_error(ssl.get(), rc);
    if (err == SSL_ERROR_WANT_READ) {
      if (!wait_for(fd, POLLIN, deadline)) return false;
    } else if (err == SSL_ERROR_WANT_WRITE) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  const bool verified = SSL_get_verify_result(ssl.get()) == X509_V_OK &&
                        SSL_get0_peer_certificate(ssl.get()) != nullptr;
  SSL_shutdown(ssl.get());  // one close_notify, not waited for
  return verified;
}

bool probe(const std::string& host, int port, double timeout_s, const std::string& ca_file) {
  if (host.empty() || port <= 0 || port > 65535 || !(timeout_s > 0)) return false;
  const auto step =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  SigpipeHold hold;
  bool ok = false;
  {
    // Opening the connection, name lookup included, is the first step.
    const auto connect_deadline = Clock::now() + step;
    const auto address = resolve_first(host, port, connect_deadline);
    if (address) {
      SocketCloser sock{
          ::socket(address->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
      if (sock.fd >= 0 && connect_within(sock.fd, *address, connect_deadline)) {
        ok = handshake_within(sock.fd, host, ca_file, Clock::now() + step);
      }
    }
  }
  ERR_clear_error();  // leave no failure behind for the next user of this thread's queue
  return ok;
}

}  // namespace

bool _tls_ready(const std::string& host, int port, double timeout_s) {
  return probe(host, port, timeout_s, "");
}

namespace detail {

bool origin_tls_ready(const std::string& host) {
  ProbeTarget target;
  {
    std::lock_guard lock(probe_mutex());
    target = probe_target();
  }
  return probe(host, target.port > 0 ? target.port : PROGRAM_TLS_PORT, ORIGIN_CHECK_TIMEOUT_S,
               target.ca_file);
}

}  // namespace detail

namespace testing {

void set_tls_probe(int port, const std::string& ca_file) {
  std::lock_guard lock(probe_mutex());
  probe_target() = ProbeTarget{port, ca_file};
}

bool tls_ready_with_ca(const std::string& host, int port, double timeout_s,
                       const std::string& ca_file) {
  return probe(host, port, timeout_s, ca_file);
}

}  // namespace testing

}  // namespace velloq::config
