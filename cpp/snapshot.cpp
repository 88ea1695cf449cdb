// Save and resume: a run as a versioned little-endian byte buffer.
//
//   magic "KESTRIN" 0x1A, u32 version, u32 n, u32 m,
//   the settings, the API's progress, the core's saved state, the last
//   iterate, the arrays (bounds, x, g, last x, last g, work, iwork),
//   from version 2 the run's record (below),
//   u64 FNV-1a checksum of every byte before it.
//
// The record of version 2: u32 non-finite policy, u32 record_history,
// f64 max_seconds, f64 initial f, f64 initial projected-gradient norm;
// u32 flags (1: a non-finite value was met, 2: at the start point, 4: not
// yet recovered from), i32 its evaluation, i32 its component, f64 its value,
// i32 the evaluation of the latest one;
// u32 count and the history records (i32 iteration, f64 f, f64 projected-
// gradient norm, f64 step length, i32 evaluations, f64 elapsed seconds);
// u32 count and the notes (u32 length, that many bytes). A version 1
// snapshot resumes with the defaults of these (policy kStop, no history,
// no time limit, nothing met, no notes) and unknown initial values.
//
// A side of the box without bounds is written as n infinities. The last x
// and g are written from wherever the core keeps them (zeros before the
// first iterate); a resumed run finds them there again in x, g or work, so
// they are not read back.
//
// Integers are 32-bit two's complement, reals IEEE doubles by their bit
// patterns, all least significant byte first, whatever the host's order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "cpp/problem_checks.hpp"
#include "cpp/run_state.hpp"
#include "cpp/snapshot_check.hpp"
#include "kestrin.h"
#include "kestrin/solver.hpp"

