! A Fortran program that uses LAPACK and kestrin (or, built with
! -DNO_KESTRIN, only LAPACK: the reference its output is compared with). It
! prints the singular values of the same 6 x 5 matrix as svd_check.c and
! checks the BLAS dnrm2 it calls itself; with kestrin it also makes the start
! call, which asks for f and g (task 21).
program lapack_consumer
  implicit none
  integer, parameter :: rows = 6, cols = 5, lwork = 256
  double precision :: a(rows, cols), s(cols), work(lwork), none(1, 1), frobenius
  double precision, parameter :: vec(5) = [3d0, 9d0, 4d0, 9d0, 12d0]
  double precision, external :: dnrm2
  integer :: i, j, info, status

  do j = 1, cols
    do i = 1, rows
      a(i, j) = dble(mod((i - 1) * 7 + (j - 1) * 3, 11)) - 5d0 + 0.25d0 * (i - 1)
    end do
  end do
  frobenius = sum(a**2)
  call dgesvd('N', 'N', rows, cols, a, rows, s, none, 1, none, 1, work, lwork, info)
  write (*, '(a, 5(1x, es24.17))') 'svd:', s
  status = 0
  ! The BLAS meaning: three elements at stride 2 (3, 4, 12), norm 13.
  if (info /= 0 .or. abs(sum(s**2) - frobenius) > 1d-12 * frobenius .or. &
      dnrm2(3, vec, 2) /= 13d0) status = 1
#ifndef NO_KESTRIN
  status = max(status, start_call())
#endif
  if (status /= 0) then
    write (*, '(a)') 'fortran lapack consumer: WRONG'
    error stop 1
  end if

#ifndef NO_KESTRIN
contains

  integer function start_call()
    include 'kestrin.inc'
    integer, parameter :: n = 3, m = 3
    double precision :: x(n), l(n), u(n), g(n), f, work(2*m*n + 11*m*m + 5*n + 8*m)
    double precision :: dstate(KESTRIN_DSTATE_LENGTH)
    integer :: nbd(n), iwork(3*n), lstate(KESTRIN_LSTATE_LENGTH), istate(KESTRIN_ISTATE_LENGTH)
    integer :: searchtask, task
    x = 0.5d0
    l = 0d0
    u = 1d0
    nbd = KESTRIN_NBD_BOTH
    task = KESTRIN_TASK_START
    call kestrin(n, m, x, l, u, nbd, f, g, 1d7, 1d-5, work, iwork, task, -1, searchtask, &
                 lstate, istate, dstate)
    start_call = merge(0, 1, task == KESTRIN_TASK_EVAL_START)
  end function start_call
#endif
end program lapack_consumer
