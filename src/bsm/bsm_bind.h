/*
 * bsm_bind.h - binding and rebinding component versions into binding sites of an
 * assembly (a project): the public bind, the binding-site type's "bind" method or the
 * default, unbinding with the removal of orphans, and the rebind over scheduler jobs.
 *
 * A binding is (assembly a, binding site b, parent = b's owner, child c). Binding a
 * child 0 unbinds. Binding a child already bound at b answers 1 without an event;
 * binding at a bound site with another child rebinds.
 *
 * Orphans: when a member bound only once in the assembly is unbound, every binding no
 * longer reachable from the assembly's root binding is unbound too.
 *
 * Rebind (new child n in place of the old one): grandchildren bound in the old child's
 * sites move to the new child's first site of the same type and descriptor; those
 * without a free match are unbound (and orphans looked for afterwards). bsm_rebind_async
 * answers a pseudo job of the scheduler that gets the boolean result once the chain of
 * the type's "pre_rebind", "rebind" and "post_rebind" methods (or the default) has run;
 * Bsm_rebind waits for it.
 *
 * Events: 11 on the assembly, with "site:child:previous:owner" for a bind or unbind,
 * and for a rebind "site:new:old:owner" followed by ":old site:new site:child there"
 * groups.
 *
 * Answers 1/0 (bsm_rebind_async: the pseudo job, 0 when refused). A -1 for a site or
 * a component version handed in from DIzidu code is refused with 7801.
 */
#ifndef QVD_BSM_BSM_BIND_H
#define QVD_BSM_BSM_BIND_H

#include <stdint.h>

#include "acc/dval.h"
#include "dbi/dbad.h"
#include "bsm/bsm.h"
#include "dbi/dbbs.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bsm_bind, Bsm_bind_dflt, Bsm_rebind, Bsm_rebind_dflt and bsm_rebind_async are
 * declared with the manager (bsm.h). */
int bsm_bind_w(BSID b, CVID a, CVID c);
int bsm_unbind_dflt(BSID b, CVID a);
int bsm_unbind_dflt_w(BSID b, CVID a, MTXID m);
/* b or 0; list: the assembly's bindings sorted by parent, or null to read them. */
int bsm_unbind_orphans(BSID b, CVID a, const Bindrec *list);
/* The job steps: start, and the monitors that continue after "pre_rebind" and finish
 * after "post_rebind"; data is the 16-byte record (site, assembly, child, pseudo job,
 * big-endian). */
int32_t bsm_rebind_nw(BSID b, CVID a, CVID n);
int bsm_rebind_cont(int32_t job, Dval *result, void *data);
int bsm_rebind_nw_done(int32_t job, Dval *result, void *data);
void bsm_report_bind_event(CVID assembly, BSID b, CVID child, CVID previous, CVID parent);

#ifdef __cplusplus
}
#endif

#endif
