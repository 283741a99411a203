#pragma once
// The process-wide worker pool. The calling thread takes part in its own job, so a task may
// itself call parallel_for (list mode runs array sets in parallel and each set splits into
// blocks) without deadlock. A job of one task runs inline on the caller without waking anybody.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace morvane::algo {

// A non-owning reference to `void(std::size_t)`: no allocation per job.
class TaskRef {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TaskRef>>>
  TaskRef(F& f) noexcept  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, std::size_t i) { (*static_cast<F*>(o))(i); }) {}
  void operator()(std::size_t i) const { call_(obj_, i); }

 private:
  void* obj_;
  void (*call_)(void*, std::size_t);
};

// Runs body(0) … body(count − 1), spread over the pool, and returns when all have finished.
// `body` must not throw.
void parallel_for(std::size_t count, TaskRef body) noexcept;

template <class F>
void parallel_for(std::size_t count, F&& body) noexcept {
  parallel_for(count, TaskRef(body));
}

// How many threads (the caller included) work on a job: MORVANE_ALGO_NUM_THREADS, else the
// CPUs this process may run on. Creates the pool on first use. Kernels that give each task
// working buffers of its own size their tasks by it.
std::size_t pool_threads() noexcept;

}  // namespace morvane::algo
