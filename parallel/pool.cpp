#include "parallel/pool.hpp"

#include <sched.h>
#include <time.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kestrin::parallel {

namespace {

// Within an open call a worker waits for the next job spinning, for at most
// this long after its last one (a wake-up from sleep takes 50 to 250
// microseconds, longer than many passes): then it sleeps until a job comes.
constexpr std::int64_t kSpinNanoseconds = 300'000;
// Polls between looks at the clock while spinning; a spinning worker gives
// way to other threads (the caller's among them) every kPollsPerYield.
constexpr int kPollsPerClockRead = 64;
constexpr int kPollsPerYield = 1024;

constexpr std::uint32_t generation_of(std::uint64_t job) {
  return static_cast<std::uint32_t>(job >> 32);
}
constexpr int count_of(std::uint64_t job) {
  return static_cast<int>(job & 0xffffffffU);
}

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The size below which passes stay on the calling thread: KESTRIN_POOL_MIN_N
// when it is a whole number from 1, else kMinParallelN.
int min_parallel_n_from_environment() {
  const char* text = std::getenv("KESTRIN_POOL_MIN_N");
  if (text == nullptr || *text == '\0') return kMinParallelN;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > INT_MAX) return kMinParallelN;
  return static_cast<int>(value);
}

}  // namespace

Pool::Pool(int threads)
    : min_parallel_n_(min_parallel_n_from_environment()),
      level_(dispatch_level_from_environment()) {
  threads_ = threads < 1 ? 1 : (threads > kMaxThreads ? kMaxThreads : threads);
  for (int w = 1; w < threads_; ++w) {
    args_[w] = WorkerArg{this};
    if (pthread_create(&workers_[w], nullptr, &Pool::start_worker, &args_[w]) != 0) {
      ok_ = false;
      break;
    }
    started_ = w;
  }
  // A pool short of workers runs each pass on the calling thread.
  if (!ok_) threads_ = 1;
}

Pool::~Pool() {
  pthread_mutex_lock(&mutex_);
  stopping_.store(true, std::memory_order_relaxed);
  const std::uint64_t last = job_.load(std::memory_order_relaxed);
  job_.store(static_cast<std::uint64_t>(generation_of(last) + 1) << 32, std::memory_order_release);
  pthread_cond_broadcast(&wake_);
  pthread_mutex_unlock(&mutex_);
  for (int w = 1; w <= started_; ++w) pthread_join(workers_[w], nullptr);
  pthread_cond_destroy(&wake_);
  pthread_mutex_destroy(&mutex_);
}

void* Pool::start_worker(void* arg) {
  const WorkerArg* a = static_cast<const WorkerArg*>(arg);
  a->pool->work();
  return nullptr;
}

// Takes the next unclaimed part of job `gen` (of `count` parts) into `part`;
// false once every part is taken or the job is no longer current.
bool Pool::claim(std::uint32_t gen, int count, int& part) {
  std::uint64_t c = claim_.load(std::memory_order_acquire);
  for (;;) {
    if (generation_of(c) != gen || count_of(c) >= count) return false;
    if (claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      part = count_of(c);
      return true;
    }
  }
}

void Pool::dispatch(int count, Task task, void* ctx) {
  task_ = task;
  ctx_ = ctx;
  pending_.store(count, std::memory_order_relaxed);
  const std::uint32_t gen = generation_of(job_.load(std::memory_order_relaxed)) + 1;
  claim_.store(static_cast<std::uint64_t>(gen) << 32, std::memory_order_relaxed);
  const std::uint64_t next =
      (static_cast<std::uint64_t>(gen) << 32) | static_cast<std::uint32_t>(count);
  pthread_mutex_lock(&mutex_);
  job_.store(next, std::memory_order_release);
  const bool wake = sleepers_ > 0;
  pthread_mutex_unlock(&mutex_);
  if (wake) pthread_cond_broadcast(&wake_);

  // The calling thread takes parts like the workers: which thread runs a
  // part changes nothing in it, and a worker that is late (a busy machine)
  // leaves its parts to the others instead of holding them up.
  int part = 0;
  while (claim(gen, count, part)) {
    task(ctx, part);
    pending_.fetch_sub(1, std::memory_order_release);
  }
  // The parts still running on workers: spin, and give way to other
  // processes while one is late.
  int polls = 0;
  while (pending_.load(std::memory_order_acquire) != 0) {
    cpu_relax();
    if (++polls == kPollsPerClockRead * 16) {
      polls = 0;
      sched_yield();
    }
  }
}

