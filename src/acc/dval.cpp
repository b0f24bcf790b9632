// Builds, reads, changes, stores and prints single value cells. Creation and filling go through
// one internal fill routine, which settles how the base type, flag byte and value word are
// written, while the setters change one part of a cell and leave the rest. A counter hands out a
// small process-wide pool of temporary cells; it goes back to zero between instructions and can be
// saved and restored around nested runs. The stored form is converted cell by cell, and the dump
// functions share one static text buffer, so none of this state suits concurrent use.
#define QVD_SRC "src/acc/dval"
#include "acc/dval.h"

#include <string.h>

#include "util/be.h"
#include "util/qvd.h"

namespace {

constexpr const char *dval_btnames[] = {
#define DVAL_BT_NAME(no, name, text) text,
    DVAL_BASETYPES(DVAL_BT_NAME)
#undef DVAL_BT_NAME
    nullptr};
// Twenty names plus the closing null make 21 entries, which is BT_LAST + 2. A base type added to
// the list without raising BT_LAST stops the build here.
static_assert(sizeof dval_btnames / sizeof dval_btnames[0] == BT_LAST + 2);

/* Process-wide: the temporary cells, the static cell of Dval_cretmp and the flag text. */
Dval dvalues[MAX_TMP_DVALS];
Dval dval_retcell;
// The four flag names take 5 characters each, so the longest text is 20 characters and a
// terminator. A further flag name must still fit.
char dval_flagbuf[32];

/* The word rule: 32-bit base types keep only their 32 bits, with the rest cleared. */
void dval_store_word(Dval *cell, int storedbt, intptr_t value)
{
    cell->v.pval = 0;
    if ((storedbt >= BT_INTEGER && storedbt <= BT_FLOAT) || storedbt == BT_VOID || storedbt == BT_BAD)
        cell->v.uval = static_cast<uint32_t>(value);
    else
        cell->v.pval = value;
}

void dval_fill(Dval *cell, int bt, int flags, MTXID utlval, intptr_t value)
{
    memset(cell, 0, sizeof *cell);
    // A generic cell starts out holding nothing, so its held type is void. The word is then stored
    // by that held type, which means a generic fill keeps only 32 bits of value.
    if (bt == BT_GENERIC) {
        cell->gnrcbt = BT_VOID;
        cell->flags = static_cast<uint8_t>(DVF_GENERIC | (flags & DVF_MASK));
    } else {
        cell->gnrcbt = static_cast<uint8_t>(bt);
        cell->flags = static_cast<uint8_t>(flags & DVF_MASK);
    }
    cell->utlval = utlval;
    dval_store_word(cell, cell->gnrcbt, value);
}



const char *dval_name_of(int bt)
{
    const char *name = Dval_btname(bt);
    // A null string passed to a %s conversion is undefined, so the dumps print a question mark for
    // a number without a name.
    return name ? name : "?";
}

} // namespace

int32_t dval_nexttmp = 0;

