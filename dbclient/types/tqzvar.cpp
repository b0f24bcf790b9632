// Creates, fills, sizes, null-marks and frees variable-length records, reporting each tqz_var_
// call the way an embedded-SQL statement does. Those entry points pass their work as a lambda to
// statement, which resets the run-time state, runs it and turns its code into SQLCODE. The work
// shares make, alloc, dealloc and drop_buffer, and the TQZ_VAR_ALLOC bit in the record decides
// whether a buffer may be freed or must be left to the program.
#define QVD_SRC "dbclient/types/tqzvar"
/*
 * tqzvar.cpp - host variables of run-time length (tqzvar.h).
 *
 * A buffer is freed only when the library made it (TQZ_VAR_ALLOC): a buffer the
 * program handed in stays the program's, whatever the operation. A library buffer
 * always keeps a NUL after the data in use.
 */
#include "types/tqzvar.h"

#include "types/esqlseams.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr int E_NOMEM = -406;
constexpr int E_NULLREC = -1820;
constexpr int E_BADARG = -1822;
constexpr int E_TOOBIG = -1823;

bool owned(const tqz_var_t *v) { return (v->flags & TQZ_VAR_ALLOC) != 0; }

// Leaves size and length alone, so callers reset or replace them. The ownership bit must still be
// intact here, since it alone decides whether free runs.
void drop_buffer(tqz_var_t *v)
{
    if (owned(v))
        free(v->data);
    v->data = nullptr;
}

/* The entry protocol of every tqz_var_ operation around its work (0 or an error). */
template <typename Work>
int statement(Work work)
{
    void *state = tqz_esql_state();
    if (state == nullptr)
        return -1;
    // Clearing comes before the work, so an outcome left by an earlier statement cannot be taken
    // for this one's.
    if (tqz_esql_clear(state) != 0)
        return tqz_esql_sqlcode();
    tqz_esql_set_rows(0);
    int r = work();
    if (r < 0)
        tqz_esql_seterr(r);
    else
        tqz_esql_setcode(state);
    return tqz_esql_sqlcode();
}

// An existing record is kept untouched, so the caller's pointer must be null or valid, not
// uninitialised.
int make(tqz_var_t **var)
{
    if (var == nullptr)
        return E_BADARG;
    if (*var != nullptr)
        return 0;
    auto *v = static_cast<tqz_var_t *>(calloc(1, sizeof(tqz_var_t)));
    if (v == nullptr)
        return E_NOMEM;
    // Ownership is set while data is still null; freeing a null pointer does nothing, so dropping
    // a fresh record is harmless.
    v->flags = TQZ_VAR_ALLOC;
    *var = v;
    return 0;
}

int alloc(tqz_var_t **var, int32_t n)
{
    int r = make(var);
    if (r != 0)
        return r;
    tqz_var_t *v = *var;
    if (n <= 0)
        return E_BADARG;
    // Capacity only grows: with size 10, a request for 4 reuses the buffer and size stays 10,
    // while a request for 12 replaces it. A program buffer that is too small is detached, not
    // freed, and the record becomes library-owned.
    if (v->size <= 0 || v->size < n || v->data == nullptr) {
        drop_buffer(v);
        v->data = static_cast<char *>(calloc(1, static_cast<size_t>(n) + 1));
        if (v->data == nullptr) {
            v->length = v->size = 0;
            return E_NOMEM;
        }
        v->length = v->size = n;
        v->flags |= TQZ_VAR_ALLOC;
        return 0;
    }
    /* A buffer of the program holds size bytes; one of the library size + 1. */
    size_t room = owned(v) ? static_cast<size_t>(n) + 1 : static_cast<size_t>(n < v->size ? n + 1 : v->size);
    // For a program buffer of size 10, n = 4 clears 5 bytes and n = 10 clears 10, never passing
    // its end.
    memset(v->data, 0, room);
    return 0;
}

int dealloc(tqz_var_t **var)
{
    if (var == nullptr || *var == nullptr)
        return E_BADARG;
    drop_buffer(*var);
    (*var)->length = (*var)->size = 0;
    return 0;
}

} // namespace

