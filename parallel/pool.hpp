// The worker pool a caller lends the core for the length of one call. Its
// owner creates it with a thread count and destroys it; the core never keeps
// it. A call that will split its passes opens the pool on entry (the workers
// wake while the call's first sequential work runs, and wait for jobs
// spinning) and closes it on return: then the workers block in the kernel,
// so that while control is with the caller they take no CPU time (the
// caller's objective may want every core).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "kestrin.h"
#include "parallel/dispatch.hpp"

namespace kestrin::parallel {

// Below this many variables a pass runs on the calling thread alone: waking
// the workers costs more than they save. It never changes a result, so
// tests lower it (KESTRIN_POOL_MIN_N, read when a pool is created) to split
// the passes of small problems too.
inline constexpr int kMinParallelN = 32768;

// At most this many threads, the calling one included, work on one pass; the
// per-range results of a pass live on the stack in arrays of this size.
inline constexpr int kMaxThreads = KESTRIN_POOL_MAX_THREADS;

class Pool {
 public:
  // A pool with `threads` threads counting the calling one, so threads - 1
  // workers (threads is clamped to 1 .. kMaxThreads). ok() is false when
  // the system refused a worker; such a pool runs everything on the caller.
  explicit Pool(int threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  bool ok() const { return ok_; }
  int threads() const { return threads_; }
  // Passes over fewer variables run on the calling thread alone.
  int min_parallel_n() const { return min_parallel_n_; }
  // The vector width of the hot passes (fixed at creation).
  Level level() const { return level_; }

  // The span of one call: workers spin between its jobs (at most a few
  // milliseconds at a time) instead of sleeping. Every open() is followed by
  // a close() before control goes back to the caller.
  void open();
  void close();

  // Whether this call may use the pool (false while another call has it),
  // and the end of that use.
  bool take() { return !busy_.exchange(true, std::memory_order_acquire); }
  void give_back() { busy_.store(false, std::memory_order_release); }

  // body(t) once for every part t = 0 .. count - 1, each on whichever
  // thread (the calling one included) claims it first; returns once every
  // part has finished. count is at most threads(). A part's work must not
  // depend on the thread that runs it.
  template <class Body>
  void run(int count, Body& body) {
    if (count <= 1) {
      if (count == 1) body(0);
      return;
    }
    dispatch(
        count, [](void* ctx, int t) { (*static_cast<Body*>(ctx))(t); }, &body);
  }

 private:
  using Task = void (*)(void*, int);

  void dispatch(int count, Task task, void* ctx);
  void work();
  std::uint64_t wait_for_job(std::uint32_t seen);
  bool claim(std::uint32_t gen, int count, int& part);
  static void* start_worker(void* arg);

  struct WorkerArg {
    Pool* pool;
  };

  int threads_ = 1;
  int min_parallel_n_ = 0;
  Level level_ = Level::kBaseline;
  int started_ = 0;  // workers running
  bool ok_ = true;
  pthread_t workers_[kMaxThreads] = {};
  WorkerArg args_[kMaxThreads] = {};

  // The job: task_ and ctx_ written by the caller before it publishes the
  // job in job_ (its generation in the high half, its part count in the low
  // half). The parts are claimed through claim_ (the generation, and the
  // next part in the low half); task_ and ctx_ are read only by a thread
  // that has claimed a part, and the caller writes the next job only once
  // every part is done (pending_). A worker that claims nothing reads
  // nothing else, so a late one cannot delay or disturb the next job.
  Task task_ = nullptr;
  void* ctx_ = nullptr;
  // Set by the destructor; read by every worker after every job, which may
  // overlap the destructor once that job's parts are done.
  std::atomic<bool> stopping_{false};

  alignas(64) std::atomic<std::uint64_t> job_{0};
  // True outside a call: a worker without a job sleeps.
  std::atomic<bool> parked_{true};
  // A call has the pool.
  std::atomic<bool> busy_{false};
  alignas(64) std::atomic<std::uint64_t> claim_{0};
  alignas(64) std::atomic<int> pending_{0};
  alignas(64) pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  int sleepers_ = 0;  // under mutex_
};

// The pool behind a caller's handle (null for none).
Pool* from_abi(kestrin_pool* handle);

// The level of a call's passes: the pool's, baseline without one.
inline Level level_of(const Pool* pool) {
  return pool == nullptr ? Level::kBaseline : pool->level();
}

// The pool as one call over n variables borrows it: taken for the call
// (get() is null when another call holds it: a pool serves one call at a
// time, and the call then runs on its own thread, with the same results),
// opened when the call's passes will split, closed and given back at the end
// of the scope.
class BorrowedPool {
 public:
  BorrowedPool(Pool* pool, int n) : pool_(pool != nullptr && pool->take() ? pool : nullptr) {
    opened_ = pool_ != nullptr && n >= pool_->min_parallel_n() && pool_->threads() > 1;
    if (opened_) pool_->open();
  }
  ~BorrowedPool() {
    if (opened_) pool_->close();
    if (pool_ != nullptr) pool_->give_back();
  }
  BorrowedPool(const BorrowedPool&) = delete;
  BorrowedPool& operator=(const BorrowedPool&) = delete;

  Pool* get() const { return pool_; }

 private:
  Pool* pool_;
  bool opened_ = false;
};

}  // namespace kestrin::parallel
