/* ftola.S: float-to-integer conversion in an SSE form (truncation toward
 * zero) and an x87 form (the unit's current rounding), each as a C function
 * and as a routine for compiled module code.
 * Owns no state. The module-stack forms take their operand from the slot at
 * EDI + 4*EBX, answer in EAX and change no other register; out-of-range
 * values give -2147483648 in every form.
 */
	.text

/* long brftolsse(float f) */
	.globl	brftolsse
	.type	brftolsse, @function
brftolsse:
	cvttss2si 4(%esp), %eax
	ret
	.size	brftolsse, .-brftolsse

/* long brftolx87(float f) */
	.globl	brftolx87
	.type	brftolx87, @function
brftolx87:
	subl	$4, %esp
	flds	8(%esp)
	fistpl	(%esp)
	movl	(%esp), %eax
	addl	$4, %esp
	ret
	.size	brftolx87, .-brftolx87

/* int brvmftolsse(void): the slot is left alone, the caller stores EAX. */
	.globl	brvmftolsse
	.type	brvmftolsse, @function
brvmftolsse:
	cvttss2si (%edi,%ebx,4), %eax
	ret
	.size	brvmftolsse, .-brvmftolsse

/* int brvmftolx87(void): the integer is also written over the slot. */
	.globl	brvmftolx87
	.type	brvmftolx87, @function
brvmftolx87:
	flds	(%edi,%ebx,4)
	fistpl	(%edi,%ebx,4)
	movl	(%edi,%ebx,4), %eax
	ret
	.size	brvmftolx87, .-brvmftolx87

	.section .note.GNU-stack,"",@progbits
