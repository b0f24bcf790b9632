/*
 * shmlay.h - the layout of the shared-memory transport's segment, slots and buffers and
 * of its rendezvous file, shared by the client (tlshm.cpp) and the server's end
 * (platform/tessaron/srvshm.cpp). All integers are in this machine's order.
 *
 * The fields named "address" in the slot (a buffer entry's cached address, the
 * alert-flag and counter areas' addresses) are 32 bits wide: they hold offsets from the
 * base of the first segment, never pointers, so that the segment reads the same in
 * every process whatever address it is attached at (0 is "not resolved yet": no such
 * area starts at offset 0, which is the header's).
 *
 * Rendezvous file (/TESSARONTMP/.qwv.SERVICE, else /tmp/.qwv.SERVICE): int32 N, then N
 * records of nine int32 (SHM_REC_*). The record's attach address is 0 when the system
 * chooses where the segment goes.
 */
#ifndef QVD_DBCLIENT_NET_SHMLAY_H
#define QVD_DBCLIENT_NET_SHMLAY_H

#include <stdint.h>
#include <string.h>

/* Rendezvous record words. */
enum {
    SHM_REC_SEGID, SHM_REC_ALERTSEM, SHM_REC_ALERTNUM, SHM_REC_LOCKSEM, SHM_REC_LOCKNUM,
    SHM_REC_BITMAP, SHM_REC_NSLOTS, SHM_REC_SLOTS, SHM_REC_ADDR, SHM_REC_WORDS
};
#define SHM_REC_SIZE 36

/* Segment header. */
#define SHM_MAGIC 0xE0B7
#define SHM_VERSION 3
#define SHM_H_MAGIC 0
#define SHM_H_VERSION 2
#define SHM_H_FURTHER 8         /* int32 ids of further segments, ended by a negative one */
#define SHM_H_TOTAL 520
#define SHM_H_SEGSIZE 524
#define SHM_H_END 528

/* Connection slot (508 bytes). */
#define SHM_SLOT_SIZE 508
#define SHM_ENTRIES 10
#define SHM_S_RECV 4            /* + 16i: receive entries */
#define SHM_S_SEND 164          /* + 16i: send entries */
#define SHM_E_ID 0
#define SHM_E_STATE 4
#define SHM_E_OFFSET 8
#define SHM_E_CACHE 12
#define SHM_S_ASK 324
#define SHM_S_FREED 328
#define SHM_S_NRECV 332
#define SHM_S_NSEND 334
#define SHM_S_MINSEND 336
#define SHM_S_HELDRECV 342
#define SHM_S_HELDSEND 344
#define SHM_S_RINGREAD 348
#define SHM_S_HINT 350
#define SHM_S_WANTED 356
#define SHM_S_GIVENBACK 358
#define SHM_S_SEQ 360
#define SHM_S_SEGID 364
#define SHM_S_WAITSEM 368
#define SHM_S_WAITNUM 372
#define SHM_S_ALERTSEM 376
#define SHM_S_ALERTNUM 380
#define SHM_S_FLAGS 392
#define SHM_S_FLAGSCACHE 396
#define SHM_S_ALERTRING 400     /* + 4k, k = 0..10 */
#define SHM_ALERTRING 11
#define SHM_S_RECVRING 444      /* + 4k, k = 0..9 */
#define SHM_RECVRING 10
#define SHM_S_STATE 488
#define SHM_S_PID 492
#define SHM_S_OOB 496
#define SHM_S_LIVE 498          /* 101 while connected */
#define SHM_S_COUNTERS 500
#define SHM_S_COUNTERSCACHE 504
#define SHM_LIVE 101

/* Slot states. */
enum {
    SHM_ST_CONNECTED = 0, SHM_ST_ACCEPTED = 1, SHM_ST_REQUESTED = 2, SHM_ST_END5 = 5,
    SHM_ST_CLOSED = 6, SHM_ST_DISCONNECTING = 8, SHM_ST_CLAIMED = 9, SHM_ST_END10 = 10
};
/* Entry and buffer states. */
enum {
    SHM_B_FREE = 0, SHM_B_HELD = 1, SHM_B_GIVEN = 2, SHM_B_POSTED = 3, SHM_B_DISC = 6
};
/* Alert kinds: the server's alert-flag bytes. */
enum { SHM_ALERT_DATA = 0, SHM_ALERT_BUFFER = 1, SHM_ALERT_CONNECT = 2 };

/* Buffer in the segment. */
#define SHM_B_STATE 4
#define SHM_B_FREEWORD 8
#define SHM_B_SEQNO 12
#define SHM_B_LEN 16
#define SHM_B_DATA 20
#define SHM_SENDDATA 1024       /* data bytes of a send buffer (the association's) */

/* Field access at a byte offset of shared memory (atomic, so that either process sees
 * whole values). */
#ifdef __cplusplus
template <typename T> inline T shm_get(const volatile uint8_t *base, int off)
{
    return __atomic_load_n(reinterpret_cast<const volatile T *>(base + off), __ATOMIC_SEQ_CST);
}
template <typename T> inline void shm_put(volatile uint8_t *base, int off, T v)
{
    __atomic_store_n(reinterpret_cast<volatile T *>(base + off), v, __ATOMIC_SEQ_CST);
}
#endif

#endif
