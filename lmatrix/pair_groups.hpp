// The stored pairs walked oldest to newest in groups of a few, so that one
// pass over the variables can carry one sum per pair of the group. Every sum
// keeps its own order over the variables; only independent sums share a pass.
#pragma once

#include <array>
#include <type_traits>

#include "lmatrix/pairs.hpp"

namespace kestrin {

// Pairs per group at most: the sums of a group stay in registers, and the
// default memory of 5 pairs takes a single pass.
inline constexpr int kPairGroup = 5;

struct PairGroup {
  int first_age = 1;                  // age of the group's first pair
  int size = 0;                       // 1..kPairGroup
  std::array<int, kPairGroup> col{};  // column of each pair in smat/ymat
};

// Groups of at most kPairGroup pairs of ages first..last, in increasing age;
// `col` is the column of the pair of age first.
class PairGroups {
 public:
  PairGroups(int first, int last, int col, int m) : first_(first), last_(last), col_(col), m_(m) {}

  class Iter {
   public:
    Iter(int age, int last, int col, int m) : age_(age), last_(last), col_(col), m_(m) { fill(); }
    const PairGroup& operator*() const { return group_; }
    Iter& operator++() {
      age_ += group_.size;
      fill();
      return *this;
    }
    bool operator!=(const Iter& other) const { return age_ != other.age_; }

   private:
    void fill() {
      group_.first_age = age_;
      group_.size = last_ - age_ + 1 < kPairGroup ? last_ - age_ + 1 : kPairGroup;
      for (int t = 0; t < group_.size; ++t) {
        group_.col[t] = col_;
        col_ = next_column(col_, m_);
      }
    }
    int age_;
    int last_;
    int col_;
    int m_;
    PairGroup group_;
  };
  Iter begin() const { return Iter(first_, last_, col_, m_); }
  Iter end() const { return Iter(last_ < first_ ? first_ : last_ + 1, last_, col_, m_); }

 private:
  int first_;
  int last_;
  int col_;
  int m_;
};

// fn(std::integral_constant<int, G>{}) with G = size (1..kPairGroup = 5): the
// kernels take the group size at compile time.
template <class Fn>
void with_group_size(int size, Fn&& fn) {
  switch (size) {
    case 1:
      fn(std::integral_constant<int, 1>{});
      break;
    case 2:
      fn(std::integral_constant<int, 2>{});
      break;
    case 3:
      fn(std::integral_constant<int, 3>{});
      break;
    case 4:
      fn(std::integral_constant<int, 4>{});
      break;
    default:
      fn(std::integral_constant<int, 5>{});
      break;
  }
}

}  // namespace kestrin
