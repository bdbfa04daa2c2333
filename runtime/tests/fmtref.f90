! Reference records for the formatter tests: writes values through a broad set of layouts
! and reads a table of input fields, into the file named by the first argument.
! format_reference_test.cpp holds the same tables, in the same order, and compares its own
! results with this file byte for byte.
program fmtref
  implicit none
  integer, parameter :: nrf = 26, nrv = 33, nif = 13, niv = 14, ndf = 6, ndv = 6
  character(len=16) :: rf(nrf), ifm(nif), df(ndf)
  real :: rv(nrv), big
  integer :: iv(niv)
  double precision :: dv(ndv)
  character(len=256) :: path
  integer :: u, i, j

  rf = [character(len=16) :: '(F10.5)', '(F10.4)', '(F12.3)', '(F8.0)', '(F7.4)', '(F4.1)', &
        '(F6.3)', '(E15.8)', '(E12.4)', '(E10.3)', '(1PE15.8)', '(1PE11.4)', '(-1PE12.4)', &
        '(2PE12.4)', '(E12.4E3)', '(ES12.4)', '(G12.5)', '(G16.6)', '(G10.3)', '(1PG12.5)', &
        '(G14.5E3)', '(1PF10.3)', '(-2PF10.2)', '(Z8)', '(SP,F9.3)', '(F0.3)']
  rv = [0.0, sign(0.0, -1.0), 1.0, -1.0, 0.5, 0.125, 0.375, 0.099999, 0.1, 0.0999995, 6.0, &
        12.345678, -12.345678, 99999.5, 123456.7, 1.0e-5, -0.000001, 3.14159265, 1.0e10, &
        -2.5e-12, 1.0e30, 7.77e-30, 999.9999, 0.05, -0.04, 9.9999, 99.99, 2.5, 1234567.0, 0.95, 0.0, 0.0, 0.0]
  big = huge(1.0)
  rv(31) = big * 2
  rv(32) = -rv(31)
  rv(33) = rv(31) - rv(31)
  ifm = [character(len=16) :: '(I5)', '(I2.2)', '(I3)', '(I1)', '(I7)', '(I5.3)', '(I5.0)', &
         '(Z8)', '(Z4)', '(Z8.8)', '(G12.5)', '(SP,I6)', '(I0)']
  iv = [0, 6, 1, -1, 100, 9, 99, 123456, -12345, 2147483647, -2147483647 - 1, 255, 67108863, -100]
  df = [character(len=16) :: '(E12.4)', '(D15.8)', '(F20.10)', '(G15.7)', '(1PE14.6)', '(E11.4E1)']
  dv = [1.0d120, 1.0d-200, 0.1d0, -123.456789012345d0, 2.0d0/3.0d0, 1.0d5]

  call get_command_argument(1, path)
  open(newunit=u, file=trim(path), status='replace', action='write')

  do j = 1, nrf
    do i = 1, nrv
      write(u, '(2A,1X,I0)') '#', trim(rf(j)), i
      write(u, rf(j)) rv(i)
    end do
  end do
  do j = 1, nif
    do i = 1, niv
      write(u, '(2A,1X,I0)') '#', trim(ifm(j)), i
      write(u, ifm(j)) iv(i)
    end do
  end do
  do j = 1, ndf
    do i = 1, ndv
      write(u, '(3A,1X,I0)') '#', 'double ', trim(df(j)), i
      write(u, df(j)) dv(i)
    end do
  end do

  call mixed(u)
  call reads(u)
  call rasreads(u)
  close(u)

