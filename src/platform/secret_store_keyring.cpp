// The user's keyring through QtKeychain, which speaks the freedesktop Secret Service (libsecret,
// served by gnome-keyring, KeePassXC and the like) or KWallet. Its jobs need an event loop of
// the thread that starts them; they run on a thread of the store's own, so that neither the
// user-interface thread nor a worker ever runs keyring work, and a busy or stopped
// user-interface loop never holds a worker's read.
//
// Callers hand their operations over through a queue under a mutex of ours and wake the
// keyring thread through an eventfd it watches; nothing of an operation crosses threads inside
// Qt's event queue.
//
// QtKeychain's plain-text fallback (a settings file) stays off: without a keyring nothing is
// stored.

#include <qt6keychain/keychain.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>

#include "platform/secret_store.h"

namespace platform {

namespace {

SecretStatus status_of(QKeychain::Error error, const QString& text) {
  switch (error) {
    case QKeychain::NoError:
      return SecretStatus::ok;
    case QKeychain::EntryNotFound:
      return SecretStatus::not_found;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      return SecretStatus::locked;
    case QKeychain::NoBackendAvailable:
      return SecretStatus::no_service;
    default:
      break;
  }
  // libsecret reports a locked collection and a missing service as plain errors; their texts
  // hold no secret.
  if (text.contains("locked", Qt::CaseInsensitive)) return SecretStatus::locked;
  if (text.contains("Could not connect", Qt::CaseInsensitive) ||
      text.contains("org.freedesktop.secrets", Qt::CaseInsensitive) ||
      text.contains("ServiceUnknown", Qt::CaseInsensitive) ||
      text.contains("D-Bus", Qt::CaseInsensitive) || text.contains("DBus", Qt::CaseInsensitive))
    return SecretStatus::no_service;
  return SecretStatus::failed;
}

class KeyringStore final : public SecretStore {
 public:
  void write(const std::string& service, const std::string& entry, const std::string& secret,
             std::function<void(SecretStatus)> done) override {
    run(
        [service, entry, secret, done](QObject* context) {
          auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service));
          job->setInsecureFallback(false);
          job->setAutoDelete(true);
          job->setKey(QString::fromStdString(entry));
          job->setTextData(QString::fromStdString(secret));
          QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* j) {
            if (done) done(status_of(j->error(), j->errorString()));
          });
          job->start();
        },
        [done] {
          if (done) done(SecretStatus::failed);
        });
  }

  void read(const std::string& service, const std::string& entry,
            std::function<void(SecretRead)> done) override {
    run(
        [service, entry, done](QObject* context) {
          auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
          job->setInsecureFallback(false);
          job->setAutoDelete(true);
          job->setKey(QString::fromStdString(entry));
          QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* j) {
            SecretRead out;
            out.status = status_of(j->error(), j->errorString());
            if (out.status == SecretStatus::ok)
              out.secret = static_cast<QKeychain::ReadPasswordJob*>(j)->textData().toStdString();
            if (done) done(std::move(out));
          });
          job->start();
        },
        [done] {
          if (done) done(SecretRead{});
        });
  }

  void remove(const std::string& service, const std::string& entry,
              std::function<void(SecretStatus)> done) override {
    run(
        [service, entry, done](QObject* context) {
          auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service));
          job->setInsecureFallback(false);
          job->setAutoDelete(true);
          job->setKey(QString::fromStdString(entry));
          QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* j) {
            if (done) done(status_of(j->error(), j->errorString()));
          });
          job->start();
        },
        [done] {
          if (done) done(SecretStatus::failed);
        });
  }

  void shutdown() override {
    QThread* thread = nullptr;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      thread = thread_;
    }
    if (!thread) return;
    thread->quit();
    thread->wait(2000);
  }

 private:
  using Job = std::function<void(QObject*)>;

  // The keyring thread: its context object, the notifier of its eventfd and its event loop
  // live on its own stack, so every QtKeychain job is made, run and answered there.
  class KeyringThread final : public QThread {
   public:
    explicit KeyringThread(KeyringStore* store) : store_(store) { setObjectName("keyring"); }

   protected:
    void run() override {
      QObject context;
      QSocketNotifier notifier(store_->wake_fd_, QSocketNotifier::Read);
      QObject::connect(&notifier, &QSocketNotifier::activated, &context, [this, &context] {
        std::uint64_t count = 0;
        while (::read(store_->wake_fd_, &count, sizeof count) > 0) {
        }
        for (Job& job : store_->take_jobs()) job(&context);
      });
      exec();
    }

   private:
    KeyringStore* store_;
  };

  // Queues `job` for the store's thread (started on first use); `refused` runs instead when
  // the store has been shut down or its thread cannot run.
  void run(Job job, std::function<void()> refused) {
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      if (!stopped_ && !thread_) start_locked();
      if (!stopped_ && thread_) {
        jobs_.push_back(std::move(job));
        queued = true;
      }
    }
    const std::uint64_t one = 1;
    if (!queued || ::write(wake_fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
      if (queued) drop_last_job();
      refused();
    }
  }

  std::deque<Job> take_jobs() {
    std::lock_guard lock(mutex_);
    std::deque<Job> taken;
    taken.swap(jobs_);
    return taken;
  }

  void drop_last_job() {
    std::lock_guard lock(mutex_);
    if (!jobs_.empty()) jobs_.pop_back();
  }

  void start_locked() {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return;
    // Lives until the process ends: it may still be running when exit() runs the static
    // destructors, and nothing of it may be destroyed under it then.
    thread_ = new KeyringThread(this);
    thread_->start();
  }

  std::mutex mutex_;
  std::deque<Job> jobs_;
  int wake_fd_ = -1;
  QThread* thread_ = nullptr;
  bool stopped_ = false;
};