namespace kestrin {
namespace detail {

std::array<int, KESTRIN_ISTATE_LAYOUT_LAST> expected_layout(int n, int m) {
  const int mn = m * n;
  const int m2 = m * m;
  std::array<int, KESTRIN_ISTATE_LAYOUT_LAST> s{};
  s[0] = mn;
  s[1] = m2;
  s[2] = 4 * m2;
  // First index in work of smat, ymat, sty, sts, tfac, kmat, kparts, gcp,
  // rbuf, dir, xprev, gcpsave, wbuf: each piece starts where the one before
  // it ends.
  const int lengths[] = {mn, mn, m2, m2, m2, 4 * m2, 4 * m2, n, n, n, n, n};
  s[3] = 1;
  for (std::size_t i = 0; i < 12; ++i) s[4 + i] = s[3 + i] + lengths[i];
  return s;
}

namespace {

constexpr unsigned char kMagic[8] = {'K', 'E', 'S', 'T', 'R', 'I', 'N', 0x1A};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kFirstVersion = 1;
constexpr std::size_t kHeaderBytes = sizeof kMagic + std::size_t{3} * 4;
constexpr std::size_t kChecksumBytes = 8;

std::uint64_t fnv1a(const std::byte* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= static_cast<std::uint64_t>(data[i]);
    h *= 1099511628211ull;
  }
  return h;
}

// Bytes after the header for a run of n variables, memory m, workspace length
// len: everything but the n-sized and workspace arrays is fixed.
constexpr std::size_t kFixedBodyBytes =
    2 * 8 + 3 * 4 +  // settings
    6 * 4 +          // progress
    8 + std::size_t{4} * KESTRIN_LSTATE_LENGTH + std::size_t{4} * KESTRIN_ISTATE_LENGTH +
    std::size_t{8} * KESTRIN_DSTATE_LENGTH +  // f and saved state
    4 + std::size_t{4} * 8 + 4;               // last iterate

// The run's record without its history and notes, and one history record.
constexpr std::size_t kRecordBytes = 2 * 4 + 3 * 8 + 3 * 4 + 8 + 4 + 4 + 4;
constexpr std::size_t kHistoryEntryBytes = 2 * 4 + 4 * 8;

// The flags of the record's non-finite value.
constexpr std::uint32_t kMet = 1, kAtStart = 2, kPending = 4;

// The bytes of a version 1 snapshot, and of a version 2 one without its
// history and notes.
std::size_t snapshot_bytes(std::size_t n, std::size_t len, std::uint32_t version) {
  return kHeaderBytes + kFixedBodyBytes + std::size_t{6} * 8 * n + 8 * len +
         std::size_t{4} * 3 * n + (version >= 2 ? kRecordBytes : 0) + kChecksumBytes;
}

class Writer {
 public:
  explicit Writer(std::size_t capacity) { out_.reserve(capacity); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
  }
  void i32(int v) { u32(static_cast<std::uint32_t>(v)); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  template <class Range>
  void i32s(const Range& r) {
    for (int v : r) i32(v);
  }
  template <class Range>
  void f64s(const Range& r) {
    for (double v : r) f64(v);
  }
  void bytes(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out_.push_back(static_cast<std::byte>(p[i]));
  }
  std::vector<std::byte>& buffer() { return out_; }

 private:
  std::vector<std::byte> out_;
};

// Reads from a buffer whose total size has been checked against n and m, so
// no read runs past its end.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> in) : in_(in) {}
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in_[pos_++]) << (8 * i);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(in_[pos_++]) << (8 * i);
    return v;
  }
  int i32() { return static_cast<int>(u32()); }
  double f64() { return std::bit_cast<double>(u64()); }
  template <class Range>
  void i32s(Range& r) {
    for (int& v : r) v = i32();
  }
  template <class Range>
  void f64s(Range& r) {
    for (double& v : r) v = f64();
  }
  void skip(std::size_t bytes) { pos_ += bytes; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  std::string text(std::size_t length) {
    std::string t(reinterpret_cast<const char*>(in_.data() + pos_), length);
    pos_ += length;
    return t;
  }

 private:
  std::span<const std::byte> in_;
  std::size_t pos_ = 0;
};

[[noreturn]] void corrupt(const std::string& why) {
  throw StateError("kestrin: cannot resume the run: " + why);
}

bool in_range(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

bool task_fits_phase(Phase phase, int task) {
  switch (phase) {
    case Phase::kCallCore:
      return task == KESTRIN_TASK_START || task == KESTRIN_TASK_EVAL_START ||
             task == KESTRIN_TASK_EVAL_SEARCH || task == KESTRIN_TASK_NEW_ITERATE;
    case Phase::kAwaitValues:
      return task == KESTRIN_TASK_EVAL_START || task == KESTRIN_TASK_EVAL_SEARCH;
    case Phase::kFirstIterate:
      return task == KESTRIN_TASK_EVAL_SEARCH || task == KESTRIN_TASK_SEARCH_FAILED ||
             task == KESTRIN_TASK_CONV_PROJGRAD;
    case Phase::kHandleReturn:
      return task == KESTRIN_TASK_EVAL_START || task == KESTRIN_TASK_EVAL_SEARCH ||
             task == KESTRIN_TASK_NEW_ITERATE || task == KESTRIN_TASK_SEARCH_FAILED ||
             task == KESTRIN_TASK_CONV_PROJGRAD || task == KESTRIN_TASK_CONV_REDUCTION ||
             task == KESTRIN_TASK_ERR_BOUND_TYPE || task == KESTRIN_TASK_ERR_N ||
             task == KESTRIN_TASK_ERR_INFEASIBLE || task == KESTRIN_TASK_OUT_OF_RANGE;
    case Phase::kDone:
    case Phase::kCount:
      return true;
  }
  return false;
}

// The core trusts its saved state: the workspace layout and the indices it
// keeps must be what a run of this size can hold, or a later call would
// address memory outside the arrays.
void check_layout(const RunState& s) {
  const auto layout = expected_layout(s.n, s.m);
  for (int i = KESTRIN_ISTATE_LAYOUT_FIRST; i <= KESTRIN_ISTATE_LAYOUT_LAST; ++i) {
    if (s.istate_at(i) != layout[static_cast<std::size_t>(i - 1)]) {
      corrupt("the workspace layout does not match n and m");
    }
  }
}

void check_core_state(const RunState& s) {
  check_layout(s);
  const int n = s.n;
  const int m = s.m;
  if (!in_range(s.istate_at(KESTRIN_ISTATE_OLDEST_PAIR), 1, m) ||
      !in_range(s.istate_at(KESTRIN_ISTATE_NEWEST_PAIR), 0, m) ||
      !in_range(s.istate_at(KESTRIN_ISTATE_STORED_PAIRS), 0, m) ||
      !in_range(s.istate_at(KESTRIN_ISTATE_FREE_COUNT), 0, n) ||
      !in_range(s.istate_at(KESTRIN_ISTATE_ACTIVE_COUNT), 0, n) ||
      !in_range(s.istate_at(KESTRIN_ISTATE_LEAVING_START), 0, n + 1) ||
      !in_range(s.istate_at(KESTRIN_ISTATE_ENTERED_COUNT), 0, n)) {
    corrupt("an index of the saved state is out of range");
  }
  const std::size_t nn = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < nn; ++i) {
    const int freelist = s.iwork[i];
    const int varstat = s.iwork[nn + i];
    const int chglist = s.iwork[2 * nn + i];
    const char* what = !in_range(freelist, 0, n)  ? "free list"
                       : !in_range(chglist, 0, n) ? "change list"
                       : !in_range(varstat, KESTRIN_VSTAT_FREE_ZEROGRAD, KESTRIN_VSTAT_FIXED)
                           ? "statuses"
                           : nullptr;
    if (what != nullptr) {
      corrupt(std::string("the integer workspace holds a value out of range (the ") + what +
              ", entry " + std::to_string(i + 1) + ")");
    }
  }
}

// The run's record of a version 2 snapshot, up to the checksum.
void read_record(Reader& r, RunState& s) {
  const std::uint32_t policy = r.u32();
  const std::uint32_t history = r.u32();
  if (policy > static_cast<std::uint32_t>(NonFinitePolicy::kBackOff) || history > 1) {
    corrupt("the run's settings are not valid");
  }
  s.options.non_finite = static_cast<NonFinitePolicy>(policy);
  s.options.record_history = history == 1;
  s.options.max_seconds = r.f64();
  s.initial_f = r.f64();
  s.initial_projected_gradient_norm = r.f64();

  const std::uint32_t flags = r.u32();
  NonFiniteEvent met;
  met.evaluation = r.i32();
  met.component = r.i32();
  met.value = r.f64();
  met.at_start = (flags & kAtStart) != 0;
  const int latest = r.i32();
  const bool met_valid = in_range(met.evaluation, 1, s.evaluations) &&
                         in_range(latest, met.evaluation, s.evaluations) && met.component >= -1 &&
                         met.component < s.n && !std::isfinite(met.value);
  const bool valid =
      flags < 2 * kPending &&
      ((flags & kMet) != 0 ? met_valid : flags == 0 && met.evaluation == 0 && latest == 0);
  if (!valid) corrupt("the record of a non-finite value is not valid");
  if ((flags & kMet) != 0) s.non_finite = met;
  s.last_non_finite_evaluation = latest;
  s.non_finite_pending = (flags & kPending) != 0;

  const std::uint32_t records = r.u32();
  if (records > r.remaining() / kHistoryEntryBytes) corrupt("the history is truncated");
  s.history.resize(records);
  for (IterationRecord& h : s.history) {
    h.iteration = r.i32();
    h.f = r.f64();
    h.projected_gradient_norm = r.f64();
    h.step_length = r.f64();
    h.evaluations = r.i32();
    h.elapsed_seconds = r.f64();
  }
  if (r.remaining() < 4) corrupt("the notes are truncated");
  const std::uint32_t notes = r.u32();
  if (notes > r.remaining() / 4) corrupt("the notes are truncated");
  s.notes.reserve(notes);
  for (std::uint32_t i = 0; i < notes; ++i) {
    if (r.remaining() < 4) corrupt("the notes are truncated");
    const std::uint32_t length = r.u32();
    if (length > r.remaining()) corrupt("the notes are truncated");
    s.notes.push_back(r.text(length));
  }
  if (r.remaining() != 0) corrupt("the snapshot has bytes after its notes");
}

}  // namespace
}  // namespace detail

