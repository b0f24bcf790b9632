/* inproc.h - what the in-process run time (inproc.cpp) tells its caller beside the
 * embedded-SQL calls of esql/esql.h: what a network client learns from the server's
 * information. */
#ifndef TESSARON_INPROC_H
#define TESSARON_INPROC_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the store lets one writer in at a time (BEGIN takes the database's writer
 * lock, so no other session changes a row while a transaction runs), 0 when writers run
 * at once. */
int Tsr_one_writer(void);

#ifdef __cplusplus
}
#endif

#endif
