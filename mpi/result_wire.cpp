/*
 * Flattens a Result into bytes on rank 0 and rebuilds it on the other ranks. encode and decode
 * walk the fields in the same order with no tags between them, so a field added, removed or moved
 * in one must change in the other too. Values are raw memory images, which relies on the ranks
 * sharing one data layout.
 */
#include "mpi/result_wire.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "kestrin/mpi.hpp"

namespace kestrin::mpi::detail {
namespace {

class Writer {
 public:
  // Strings and double vectors take the overloads below, which are preferred over the template;
  // the assertion rejects other types that cannot be copied as raw bytes.
  template <class T>
  void put(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const std::byte*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  }
  // A 64-bit length precedes the contents: "abc" takes 8 + 3 = 11 bytes.
  void put(const std::string& s) {
    put(static_cast<std::uint64_t>(s.size()));
    const auto* p = reinterpret_cast<const std::byte*>(s.data());
    bytes.insert(bytes.end(), p, p + s.size());
  }
  void put(const std::vector<double>& v) {
    put(static_cast<std::uint64_t>(v.size()));
    const auto* p = reinterpret_cast<const std::byte*>(v.data());
    bytes.insert(bytes.end(), p, p + v.size() * sizeof(double));
  }
  std::vector<std::byte> bytes;
};

class Reader {
 public:
  explicit Reader(const std::vector<std::byte>& bytes) : bytes_(bytes) {}
  template <class T>
  void get(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(&v, take(sizeof v), sizeof v);
  }
  void get(std::string& s) {
    std::uint64_t size = 0;
    get(size);
    const std::byte* p = take(size);
    s.assign(reinterpret_cast<const char*>(p), size);
  }
  void get(std::vector<double>& v) {
    std::uint64_t size = 0;
    get(size);
    const std::byte* p = take(size * sizeof(double));
    v.resize(size);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (size > 0) std::memcpy(v.data(), p, size * sizeof(double));
  }

 private:
  // Returns the next count bytes and moves past them. Comparing with what remains, rather than
  // adding to at_, cannot overflow, and at_ never passes the size, so the subtraction cannot wrap.
  const std::byte* take(std::size_t count) {
    // Only rank 0 writes these bytes, with this program's encode(); a short
    // buffer would be a fault of the library itself.
    if (count > bytes_.size() - at_) throw std::logic_error("kestrin::mpi: truncated result");
    const std::byte* p = bytes_.data() + at_;
    at_ += count;
    return p;
  }
  // Held by reference, so the buffer must outlive the Reader.
  const std::vector<std::byte>& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::byte> encode(const Result& r) {
  Writer w;
  w.put(r.status);
  w.put(r.message);
  w.put(r.x);
  w.put(r.f);
  w.put(r.g);
  w.put(r.projected_gradient_norm);
  w.put(r.iterations);
  w.put(r.evaluations);
  w.put(r.skipped_updates);
  w.put(r.cauchy_segments);
  w.put(r.task);
  w.put(r.info);
  w.put(r.initial_f);
  w.put(r.initial_projected_gradient_norm);
  w.put(r.timing);
  w.put(static_cast<std::uint64_t>(r.history.size()));
  for (const IterationRecord& record : r.history) w.put(record);
  w.put(static_cast<std::uint64_t>(r.notes.size()));
  for (const std::string& note : r.notes) w.put(note);
  // The flag is written even when there is no event, since decode reads it to know whether one
  // follows.
  w.put(r.non_finite.has_value());
  if (r.non_finite) w.put(*r.non_finite);
  // The move is needed to avoid a copy, as a member of a local is not moved implicitly on return.
  return std::move(w.bytes);
}

Result decode(const std::vector<std::byte>& bytes) {
  Reader in(bytes);
  Result r;
  in.get(r.status);
  in.get(r.message);
  in.get(r.x);
  in.get(r.f);
  in.get(r.g);
  in.get(r.projected_gradient_norm);
  in.get(r.iterations);
  in.get(r.evaluations);
  in.get(r.skipped_updates);
  in.get(r.cauchy_segments);
  in.get(r.task);
  in.get(r.info);
  in.get(r.initial_f);
  in.get(r.initial_projected_gradient_norm);
  in.get(r.timing);
  std::uint64_t count = 0;
  in.get(count);
  // Sized before the loop so that it reads exactly as many records as were written; count is then
  // reused for the notes.
  r.history.resize(count);
  for (IterationRecord& record : r.history) in.get(record);
  in.get(count);
  r.notes.resize(count);
  for (std::string& note : r.notes) in.get(note);
  bool has_non_finite = false;
  in.get(has_non_finite);
  if (has_non_finite) {
    NonFiniteEvent event;
    in.get(event);
    r.non_finite = event;
  }
  return r;
}

// The size goes out ahead of the bytes so that the other ranks can allocate. Rank 0 keeps its own
// r and does not decode.
void broadcast_result(const Comm& comm, Result& r) {
  std::vector<std::byte> bytes;
  if (comm.rank() == kRoot) bytes = encode(r);
  std::uint64_t size = bytes.size();
  check(MPI_Bcast(&size, 1, MPI_UINT64_T, kRoot, comm.get()), "MPI_Bcast");
  bytes.resize(static_cast<std::size_t>(size));
  comm.broadcast(std::span<std::byte>(bytes), kRoot);
  if (comm.rank() != kRoot) r = decode(bytes);
}

}  // namespace kestrin::mpi::detail
