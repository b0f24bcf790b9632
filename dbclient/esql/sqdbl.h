/*
 * sqdbl.h - the database list of the DBPATH servers, the reassociation a server may ask
 * for, and the server-information request.
 */
#ifndef QVD_DBCLIENT_ESQL_SQDBL_H
#define QVD_DBCLIENT_ESQL_SQDBL_H

#include <stdint.h>

#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SQ_SRVINFO_TEXT 84
#define SQ_DBL_SERVER 131     /* characters of one server name in the list walk */

/* The server-information record (zeroed before it is filled). */
typedef struct SqliSrvInfo {
    int32_t version;
    int32_t features_a;       /* OR of the kind-3 words */
    int32_t features_b;       /* OR of the kind-4 words */
    int32_t more[3];
    char text[SQ_SRVINFO_TEXT];
} SqliSrvInfo;

void _sqg_reassoc(Sqlitcb *tcb);
int _sqreassoc(Sqlitcb *tcb);
void _asf_dblist(int *count, char **names, int max, char *text, int room, Sqlitcb *tcb);
int _getdblist(int *count, char **names, int max, char **text, int *room, const char *suffix,
               int first, Sqlitcb *tcb);
int tqz_srvinfo(SqliSrvInfo *info);
int _iqsrvinfo(SqliSrvInfo *info);
int _iqinfo(SqliSrvInfo *info);
int _sqcurconninfo(char **server, char **text, char *letter);

#ifdef __cplusplus
}
#endif

#endif
