#pragma once
// Test double for platform::SecretStore: entries in memory, every operation recorded, and the
// outcome of the next operations scripted (a refused write, a locked keyring, a store that
// never answers). Operations answer at once on the caller's thread unless `answer_later` is
// set, in which case they wait for release_held().
//
//   auto fake = std::make_unique<platform::FakeSecretStore>();
//   platform::FakeSecretStore& store = *fake;
//   platform::ScopedSecretStore use(std::move(fake));

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/secret_store.h"

namespace platform {

class FakeSecretStore final : public SecretStore {
 public:
  struct Op {
    std::string kind;  // "write", "read", "remove"
    std::string service;
    std::string entry;
  };

  // The entries, by "service/entry".
  std::map<std::string, std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void put(const std::string& service, const std::string& entry, const std::string& secret) {
    std::lock_guard lock(mutex_);
    entries_[service + "/" + entry] = secret;
  }
  std::vector<Op> ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
  }
  // Every later operation answers `status` and changes nothing (ok: back to normal).
  void set_status(SecretStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Later operations are held until release_held() (or forever): a keyring that does not answer.
  void set_answer_later(bool later) {
    std::lock_guard lock(mutex_);
    later_ = later;
  }
  void release_held() {
    std::deque<std::function<void()>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& fn : held) fn();
  }

  void write(const std::string& service, const std::string& entry, const std::string& secret,
             std::function<void(SecretStatus)> done) override {
    answer({"write", service, entry}, [this, service, entry, secret, done](SecretStatus status) {
      if (status == SecretStatus::ok) {
        std::lock_guard lock(mutex_);
        entries_[service + "/" + entry] = secret;
      }
      if (done) done(status);
    });
  }
  void read(const std::string& service, const std::string& entry,
            std::function<void(SecretRead)> done) override {
    answer({"read", service, entry}, [this, service, entry, done](SecretStatus status) {
      SecretRead out{status, {}};
      if (status == SecretStatus::ok) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(service + "/" + entry);
        if (it == entries_.end())
          out.status = SecretStatus::not_found;
        else
          out.secret = it->second;
      }
      if (done) done(std::move(out));
    });
  }
  void remove(const std::string& service, const std::string& entry,
              std::function<void(SecretStatus)> done) override {
    answer({"remove", service, entry}, [this, service, entry, done](SecretStatus status) {
      if (status == SecretStatus::ok) {
        std::lock_guard lock(mutex_);
        if (entries_.erase(service + "/" + entry) == 0) status = SecretStatus::not_found;
      }
      if (done) done(status);
    });
  }

 private:
  void answer(Op op, std::function<void(SecretStatus)> fn) {
    SecretStatus status;
    {
      std::lock_guard lock(mutex_);
      ops_.push_back(std::move(op));
      status = status_;
      if (later_) {
        held_.push_back([fn, status] { fn(status); });
        return;
      }
    }
    fn(status);
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::vector<Op> ops_;
  SecretStatus status_ = SecretStatus::ok;
  bool later_ = false;
  std::deque<std::function<void()>> held_;
};

// Installs a store for one scope and puts the keyring one back afterwards.
class ScopedSecretStore {
 public:
  explicit ScopedSecretStore(std::unique_ptr<SecretStore> store) {
    set_secret_store(std::move(store));
  }
  ~ScopedSecretStore() { set_secret_store(nullptr); }
  ScopedSecretStore(const ScopedSecretStore&) = delete;
  ScopedSecretStore& operator=(const ScopedSecretStore&) = delete;
};

}  // namespace platform
