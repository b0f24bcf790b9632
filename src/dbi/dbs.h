/*
 * dbs.h - the database session: the mode file and the session's open flag.
 */
#ifndef QVD_DBI_DBS_H
#define QVD_DBI_DBS_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
