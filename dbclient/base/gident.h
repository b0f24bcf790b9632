/*
 * gident.h - SQL identifiers, keywords and the string hash table of the client.
 *
 * Names are checked and normalised under the client locale before the embedded-SQL run
 * time sends them: identifier rules, quoting as a delimited identifier when DELIMIDENT
 * asks for it, the split of a database reference into database and server, shortening
 * to the old name sizes, and two keyword lists (sqlkw.def, ansikw.def). The keyword
 * counts are computed on first use and kept for the process.
 *
 * `GHash`: a string-keyed hash table of caller-owned entries whose first field is a
 * pointer to the key. The table owns its chain nodes and bucket array, never the entries.
 */
#ifndef QVD_DBCLIENT_BASE_GIDENT_H
#define QVD_DBCLIENT_BASE_GIDENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GIDENT_MAXNAME 128 /* bytes of a name to check */
#define GIDENT_WIDE 256    /* characters of the work buffers */

typedef struct SqlKeyword {
    const char *keyword;
    int16_t ansi;
    int16_t kind;
} SqlKeyword;

typedef struct GHashNode {
    struct GHashNode *next;
    void *entry;
} GHashNode;

typedef struct GHash {
    int count;
    GHashNode **buckets;
} GHash;

extern const SqlKeyword sqlkwtab[];
extern const char *const ansikwtab[];

int _gchkname(const char *name, int delimited, char *out);
const char *conv_delim(const char *name, char *out);
int _gpdbenv(const char *ref, char *server, int server_size, char *database, int database_size,
             int *path_flag, int *slash_flag);
char *truncate_to_oldsize(char *name, int length, int long_flag);
char *truncate_ident(char *name);
int parsetab(const char *name, char *database, char *server, char *owner, char *table,
             char *trailing, int upper_owner);
int gkwlook(const char *name, int16_t *ansi);
int gcntsqlkw(void);
int a_kwcheck(const char *name);
int cntansikw(void);
int compact(char **array, int count);
int frmcmpr(const void *a, const void *b);

unsigned ghash_key(const char *key);
GHash *ghashcreat(int count);
int ghashins(GHash *table, void *entry);
void *ghashlook(GHash *table, const char *key);
void *ghashdel(GHash *table, const char *key);
void ghashremove(GHash *table);

#ifdef __cplusplus
}
#endif

#endif
