/*
 * acs.h - access control: component-version statuses and their moves, privileges and
 * roles, the security rules of the administration component version, and the audit that
 * follows a checked operation.
 *
 * Statuses. A status is a set of access bits (ACS_READ ... ACS_DEFAULT). The product's
 * DIzidu code hands over the table of status names with their values and the table of
 * legal moves (Acs_init_access); a component version's status is stored as the decimal
 * text of its value. The value 225 (ACS_STATUS_NEW: read, private, eval, default) is
 * the status of a new component version, which may move to any known status.
 *
 * The switch. Access control starts off: while it is off Acs_chk_access, Acs_chk_secur
 * and Acs_chk_audit answer 1 at once (status moves are still checked). Any caller may
 * switch it on; once it has been on, only a caller whose current privilege mask holds
 * ACS_PRIV_ADMIN may switch it off again (else 7113 and 0).
 *
 * Privileges. The current privilege mask is the remote-call layer's active privilege,
 * or, when that is -1, the mask of the current role in the role table built from the
 * administration component version's attribute "role_definitions" (Acs_init_secur).
 * ACS_PRIV_ADMIN passes the access checks; "*" stands for ACS_PRIV_ALL; an unknown
 * privilege name is ACS_PRIV_UNKNOWN, which no user holds.
 *
 * Security rules. Acs_init_secur loads the rule sets from the administration component
 * version's string attributes (the first "security_root", more named by "use") and
 * indexes them by operation; Acs_chk_secur evaluates them for one operation, and
 * Acs_chk_audit audits the operation when its last check asked for it. Every check has
 * a context of its own (operation, component version, argument values, the sets' states
 * and results), so a check started from inside an eval or audit method leaves the
 * enclosing one untouched.
 *
 * The scanner (Acs_token_*, acs_token.cpp) reads a rule text token by token; DIzidu
 * code may use it through the acs built-ins. One text is open at a time.
 *
 * Failures push on the error stack (7100-7125) and answer 0, null or -1 as each function
 * says. Memory: every table lives in the module context (Acs_mtxid), opened by the first
 * Acs_init_access and emptied by each later one, which also discards the roles and the
 * rule sets. Process-wide state lives in acs_state.h's record; main thread only.
 */
#ifndef QVD_ACS_ACS_H
#define QVD_ACS_ACS_H

#include <stdint.h>

#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- access bits (ACS_ACCESS) -------------------------------------------------- */
#define ACS_READ 0x01
#define ACS_WRITE 0x02
#define ACS_BIND 0x04
#define ACS_DERIVE 0x08
#define ACS_STATIC 0x10
#define ACS_PRIVATE 0x20
#define ACS_EVAL 0x40
#define ACS_DEFAULT 0x80
#define ACS_ACCESS_BITS 31 /* slots of the bit-name table, bits 0 to 30 */

#define ACS_STATUS_NEW 225 /* read, private, eval and default */

/* ---- privileges ------------------------------------------------------------------ */
#define ACS_PRIV_ADMIN 0x2000             /* PRIVILEGE_TRADITIONAL_QVD_ADMIN */
#define ACS_PRIV_ALL 0x7fff3fff           /* "*": every bit but 14, 15 and 31 */
#define ACS_PRIV_UNKNOWN ((int)0x80000000) /* an unknown name: nobody holds it */
#define ACS_ADMIN_ROLE "qvd_admin"        /* always holds ACS_PRIV_ADMIN */

typedef struct Priv_def {
    const char *name; /* null in the row that ends the table */
    int bit;
} Priv_def;
/* The 19 privileges, ended by a null row. */
extern const Priv_def Priv_defs[];

/* ---- security rules ---------------------------------------------------------------- */
/* ACS_RESULT */
enum { ACS_YES = 1, ACS_NO = 2, ACS_MAYBE = 3, ACS_EVAL_RULE = 4, ACS_USE = 5, ACS_REFUSE_QUIET = 6 };
/* ACS_AUDIT */
enum { ACS_AUDIT_ALWAYS = 1, ACS_AUDIT_NEVER = 2, ACS_AUDIT_IFYES = 3, ACS_AUDIT_IFNO = 4, ACS_AUDIT_MAYBE = 5 };

#define ACS_ROOT_SET "security_root"     /* the rule set every check starts from */
#define ACS_ROLE_ATTR "role_definitions" /* the role-to-privilege text */
#define ACS_AUDIT_ATTR "audit"           /* the audit method */
#define ACS_PRIORITY_NONE 0x7fff         /* the priority of the starting results */

/* Token codes of the scanner. */
enum { ACS_TOK_END = 0, ACS_TOK_WORD = 1, ACS_TOK_QUOTED = 2, ACS_TOK_EQUAL = 3, ACS_TOK_COLON = 5,
       ACS_TOK_SEMI = 6, ACS_TOK_COMMA = 7 };
