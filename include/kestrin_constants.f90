! kestrin: the constants of kestrin.inc as a Fortran module. Compile this
! file with your program (module files are particular to a compiler, so the
! library ships the source) and write
!   use kestrin_constants
! instead of include 'kestrin.inc'. The names are the same; a program unit
! that uses only a few of them compiles quietly with -Wall -Wextra, where
! gfortran reports every included parameter that the unit leaves unused.
module kestrin_constants
  implicit none
  include 'kestrin.inc'
end module kestrin_constants