using detail::Phase;
using detail::RunState;

std::vector<std::byte> Solver::save() const {
  const RunState& s = state();
  if (const std::thread::id d = s.driver.load();
      d != std::thread::id() && d != std::this_thread::get_id()) {
    throw std::logic_error(
        "kestrin::Solver::save: the run is in use by another thread (only stop() may be called "
        "then)");
  }
  if (!s.refusal.empty() || s.n == 0) {
    throw std::logic_error("kestrin::Solver::save: the input was refused; there is no run to save");
  }
  const std::size_t n = static_cast<std::size_t>(s.n);
  detail::Writer w(detail::snapshot_bytes(n, s.work.size(), detail::kVersion) +
                   s.history.size() * detail::kHistoryEntryBytes);
  w.bytes(detail::kMagic, sizeof detail::kMagic);
  w.u32(detail::kVersion);
  w.i32(s.n);
  w.i32(s.m);

  w.f64(s.options.factr);
  w.f64(s.options.gradtol);
  w.i32(s.options.max_iterations);
  w.i32(s.options.max_evaluations);
  w.i32(s.options.print_level);

  w.u32(static_cast<std::uint32_t>(s.phase));
  w.u32(static_cast<std::uint32_t>(s.status));
  w.i32(s.task);
  w.i32(s.searchtask);
  w.i32(s.evaluations);
  w.u32(s.have_iterate ? 1 : 0);

  w.f64(s.f);
  w.i32s(s.lstate);
  w.i32s(s.istate);
  w.f64s(s.dstate);

  w.i32(s.iterate.iteration);
  w.f64(s.iterate.f);
  w.f64(s.iterate.projected_gradient_norm);
  w.f64(s.iterate.step_length);
  w.f64(s.iterate.step_norm);
  w.i32(s.iterate.evaluations);

  for (std::size_t i = 0; i < n; ++i) w.f64(s.lower.at(i));
  for (std::size_t i = 0; i < n; ++i) w.f64(s.upper.at(i));
  w.f64s(s.x);
  w.f64s(s.g);
  if (s.have_iterate) {
    w.f64s(s.last_x());
    w.f64s(s.last_g());
  } else {
    for (std::size_t i = 0; i < 2 * n; ++i) w.f64(0.0);
  }
  w.f64s(s.work);
  w.i32s(s.iwork);

  w.u32(static_cast<std::uint32_t>(s.options.non_finite));
  w.u32(s.options.record_history ? 1 : 0);
  w.f64(s.options.max_seconds);
  w.f64(s.initial_f);
  w.f64(s.initial_projected_gradient_norm);
  const NonFiniteEvent met = s.non_finite.value_or(NonFiniteEvent{});
  w.u32((s.non_finite ? detail::kMet : 0u) | (met.at_start ? detail::kAtStart : 0u) |
        (s.non_finite_pending ? detail::kPending : 0u));
  w.i32(met.evaluation);
  w.i32(static_cast<int>(met.component));
  w.f64(met.value);
  w.i32(s.last_non_finite_evaluation);
  w.u32(static_cast<std::uint32_t>(s.history.size()));
  for (const IterationRecord& h : s.history) {
    w.i32(h.iteration);
    w.f64(h.f);
    w.f64(h.projected_gradient_norm);
    w.f64(h.step_length);
    w.i32(h.evaluations);
    w.f64(h.elapsed_seconds);
  }
  w.u32(static_cast<std::uint32_t>(s.notes.size()));
  for (const std::string& note : s.notes) {
    w.u32(static_cast<std::uint32_t>(note.size()));
    w.bytes(reinterpret_cast<const unsigned char*>(note.data()), note.size());
  }

  std::vector<std::byte>& out = w.buffer();
  w.u64(detail::fnv1a(out.data(), out.size()));
  return std::move(out);
}

