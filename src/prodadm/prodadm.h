/*
 * prodadm.h - the administrative user, and the change-user and Unix administrative
 * user information kept in the router's posted-message store.
 *
 * The administrative user is "qvd_root"; nothing configures another. The two pieces
 * of account information are posted to the router scrambled with type-1 scrambling
 * (Crypt/crypt1.h): "change_user_info2" holds the user name, one blank, the password
 * and a terminating zero byte; "unix_admin_user_info" the given text and its zero byte.
 * Both are posted with mode 3 and read and deleted with mode 1. Scrambling only hides
 * the texts from a casual reader.
 *
 * Secrets: no password or change-user text is ever printed, logged or pushed on the
 * error stack; every buffer that held one in the clear is cleared before return.
 *
 * The router calls go through a seam of three function pointers (Prodadm_router_t):
 * the router client's posted messages (crfc/posts.h) unless another store is plugged
 * in. When the router cannot be reached, saving and clearing answer 0, reading answers
 * 0 with errno 2.
 *
 * Results: 1 on success, 0 with errno on failure, except where a function says
 * otherwise. Single-threaded: the seam and the static name buffer are process-wide.
 */
#ifndef QVD_PRODADM_PRODADM_H
#define QVD_PRODADM_PRODADM_H

#ifdef __cplusplus
extern "C" {
#endif

#define PRODADM_ADMIN_USER "qvd_root"
#define PRODADM_CHANGE_USER_MSG "change_user_info2"
#define PRODADM_UNIX_ADMIN_MSG "unix_admin_user_info"
#define PRODADM_POST_MODE 3
#define PRODADM_READ_MODE 1
#define PRODADM_WORKLEN 512  /* the change-user text as read */
#define PRODADM_NAMELEN 128  /* name and password buffers of GetChangeUserName */
#define PRODADM_INFOLEN 3075 /* the information buffer of GetQualifiedAdminUser */

/* The router's posted-message store. post and del answer the router's boolean; get
 * copies the text into buffer when it is shorter than *size, sets *size to its length
 * plus one after a successful call, and answers 1 only when it copied. */
typedef struct Prodadm_router_t {
    int (*post)(const char *name, const char *text, int mode);
    int (*get)(const char *name, char *buffer, int *size, int mode);
    int (*del)(const char *name, int mode);
} Prodadm_router_t;

/* Plugs in the router calls (copied); null restores the router client. */
void prodadm_SetRouter(const Prodadm_router_t *router);

const char *prodadm_GetAdminUser(void);
int prodadm_GetAdminUserName(const char *info, const char **name);
int prodadm_GetAdminUserInfo(char *buffer, int size);      /* 0, or the size needed */
int prodadm_GetQualifiedAdminUser(char *buffer, int size); /* 0, or the size needed */
int prodadm_CheckAdminUser(void);
void prodadm_ResetAdminUserCache(void);

int prodadm_SaveChangeUserInfo(const char *user, const char *password);
/* Sizes in and out: the space of each buffer in, the space each part needs out. 1 when
 * both parts were copied; 0 with errno 0 when a buffer was too small. */
int prodadm_GetChangeUserInfo(char *user, int *user_size, char *password, int *password_size);
const char *prodadm_GetChangeUserName(void); /* null when there is none */
int prodadm_ClearChangeUserInfo(void);

int prodadm_SaveUnixAdminUserInfo(const char *text);
/* 0 when read, -1 with errno when there is none (2) or it cannot be unscrambled. */
int prodadm_GetUnixAdminUserInfo(char *buffer, int size);

/* Not kept on this platform: without a buffer 0 with errno 22, else an empty text
 * and 0. */
int prodadm_GetAdminUserDomain(char *buffer, int size);
int prodadm_GetAdminUserPassword(char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