extern "C" {

Dval *Dval_create(MTXID ctx, int bt, int flags, MTXID utlval, intptr_t value)
{
    Dval cell;
    // ctx receives the cell itself, while utlval names the owner of the body the cell points at;
    // the two may differ.
    dval_fill(&cell, bt, flags, utlval, value);
    return static_cast<Dval *>(Mtx_copy(ctx, &cell, sizeof cell));
}

Dval *Dval_cretmp(int bt, int flags, MTXID utlval, intptr_t value)
{
    // Each call overwrites the cell the previous call returned, so a caller must copy it before
    // asking for another.
    dval_fill(&dval_retcell, bt, flags, utlval, value);
    return &dval_retcell;
}

int Dval_fill(Dval *cell, int bt, int flags, MTXID utlval, intptr_t value)
{
    QVD_NIL(cell);
    dval_fill(cell, bt, flags, utlval, value);
    return 1;
}

Dval *Dval_tmpcopy(const Dval *cell)
{
    QVD_NIL(cell);
    // Indexes 0 to 9 are valid. Only the cell is copied, so the temporary shares its body with the
    // original.
    QVD_ASSERT(dval_nexttmp < MAX_TMP_DVALS);
    Dval *tmp = &dvalues[dval_nexttmp++];
    *tmp = *cell;
    return tmp;
}

Dval *Dval_tmpget(void)
{
    QVD_ASSERT(dval_nexttmp < MAX_TMP_DVALS);
    Dval *tmp = &dvalues[dval_nexttmp++];
    dval_fill(tmp, BT_VOID, 0, MTXID_BAD, 0);
    return tmp;
}

void Dval_tmpsave(DvalTmpState *state)
{
    QVD_NIL(state);
    state->next = dval_nexttmp;
    // Only the cells handed out so far are saved; the remaining entries of state->cells are left
    // untouched.
    for (int i = 0; i < dval_nexttmp; ++i)
        state->cells[i] = dvalues[i];
}

void Dval_tmprestore(const DvalTmpState *state)
{
    QVD_NIL(state);
    QVD_ASSERT(state->next >= 0 && state->next <= MAX_TMP_DVALS);
    // Cells return to the same indexes, so pointers the outer instruction holds into the pool see
    // their old contents again.
    for (int i = 0; i < state->next; ++i)
        dvalues[i] = state->cells[i];
    dval_nexttmp = state->next;
}

int Dval_copy(const Dval *src, Dval *dst)
{
    QVD_ASSERT(!nil(src) && !nil(dst));
    *dst = *src;
    return 1;
}

int Dval_copymult(const Dval *src, Dval *dst, int32_t n)
{
    QVD_ASSERT(!nil(src) && !nil(dst));
    // memmove lets the two runs overlap. A count of zero or less copies nothing and still
    // succeeds.
    if (n > 0)
        memmove(dst, src, static_cast<size_t>(n) * sizeof(Dval));
    return 1;
}

int Dval_get_basetype(const Dval *cell)
{
    QVD_NIL(cell);
    // A generic cell holding an integer answers 15 here, while Dval_get_gnrcbt answers 1.
    return Dval_is_generic(cell) ? static_cast<int>(BT_GENERIC) : static_cast<int>(cell->gnrcbt);
}

int Dval_get_gnrcbt(const Dval *cell)
{
    QVD_NIL(cell);
    return cell->gnrcbt;
}

int Dval_get_dvflags(const Dval *cell)
{
    QVD_NIL(cell);
    return cell->flags & DVF_MASK;
}

MTXID Dval_get_utlval(const Dval *cell)
{
    QVD_NIL(cell);
    return cell->utlval;
}

intptr_t Dval_get_ptrval(const Dval *cell)
{
    QVD_NIL(cell);
    return cell->v.pval;
}

int32_t Dval_get_ival(const Dval *cell)
{
    QVD_NIL(cell);
    return cell->v.ival;
}

uint32_t Dval_get_uval(const Dval *cell)
{
    QVD_NIL(cell);
    return cell->v.uval;
}

float Dval_get_fval(const Dval *cell)
{
    QVD_NIL(cell);
    return cell->v.fval;
}

void *Dval_get_ptr(const Dval *cell)
{
    QVD_NIL(cell);
    return cell->v.ptr;
}

int Dval_set_basetype(Dval *cell, int bt)
{
    QVD_NIL(cell);
    if (bt == BT_GENERIC) {
        // Turning a cell generic forgets its held type. The value word and the other flags stay as
        // they were.
        cell->gnrcbt = BT_VOID;
        cell->flags |= DVF_GENERIC;
    } else {
        cell->gnrcbt = static_cast<uint8_t>(bt);
        cell->flags &= static_cast<uint8_t>(~DVF_GENERIC);
    }
    return 1;
}

int Dval_set_gnrcbt(Dval *cell, int bt)
{
    QVD_NIL(cell);
    cell->gnrcbt = static_cast<uint8_t>(bt);
    return 1;
}

int Dval_set_generic(Dval *cell, int on)
{
    QVD_NIL(cell);
    if (on)
        cell->flags |= DVF_GENERIC;
    else
        cell->flags &= static_cast<uint8_t>(~DVF_GENERIC);
    return 1;
}

int Dval_set_dvflags(Dval *cell, int flags)
{
    QVD_NIL(cell);
    // The generic bit survives: flags 0x81 set to 0x02 become 0x82.
    cell->flags = static_cast<uint8_t>((cell->flags & DVF_GENERIC) | (flags & DVF_MASK));
    return 1;
}

int Dval_set_utlval(Dval *cell, MTXID utlval)
{
    QVD_NIL(cell);
    QVD_ASSERT(utlval >= 0);
    cell->utlval = utlval;
    return 1;
}

int Dval_set_ptrval(Dval *cell, intptr_t word)
{
    QVD_NIL(cell);
    cell->v.pval = word;
    return 1;
}

int Dval_set_ival(Dval *cell, int32_t value)
{
    QVD_NIL(cell);
    cell->v.pval = 0;
    cell->v.ival = value;
    return 1;
}

int Dval_set_uval(Dval *cell, uint32_t value)
{
    QVD_NIL(cell);
    cell->v.pval = 0;
    cell->v.uval = value;
    return 1;
}

int Dval_set_fval(Dval *cell, float value)
{
    QVD_NIL(cell);
    cell->v.pval = 0;
    cell->v.fval = value;
    return 1;
}

int Dval_set_ptr(Dval *cell, const void *ptr)
{
    QVD_NIL(cell);
    cell->v.ptr = const_cast<void *>(ptr);
    return 1;
}

Dval *Dval_reldval(Dval *cell, int32_t n)
{
    QVD_NIL(cell);
    return cell + n;
}

int Dval_sizeof(void) { return DVAL_STORED_SIZE; }

void Dval_put_stored(uint8_t out[DVAL_STORED_SIZE], const Dval *cell)
{
    QVD_NIL(out);
    QVD_NIL(cell);
    out[0] = cell->gnrcbt;
    out[1] = cell->flags;
    out[2] = 0;
    out[3] = 0;
    Be_put32(out + 4, static_cast<uint32_t>(cell->utlval));
    // Only 32 bits of the word are written, so a 64-bit address does not survive the trip, but a
    // segment index does.
    Be_put32(out + 8, cell->v.uval);
}

void Dval_get_stored(Dval *cell, const uint8_t in[DVAL_STORED_SIZE])
{
    QVD_NIL(cell);
    QVD_NIL(in);
    // Clearing first leaves the upper half of the word zero, as the 32-bit setters do. Bytes 2 and
    // 3 of the input are ignored.
    memset(cell, 0, sizeof *cell);
    cell->gnrcbt = in[0];
    cell->flags = in[1];
    cell->utlval = static_cast<int32_t>(Be_get32(in + 4));
    cell->v.uval = Be_get32(in + 8);
}

int Dval_hton(const Dval *cells, int32_t n, uint8_t *out)
{
    QVD_NIL(cells);
    QVD_NIL(out);
    for (int32_t i = 0; i < n; i++)
        Dval_put_stored(out + static_cast<size_t>(i) * DVAL_STORED_SIZE, cells + i);
    return 1;
}

int Dval_ntoh(const uint8_t *in, int32_t n, Dval *cells)
{
    QVD_NIL(in);
    QVD_NIL(cells);
    for (int32_t i = 0; i < n; i++)
        Dval_get_stored(cells + i, in + static_cast<size_t>(i) * DVAL_STORED_SIZE);
    return 1;
}

const char *Dval_btname(int bt)
{
    if (bt < 0 || bt > BT_LAST)
        return nullptr;
    return dval_btnames[bt];
}

const char *dval_flagstr(const Dval *cell)
{
    QVD_NIL(cell);
    static constexpr struct {
        int flag;
        const char *text;
    } names[] = {{DVF_INIT, "INIT "}, {DVF_ABSP, "ABSP "}, {DVF_RELP, "RELP "}, {DVF_SINX, "SINX "}};
    dval_flagbuf[0] = '\0';
    for (const auto &n : names)
        if (cell->flags & n.flag)
            strcat(dval_flagbuf, n.text);
    // The generic bit is not among the names, so a cell with only that bit also prints as (none).
    if (dval_flagbuf[0] == '\0')
        strcpy(dval_flagbuf, "(none)");
    return dval_flagbuf;
}

int Dval_dumpcell(const Dval *cell, int32_t elno, FILE *stream)
{
    QVD_NIL(cell);
    QVD_NIL(stream);
    fprintf(stream, "    dval(0x%x): bt = %s%-8s uval = 0x%lx flags = %s", static_cast<unsigned>(elno),
            Dval_is_generic(cell) ? "generic " : "", dval_name_of(cell->gnrcbt),
            static_cast<unsigned long>(static_cast<uint32_t>(cell->utlval)), dval_flagstr(cell));
    fprintf(stream, " ptrval = 0x%-8lx\n", static_cast<unsigned long>(cell->v.pval));
    return 1;
}

int Dval_dumpaddr(const Dval *cell, int depth, FILE *stream)
{
    QVD_NIL(cell);
    QVD_NIL(stream);
    // The number in parentheses after the owner context is that context's parent.
    fprintf(stream, "%*s dval(0x%lx): bt = %s%-8s mtx = %ld (%ld) flags = %s", 2 * depth, "",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cell)), Dval_is_generic(cell) ? "generic " : "",
            dval_name_of(cell->gnrcbt), static_cast<long>(cell->utlval), static_cast<long>(Mtx_parent(cell->utlval)),
            dval_flagstr(cell));
    fprintf(stream, " ptrval = 0x%lx\n", static_cast<unsigned long>(cell->v.pval));
    return 1;
}

} // extern "C"