std::unique_ptr<SecretStore>& slot() {
  // Never destroyed, like the other platform services: exit() must not run it.
  static auto* impl = new std::unique_ptr<SecretStore>(make_keyring_secret_store());
  return *impl;
}
std::mutex g_slot_mutex;

template <class R>
std::pair<std::shared_ptr<std::promise<R>>, std::future<R>> promise_pair() {
  auto promise = std::make_shared<std::promise<R>>();
  return {promise, promise->get_future()};
}

// Sets the promise once: a store that calls back twice (or after the waiter left) is harmless.
template <class R>
std::function<void(R)> once(std::shared_ptr<std::promise<R>> promise) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  return [promise, fired](R value) {
    if (!fired->exchange(true)) promise->set_value(std::move(value));
  };
}

}  // namespace

const char* secret_status_name(SecretStatus status) {
  switch (status) {
    case SecretStatus::ok:
      return "ok";
    case SecretStatus::not_found:
      return "not found";
    case SecretStatus::no_service:
      return "no keyring service";
    case SecretStatus::locked:
      return "keyring locked";
    case SecretStatus::failed:
      return "failed";
    case SecretStatus::timed_out:
      return "timed out";
  }
  return "failed";
}

std::unique_ptr<SecretStore> make_keyring_secret_store() {
  return std::make_unique<KeyringStore>();
}

SecretStore& secret_store() {
  std::lock_guard lock(g_slot_mutex);
  return *slot();
}

void set_secret_store(std::unique_ptr<SecretStore> impl) {
  std::lock_guard lock(g_slot_mutex);
  slot() = impl ? std::move(impl) : make_keyring_secret_store();
}

bool on_user_interface_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

SecretRead read_secret_waiting(const std::string& service, const std::string& entry,
                               std::chrono::milliseconds timeout) {
  if (on_user_interface_thread()) return SecretRead{SecretStatus::timed_out, {}};
  auto [promise, future] = promise_pair<SecretRead>();
  secret_store().read(service, entry, once(promise));
  if (future.wait_for(timeout) != std::future_status::ready)
    return SecretRead{SecretStatus::timed_out, {}};
  return future.get();
}

SecretStatus write_secret_waiting(const std::string& service, const std::string& entry,
                                  const std::string& secret, std::chrono::milliseconds timeout) {
  if (on_user_interface_thread()) return SecretStatus::timed_out;
  auto [promise, future] = promise_pair<SecretStatus>();
  secret_store().write(service, entry, secret, once(promise));
  if (future.wait_for(timeout) != std::future_status::ready) return SecretStatus::timed_out;
  return future.get();
}

SecretStatus remove_secret_waiting(const std::string& service, const std::string& entry,
                                   std::chrono::milliseconds timeout) {
  if (on_user_interface_thread()) return SecretStatus::timed_out;
  auto [promise, future] = promise_pair<SecretStatus>();
  secret_store().remove(service, entry, once(promise));
  if (future.wait_for(timeout) != std::future_status::ready) return SecretStatus::timed_out;
  return future.get();
}

}  // namespace platform