contains

  subroutine tag(u, name)
    integer, intent(in) :: u
    character(len=*), intent(in) :: name
    write(u, '(2A)') '#', name
  end subroutine

  subroutine mixed(u)
    integer, intent(in) :: u
    character(len=4) :: t(14)
    real :: r(36)
    integer :: k
    t = [character(len=4) :: 'A', 'BB', 'CCC', 'DDDD', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N']
    do k = 1, 36
      r(k) = real(k) * 1.25 - 7.0
    end do
    call tag(u, 'I5 of 6');            write(u, '(I5)') 6
    call tag(u, 'A,I2');               write(u, '(A,I2)') 'HST ', 1
    call tag(u, 'A,I2 too wide');      write(u, '(A,I2)') 'HST ', 100
    call tag(u, 'A,I1,A');             write(u, '(A,I1,A)') 'CRS', 1, '  '
    call tag(u, 'A,I1,I2');            write(u, '(A,I1,I2)') 'PH', 3, 12
    call tag(u, 'I5,5X,A');            write(u, '(I5,5X,A)') 42, 'NAME'
    call tag(u, 'I3 of 100');          write(u, '(I3)') 100
    call tag(u, 'I3 of 1000');         write(u, '(I3)') 1000
    call tag(u, '2X,12(A,1X) 5');      write(u, '(2X,12(A,1X))') t(1:5)
    call tag(u, '2X,12(A,1X) 14');     write(u, '(2X,12(A,1X))') t
    call tag(u, '3F10.5');             write(u, '(3F10.5)') 1.0, -2.5, 0.333333
    call tag(u, '3F10.5 reversion');   write(u, '(3F10.5)') r(1:7)
    call tag(u, 'long record');        write(u, '(3F10.5,I3,I7,1P31E15.8)') r(1:3), 7, 1234567, r(4:34)
    call tag(u, 'long record short');  write(u, '(3F10.5,I3,I7,1P31E15.8)') r(1:3), 7, 12
    call tag(u, '9I5 reversion');      write(u, '(9I5)') (k, k = 1, 12)
    call tag(u, 'group reversion');    write(u, '(''['',I3,2(''<'',I2,''>''),'']'')') (k, k = 1, 8)
    call tag(u, 'group rep reversion'); write(u, '(I2,3(1X,I2))') (k, k = 1, 9)
    call tag(u, 'nested groups');      write(u, '(2(I2,2(1X,A)),I3)') 1, 'a', 'b', 2, 'c', 'd', 99
    call tag(u, 'slash');              write(u, '(I5/I5)') 1, 2
    call tag(u, 'slash literals');     write(u, '(''a''/''b'')')
    call tag(u, 'double slash');       write(u, '(I2//I2)') 1, 2
    call tag(u, 'slash repeat');       write(u, '(I2,2/I2)') 1, 2
    call tag(u, 'colon stops');        write(u, '(I3,:,'' x'',I3)') 1
    call tag(u, 'no colon');           write(u, '(I3,'' x'',I3)') 1
    call tag(u, 'literal after items'); write(u, '(I3,'' end'')') 5
    call tag(u, 'no items');           write(u, '(I5)')
    call tag(u, 'no items literal');   write(u, '(''head'',I5)')
    call tag(u, 'quotes');             write(u, '("say ""hi""",1X,''it''''s'')')
    call tag(u, 'T');                  write(u, '(T10,A,T2,A)') 'xyz', 'ab'
    call tag(u, 'TL');                 write(u, '(A,TL2,A)') 'abcdef', 'XY'
    call tag(u, 'TR');                 write(u, '(A,TR3,A)') 'ab', 'cd'
    call tag(u, 'T back overwrite');   write(u, '(3X,A,T1,A)') 'abc', 'Z'
    call tag(u, 'trailing X');         write(u, '(F10.3,5X)') 1.5
    call tag(u, 'X counts');           write(u, '(A,X,A,3X,A)') 'a', 'b', 'c'
    call tag(u, 'A widths');           write(u, '(A,''|'',A6,''|'',A2,''|'',A4)') 'abc', 'abc', 'abc', 'abc'
    call tag(u, 'empty A');            write(u, '(''['',A,'']'')') ''
    call tag(u, 'scale persists');     write(u, '(1PE12.4,F8.3)') 1.2345, 1.5
    call tag(u, 'scale reset');        write(u, '(1PE12.4,0PF8.3)') 1.2345, 1.5
    call tag(u, 'scale across group'); write(u, '(2(1PE12.4),F8.3)') 1.0, 2.0, 3.0
    call tag(u, 'scale across slash'); write(u, '(1PE12.4/F8.3)') 1.0, 3.0
    call tag(u, 'scale reversion');    write(u, '(F8.3,1PE12.4)') 1.0, 2.0, 3.0, 4.0
    call tag(u, 'SP SS');              write(u, '(SP,I4,F7.2,SS,I4,F7.2)') 5, 1.5, 5, 1.5
    call tag(u, 'G int and text');     write(u, '(G12.5,''|'',G6.2)') 42, 'abc'
    call tag(u, 'Z of real');          write(u, '(Z8)') 1.0
    call tag(u, 'L');                  write(u, '(L3,L1)') .true., .false.
    call tag(u, 'I2.2 names');         write(u, '(A,I2.2)') 'S', 1
    call tag(u, '5G16.6');             write(u, '(5G16.6)') 1.0, 0.001, 123456.0, 1234567.0, -0.5
    call tag(u, '4E15.6');             write(u, '(4E15.6)') 1.0, -0.001, 6.02e23, 0.0
    call tag(u, 'F8.2 row');           write(u, '(9F7.4)') 0.1, 0.2, 0.25, -0.3, 1.0, 2.0, 3.0, 4.0, 9.99995
    call tag(u, 'bracketed');          write(u, '(I4,'' '',3F9.0)') 12, 1.5, 2.5, -3.5
    call tag(u, '2X,20A1');            write(u, '(2X,20A1)') 'a', 'b', 'c'
    call tag(u, 'F10.5 neg zero');     write(u, '(F10.5)') -0.000001
    call tag(u, 'reversion nested');   write(u, '(I1,(1X,I2,(1X,I3)))') (k, k = 1, 7)
    call tag(u, 'reversion after group'); write(u, '(I2,2(1X,I2),1X,A)') 1, 2, 3, 'a', 4, 5, 'b'
    call tag(u, 'G too wide');         write(u, '(G5.2,''|'',G8.3,''|'',G8.3)') 12.0, -123.0, 123.0
    call tag(u, 'E narrow');           write(u, '(E8.1,''|'',E7.2,''|'',1PE9.2,''|'',3PE12.4,''|'',E9.2E1)') &
                                         1.5, -1.5, 0.0, 12345.6, 1.0e10
    call tag(u, 'I narrow');           write(u, '(I1,I1,I2,I2)') 9, -1, -9, 10
    call tag(u, 'F5.0 halves');        write(u, '(4F5.0)') 0.5, 1.5, 2.5, -0.5
  end subroutine

  ! One READ per case; the results are written as status and bits, so that nothing of the
  ! writer is involved in comparing them.
  subroutine reads(u)
    integer, intent(in) :: u
    character(len=16) :: rfm(44), ifm2(24), afm(10)
    character(len=20) :: rfl(44), ifl(24), afl(10)
    character(len=10) :: recs(2)
    real :: x
    integer :: i, j, k, ios, n
    character(len=4) :: c
    double precision :: y

    rfm(1) = '(F10.0)';   rfl(1) = ''
    rfm(2) = '(F10.0)';   rfl(2) = '1.5'
    rfm(3) = '(F10.3)';   rfl(3) = '   15'
    rfm(4) = '(F10.3)';   rfl(4) = ' 1 5'
    rfm(5) = '(F10.2)';   rfl(5) = '-1234'
    rfm(6) = '(E15.8)';   rfl(6) = '1.5'
    rfm(7) = '(1PE15.8)'; rfl(7) = '1.5'
    rfm(8) = '(1PE15.8)'; rfl(8) = '1.5E2'
    rfm(9) = '(1PF10.3)'; rfl(9) = '2.5'
    rfm(10) = '(-1PF10.0)'; rfl(10) = '2.5'
    rfm(11) = '(F10.0)';  rfl(11) = '1.5D2'
    rfm(12) = '(F10.0)';  rfl(12) = '1.5d+2'
    rfm(13) = '(F10.0)';  rfl(13) = '1.5+2'
    rfm(14) = '(F10.0)';  rfl(14) = '1.5-2'
    rfm(15) = '(F10.0)';  rfl(15) = '1.5E-02'
    rfm(16) = '(F10.0)';  rfl(16) = ' -.5'
    rfm(17) = '(F10.0)';  rfl(17) = '.'
    rfm(18) = '(F10.0)';  rfl(18) = '-'
    rfm(19) = '(F10.0)';  rfl(19) = '+1.'
    rfm(20) = '(F10.2)';  rfl(20) = '1E5'
    rfm(21) = '(F10.3)';  rfl(21) = '12345E-2'
    rfm(22) = '(F10.0)';  rfl(22) = '1.0000001'
    rfm(23) = '(F10.0)';  rfl(23) = '0.1'
    rfm(24) = '(F10.0)';  rfl(24) = '1.2.3'
    rfm(25) = '(F10.0)';  rfl(25) = '1.5E'
    rfm(26) = '(F10.0)';  rfl(26) = '1,5'
    rfm(27) = '(F10.0)';  rfl(27) = 'abc'
    rfm(28) = '(BZ,F5.2)'; rfl(28) = '1 5'
    rfm(29) = '(G12.5)';  rfl(29) = '1.5'
    rfm(30) = '(G12.5)';  rfl(30) = '  15'
    rfm(31) = '(F5.1)';   rfl(31) = '12'
    rfm(32) = '(D12.4)';  rfl(32) = '1.5'
    rfm(33) = '(2X,F5.1)'; rfl(33) = 'xx1.5'
    rfm(34) = '(F10.0)';  rfl(34) = '  1.5E 2'
    rfm(35) = '(F10.0)';  rfl(35) = '-0'
    rfm(36) = '(F10.4)';  rfl(36) = '0.33333334'
    rfm(37) = '(E10.0)';  rfl(37) = '1.5 e-1'
    rfm(38) = '(2PE10.0)'; rfl(38) = '1.5'
    rfm(39) = '(F10.0)';  rfl(39) = '1e'
    rfm(40) = '(F10.0)';  rfl(40) = '16777217'
    rfm(41) = '(F10.0)';  rfl(41) = '--1'
    rfm(42) = '(F10.0)';  rfl(42) = '-.'
    rfm(43) = '(F10.0)';  rfl(43) = 'E5'
    rfm(44) = '(F10.0)';  rfl(44) = 'd3'
    n = 44
    do k = 1, n
      write(u, '(5A)') '#read ', trim(rfm(k)), ' [', trim(rfl(k)), ']'
      x = -7.0
      read(rfl(k), rfm(k), iostat=ios) x
      call result(u, ios)
      if (ios == 0) write(u, '(Z8.8)') transfer(x, 0)
    end do

    ifm2(1) = '(I5)';   ifl(1) = ''
    ifm2(2) = '(I5)';   ifl(2) = '    6'
    ifm2(3) = '(I5)';   ifl(3) = '  -12'
    ifm2(4) = '(I5)';   ifl(4) = '+7'
    ifm2(5) = '(I5)';   ifl(5) = ' 1 2'
    ifm2(6) = '(I5)';   ifl(6) = '1.5'
    ifm2(7) = '(I5)';   ifl(7) = '+'
    ifm2(8) = '(I5)';   ifl(8) = 'abc'
    ifm2(9) = '(I10)';  ifl(9) = '2147483647'
    ifm2(10) = '(I11)'; ifl(10) = '-2147483648'
    ifm2(11) = '(I10)'; ifl(11) = '2147483648'
    ifm2(12) = '(I3)';  ifl(12) = '12345'
    ifm2(13) = '(BZ,I5)'; ifl(13) = ' 1 2'
    ifm2(14) = '(Z8)';  ifl(14) = ' 3FFFFFF'
    ifm2(15) = '(Z8)';  ifl(15) = '03FFFFFF'
    ifm2(16) = '(Z8)';  ifl(16) = 'FFFFFFFF'
    ifm2(17) = '(Z8)';  ifl(17) = 'ffff'
    ifm2(18) = '(Z9)';  ifl(18) = '3FFFFFFFF'
    ifm2(19) = '(Z8)';  ifl(19) = 'G1'
    ifm2(20) = '(I2)';  ifl(20) = ' -'
    ifm2(21) = '(I2)';  ifl(21) = '-1'
    ifm2(22) = '(2X,I3)'; ifl(22) = '99123'
    ifm2(23) = '(I5)';  ifl(23) = '  1-2'
    ifm2(24) = '(G5.0)'; ifl(24) = '   42'
    do k = 1, 24
      write(u, '(5A)') '#read ', trim(ifm2(k)), ' [', trim(ifl(k)), ']'
      i = -7
      read(ifl(k), ifm2(k), iostat=ios) i
      call result(u, ios)
      if (ios == 0) write(u, '(I0)') i
    end do

    afm(1) = '(A)';     afl(1) = 'abcdef'
    afm(2) = '(A6)';    afl(2) = 'abcdef'
    afm(3) = '(A2)';    afl(3) = 'abcdef'
    afm(4) = '(A)';     afl(4) = 'ab'
    afm(5) = '(A4)';    afl(5) = 'wxyz'
    afm(6) = '(2X,A)';  afl(6) = '..abcdef'
    afm(7) = '(A8)';    afl(7) = 'ab'
    afm(8) = '(T3,A2)'; afl(8) = 'abcdef'
    afm(9) = '(A3)';    afl(9) = ''
    afm(10) = '(4X,TL2,A)'; afl(10) = 'abcdefgh'
    do k = 1, 10
      write(u, '(5A)') '#read ', trim(afm(k)), ' [', trim(afl(k)), ']'
      c = '????'
      read(afl(k)(1:max(1, len_trim(afl(k)))), afm(k), iostat=ios) c
      call result(u, ios)
      if (ios == 0) write(u, '(3A)') '[', c, ']'
    end do

    ! Several targets over two records: "/", reversion, running out of records.
    call multi(u, '(I3)', '  1', '  2')
    call multi(u, '(2I3)', '  1  2  3', '  4  5  6')
    call multi(u, '(I3/I3)', '  1  2', '  3  4')
    call multi(u, '(I3,I3/)', '  1  2  3', '  4')
    call multi(u, '(3I3)', '  1  2', '')
    call multi(u, '(I3,2(1X,I1))', '  1 2 3', '  4 5 6')
    call multi(u, '(I2,I2,I2)', ' 1 x 3', '')
    call multi(u, '(I2,T1,I2,TR1,I1)', '12 3', '')

    recs(1) = '  1.5'
    write(u, '(A)') '#read double (F5.0)'
    y = 0
    read(recs(1), '(F5.0)', iostat=ios) y
    call result(u, ios)
    write(u, '(Z16.16)') y
    write(u, '(A)') '#read double (D12.0) 0.1D0'
    recs(2) = '0.1D0'
    read(recs(2), '(D12.0)', iostat=ios) y
    call result(u, ios)
    write(u, '(Z16.16)') y
  end subroutine

  ! Lines of a reflection list read again and again by one layout: common fields, and fields
  ! of every other form in their midst.
  subroutine rasreads(u)
    integer, intent(in) :: u
    integer, parameter :: nv = 10
    character(len=15) :: pool(8), alt(nv)
    character(len=505) :: base, line
    real :: hkl(3), w(31)
    integer :: i4, i5, j, k, ios, at(nv)
    pool = [character(len=15) :: ' 1.23456789E+02', '-9.87654321E-03', ' 0.00000000E+00', ' 3.40282347E+38', &
            ' 1.17549435E-38', '-1.00000001E+00', ' 7.77777777E+07', ' 5.00000000E-01']
    base = '   1.00000  -2.00000   0.50000  7  11211'
    do j = 1, 31
      base(26 + 15 * j:40 + 15 * j) = pool(mod(j - 1, 8) + 1)
    end do
    ! Field AT(K) of the 31 (0: h) holds ALT(K) in line K.
    at = [1, 2, 3, 4, 5, 6, 0, 7, 31, 8]
    alt = [character(len=15) :: '      123456789', '            1.5', '       1.5D+02', '   1.5 E+02    ', &
           '               ', '  +1.25E+00    ', '      1234     ', '          -.5E1', '  1.0000001E-01', &
           '    abc        ']
    do k = 0, nv + 1
      line = base
      if (k >= 1 .and. k <= nv) then
        if (at(k) == 0) then
          line(1:10) = alt(k)(1:10)
        else
          line(26 + 15 * at(k):40 + 15 * at(k)) = alt(k)
        end if
      end if
      write(u, '(A,I0)') '#laid out reflection line ', k
      hkl = -7
      w = -7
      i4 = -7
      i5 = -7
      if (k <= nv) then
        read(line, '(3F10.5,I3,I7,1P31E15.8)', iostat=ios) hkl, i4, i5, w
      else
        read(line(1:100), '(3F10.5,I3,I7,1P31E15.8)', iostat=ios) hkl, i4, i5, w
      end if
      call result(u, ios)
      if (ios == 0) write(u, '(36(Z8.8))') (transfer(hkl(j), 0), j = 1, 3), i4, i5, (transfer(w(j), 0), j = 1, 31)
    end do
  end subroutine

  subroutine multi(u, f, r1, r2)
    integer, intent(in) :: u
    character(len=*), intent(in) :: f, r1, r2
    character(len=10) :: recs(2)
    integer :: a, b, c, ios
    recs(1) = r1
    recs(2) = r2
    a = -7; b = -7; c = -7
    if (len(r2) == 0) then
      read(recs(1), f, iostat=ios) a, b, c
    else
      read(recs, f, iostat=ios) a, b, c
    end if
    write(u, '(6A)') '#multi ', f, ' [', r1, '] [', r2 // ']'
    call result(u, ios)
    write(u, '(I0,1X,I0,1X,I0)') a, b, c
  end subroutine

  subroutine result(u, ios)
    integer, intent(in) :: u, ios
    if (ios == 0) then
      write(u, '(A)') 'OK'
    else if (ios < 0) then
      write(u, '(A)') 'EOF'
    else
      write(u, '(A)') 'ERR'
    end if
  end subroutine

end program
