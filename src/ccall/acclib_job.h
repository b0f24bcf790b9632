/*
 * acclib_job.h - scheduler jobs from C and the job built-in
 * ("acclib:Acclib_C_job_monitor"; its row is in acclib_ccalls.def).
 *
 * Long operations of the engine's C code run as jobs of the job scheduler, the DIzidu
 * module "scheduler". The C side here creates a pseudo job for work done in C, reports
 * a job's result, and waits for one or several jobs while collecting their results
 * through C monitor routines, which the scheduler calls back through the built-in
 * "acclib:Acclib_C_job_monitor" as each monitored job finishes.
 *
 * Calls into the scheduler (Interp_execv): create_pseudo_job () -> integer;
 * set_monitor (array of integers, "C", generic monitor value); set_result (integer
 * job, generic result); wait_all (array of integers). Each C function opens a memory
 * context of its own for its DIzidu call and closes it before returning; it answers 0
 * when that context cannot be opened or the DIzidu call fails (the call's error
 * entries stay on the error stack), else 1 (or the job id).
 *
 * Monitor value. A byte string, opaque to DIzidu code, that names one monitor routine
 * and carries the caller's data:
 *     0  4  the process's monitor tag, big-endian
 *     4  4  the routine's handle: its index in this module's routine table, big-endian
 *     8  n  the data bytes, as the caller gave them
 * Routines never travel as addresses: the table on the C side holds them, one entry
 * per routine and data length, and the built-in resolves the handle back. The tag is
 * drawn once per process, so a value made by another process, a stale copy from an
 * earlier run or bytes made up by DIzidu code do not name a routine. The built-in
 * refuses a value that is not a byte string, is shorter than 8 bytes, carries another
 * tag, an index outside the table or a data length other than the handle's (3901,
 * severity 1, naming Acclib_C_job_monitor) and calls nothing.
 *
 * Result slots. acclib_job_complete, the monitor routine of the two waits, writes only
 * into slots of a wait that is still running: a monitor call that arrives after its
 * wait returned (or names an address no wait registered) is refused with the same
 * 3901. A result whose value owns a body (a string, byte string, array or table) is
 * copied into this module's own context, so the slot stays valid whatever the
 * scheduler does with its copy; the slot's owner releases it with Dutl_free when done.
 * Scalar results are copied cell for cell.
 *
 * Process-wide state (main thread only), all in acclib_job.cpp: the monitor tag, the
 * routine table, the slots of the running waits, and the context of the copied results
 * (opened on first use, kept for the process).
 */
#ifndef QVD_CCALL_ACCLIB_JOB_H
#define QVD_CCALL_ACCLIB_JOB_H

#include <stdint.h>

#include "acc/dval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A monitor routine: job id, the job's result cell, the caller's data bytes. What it
 * answers is not read by the built-in. */
typedef int (*ACCLIB_JOB_MONITOR)(int32_t job, Dval *result, void *data);

#define ACCLIB_JOB_HEAD 8 /* bytes of a monitor value before the data */

/* The scheduler's create_pseudo_job: the new job id, 0 on failure. */
int Acclib_create_pseudo_job(void);
/* Makes the monitor value of (routine, len bytes of data) and hands it to the
 * scheduler's set_monitor for the job: 1 or 0. A negative len counts as 0. */
int Acclib_set_job_monitor(int32_t job, ACCLIB_JOB_MONITOR routine, const void *data, int32_t len);
/* The scheduler's set_result with the job and the cell passed as a generic value; the
 * cell's generic bit is set for the call and restored afterwards on every path: 1 or 0. */
int Acclib_set_job_exec_result(int32_t job, Dval *result);
/* Registers acclib_job_complete for the job with the slot as its data (the outcome of
 * the registration is not checked) and runs the scheduler's wait_all for it: 1 or 0. */
int Acclib_wait_job_finish(int32_t job, Dval *slot);
/* The same for a 0-ended list of jobs, slots[i] the slot of jobs[i]: 1 or 0. An empty
 * list registers nothing and still runs wait_all with the empty list. */
int Acclib_wait_jobs_all(const int32_t *jobs, Dval *const *slots);
/* The monitor routine of the waits: data holds the address of a slot (the size of an
 * address); copies the result into it. 1, or 0 after 3901 for a slot of no running
 * wait, or when the copy cannot be made. */
int acclib_job_complete(int32_t job, Dval *result, void *data);

/* The built-in "acclib:Acclib_C_job_monitor" (INT, DVAL, DVAL -> none): calls the
 * routine the monitor value names with the job, the result cell and the data bytes. */
void Acclib_C_job_monitor(int32_t job, Dval *result, Dval *monitor);

#ifdef __cplusplus
}
#endif

#endif
