/*
 * overify.h - the check a module's object code passes before the engine runs any of
 * it.
 *
 * Object code comes from files, which may be damaged or made by hand. The interpreter
 * decodes an instruction's operands without checking what they name, as compiled code
 * always names something that exists, so a module is checked once, when it is added
 * to an object set, and refused as a whole when anything in it names what is not
 * there:
 *   - every symbol, type, link and source record: its names are texts of the strings
 *     segment (ended by a NUL inside it), its lists are index lists that end inside
 *     the list segment, every index names an element of the segment it should;
 *   - every function's code runs from its first instruction to the next function's
 *     (or the end of the segment) and ends with FRET or an unconditional jump;
 *   - each instruction: a known, executable opcode, a known address mode, and
 *       an immediate of a base type, a stack distance of 0..65534,
 *       a frame offset no lower than its function's first formal,
 *       a jump inside its function with a known condition,
 *       a segment operand naming a value cell or a link (a call: a function link, a
 *       remote call: a remote-function link, a C call: a C-function link),
 *       a call inside the module landing on a function's first instruction with as
 *       many arguments as that function has formals.
 * The engine adds the libraries it runs through Overify_addlib (the object manager
 * itself stays a plain store, for the tools and tests that write odd code on purpose).
 * Calls through a link are checked when the link is resolved (Overify_link_calls):
 * every call through it must pass as many arguments as the function found has formals.
 *
 * Messages: 1405 "Incorrect file format", severity 2, after which the module's name
 * and what was wrong are written on standard error ("Object code of module %s: %s.").
 */
#ifndef QVD_ACC_OBJ_OVERIFY_H
#define QVD_ACC_OBJ_OVERIFY_H

#include <stdint.h>

#include "acc.obj/omgr.h"
#include "acc.tree/orec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the module's object code passes the check; 0 after 1405. */
int Overify_module(Oset *oset, OBJID objid);
/* Omgr_addlib, then the check of every module the library holds: 1, or 0 with the
 * modules this call added taken out again (a library is taken whole or not at all). */
int Overify_addlib(Oset *oset, const char *libpath);
/* 1 when every call of the module's code through the link passes nformals arguments;
 * 0 after 1405. */
int Overify_link_calls(Oset *oset, OBJID objid, const Link *link, int32_t nformals);
/* The number of formals of the function whose symbol is given; -1 when its list does
 * not read (1405 pushed). */
int32_t Overify_formal_count(Oset *oset, OBJID objid, const Fsym *fsym);

#ifdef __cplusplus
}
#endif

#endif
