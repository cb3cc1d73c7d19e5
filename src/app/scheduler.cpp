#include "app/scheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <set>
#include <unordered_map>

#include "app/guarded.h"

namespace app {

namespace {

class QtScheduler final : public Scheduler {
 public:
  explicit QtScheduler(QObject* context) : context_(context) {}

  ~QtScheduler() override {
    std::lock_guard lock(mutex_);
    for (auto& [id, timer] : timers_) {
      if (timer) timer->deleteLater();
    }
  }

  TaskId after(int ms, std::function<void()> fn) override {
    const TaskId id = next_id_.fetch_add(1);
    auto start = [this, id, ms, fn = std::move(fn)]() mutable {
      {
        std::lock_guard lock(mutex_);
        if (cancelled_.erase(id)) return;
      }
      auto* timer = new QTimer(context_);
      timer->setSingleShot(true);
      QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fn = std::move(fn)]() {
        {
          std::lock_guard lock(mutex_);
          timers_.erase(id);
        }
        timer->deleteLater();
        guarded("scheduled task", fn);
      });
      {
        std::lock_guard lock(mutex_);
        timers_[id] = timer;
      }
      timer->start(ms < 0 ? 0 : ms);
    };
    if (on_owner_thread()) {
      start();
    } else {
      post(std::move(start));
    }
    return id;
  }

  void cancel(TaskId id) override {
    if (id == 0) return;
    auto stop = [this, id]() {
      QPointer<QTimer> timer;
      {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) {
          // Not started yet (posted from a worker): make the start a no-op.
          if (id < next_id_.load()) cancelled_.insert(id);
          return;
        }
        timer = it->second;
        timers_.erase(it);
      }
      if (timer) {
        timer->stop();
        timer->deleteLater();
      }
    };
    if (on_owner_thread()) {
      stop();
    } else {
      post(std::move(stop));
    }
  }

  void post(std::function<void()> fn) override {
    if (!context_) return;
    QMetaObject::invokeMethod(
        context_.data(), [fn = std::move(fn)]() { guarded("posted task", fn); },
        Qt::QueuedConnection);
  }

  bool on_owner_thread() const override {
    return context_ && QThread::currentThread() == context_->thread();
  }

 private:
  QPointer<QObject> context_;
  std::atomic<TaskId> next_id_{1};
  std::mutex mutex_;
  std::unordered_map<TaskId, QPointer<QTimer>> timers_;
  std::set<TaskId> cancelled_;
};

}  // namespace

std::unique_ptr<Scheduler> make_qt_scheduler(QObject* context) {
  return std::make_unique<QtScheduler>(context);
}

// ---- FakeScheduler ----

FakeScheduler::FakeScheduler() : owner_(std::this_thread::get_id()) {}

TaskId FakeScheduler::after(int ms, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  const TaskId id = next_id_++;
  const std::int64_t due = now_ + (ms < 0 ? 0 : ms);
  tasks_.emplace(std::make_pair(due, seq_++), Task{due, id, std::move(fn)});
  return id;
}

void FakeScheduler::cancel(TaskId id) {
  std::lock_guard lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->second.id == id) {
      tasks_.erase(it);
      return;
    }
  }
}

void FakeScheduler::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

bool FakeScheduler::on_owner_thread() const { return std::this_thread::get_id() == owner_; }

bool FakeScheduler::pop_due(std::int64_t limit, Task& out) {
  std::lock_guard lock(mutex_);
  if (tasks_.empty() || tasks_.begin()->first.first > limit) return false;
  out = std::move(tasks_.begin()->second);
  tasks_.erase(tasks_.begin());
  if (out.due > now_) now_ = out.due;
  return true;
}

int FakeScheduler::run_due() {
  int ran = 0;
  for (;;) {
    std::vector<std::function<void()>> posted;
    {
      std::lock_guard lock(mutex_);
      posted.swap(posted_);
    }
    for (auto& fn : posted) {
      guarded("posted task", fn);
      ++ran;
    }
    Task task;
    std::int64_t now;
    {
      std::lock_guard lock(mutex_);
      now = now_;
    }
    if (pop_due(now, task)) {
      guarded("scheduled task", task.fn);
      ++ran;
      continue;
    }
    std::lock_guard lock(mutex_);
    if (posted_.empty()) break;
  }
  return ran;
}

int FakeScheduler::advance(std::int64_t ms) {
  std::int64_t target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + (ms < 0 ? 0 : ms);
  }
  int ran = run_due();
  Task task;
  while (pop_due(target, task)) {
    guarded("scheduled task", task.fn);
    ++ran;
    ran += run_due();
  }
  std::lock_guard lock(mutex_);
  now_ = target;
  return ran;
}

std::int64_t FakeScheduler::now_ms() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t FakeScheduler::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size() + posted_.size();
}

}  // namespace app
