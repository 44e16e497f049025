/* snapvector.S: rounds the three components of a vector to the nearest
 * integer (ties to even) in place, in an SSE2 form and an x87 form, under a
 * rounding control of their own that is restored before they return.
 * Owns no state. Touches exactly the 12 bytes of the vector: the float
 * after it may end a page. The x87 form rounds through 16-bit integers, so
 * values outside -32768..32767 (and NaN) come back as -32768.
 */
	.set	ssecw, 0x1F80	/* SSE: all exceptions masked, round to nearest, no flush-to-zero */
	.set	fpucw, 0x037F	/* x87: all exceptions masked, 64-bit precision, round to nearest */

	.text

/* void brsnapvectorsse(vec_t *vec) */
	.globl	brsnapvectorsse
	.type	brsnapvectorsse, @function
brsnapvectorsse:
	movl	4(%esp), %eax
	subl	$4, %esp
	stmxcsr	(%esp)
	pushl	$ssecw
	ldmxcsr	(%esp)
	addl	$4, %esp
	movsd	(%eax), %xmm0		/* x, y */
	movss	8(%eax), %xmm1		/* z */
	movlhps	%xmm1, %xmm0		/* x, y, z, 0 */
	cvtps2dq %xmm0, %xmm0
	cvtdq2ps %xmm0, %xmm0
	movlps	%xmm0, (%eax)
	movhlps	%xmm0, %xmm1
	movss	%xmm1, 8(%eax)
	ldmxcsr	(%esp)
	addl	$4, %esp
	ret
	.size	brsnapvectorsse, .-brsnapvectorsse

/* void brsnapvectorx87(vec_t *vec) */
	.globl	brsnapvectorx87
	.type	brsnapvectorx87, @function
brsnapvectorx87:
	movl	4(%esp), %eax
	subl	$4, %esp
	fnstcw	(%esp)
	pushl	$fpucw
	fldcw	(%esp)
	addl	$4, %esp
	flds	(%eax)
	fistps	(%eax)
	filds	(%eax)
	fstps	(%eax)
	flds	4(%eax)
	fistps	4(%eax)
	filds	4(%eax)
	fstps	4(%eax)
	flds	8(%eax)
	fistps	8(%eax)
	filds	8(%eax)
	fstps	8(%eax)
	fldcw	(%esp)
	addl	$4, %esp
	ret
	.size	brsnapvectorx87, .-brsnapvectorx87

	.section .note.GNU-stack,"",@progbits
