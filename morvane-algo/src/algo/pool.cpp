#include "morvane/algo/pool.hpp"

#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace morvane::algo {
namespace {

constexpr std::size_t kMaxThreads = 256;

std::size_t threads_wanted() noexcept {
  if (const char* env = std::getenv("MORVANE_ALGO_NUM_THREADS")) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(env, &end, 10);
    if (end != env && *end == '\0' && n > 0) return n < kMaxThreads ? n : kMaxThreads;
  }
#if defined(__linux__)
  // The CPUs this process may run on (a container or taskset may allow fewer than exist).
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n) < kMaxThreads ? n : kMaxThreads;
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : (n < kMaxThreads ? n : kMaxThreads);
}

// A job lives on its caller's stack. Workers reach it only through the pool's list, under the
// pool mutex, and the caller unlinks it under that mutex before returning, so no worker can
// touch a job that has gone.
struct Job {
  TaskRef body;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  Job* newer = nullptr;
  Job* older = nullptr;
  bool linked = false;
};

class Pool {
 public:
  explicit Pool(std::size_t threads) {
    for (std::size_t i = 1; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (...) {
        break;  // fewer workers than asked for; the caller still does all that is left
      }
    }
  }
  // Never destroyed: workers may be blocked at process exit, and a forked child drops the
  // pool it inherited without touching it.

  std::size_t threads() const noexcept { return workers_.size() + 1; }

  void run(std::size_t count, TaskRef body) noexcept {
    Job job{body, count};
    {
      std::lock_guard lock(mu_);
      link(job);
    }
    if (count - 1 < workers_.size()) {
      for (std::size_t i = 0; i + 1 < count; ++i) work_cv_.notify_one();
    } else {
      work_cv_.notify_all();
    }
    for (std::size_t i; (i = job.next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      body(i);
      job.done.fetch_add(1, std::memory_order_acq_rel);
    }
    std::unique_lock lock(mu_);
    unlink(job);
    done_cv_.wait(lock, [&] { return job.done.load(std::memory_order_acquire) == count; });
  }

 private:
  void link(Job& job) noexcept {
    job.older = newest_;
    if (newest_) newest_->newer = &job;
    newest_ = &job;
    job.linked = true;
  }
  void unlink(Job& job) noexcept {
    if (!job.linked) return;
    if (job.newer) job.newer->older = job.older; else newest_ = job.older;
    if (job.older) job.older->newer = job.newer;
    job.linked = false;
  }

  // Workers take the newest job first: inside list mode that is a set's blocks, which finishes
  // the set that is already under way before starting another.
  void work() noexcept {
    std::unique_lock lock(mu_);
    for (;;) {
      work_cv_.wait(lock, [&] { return newest_ != nullptr; });
      Job* job = newest_;
      std::size_t i = job->next.fetch_add(1, std::memory_order_relaxed);
      if (i >= job->count) {
        unlink(*job);
        continue;
      }
      const std::size_t count = job->count;
      lock.unlock();
      job->body(i);
      // Once its last task is counted the job may be gone: nothing of it is read after this.
      const bool last = job->done.fetch_add(1, std::memory_order_acq_rel) + 1 == count;
      lock.lock();
      if (last) done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  Job* newest_ = nullptr;
  std::vector<std::thread> workers_;
};

std::mutex g_create_mu;
Pool* g_pool = nullptr;
std::once_flag g_atfork_once;

void before_fork() { g_create_mu.lock(); }
void after_fork_parent() { g_create_mu.unlock(); }
// The child has only the forking thread: the inherited pool's workers do not exist there, so
// it is dropped (leaked, never touched) and a fresh one is made on first use.
void after_fork_child() {
  g_pool = nullptr;
  g_create_mu.unlock();
}

// The pool, made on first use with MORVANE_ALGO_NUM_THREADS threads, else as many as the CPUs
// this process may run on (the caller counts as one).
Pool* pool() noexcept {
  std::call_once(g_atfork_once, [] { pthread_atfork(before_fork, after_fork_parent, after_fork_child); });
  std::lock_guard lock(g_create_mu);
  if (g_pool == nullptr) g_pool = new (std::nothrow) Pool(threads_wanted());
  return g_pool;
}

}  // namespace

std::size_t pool_threads() noexcept {
  Pool* p = pool();
  return p ? p->threads() : 1;
}

void parallel_for(std::size_t count, TaskRef body) noexcept {
  if (count == 0) return;
  Pool* p = count > 1 ? pool() : nullptr;
  if (p == nullptr || p->threads() == 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  p->run(count, body);
}

}  // namespace morvane::algo
