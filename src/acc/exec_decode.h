/*
 * exec_decode.h - the decoded form of running code (exec_decode.cpp), private to the
 * interpreter: the short paths hand a loop's body to it once the loop jumps back.
 */
#ifndef QVD_ACC_EXEC_DECODE_H
#define QVD_ACC_EXEC_DECODE_H

#include "acc/xcon.h"

/* Runs the code of xcon from its pc in the decoded form while every instruction it
 * meets is in its common case, and stops, pc on it and nothing of it done, at the first
 * that is not (or at a pc outside the code, or once an instruction hook is installed).
 * Only the cells, pc and exec_tmpdval change, as the instructions one by one would
 * change them; no temporary is taken. For a call's frame (a root context runs nothing
 * here) while no instruction hook is installed. */
void exec_decoded_run(XCON *xcon);

/* Runs the call just begun in callee (pc on its first instruction) in the decoded form
 * once its code has been entered by enough calls: as exec_decoded_run, and the plain
 * calls within the code and the plain returns into it are carried out here as the
 * instruction loop carries them out (frames, contexts, results), down to any depth the
 * loop allows and back up to outer, the call the loop was entered for, whose return is
 * left to the loop. Answers the context the run stopped in (callee when nothing ran),
 * its pc on the instruction left to the general way; exec_current is that context. */
XCON *exec_decoded_call(XCON *callee, const XCON *outer);

/* Forgets every decoded form: with the object set whose code they were made of. */
void exec_decoded_forget(void);

#endif
