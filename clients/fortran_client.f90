! Solves the 25-variable chained Rosenbrock problem in a box from Fortran,
! calling kestrin_ through its by-reference ABI; the print routines are the
! Fortran ones of fortran_print.f90. The trace is the C clients' trace line
! for line (doubles as bits), so the runs can be compared bit for bit.
!
!   f(x) = sum_{i=1}^{n-1} 100 (x(i+1) - x(i)^2)^2 + (1 - x(i))^2
!
! Odd-numbered variables lie in [-1, 0.8], even-numbered ones in [0.5, 2]; the
! start point 3 is outside the box. Stops with status 1 unless the run
! converged with every variable inside its bounds.
program fortran_client
  use kestrin_constants
  implicit none

  interface
    subroutine kestrin(n, m, x, l, u, nbd, f, g, factr, gradtol, work, iwork, task, &
                       verbosity, searchtask, lstate, istate, dstate)
      use kestrin_constants, only: KESTRIN_DSTATE_LENGTH, KESTRIN_ISTATE_LENGTH, &
                                   KESTRIN_LSTATE_LENGTH
      integer, intent(in) :: n, m, nbd(n), verbosity
      double precision, intent(inout) :: x(n), f, g(n), work(*), dstate(KESTRIN_DSTATE_LENGTH)
      double precision, intent(in) :: l(n), u(n), factr, gradtol
      integer, intent(inout) :: iwork(3*n), task, searchtask, lstate(KESTRIN_LSTATE_LENGTH)
      integer, intent(inout) :: istate(KESTRIN_ISTATE_LENGTH)
    end subroutine kestrin
  end interface

  integer, parameter :: n = 25, m = 5, verbosity = 101
  double precision, parameter :: factr = 1d7, gradtol = 1d-5

  double precision :: x(n), g(n), l(n), u(n), f
  double precision :: work(2*m*n + 11*m*m + 5*n + 8*m), dstate(KESTRIN_DSTATE_LENGTH)
  integer :: nbd(n), iwork(3*n), lstate(KESTRIN_LSTATE_LENGTH), istate(KESTRIN_ISTATE_LENGTH)
  integer :: searchtask, task, i
  logical :: inside, converged

  ! lstate holds the library's logicals as 32-bit integers (0 false, 1 true).
  lstate = 0
  istate = 0
  dstate = 0d0
  searchtask = 0
  f = 0d0
  do i = 1, n
    if (mod(i, 2) == 1) then
      l(i) = -1d0
      u(i) = 0.8d0
    else
      l(i) = 0.5d0
      u(i) = 2d0
    end if
    nbd(i) = KESTRIN_NBD_BOTH
    x(i) = 3d0
  end do

  task = KESTRIN_TASK_START
  do
    call kestrin(n, m, x, l, u, nbd, f, g, factr, gradtol, work, iwork, task, &
                 verbosity, searchtask, lstate, istate, dstate)
    if (task == KESTRIN_TASK_EVAL_START .or. task == KESTRIN_TASK_EVAL_SEARCH) then
      call chained_rosenbrock(x, f, g)
    else if (task == KESTRIN_TASK_NEW_ITERATE) then
      write (*, '(A, I4, A, Z16.16, A, *(1X, Z16.16))') &
        'iterate ', istate(KESTRIN_ISTATE_ITERATIONS), ' f = ', f, ' x =', x
    else
      exit
    end if
  end do

  inside = all(x >= l .and. x <= u)
  converged = task == KESTRIN_TASK_CONV_PROJGRAD .or. task == KESTRIN_TASK_CONV_REDUCTION
  write (*, '(A, I0, A, I0, A, I0)') 'final task ', task, &
    ' iterations ', istate(KESTRIN_ISTATE_ITERATIONS), &
    ' evaluations ', istate(KESTRIN_ISTATE_EVALUATIONS)
  write (*, '(A, Z16.16)') 'final f = ', f
  write (*, '(A, Z16.16)') 'final |proj g| = ', dstate(KESTRIN_DSTATE_PROJGRAD_NORM)
  do i = 1, n
    write (*, '(A, I2, A, Z16.16)') 'final x(', i, ') = ', x(i)
  end do
  if (inside) then
    write (*, '(A)') 'final inside box: yes'
  else
    write (*, '(A)') 'final inside box: no'
  end if
  write (*, '(A, ES24.16, A, ES24.16, A, ES24.16)') 'summary: f = ', f, ', x(1) = ', x(1), &
    ', x(2) = ', x(2)
  if (.not. (converged .and. inside)) stop 1

contains

  ! The same expressions and grouping as the C clients, parenthesized so that
  ! no reordering is allowed.
  subroutine chained_rosenbrock(x, f, g)
    double precision, intent(in) :: x(n)
    double precision, intent(out) :: f, g(n)
    double precision :: t, s
    integer :: i

    f = 0d0
    g = 0d0
    do i = 1, n - 1
      t = x(i + 1) - x(i) * x(i)
      s = 1d0 - x(i)
      f = f + (((100d0 * t) * t) + (s * s))
      g(i) = g(i) + ((((-400d0) * x(i)) * t) - (2d0 * s))
      g(i + 1) = g(i + 1) + (200d0 * t)
    end do
  end subroutine chained_rosenbrock

end program fortran_client
