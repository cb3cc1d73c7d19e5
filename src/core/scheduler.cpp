#include "core/scheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <set>
#include <unordered_map>

#include "core/guarded.h"

namespace core {

namespace {

// Timers live on the context's thread. The bookkeeping is shared with every queued call and
// timer, so a call that arrives after the scheduler is gone finds its state still valid.
class QtScheduler final : public Scheduler {
 public:
  explicit QtScheduler(QObject* context) : state_(std::make_shared<State>()) {
    state_->context = context;
  }

  ~QtScheduler() override {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    for (auto& [id, timer] : state_->timers) {
      if (timer) timer->deleteLater();
    }
    state_->timers.clear();
  }

  TaskId after(int ms, std::function<void()> fn) override {
    const TaskId id = state_->next_id.fetch_add(1);
    auto start = [state = state_, id, ms, fn = std::move(fn)]() mutable {
      std::lock_guard lock(state->mutex);
      if (state->closed || !state->context || state->cancelled.erase(id)) return;
      auto* timer = new QTimer(state->context.data());
      timer->setSingleShot(true);
      // The program's delays are fixed to the millisecond (a paste 180 ms after activation); a
      // coarse timer may fire 5 % late.
      timer->setTimerType(Qt::PreciseTimer);
      QObject::connect(timer, &QTimer::timeout, timer, [state, id, timer, fn = std::move(fn)]() {
        {
          std::lock_guard inner(state->mutex);
          state->timers.erase(id);
        }
        timer->deleteLater();
        guarded("scheduled task", fn);
      });
      state->timers[id] = timer;
      timer->start(ms < 0 ? 0 : ms);
    };
    if (on_owner_thread()) {
      start();
    } else {
      post_raw(std::move(start));
    }
    return id;
  }

  void cancel(TaskId id) override {
    if (id == 0) return;
    auto stop = [state = state_, id]() {
      QPointer<QTimer> timer;
      {
        std::lock_guard lock(state->mutex);
        auto it = state->timers.find(id);
        if (it == state->timers.end()) {
          // Not started yet (its start was posted from a worker): make the start a no-op.
          if (id < state->next_id.load()) state->cancelled.insert(id);
          return;
        }
        timer = it->second;
        state->timers.erase(it);
      }
      if (timer) {
        timer->stop();
        timer->deleteLater();
      }
    };
    if (on_owner_thread()) {
      stop();
    } else {
      post_raw(std::move(stop));
    }
  }

  void post(std::function<void()> fn) override {
    post_raw([fn = std::move(fn)]() { guarded("posted task", fn); });
  }

  bool on_owner_thread() const override {
    std::lock_guard lock(state_->mutex);
    return state_->context && QThread::currentThread() == state_->context->thread();
  }

 private:
  struct State {
    std::mutex mutex;
    QPointer<QObject> context;
    bool closed = false;
    std::atomic<TaskId> next_id{1};
    std::unordered_map<TaskId, QPointer<QTimer>> timers;
    std::set<TaskId> cancelled;
  };

  void post_raw(std::function<void()> fn) {
    QPointer<QObject> context;
    {
      std::lock_guard lock(state_->mutex);
      context = state_->context;
    }
    // Queued calls to a destroyed context are dropped by Qt.
    if (context) QMetaObject::invokeMethod(context.data(), std::move(fn), Qt::QueuedConnection);
  }

  std::shared_ptr<State> state_;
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

bool FakeScheduler::on_owner_thread() const {
  return std::this_thread::get_id() == owner_;
}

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

}  // namespace core
