/*
 * A program's own use of LAPACK and the BLAS, which linking kestrin must leave
 * alone: the singular values of a fixed 6 x 5 matrix by dgesvd (whose
 * Householder reflections call the BLAS dnrm2_ with strides), printed as
 * "svd: s1 ... s5", and a direct call of the BLAS dnrm2_. Returns 0 when the
 * squares of the singular values add up to the squared Frobenius norm and
 * dnrm2_ has the BLAS meaning.
 */
#ifndef SVD_CHECK_H
#define SVD_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

int svd_check(void);

#ifdef __cplusplus
}
#endif

#endif
