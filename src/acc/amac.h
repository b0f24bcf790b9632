/*
 * amac.h - attribute methods compiled on demand.
 *
 * The methods of component-version types are DIzidu source kept in attribute values.
 * This module turns such a text into a loaded module by running the product's outside
 * compiler, keeps the compiled library as a memory file, converts it to and from the
 * block the object model stores as the attribute's binary value, finds out when a
 * loaded module is older than its attribute, and runs a function of such a module.
 *
 * Names, for attribute number N (the first word of the attribute's ATID):
 *     module       "attr:N"
 *     memory file  "$_754_$:attr:N" (the memory-file prefix, a colon, the module name)
 * The module is registered under its "attr:N" name whatever name the compiler gave it.
 *
 * Stored block (the attribute's binary value): a 4-byte count n, big-endian, then n
 * bytes, the memory file's content (a library of any form olib.h reads, normally a
 * single module). It is exactly the memory file's data block (Mfil_getamptr). A block
 * of 4 bytes or less holds no compiled code. A block read back from the database is
 * never trusted: its count must be positive and fit the block's real size.
 *
 * Compiling runs "<home>/bin/qvd_acc" (home: prod_GetHome) with an argument vector,
 * never through a shell:
 *     qvd_acc -a [-I<dir>]... -I <home>/include -o <P>.ao <P>.ac
 * its standard input and output on "/dev/null", its standard error into <P>.err. The
 * include directories come from the DIzidu function "dozeze":"Eacs_incl_path_args"
 * (an array of strings); without that module, or when the call fails, there are none
 * and the failed call leaves nothing on the error stack. <P> lies in a directory of
 * its own, made for the one compilation with mode 0700 under the temporary directory;
 * the files in it are created exclusively (never an existing name or a link) and the
 * directory and everything in it are removed on every way out. Paths of more than
 * 1023 characters fail the compilation. While remote-call serving is switched on
 * (cb_check_rfc) the wait for the compiler serves remote calls; otherwise it blocks.
 *
 * Memory: this module keeps no state of its own. Modules live in the engine's object
 * set (Exec_getobjset) and their bytes in their memory files, from Amac_compile or
 * Amac_bulk2obj until Amac_lookup finds them stale (or the process ends). The block
 * Amac_obj2bulk answers belongs to the memory file.
 *
 * Messages: 8501 (severity 4) one per line of the compiler's messages, appended at the
 * bottom of the error stack in their order; 8500 (severity 2, the attribute number) a
 * compilation that failed without a message of its own; 1500 a temporary file or
 * directory that cannot be made or opened (the path); 1501 a short write of the
 * source (the path); 1202 a short read of the compiler's output; 1502 compiler output
 * or a stored block that holds no object code (the path, or the module name).
 *
 * Main thread only.
 */
#ifndef QVD_ACC_AMAC_H
#define QVD_ACC_AMAC_H

#include <stdint.h>

#include "acc.obj/omgr.h"
#include "acc/dval.h"
#include "acc/interp.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QVD_ATID_DEFINED
#define QVD_ATID_DEFINED
/* The identifier of an attribute row, passed by value: the row id, then the table code
 * (0 for the attribute table). */
typedef struct ATID {
    int32_t id;
    int32_t tabcode;
} ATID;
#endif

#define AMAC_MODPREFIX "attr:"          /* module name: the prefix and the number */
#define AMAC_COMPILER "bin/qvd_acc"     /* below the product home */
#define AMAC_INCLUDE "include"          /* below the product home */
#define AMAC_INCL_MODULE "dozeze"       /* answers the include directories */
#define AMAC_INCL_FUNC "Eacs_incl_path_args"
#define AMAC_TMP_PREFIX "ac"            /* of the temporary directory and files */
#define AMAC_PATH_MAX 1023              /* longest path a compilation uses */
#define AMAC_LINE_MAX 499               /* longest compiler message line */
#define AMAC_COUNT_BYTES 4              /* the count word of a stored block */

/* Compiles the source and loads it as the attribute's module: its object id, or -1. A
 * module of that name already loaded is replaced once the new code is compiled. */
OBJID Amac_compile(MTXID ctx, const char *source, const ATID *atid);
/* Loads the attribute's module from a stored block of blocksize bytes: its object id,
 * or -1. A module of that name already loaded is answered as it is. */
OBJID Amac_bulk2obj(MTXID ctx, const unsigned char *block, int64_t blocksize, const ATID *atid);
/* The attribute's loaded module when its load time is not earlier than modtime; -1
 * when none is loaded, and after unloading one that is older (with a warning on
 * standard error). */
OBJID Amac_lookup(const ATID *atid, int32_t modtime);
/* The stored block of a module loaded by Amac_compile or Amac_bulk2obj (asserted):
 * valid until its memory file is removed or replaced. */
const unsigned char *Amac_obj2bulk(OBJID objid);
/* Runs the module's function with the arguments converted to its formals: 1, or 0. */
int Amac_execute(MTXID ctx, OBJID objid, const char *fname, ACCARGS *args, Dval *result);
/* The check of a value against a declared type (its type cell): every value passes. 1. */
int Amac_checktype(const Dval *value, const Dval *typecell);
/* Adds the first module of the memory file to the engine's object set under modname:
 * 1 (also when a module of that name is present, the set then unchanged), or 0. */
int amac_addmod(MTXID ctx, const char *memfile, const char *modname);

#ifdef __cplusplus
}
#endif

#endif
