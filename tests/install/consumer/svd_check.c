/*
 * Builds a fixed matrix, summing its squares before dgesvd_ overwrites it, then checks the
 * singular values against that sum and makes a separate strided dnrm2_ call.
 */
#include "svd_check.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>

void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, size_t jobu_len, size_t jobvt_len);
double dnrm2_(const int* n, const double* x, const int* incx);

enum { M = 6, N = 5, LWORK = 256 };

int svd_check(void) {
  double a[M * N], s[N], work[LWORK], frobenius = 0.0, squares = 0.0;
  for (int j = 0; j < N; ++j) {
    for (int i = 0; i < M; ++i) {
      // Column-major: i = 1, j = 1 lands in a[7] as 10 - 5 + 0.25 = 5.25.
      a[i + M * j] = (double)((i * 7 + j * 3) % 11) - 5.0 + 0.25 * i;
      frobenius += a[i + M * j] * a[i + M * j];
    }
  }
  const int m = M, n = N, one = 1, lwork = LWORK;
  int info = -1;
  // Job "N" twice asks for no singular vectors, so u and vt may be null, though their leading
  // dimensions must still be at least 1.
  dgesvd_("N", "N", &m, &n, a, &m, s, NULL, &one, NULL, &one, work, &lwork, &info, 1, 1);
  printf("svd:");
  for (int i = 0; i < N; ++i) {
    printf(" %.17g", s[i]);
    squares += s[i] * s[i];
  }
  printf("\n");
  // The BLAS meaning: three elements at stride 2 (3, 4, 12), norm 13.
  const double vec[5] = {3, 9, 4, 9, 12};
  const int count = 3, stride = 2;
  // Reading 3 as the highest index instead would visit only 3 and 4 and give 5.
  const double norm = dnrm2_(&count, vec, &stride);
  const int ok = info == 0 && fabs(squares - frobenius) <= 1e-12 * frobenius && norm == 13.0;
  if (!ok) {
    printf("svd: info %d, sum of squares %.17g against %.17g, dnrm2_ %.17g: WRONG\n", info, squares,
           frobenius, norm);
  }
  return ok ? 0 : 1;
}
