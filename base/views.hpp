// Typed views over caller-owned memory, indexed from 1 as the formulas are.
// They own nothing and allocate nothing; in debug builds every access is
// checked against the view's extent.
#pragma once

#include <cassert>
#include <cstddef>

namespace kestrin {

// A vector of `size` elements, element i at data[i - 1].
template <class T>
class Vec1 {
 public:
  Vec1() = default;
  Vec1(T* data, int size) : data_(data), size_(size) {}

  T& operator()(int i) const {
    assert(i >= 1 && i <= size_);
    return data_[i - 1];
  }
  // Pointer to element i, for the level-1 operations; i = size + 1 is the end.
  T* at(int i) const {
    assert(i >= 1 && i <= size_ + 1);
    return data_ + (i - 1);
  }
  T* data() const { return data_; }
  int size() const { return size_; }
  // Elements first .. first + count - 1, indexed again from 1.
  Vec1 segment(int first, int count) const {
    assert(first >= 1 && count >= 0 && first - 1 + count <= size_);
    return Vec1(data_ + (first - 1), count);
  }
  operator Vec1<const T>() const { return Vec1<const T>(data_, size_); }

 private:
  T* data_ = nullptr;
  int size_ = 0;
};

// A column-major matrix with leading dimension ld; element (i, j) at
// data[(i - 1) + (j - 1) * ld]. rows and cols bound the accesses.
template <class T>
class Mat1 {
 public:
  Mat1() = default;
  Mat1(T* data, int ld, int rows, int cols) : data_(data), ld_(ld), rows_(rows), cols_(cols) {}

  T& operator()(int i, int j) const {
    assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return data_[offset(i, j)];
  }
  T* at(int i, int j) const {
    assert(i >= 1 && i <= rows_ + 1 && j >= 1 && j <= cols_);
    return data_ + offset(i, j);
  }
  // Column j as a vector of `rows` elements.
  Vec1<T> column(int j) const { return Vec1<T>(at(1, j), rows_); }
  // The block whose element (1, 1) is element (i, j) of this matrix.
  Mat1 block(int i, int j) const {
    assert(i >= 1 && j >= 1 && i <= rows_ + 1 && j <= cols_ + 1);
    return Mat1(data_ + offset(i, j), ld_, rows_ - (i - 1), cols_ - (j - 1));
  }
  T* data() const { return data_; }
  int ld() const { return ld_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  operator Mat1<const T>() const { return Mat1<const T>(data_, ld_, rows_, cols_); }

 private:
  std::ptrdiff_t offset(int i, int j) const {
    return static_cast<std::ptrdiff_t>(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld_;
  }
  T* data_ = nullptr;
  int ld_ = 0;
  int rows_ = 0;
  int cols_ = 0;
};

using DVec = Vec1<double>;
using CDVec = Vec1<const double>;
using IVec = Vec1<int>;
using CIVec = Vec1<const int>;
using DMat = Mat1<double>;
using CDMat = Mat1<const double>;

// Logicals of the ABI: 32-bit, 0 false, nonzero true; the library writes 1.
inline bool to_bool(int logical) {
  return logical != 0;
}
inline int to_logical(bool value) {
  return value ? 1 : 0;
}

}  // namespace kestrin
