/*
 * htbl.h - string-keyed hash tables.
 *
 * An HTBL maps a key text to one pointer-sized value. It grows by linear hashing: when
 * the table holds more than five entries per bucket, one bucket is split, so no
 * insertion ever rehashes the whole table. The directory of bucket segments grows with
 * the table (it starts with room for 32 segments, 1024 buckets, and doubles) up to
 * HTBL_MAX_BUCKETS buckets, past which key hashes no longer tell buckets apart.
 *
 * Small tables stay compact: five entries a bucket cost little while they are in the
 * processor's caches. A large table's lookups are bound by memory latency, one miss
 * per chain entry, so from HTBL_DENSE_BUCKETS buckets on the table splits until it holds
 * one entry per bucket (HTBL_LARGE_LOAD), two splits per insertion until it gets there,
 * which keeps every step incremental. Each entry keeps its key's unreduced hash, so a
 * lookup compares texts only with the entries whose hash is the same, and a split moves
 * entries without hashing their keys again.
 *
 * Memory: a table lives in a context of its own ("own context"), attached under the
 * context its creator names, so that closing the creator's context frees the table.
 * The own context holds the HTBL record, the bucket segments and traversal records;
 * its child, the entry context, holds the entries. Each entry and its key copy are one
 * block of the entry context, and emptying the table is one close of that context.
 *
 * Keys are compared bytewise as C strings (case-sensitive; the empty key is a key).
 * Htbl_fetch answers null both for a missing key and for a stored null value.
 * Entries must not be inserted or removed, nor the table cleared, while a traversal
 * of it is in progress.
 *
 * Every operation checks the table's signature (and a traversal's) by assertion: a
 * freed or foreign handle ends the process.
 */
#ifndef QVD_UTIL_HTBL_H
#define QVD_UTIL_HTBL_H

#include <stdint.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HTBL_SIGNATURE 5302490 /* 0x50e8da */

#define HTBL_SEGMENT_SIZE 32   /* bucket heads per segment */
#define HTBL_DIRECTORY_SIZE 32 /* segment slots of a new table's directory, which doubles */
/* Hash values lie below 1048583, so buckets beyond 2^20 would stay all but empty. */
#define HTBL_MAX_BUCKETS (1 << 20)
#define HTBL_INITIAL_BUCKETS 32 /* also the initial maxp: one full segment */
#define HTBL_MAX_LOAD 5.0f      /* entries per bucket above which one bucket is split */
#define HTBL_DENSE_BUCKETS 4096 /* bucket count from which HTBL_LARGE_LOAD holds */
#define HTBL_LARGE_LOAD 1.0f    /* the load limit of a large table */

/* Actions of htbl_search. */
enum { HTBL_FIND = 0, HTBL_ENTER = 1, HTBL_REMOVE = 2 };

/* One entry: a block of the table's entry context, laid out as this record directly
 * followed by the key copy and its terminating zero (key points there). An entry is on
 * the chain of the bucket its key hashes to; chains keep insertion order. */
typedef struct HTBL_ENTRY {
    char *key;
    void *value;
    struct HTBL_ENTRY *next; /* next entry of the same bucket, null at the end */
    uint32_t hash;           /* the key's hash before the modulus (htbl_raw_hash) */
} HTBL_ENTRY;

/* One segment: 32 bucket heads (null for an empty bucket), a zeroed block of the own
 * context. Bucket b lives in segment b / 32 at slot b mod 32. */
typedef HTBL_ENTRY *HTBL_SEGMENT[HTBL_SEGMENT_SIZE];

/* A table. Owned by its own context (mtxid), which holds this record, the directory
 * and the segments. Invariants:
 *   maxp is 32 times a power of two, 0 <= split pointer < maxp,
 *   bucket count = maxp + split pointer, 32 <= bucket count <= HTBL_MAX_BUCKETS,
 *   segment count = ceil(bucket count / 32) <= directory size,
 *   directory[0 .. segment count - 1] set;
 *   entry count = the number of entries on all chains.
 * signature is HTBL_SIGNATURE while the table lives, 0 once it is freed. */