void Pool::open() {
  parked_.store(false, std::memory_order_release);
  pthread_mutex_lock(&mutex_);
  const bool wake = sleepers_ > 0;
  pthread_mutex_unlock(&mutex_);
  if (wake) pthread_cond_broadcast(&wake_);
}

void Pool::close() {
  parked_.store(true, std::memory_order_release);
}

// The next job after generation `seen`: spinning while a call is open (up to
// kSpinNanoseconds), sleeping otherwise.
std::uint64_t Pool::wait_for_job(std::uint32_t seen) {
  for (;;) {
    const std::int64_t until = now_ns() + kSpinNanoseconds;
    int polls = 0;
    bool timed_out = false;
    while (!parked_.load(std::memory_order_acquire)) {
      const std::uint64_t job = job_.load(std::memory_order_acquire);
      if (generation_of(job) != seen) return job;
      cpu_relax();
      ++polls;
      if (polls % kPollsPerYield == 0) sched_yield();
      if (polls % kPollsPerClockRead == 0 && now_ns() >= until) {
        timed_out = true;
        break;
      }
    }
    std::uint64_t job = 0;
    pthread_mutex_lock(&mutex_);
    ++sleepers_;
    // After a time-out only a job wakes this worker; otherwise also the
    // opening of a call.
    while (generation_of(job = job_.load(std::memory_order_acquire)) == seen &&
           (timed_out || parked_.load(std::memory_order_acquire))) {
      pthread_cond_wait(&wake_, &mutex_);
    }
    --sleepers_;
    pthread_mutex_unlock(&mutex_);
    if (generation_of(job) != seen) return job;
  }
}

void Pool::work() {
  std::uint32_t seen = 0;
  for (;;) {
    const std::uint64_t job = wait_for_job(seen);
    seen = generation_of(job);
    if (stopping_.load(std::memory_order_relaxed)) return;
    // task_ and ctx_ are read only after a part is claimed: the job stays
    // current until that part is done.
    int part = 0;
    while (claim(seen, count_of(job), part)) {
      task_(ctx_, part);
      pending_.fetch_sub(1, std::memory_order_release);
    }
  }
}

}  // namespace kestrin::parallel

// The handle C callers hold.
struct kestrin_pool {
  kestrin::parallel::Pool pool;
  explicit kestrin_pool(int threads) : pool(threads) {}
};

kestrin::parallel::Pool* kestrin::parallel::from_abi(kestrin_pool* handle) {
  return handle == nullptr ? nullptr : &handle->pool;
}

// The handle's memory comes from aligned_alloc and goes back to free, not
// through operator new and delete: a program may replace some of those
// (counting allocations, say) and not the over-aligned forms this type
// would use, which would then not match each other.
extern "C" kestrin_pool* kestrin_pool_create(int threads) {
  if (threads < 1 || threads > kestrin::parallel::kMaxThreads) return nullptr;
  constexpr std::size_t align = alignof(kestrin_pool);
  constexpr std::size_t bytes = (sizeof(kestrin_pool) + align - 1) / align * align;
  void* memory = std::aligned_alloc(align, bytes);
  if (memory == nullptr) return nullptr;
  auto* handle = new (memory) kestrin_pool(threads);
  if (!handle->pool.ok()) {
    kestrin_pool_destroy(handle);
    return nullptr;
  }
  return handle;
}

extern "C" void kestrin_pool_destroy(kestrin_pool* pool) {
  if (pool == nullptr) return;
  pool->~kestrin_pool();
  std::free(pool);
}

extern "C" int kestrin_pool_threads(const kestrin_pool* pool) {
  return pool == nullptr ? 1 : pool->pool.threads();
}