extern "C" {

// Runs outside statement, so the raw code is returned and the communication area is not touched.
int sqli_private_var_init(tqz_var_t **var) { return make(var); }

int sqli_private_var_dealloc(tqz_var_t **var) { return dealloc(var); }

int tqz_var_init(tqz_var_t **var)
{
    return statement([&] { return make(var); });
}

int tqz_var_flag(tqz_var_t **var, int16_t flag)
{
    return statement([&] {
        int r = make(var);
        if (r != 0)
            return r;
        tqz_var_t *v = *var;
        if (flag == 1) {
            v->flags |= TQZ_VAR_ALLOC;
        } else if (flag == 0) {
            // The buffer is dropped before the bit is cleared; in the other order a library buffer
            // would look like the program's and leak.
            drop_buffer(v);
            v->flags &= ~TQZ_VAR_ALLOC;
            v->size = v->length = 0;
        } else {
            return E_BADARG;
        }
        return 0;
    });
}

int tqz_var_alloc(tqz_var_t **var, int32_t n)
{
    return statement([&] { return alloc(var, n); });
}

int tqz_var_dealloc(tqz_var_t **var)
{
    return statement([&] { return dealloc(var); });
}

// A null pointer or null record counts as success, so a second call does nothing.
int tqz_var_freevar(tqz_var_t **var)
{
    return statement([&] {
        if (var != nullptr && *var != nullptr) {
            drop_buffer(*var);
            free(*var);
            *var = nullptr;
        }
        return 0;
    });
}

int tqz_var_setdata(tqz_var_t **var, const char *src, int32_t n)
{
    return statement([&] {
        if (var == nullptr)
            return E_BADARG;
        if (*var == nullptr) {
            int r = alloc(var, n);
            if (r != 0)
                return r;
        }
        if (n < 0 || src == nullptr)
            return E_BADARG;
        tqz_var_t *v = *var;
        if (owned(v)) {
            // With size 4, storing 6 bytes reallocates to 7 and size becomes 6; storing 3
            // afterwards reuses that buffer, with the NUL at index 3.
            if (v->size < n || v->data == nullptr) {
                int r = alloc(var, n);
                if (r != 0)
                    return r;
            }
            if (n > 0)
                memmove(v->data, src, static_cast<size_t>(n));
            v->data[n] = '\0';
        } else {
            // A program buffer is never grown, and it gets no NUL because its size bytes may all
            // be data.
            if (v->size < n)
                return E_TOOBIG;
            if (v->data == nullptr)
                return 0;
            if (n > 0)
                memmove(v->data, src, static_cast<size_t>(n));
        }
        // Storing data ends the null state, even for zero bytes.
        v->flags &= ~TQZ_VAR_ISNULL;
        v->length = n;
        return 0;
    });
}

// Returns the record's own buffer, not a copy, so a later reallocation or free invalidates it. A
// null value and a failure both give nullptr; only SQLCODE tells them apart.
char *tqz_var_getdata(tqz_var_t **var)
{
    char *out = nullptr;
    int r = statement([&] {
        if (var == nullptr || *var == nullptr)
            return E_NULLREC;
        if (!((*var)->flags & TQZ_VAR_ISNULL))
            out = (*var)->data;
        return 0;
    });
    return r == 0 ? out : nullptr;
}

int tqz_var_setlen(tqz_var_t **var, int32_t n)
{
    return statement([&] {
        if (var == nullptr || *var == nullptr)
            return E_NULLREC;
        if (n < 0)
            return E_BADARG;
        if (n > (*var)->size)
            return E_TOOBIG;
        (*var)->length = n;
        return 0;
    });
}

// A nonzero SQLCODE is returned in place of the length, so callers check for a negative result
// first.
int tqz_var_getlen(tqz_var_t **var)
{
    int len = 0;
    int r = statement([&] {
        if (var == nullptr || *var == nullptr)
            return E_NULLREC;
        len = (*var)->length;
        return 0;
    });
    return r == 0 ? len : r;
}

int tqz_var_isnull(tqz_var_t **var)
{
    int isnull = 0;
    int r = statement([&] {
        if (var == nullptr || *var == nullptr)
            return E_BADARG;
        isnull = ((*var)->flags & TQZ_VAR_ISNULL) ? 1 : 0;
        return 0;
    });
    return r == 0 ? isnull : r;
}

// Only the bit changes: data and length survive, and clearing it makes the old contents readable
// again.
int tqz_var_setnull(tqz_var_t **var, int flag)
{
    return statement([&] {
        if (var == nullptr || *var == nullptr)
            return E_BADARG;
        if (flag == 1)
            (*var)->flags |= TQZ_VAR_ISNULL;
        else if (flag == 0)
            (*var)->flags &= ~TQZ_VAR_ISNULL;
        else
            return E_BADARG;
        return 0;
    });
}

} // extern "C"
