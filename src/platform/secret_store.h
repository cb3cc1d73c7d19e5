#pragma once
// Secrets the user gives the program (the own provider key), kept in the user's system keyring
// instead of any file of ours. One interface, the Secret Service implementation used by the
// program (the desktop's keyring through QtKeychain over libsecret) and a fake for tests.
//
// Every operation is asynchronous: it runs on the store's own thread, never on the caller's,
// and its `done` is called exactly once, on that thread. The user-interface thread only ever
// starts operations and hands their outcome back to itself; worker threads may wait for one
// with the *_waiting helpers below, for a bounded time.
//
// A secret never reaches a log line, an error text or a file of ours: the store reports what
// happened as a status, and its error texts never hold the secret.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class SecretStatus {
  ok,
  not_found,   // no entry of that name (a read, or removing one that is not there)
  no_service,  // no keyring service answers (no session bus, nothing providing the service)
  locked,      // the keyring is locked, or the user refused to unlock it
  failed,      // anything else
  timed_out,   // only from the *_waiting helpers: no outcome within the time allowed
};
const char* secret_status_name(SecretStatus status);

struct SecretRead {
  SecretStatus status = SecretStatus::failed;
  std::string secret;  // empty unless status is ok
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Stores `secret` under (service, entry), replacing what was there. Nothing of the secret is
  // kept anywhere else when the keyring refuses it.
  virtual void write(const std::string& service, const std::string& entry,
                     const std::string& secret, std::function<void(SecretStatus)> done) = 0;
  virtual void read(const std::string& service, const std::string& entry,
                    std::function<void(SecretRead)> done) = 0;
  // Removing an entry that is not there answers not_found.
  virtual void remove(const std::string& service, const std::string& entry,
                      std::function<void(SecretStatus)> done) = 0;
  // Ends the store's thread (at quit); later operations answer failed.
  virtual void shutdown() {}
};

// The implementation in use: the keyring one unless a test installed another. Never destroyed.
SecretStore& secret_store();
// Installs `impl` (nullptr restores the keyring one). Tests only.
void set_secret_store(std::unique_ptr<SecretStore> impl);
std::unique_ptr<SecretStore> make_keyring_secret_store();

// Whether the calling thread is the user-interface thread (the Qt application's thread), which
// never waits on the keyring.
bool on_user_interface_thread();

// Blocking forms for worker threads: start the operation and wait at most `timeout` for it. On
// the user-interface thread they do not wait: they answer timed_out at once and start nothing.
// An operation that outlives its wait still completes; its outcome is then dropped.
SecretRead read_secret_waiting(const std::string& service, const std::string& entry,
                               std::chrono::milliseconds timeout);
SecretStatus write_secret_waiting(const std::string& service, const std::string& entry,
                                  const std::string& secret, std::chrono::milliseconds timeout);
SecretStatus remove_secret_waiting(const std::string& service, const std::string& entry,
                                   std::chrono::milliseconds timeout);

}  // namespace platform