typedef struct HTBL {
    MTXID mtxid;         /* own context */
    MTXID entry_mtxid;   /* child of mtxid; MTXID_BAD only while the table is created */
    int32_t split;       /* next bucket to split */
    int32_t maxp;        /* bucket count at the start of the current doubling */
    int32_t entry_count;
    int32_t bucket_count;
    int32_t segment_count;
    int32_t directory_size;   /* segment slots of directory */
    HTBL_SEGMENT **directory; /* a block of mtxid; unused at and beyond segment_count */
    int32_t signature;
} HTBL;

/* A walk over a table, a block of the table's own context. It stands on cur_entry, the
 * next entry to deliver (null: look further on), in bucket cur_bucket of segment
 * cur_seg. signature is HTBL_SIGNATURE until the walk ends; the record is then freed. */
typedef struct HTBL_TRAV {
    int32_t cur_seg;
    int32_t cur_bucket;
    HTBL_ENTRY *cur_entry;
    HTBL *table;
    int32_t signature;
} HTBL_TRAV;

#define HTBLID_BAD ((HTBL *)0) /* no table */

HTBL *Htbl_create(MTXID parent);                            /* null when memory ran out */
int Htbl_insert(HTBL *htbl, const char *key, void *value);  /* 1, or 0 when memory ran out */
void *Htbl_fetch(HTBL *htbl, const char *key);              /* null when absent */
int Htbl_delete(HTBL *htbl, const char *key);               /* 1 when removed, 0 when absent */
int Htbl_clear(HTBL *htbl); /* 1; 0 when memory ran out, and the table is then destroyed */
int Htbl_free(HTBL *htbl);  /* 1 */

HTBL_TRAV *Htbl_traverse(HTBL *htbl); /* null when memory ran out */
/* Delivers the next entry's key and value where addresses are given and answers 1;
 * at the end frees the traversal and answers 0. */
int Htbl_next(HTBL_TRAV *trav, const char **keyp, void **valuep);
int Htbl_end_traverse(HTBL_TRAV *trav); /* 1; frees the traversal */

/* The core of insert, fetch and delete. HTBL_FIND answers the entry or null;
 * HTBL_ENTER stores value in the existing entry or a new one and answers it (null when
 * memory ran out); HTBL_REMOVE answers null when the key is absent, else removes and
 * frees the entry and answers a non-null address that must not be dereferenced. */
HTBL_ENTRY *htbl_search(HTBL *htbl, const char *key, void *value, int action);

/* The bucket a key belongs to in the table's present state. */
int32_t htbl_hash(const HTBL *htbl, const char *key);

/* Where a key's entry is, or where a new entry for it would go: found by Htbl_locate,
 * used by Htbl_add_at, so that an insertion after a failed lookup walks the chain once.
 * Valid only while the table is not changed in between. */
typedef struct HTBL_POS {
    uint32_t hash;     /* the key's hash before the modulus */
    HTBL_ENTRY **link; /* the link that holds the entry, or the null link ending the chain */
} HTBL_POS;

/* The key's entry or null; either way pos is set. */
HTBL_ENTRY *Htbl_locate(HTBL *htbl, const char *key, HTBL_POS *pos);
/* Adds an entry for key, which Htbl_locate did not find at pos; the entry, or null when
 * memory ran out (the table is then unchanged). */
HTBL_ENTRY *Htbl_add_at(HTBL *htbl, const HTBL_POS *pos, const char *key, void *value);

/* Inspection functions, for tests and dumps; they change nothing. */
uint32_t Htbl_hash_value(const char *key); /* the key's hash before it is reduced to a bucket */
int32_t Htbl_bucket_count(const HTBL *htbl);
int32_t Htbl_maxp(const HTBL *htbl);
int32_t Htbl_split_pointer(const HTBL *htbl);
int32_t Htbl_entry_count(const HTBL *htbl);
int32_t Htbl_segment_count(const HTBL *htbl);
int32_t Htbl_chain_length(const HTBL *htbl, int32_t bucket); /* entries on that bucket's chain */
MTXID Htbl_own_mtx(const HTBL *htbl);
MTXID Htbl_entry_mtx(const HTBL *htbl);

#ifdef __cplusplus
}
#endif

#endif
