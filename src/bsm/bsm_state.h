/*
 * bsm_state.h - the binding-site manager's process-wide state and the helpers its units
 * share; private to src/bsm. One record, defined in bsm.cpp, made on first use and kept
 * for the process.
 */
#ifndef QVD_BSM_BSM_STATE_H
#define QVD_BSM_BSM_STATE_H

#include "acc/amac.h" /* ATID */
#include "acc/dstr.h"
#include "acc/interp.h"
#include "bsm/bsm.h"

namespace bsm {

/* The binding methods of one binding-site type. type -1: nothing cached; Bsm_uncache
 * also sets bind and rebind to the bad ATID so that nothing stale can run. */
struct MethodCache {
    CVID type = -1;
    ATID bind = {0, 0};
    ATID pre_rebind = {0, 0};
    ATID rebind = {0, 0};
    ATID post_rebind = {0, 0};
};

struct State {
    MTXID mtxid = MTXID_BAD; /* the module context: argument lists, scratch lists */
    Dstr *scratch = nullptr; /* asc text of a value stored as user-interface data, in mtxid */
    MethodCache methods;
    /* Set only around synchronous calls of binding and rebinding, clear between them. */
    bool unbinding_orphans = false;
    bool rebind_starting = false;
};

State &state();

/* The scratch string emptied for a new use; null when it cannot be made. */
Dstr *scratch_init();

/* Refuses an identifier of -1 handed in (BSM_MSG_REFUSED naming the operation): true
 * when refused. */
bool refuse_bad(int32_t id, const char *operation);

/* The owner of a binding site for an operation that needs it: above 0, or 0 after the
 * message (BSM_MSG_REFUSED for -1, 14802 for a site without a row, the database
 * layer's own on an SQL error). */
CVID owner_of(BSID bsite, const char *operation);

/* An argument list for a type method in a child of the module context, the binding
 * site first; released once, and the release must succeed. */
class ArgList {
  public:
    explicit ArgList(BSID bsite);
    ~ArgList();
    ArgList(const ArgList &) = delete;
    ArgList &operator=(const ArgList &) = delete;
    ACCARGS *get() const { return list_; }

  private:
    ACCARGS *list_;
};

/* One manager transaction: cancelled when it goes out of scope uncommitted. */
class Tx {
  public:
    Tx();
    ~Tx();
    Tx(const Tx &) = delete;
    Tx &operator=(const Tx &) = delete;
    bool open() const { return level_ != 0; }
    /* The commit's answer; the level is then closed either way. */
    bool commit();

  private:
    int level_;
};

} // namespace bsm

#endif
