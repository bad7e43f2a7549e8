/*
 * The boot image's entry: the raw image's first byte. The previous boot stage
 * jumps here in kernel mode with the boot arguments in a0-a3, which stay
 * untouched up to boot_main.
 *
 * Everything up to the final jump runs wherever the image was loaded, so this
 * code uses relative branches only; the link-time addresses it needs are loaded
 * as constants. No stack exists yet: only temporaries t0-t9 and ra are used.
 */
#include "image/memory_map.h"
#include "boot/cp0.h"

	.section .text.boot, "ax", @progbits
	.set	noreorder
	.set	noat

	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	/* Watchpoint off, software interrupt requests cleared. */
	mtc0	$zero, CP0_WATCHLO
	mtc0	$zero, CP0_WATCHHI
	mtc0	$zero, CP0_CAUSE

	/* Status: CU0 set, KSU/ERL/EXL/IE cleared (kernel mode, interrupts off),
	 * every other bit as the previous stage left it. */
	mfc0	$t0, CP0_STATUS
	li	$t1, STATUS_CU0 | STATUS_KSU_ERL_EXL_IE
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_KSU_ERL_EXL_IE
	mtc0	$t0, CP0_STATUS
	ehb

	/* Timer registers zero. */
	mtc0	$zero, CP0_COUNT
	mtc0	$zero, CP0_COMPARE
	ehb

	/* Position test: t0 = link-time address of 1f, ra = its run-time
	 * address, t1 = displacement of the load area from the link range. */
	lui	$t0, %hi(1f)
	bal	1f
	 addiu	$t0, $t0, %lo(1f)
1:	subu	$t1, $ra, $t0
	beqz	$t1, clear_bss
	 nop

	/* Copy the whole link range up from the load area, one word a step;
	 * t2 = destination, t3 = source, t4 = relocation_end. */
	li	$t2, LINK_ADDRESS
	addu	$t3, $t2, $t1
	la	$t4, relocation_end
2:	lw	$t5, 0($t3)
	addiu	$t2, $t2, 4
	addiu	$t3, $t3, 4
	sltu	$t6, $t2, $t4
	bnez	$t6, 2b
	 sw	$t5, -4($t2)

	/* Write back and invalidate each line of the link range, data cache
	 * before instruction cache, so that fetch sees the copy; then one sync.
	 * t2 = line, t4 = end, both on line boundaries. */
	li	$t5, -CACHE_LINE_SIZE
	li	$t2, LINK_ADDRESS
	and	$t2, $t2, $t5
	and	$t4, $t4, $t5
3:	beq	$t2, $t4, 4f
	 nop
	cache	HIT_WRITEBACK_INV_D, 0($t2)
	cache	HIT_INVALIDATE_I, 0($t2)
	b	3b
	 addiu	$t2, $t2, CACHE_LINE_SIZE
4:	sync

clear_bss:
	/* Every boot variable starts at zero; t2 = word, t4 = bss_end. */
	la	$t2, bss_start
	la	$t4, bss_end
5:	beq	$t2, $t4, 6f
	 nop
	sw	$zero, 0($t2)
	b	5b
	 addiu	$t2, $t2, 4

6:	/* sp below the o32 argument-save area that boot_main may use. */
	la	$sp, stack_top
	addiu	$sp, $sp, -ARG_SAVE_AREA_SIZE

	/* Into boot_main at its link address (not a call). A register jump,
	 * since j keeps the top bits of the current window: entered through
	 * KSEG1, j would run boot_main at its uncached alias. */
	la	$t9, boot_main
	jr	$t9
	 nop
	.end	startup
	.size	startup, . - startup
