/*
 * switch.h - command-line switches of a program's argument vector.
 *
 * Switch_Parse takes the switch descriptions inline, four values each:
 *     int id            chosen by the caller; the id -1 ends the list (nothing follows)
 *     const char *name  the switch name without its leading minus
 *     int kind          SWITCH_VALUE, SWITCH_UNIQUE or both
 *     char **value      null, or where the address of the stored value is put
 * It removes every recognised switch (and its value) from the vector and records each
 * occurrence in the parsed list, which the Get functions walk in the order of
 * recognition. Arguments that are no switch, a minus followed by an unknown name
 * included, stay in the vector in their order; a lone minus ends the switches and is
 * removed. Names compare whole and exactly ("-ls" is never "-l" and more).
 *
 * A value handed out (by the Get functions or through a value pointer) is the stored
 * entry's own text; it stays valid while that entry stays in the list: the parsed list
 * lives for the process and is not emptied by a later parse, whose entries follow
 * (a unique switch of a later parse replaces the earlier entry with its id).
 *
 * Results: 1 on success, 0 on failure with errno and the module's error text set:
 *     "Switch '<name>' requires a value!"    ENOENT: a value switch ended the vector
 *     "Switch '<name>' value is too long!"   E2BIG: a value of more than 259 characters
 *     "Switch API internal error!"           a list operation failed (its errno)
 * Single-threaded: the lists and the error text are process-wide.
 */
#ifndef QVD_PORT_SWITCH_H
#define QVD_PORT_SWITCH_H

#ifdef __cplusplus
extern "C" {
#endif

#define SWITCH_VALUE 1  /* the next argument is the switch's value, whatever it looks like */
#define SWITCH_UNIQUE 2 /* a repeated switch replaces its earlier occurrence */

#define SWITCH_END (-1)      /* the id that ends the descriptor list */
#define SWITCH_NAMEMAX 32    /* longest name an argument may carry to be examined */
#define SWITCH_NAMEFIELD 36  /* a descriptor's name field, NUL included */
#define SWITCH_VALUEFIELD 260 /* a parsed entry's value field, NUL included */

/* flag is not read (the engine passes 1). errtext, when not null, is pointed at the
 * module's error text before the descriptors are read. On return *argc and argv
 * describe the arguments not consumed, argv null-terminated at the new count when an
 * argument was removed. */
int Switch_Parse(int *argc, char **argv, int flag, char **errtext, ...);

/* The first, next or current parsed entry: 1 with its id and value (value may be
 * null), 0 when there is none. */
int Switch_GoFirstGet(int *id, char **value);
int Switch_GoNextGet(int *id, char **value);
int Switch_Get(int *id, char **value);
/* Forgets every parsed entry, as before the first parse: for a process that parses
 * one command line after another (each test of a test program), never for the engine. */
void switch_forget(void);

#ifdef __cplusplus
}
#endif

#endif
