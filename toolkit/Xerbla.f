*     XERBLA for the LAPACK compiled into the Windows plug-ins, in place
*     of the stock one, which stops the process with exit status 0 on an
*     illegal argument. This one returns: the routine then returns with
*     INFO = -(the argument's position), and the matrix toolkit's check
*     of INFO ends the host call with its message.
      SUBROUTINE XERBLA( SRNAME, INFO )
      CHARACTER*(*) SRNAME
      INTEGER INFO
      RETURN
      END
