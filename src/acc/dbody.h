/*
 * dbody.h - what the text (Dstr) and byte (Bnry) families share about a cell that holds
 * its body by pointer. Private to dstr.cpp and bnry.cpp; include it after QVD_SRC is
 * defined, so that a failed check names the family's own file.
 *
 * Both bodies are one block in the cell's context (utlval) with a capacity word; an
 * initialised cell with DVF_ABSP points at its body, an uninitialised or emptied one may
 * hold a null pointer.
 */
#pragma once

#include <stdio.h>

#include "acc/dval.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

template <class Body>
int dbody_free(MTXID ctx, Body *body)
{
    QVD_NIL(body);
    Mtx_free(ctx, body);
    return 1;
}

/* The body of a cell of base type bt that must hold one by pointer. */
template <class Body>
Body *dbody_of(const Dval *cell, int bt)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_get_basetype(cell) == bt);
    QVD_ASSERT(Dval_is_absp(cell));
    auto *body = static_cast<Body *>(Dval_get_ptr(cell));
    QVD_NIL(body);
    return body;
}

/* Assignment within one family. A copy gives the target a body of its own:
 * set_copy(owner, old, from) fills the target's old body (null when it has none) or
 * makes a new one, null on failure. Without copy the source's body moves into the
 * target's context and the source is left without one. */
template <class Body, class SetCopy, class FreeBody>
int dbody_assign(Dval *target, Dval *source, int copy, SetCopy set_copy, FreeBody free_body)
{
    QVD_NIL(target);
    QVD_NIL(source);
    if (source == target)
        return 1;
    auto *old = Dval_is_init(target) ? static_cast<Body *>(Dval_get_ptr(target)) : nullptr;
    auto *from = static_cast<Body *>(Dval_get_ptr(source));
    QVD_ASSERT(Dval_is_absp(source) && from != nullptr);
    if (copy) {
        if (from != old) {
            Body *body = set_copy(target->utlval, old, from);
            if (body == nullptr)
                return 0;
            Dval_set_ptr(target, body);
        }
    } else {
        if (from != old) {
            if (source->utlval != target->utlval && !Mtx_move(target->utlval, source->utlval, from))
                return 0;
            if (old != nullptr)
                free_body(target->utlval, old);
            Dval_set_ptr(target, from);
        }
        Dval_set_ptr(source, nullptr);
    }
    Dval_set_dvflags(target, DVF_INIT | DVF_ABSP);
    return 1;
}

/* Dump of a cell: show(body) writes the body's line when there is one. */
template <class Body, class Show>
int dbody_dump(const Dval *cell, FILE *stream, Show show)
{
    QVD_NIL(cell);
    QVD_NIL(stream);
    if (Dval_is_init(cell) && Dval_get_ptr(cell) != nullptr)
        show(static_cast<const Body *>(Dval_get_ptr(cell)));
    return 1;
}

/* Stored size: the body's capacity and its header words, or a bare cell without one. */
template <class Body>
long dbody_size(const Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell) || Dval_get_ptr(cell) == nullptr)
        return DVAL_STORED_SIZE;
    return static_cast<long>(static_cast<const Body *>(Dval_get_ptr(cell))->capacity) + 20;
}

} // namespace
