/*
 * wqk.h - the security kit "libwqk7ssl.so": a TLS library loaded by name at run time and
 * bound by function name. The client's secure transport calls these functions only
 * through the pointers it binds; this header documents them and serves the kit's own
 * build and its tests.
 *
 * Handles: an environment (keystore, stash, callbacks, settings) and secure sockets
 * opened in it. Every function answers 0 or one of the WQK_E* codes; wqk_strerror gives
 * the text of a code. See README.md for the keystore and stash files.
 */
#ifndef QVD_PLATFORM_SSLKIT_WQK_H
#define QVD_PLATFORM_SSLKIT_WQK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Attributes. */
#define WQK_ATTR_USERDATA 200   /* secure socket, buffer: bytes handed to the callbacks */
#define WQK_ATTR_KEYSTORE 201   /* environment, buffer: path of the keystore */
#define WQK_ATTR_PEERNAME 203   /* secure socket, buffer: the host name the peer must prove */
#define WQK_ATTR_STASH 204      /* environment, buffer: path of the stash */
#define WQK_ATTR_VERSION 220    /* environment, get buffer: the kit's version text */
#define WQK_ATTR_FD 300         /* secure socket, numeric: the connected descriptor */
#define WQK_ATTR_CALLBACKS 800  /* environment, callback table */

/* Enumerated settings and the one value this kit takes for each. */
#define WQK_ATTR_V2 401         /* 505: the old protocol versions off */
#define WQK_ATTR_ROLE 402       /* 507 client, 508 server */
#define WQK_ATTR_SESSCACHE 407  /* 518: no session cache */
#define WQK_ATTR_RENEG 410      /* 534: no renegotiation */
#define WQK_ATTR_TLS12 415      /* 544: TLS 1.2 on */
#define WQK_ATTR_TLS13 416      /* 547: TLS 1.3 on */
#define WQK_ROLE_CLIENT 507
#define WQK_ROLE_SERVER 508

#ifndef WQK_VERSION_TEXT
#define WQK_VERSION_TEXT "7.0.4.14"  /* builds of the tests may report another */
#endif

/* Return codes. */
#define WQK_OK 0
#define WQK_EHANDLE 1      /* no handle, or a handle of the wrong kind */
#define WQK_EATTR 2        /* unknown attribute */
#define WQK_EVALUE 3       /* value not taken */
#define WQK_ENOMEM 4
#define WQK_EKEYSTORE 5    /* keystore missing or unreadable */
#define WQK_EKEYFORM 6     /* keystore content not usable */
#define WQK_ESTASH 7       /* stash missing, unreadable, or not mode 0600 of its user */
#define WQK_ESTATE 8       /* call out of order (environment not initialised, ...) */
#define WQK_EHANDSHAKE 9   /* handshake failed */
#define WQK_EVERIFY 10     /* the peer's certificate chain or name did not verify */
#define WQK_EIO 11         /* a callback failed during a read or write */
#define WQK_EPROTO 12      /* a protocol error on an established connection */
#define WQK_ENOTSUP 13     /* not supported by this kit */
#define WQK_EKEY 14        /* the key does not open with the stash, or does not match */

/* Callbacks: read and write return the count (or -1, errno kept); user data is the
 * kit's copy of attribute 200. Slot 3 is called once per secure socket before its
 * handshake and answers 0. */
typedef int (*wqk_io_fn)(int fd, void *buf, int n, char *user);
typedef int (*wqk_void_fn)(void);
typedef struct wqk_callbacks {
    wqk_io_fn read;
    wqk_io_fn write;
    void *unused2;
    wqk_void_fn start;
    void *unused4;
    void *unused5;
} wqk_callbacks;

typedef void *wqk_handle;

int wqk_environment_open(wqk_handle *env);
int wqk_environment_init(wqk_handle env);
int wqk_environment_close(wqk_handle *env);
int wqk_secure_soc_open(wqk_handle env, wqk_handle *soc);
int wqk_secure_soc_init(wqk_handle soc);
int wqk_secure_soc_close(wqk_handle *soc);
int wqk_secure_soc_read(wqk_handle soc, char *buf, int size, int *count);
int wqk_secure_soc_write(wqk_handle soc, char *buf, int len, int *count);
int wqk_attribute_set_enum(wqk_handle h, int attr, int value);
int wqk_attribute_get_enum(wqk_handle h, int attr, int *value);
int wqk_attribute_set_numeric_value(wqk_handle h, int attr, int value);
int wqk_attribute_get_numeric_value(wqk_handle h, int attr, int *value);
int wqk_attribute_set_buffer(wqk_handle h, int attr, const char *buf, int len);
int wqk_attribute_get_buffer(wqk_handle h, int attr, char **buf, int *len);
int wqk_attribute_set_callback(wqk_handle h, int attr, void *table);
int wqk_get_cert_by_label(wqk_handle env, const char *label, void **cert);
const char *wqk_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif
