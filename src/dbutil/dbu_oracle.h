/*
 * dbu_oracle.h - what the utility layer of the Oracle build adds for database tools:
 * the credentials of privileged operations, asked once per process.
 */
#ifndef QVD_DBUTIL_DBU_ORACLE_H
#define QVD_DBUTIL_DBU_ORACLE_H

#ifdef __cplusplus
extern "C" {
#endif

#define DBU_CREDENTIAL_MAX 1024 /* user name and password, the NUL not counted */

/* Operation types of Dbu_get_user_password (1-10): which privileges the prompt names. */
typedef char *(*Dbu_user_password_func)(char *user, char *password, int type);

/* Fills user and password (DBU_CREDENTIAL_MAX + 1 bytes each): the cached pair after
 * the first call; else QVD_ORA_USER and QVD_ORA_PASSWD when both are set; else asks on
 * the terminal (the password without echo). QVD_ORA_USER is set to the user; the
 * password never goes into the environment and is never printed. Answers user. */
char *Dbu_get_user_password(char *user, char *password, int type);
/* The function Dbu_dbaopen asks for the credentials; answers the previous one. */
Dbu_user_password_func Dbu_register_user_password(Dbu_user_password_func func);
/* Forgets the cached pair (tests). */
void Dbu_forget_user_password(void);

#ifdef __cplusplus
}
#endif

#endif
