! The host print routines written in Fortran, as a Fortran host supplies them.
! The library passes each label with its length as the hidden trailing
! argument of a character(len=*) dummy (a by-value size_t for gfortran on
! x86_64), so len(label) is the label's exact length, blanks included.
! Each item is one line: the label (or its first nchar characters when nchar
! is shorter), then the values: integers in decimal, doubles as their bits in
! hexadecimal, the same text the C clients print.

subroutine intpr(label, nchar, data, ndata)
  implicit none
  character(len=*), intent(in) :: label
  integer, intent(in) :: nchar, ndata
  integer, intent(in) :: data(*)
  integer :: i

  call print_label(label, nchar)
  do i = 1, ndata
    write (*, '(1X, I0)', advance='no') data(i)
  end do
  write (*, '()')
end subroutine intpr

subroutine dblepr(label, nchar, data, ndata)
  implicit none
  character(len=*), intent(in) :: label
  integer, intent(in) :: nchar, ndata
  double precision, intent(in) :: data(*)
  integer :: i

  call print_label(label, nchar)
  do i = 1, ndata
    write (*, '(1X, Z16.16)', advance='no') data(i)
  end do
  write (*, '()')
end subroutine dblepr

subroutine print_label(label, nchar)
  implicit none
  character(len=*), intent(in) :: label
  integer, intent(in) :: nchar
  integer :: length

  length = len(label)
  if (nchar >= 0 .and. nchar < length) length = nchar
  write (*, '(A)', advance='no') label(1:length)
end subroutine print_label
