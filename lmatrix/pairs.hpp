// The correction pairs: n x m storage of steps s and gradient changes y used
// as a circular buffer of columns, plus the small matrices indexed by age.
#pragma once

#include "base/views.hpp"

namespace kestrin {

// The column after column `col` in the circular order of the pairs.
constexpr int next_column(int col, int m) {
  return col % m + 1;
}

// The column of the pair of age `age` (1 = oldest) when the oldest sits in
// column `oldest`.
constexpr int column_of_age(int oldest, int age, int m) {
  return (oldest + age - 2) % m + 1;
}

// Walks the stored pairs oldest to newest: yields (age, column) pairs.
class PairsByAge {
 public:
  // A count below 0 walks no pair, like 0.
  PairsByAge(int oldest, int count, int m)
      : oldest_(oldest), count_(count < 0 ? 0 : count), m_(m) {}
  struct Item {
    int age;
    int col;
  };
  class Iter {
   public:
    Iter(int age, int col, int m) : item_{age, col}, m_(m) {}
    Item operator*() const { return item_; }
    Iter& operator++() {
      ++item_.age;
      item_.col = next_column(item_.col, m_);
      return *this;
    }
    bool operator!=(const Iter& other) const { return item_.age != other.item_.age; }

   private:
    Item item_;
    int m_;
  };
  Iter begin() const { return Iter(1, oldest_, m_); }
  Iter end() const { return Iter(count_ + 1, 0, m_); }

 private:
  int oldest_;
  int count_;
  int m_;
};

// What the correction update summed over every variable for the pair it has
// just added, in a problem without bounds (every variable free, in index
// order): the new row and column of the reduced-space matrix's Y'ZZ'Y and
// S'ZZ'Y blocks and the subspace step's first sums for r = -g, each as the
// reduced-space matrix's own pass would sum it (from +0, in increasing
// index), so that pass is not made. By the pairs' age j = 1..count:
//   yy(j) = y_new'y_j,   sy(j) = s_j'y_new,   gy(j) = y_j'r,   gs(j) = s_j'r.
inline constexpr int kNewPairSumsMax = 64;
struct NewPairSums {
  double yy[kNewPairSumsMax];
  double sy[kNewPairSumsMax];
  double gy[kNewPairSumsMax];
  double gs[kNewPairSumsMax];
  int count = 0;  // the ncorr they were formed for; 0: none formed
};

// Read-only view of the stored pairs as the Cauchy search, the reduced
// gradient, the subspace step and the reduced-space matrix see them.
struct PairStore {
  int n = 0;
  int m = 0;
  CDMat smat;  // n x m, leading dimension n
  CDMat ymat;  // n x m, leading dimension n
  CDMat sty;   // m x m: S'Y by age, lower triangle with diagonal
  CDMat tfac;  // m x m: upper-triangular factor J' of T
  double theta = 1.0;
  int ncorr = 0;    // number of stored pairs
  int ioldest = 1;  // column of the oldest pair
  // The update's sums over every variable when this call's update formed
  // them (the main iteration's view only), null otherwise.
  const NewPairSums* fresh = nullptr;

  PairsByAge by_age() const { return PairsByAge(ioldest, ncorr, m); }

  static PairStore from_abi(int n, int m, const double* smat, const double* ymat, const double* sty,
                            const double* tfac, double theta, int ncorr, int ioldest) {
    return PairStore{n,
                     m,
                     CDMat(smat, n, n, m),
                     CDMat(ymat, n, n, m),
                     CDMat(sty, m, m, m),
                     CDMat(tfac, m, m, m),
                     theta,
                     ncorr,
                     ioldest};
  }
};

}  // namespace kestrin