#define ACS_TOKEN_BUF 1024 /* first size of the token buffer; a word is at most 1023 */

/* ---- messages -------------------------------------------------------------------- */
#define ACS_MSG_NOT_STRING 7100
#define ACS_MSG_RECURSIVE_USE 7101
#define ACS_MSG_BAD_CHECK_ARG 7102
#define ACS_MSG_BAD_CVID 7103
#define ACS_MSG_UNKNOWN_STATUS 7104
#define ACS_MSG_BAD_TRANSITION 7105
#define ACS_MSG_PARSE_INIT 7106
#define ACS_MSG_NO_EVAL_ATTR 7107
#define ACS_MSG_RULE_ARG 7108
#define ACS_MSG_RULE_AUDIT 7109
#define ACS_MSG_RULE_OPER 7110
#define ACS_MSG_RULE_RESULT 7111
#define ACS_MSG_RULE_SYNTAX 7112
#define ACS_MSG_DISABLE_REFUSED 7113
#define ACS_MSG_SET_SYNTAX 7114
#define ACS_MSG_NO_ACCESS 7115
#define ACS_MSG_NO_ATTR 7116
#define ACS_MSG_NOT_ALLOWED 7117
#define ACS_MSG_NOT_ALLOWED_ON 7118
#define ACS_MSG_MEMBERS_NOT_STATIC 7119
#define ACS_MSG_MODEL_NOT_STATIC 7120
#define ACS_MSG_ROLE_SYNTAX 7121
#define ACS_MSG_ROLE_PRIVILEGE 7122
#define ACS_MSG_ROLES_FAILED 7123
#define ACS_MSG_RULE_PRIVILEGE 7124
#define ACS_MSG_AGENT_SYNTAX 7125

/* ---- the switch, statuses and moves -------------------------------------------------- */
/* Sets the switch: 1; 0 (after 7113) when a caller without ACS_PRIV_ADMIN switches off
 * access control that has been on. */
int Acs_enable(int flag);
int Acs_enabled(void);

/* Loads the status table (names, values, count) and the transition table (names, from
 * values, to values, count), copying the names; empties the module context first. 1, or
 * 0 when memory runs out (the module is then without tables). */
int Acs_init_access(char **status_names, int32_t *status_values, int status_count, char **tran_names,
                    int32_t *tran_from, int32_t *tran_to, int tran_count);
/* 0: the empty text; the first status row's name; else "0x%04X" in a static buffer
 * that the next such call overwrites. */
const char *Acs_int_to_status(int value);
int Acs_status_to_int(const char *name); /* -1 when unknown */

/* The stored status value of a component version through a one-entry cache; -1 for
 * CVID 0 or when the status cannot be read. */
int acs_get_cvstatus(CVID cv);
const char *Acs_get_status(CVID cv);
void Acs_uncache(void);

/* 1 when every requested bit is allowed; else one 7115 per missing bit and 0. CVID -1
 * (or below) answers 0 after 7103. */
int Acs_chk_access(CVID cv, int modes);
/* 1 when cv may move to the status of that name (7103, 7104, 7105, 7119, 7120). */
int Acs_chk_tran(CVID cv, const char *status);
/* Checks and stores the move inside a manager transaction; 1 on success. */
int Acs_set_status(CVID cv, const char *status);
/* The names of the statuses cv may move to, null-terminated, in ctx; null when the
 * status cannot be read or memory runs out. */
char **Acs_legal_states(CVID cv, MTXID ctx);

/* ---- privileges and roles ------------------------------------------------------------- */
int Acs_get_privileges_by_role(const char *role); /* 0 when unknown or before the table */
int is_legal_privilege_name(const char *name);
int acs_current_privilege(void); /* the current privilege mask */
int acs_init_privilege(CVID admin_cv);
/* The text of a string attribute of the administration component version, in the
 * module context; null when it cannot be read or is void (7100 when not a string). */
char *acs_string_attr(CVID admin_cv, const char *name);

/* ---- security rules ------------------------------------------------------------------- */
int Acs_init_secur(CVID admin_cv);
/* names: null-terminated argument names (or null), values: the matching values. */
int Acs_chk_secur(const char *oper, CVID cv, char **names, char **values);
int Acs_chk_audit(const char *oper, CVID cv, char **names, char **values, int succeeded);
int Acs_chk_role(const char *role);
CVID Acs_get_admin_cv(void);

/* ---- the rule scanner ------------------------------------------------------------------ */
int Acs_token_init(const char *text); /* 1; 0 when a text is open or it cannot be read */
int Acs_token_get(void);
const char *Acs_token_text(void);
int Acs_token_cleanup(void);
char *Acs_token_alloc(void); /* a copy of the last token's text in the module context */
int Acs_token_input(void);
void acs_token_unput(char chr);

/* The module context, opened on first use; MTXID_BAD when it cannot be. */
MTXID acs_get_mtxid(void);

#ifdef __cplusplus
}
#endif

#endif