Solver Solver::resume(std::span<const std::byte> snapshot) {
  using detail::corrupt;
  if (snapshot.size() < detail::kHeaderBytes + detail::kChecksumBytes) {
    corrupt("the snapshot is truncated (" + std::to_string(snapshot.size()) + " bytes)");
  }
  if (std::memcmp(snapshot.data(), detail::kMagic, sizeof detail::kMagic) != 0) {
    corrupt("not a kestrin snapshot (wrong magic)");
  }
  detail::Reader header(snapshot.subspan(sizeof detail::kMagic, 12));
  const std::uint32_t version = header.u32();
  if (version < detail::kFirstVersion || version > detail::kVersion) {
    corrupt("unsupported snapshot version " + std::to_string(version));
  }
  const int n = header.i32();
  const int m = header.i32();
  const auto len =
      (n >= 1 && m >= 1) ? workspace_length(static_cast<std::size_t>(n), m) : std::nullopt;
  if (!len) corrupt("invalid dimensions n = " + std::to_string(n) + ", m = " + std::to_string(m));
  const std::size_t nn = static_cast<std::size_t>(n);
  // From version 2 the history and the notes follow, of any length.
  const std::size_t expected = detail::snapshot_bytes(nn, static_cast<std::size_t>(*len), version);
  if (version == 1 ? snapshot.size() != expected : snapshot.size() < expected) {
    corrupt("the snapshot has " + std::to_string(snapshot.size()) +
            " bytes, a run with n = " + std::to_string(n) + ", m = " + std::to_string(m) +
            " needs " + (version == 1 ? "" : "at least ") + std::to_string(expected) +
            (snapshot.size() < expected ? " (truncated)" : ""));
  }
  const std::size_t body = snapshot.size() - detail::kChecksumBytes;
  detail::Reader tail(snapshot.subspan(body));
  if (tail.u64() != detail::fnv1a(snapshot.data(), body)) {
    corrupt("the checksum does not match (the snapshot is corrupted)");
  }

  auto s = std::make_unique<RunState>();
  s->nvars = nn;
  s->n = n;
  s->m = m;
  detail::Reader r(snapshot.subspan(detail::kHeaderBytes, body - detail::kHeaderBytes));
  s->options.memory = m;
  s->options.factr = r.f64();
  s->options.gradtol = r.f64();
  s->options.max_iterations = r.i32();
  s->options.max_evaluations = r.i32();
  s->options.print_level = r.i32();

  const std::uint32_t phase = r.u32();
  const std::uint32_t status = r.u32();
  s->task = r.i32();
  s->searchtask = r.i32();
  s->evaluations = r.i32();
  const std::uint32_t have_iterate = r.u32();

  s->f = r.f64();
  r.i32s(s->lstate);
  r.i32s(s->istate);
  r.f64s(s->dstate);

  s->iterate.iteration = r.i32();
  s->iterate.f = r.f64();
  s->iterate.projected_gradient_norm = r.f64();
  s->iterate.step_length = r.f64();
  s->iterate.step_norm = r.f64();
  s->iterate.evaluations = r.i32();

  std::vector<double> lower(nn), upper(nn);
  for (auto* v : {&lower, &upper, &s->x, &s->g}) {
    v->resize(nn);
    r.f64s(*v);
  }
  r.skip(std::size_t{2} * 8 * nn);  // the last x and g
  s->work.resize(static_cast<std::size_t>(*len));
  r.f64s(s->work);
  s->iwork.resize(3 * nn);
  r.i32s(s->iwork);
  if (version >= 2) detail::read_record(r, *s);

  // Version 1 knew the statuses up to kTooLarge.
  const Status last_status = version == 1 ? Status::kTooLarge : Status::kOutOfMemory;
  if (phase >= static_cast<std::uint32_t>(Phase::kCount) ||
      status > static_cast<std::uint32_t>(last_status) || have_iterate > 1) {
    corrupt("the run's progress is not valid");
  }
  s->phase = static_cast<Phase>(phase);
  s->status = static_cast<Status>(status);
  s->have_iterate = have_iterate == 1;
  if ((s->phase == Phase::kDone) == (s->status == Status::kRunning) ||
      !detail::task_fits_phase(s->phase, s->task) || s->evaluations < 0) {
    corrupt("the run's progress is not valid");
  }
  if (auto why = detail::check_settings(nn, nn, nn, s->options)) corrupt(why->message);
  if (auto why = detail::check_bounds(nn, lower, upper)) corrupt(why->message);
  // The core has laid out its workspace once the start call has been made.
  if (s->phase != Phase::kDone &&
      !(s->phase == Phase::kCallCore && s->task == KESTRIN_TASK_START)) {
    detail::check_core_state(*s);
  } else if (s->have_iterate && s->iterate_in_workspace()) {
    // A finished run's last iterate may lie in the workspace, where the
    // layout says.
    detail::check_layout(*s);
  }
  s->nbd = detail::bound_types(nn, lower, upper);
  detail::set_bound_side(s->lower, nn, std::move(lower));
  detail::set_bound_side(s->upper, nn, std::move(upper));
  s->bind_iterate();
  if (auto why = detail::resumed_run_fault(*s)) corrupt(*why);
  return Solver(std::move(s));
}

void Solver::save(const std::filesystem::path& file) const {
  const std::vector<std::byte> bytes = save();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) throw StateError("kestrin: cannot write the run to " + file.string());
}

Solver Solver::resume(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw StateError("kestrin: cannot read a run from " + file.string());
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw StateError("kestrin: cannot read a run from " + file.string());
  std::vector<std::byte> bytes(raw.size());
  std::memcpy(bytes.data(), raw.data(), raw.size());
  return resume(std::span<const std::byte>(bytes));
}

}  // namespace kestrin
