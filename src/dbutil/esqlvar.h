/*
 * esqlvar.h - host-variable entries for the embedded-SQL calls, as the Tessaron units
 * of the database layer build them. Header only; included by *_tessaron.cpp files
 * alone, so the shared units never see the client's records.
 *
 * An entry names memory of the caller for the length of one call: make it right before
 * the call, from variables that outlive it.
 */
#ifndef QVD_DBUTIL_ESQLVAR_H
#define QVD_DBUTIL_ESQLVAR_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "esql/esql.h"

namespace esqlv {

/* An input or output integer (with an indicator for output: negative = NULL). */
inline sqlvar int_var(int *value, int16_t *ind = nullptr)
{
    sqlvar v{};
    v.sqltype = CINTTYPE;
    v.sqllen = static_cast<int32_t>(sizeof(int));
    v.sqldata = reinterpret_cast<char *>(value);
    v.sqlind = ind;
    return v;
}

/* An input text, up to its NUL. The empty text is sent as NULL. */
inline sqlvar text_in(const char *text)
{
    sqlvar v{};
    v.sqltype = CCHARTYPE;
    v.sqllen = 0;
    v.sqldata = const_cast<char *>(text);
    return v;
}

/* An output text into a buffer of size bytes (the NUL included). */
inline sqlvar text_out(char *buffer, int size, int16_t *ind)
{
    sqlvar v{};
    v.sqltype = CVCHARTYPE;
    v.sqllen = size;
    v.sqldata = buffer;
    v.sqlind = ind;
    return v;
}

/* A descriptor over n entries. */
inline sqlda descriptor(sqlvar *vars, int n)
{
    sqlda d{};
    d.sqld = static_cast<int16_t>(n);
    d.sqlvar = vars;
    d.desc_occ = 1;
    return d;
}

/* A large-object column (SQLTEXT or SQLBYTES) read into memory the run time allocates;
 * the buffer is the reader's until discarded, and is freed with the reader. */
struct Lob {
    loc_t loc{};
    explicit Lob(int type = SQLTEXT)
    {
        loc.loc_loctype = LOCMEMORY;
        loc.loc_type = type;
        loc.loc_bufsize = -1;
    }
    Lob(const Lob &) = delete;
    Lob &operator=(const Lob &) = delete;
    ~Lob() { discard(); }
    sqlvar var()
    {
        sqlvar v{};
        v.sqltype = CLOCATORTYPE;
        v.sqllen = static_cast<int32_t>(sizeof loc);
        v.sqldata = reinterpret_cast<char *>(&loc);
        return v;
    }
    bool null() const { return loc.loc_indicator < 0; }
    /* Drops what the run time allocated for a read whose value is not kept. */
    void discard()
    {
        free(loc.loc_buffer);
        loc.loc_buffer = nullptr;
        loc.loc_bufsize = -1;
    }
};

/* A large object written from memory: size bytes at data, described in *loc. */
inline sqlvar lob_in(loc_t *loc, int type, const void *data, size_t size)
{
    *loc = loc_t{};
    loc->loc_loctype = LOCMEMORY;
    loc->loc_type = type;
    loc->loc_buffer = static_cast<char *>(const_cast<void *>(data));
    loc->loc_size = loc->loc_bufsize = static_cast<int32_t>(size);
    sqlvar v{};
    v.sqltype = CLOCATORTYPE;
    v.sqllen = static_cast<int32_t>(sizeof *loc);
    v.sqldata = reinterpret_cast<char *>(loc);
    return v;
}

/* A TEXT value written from memory: the text with its NUL, as the client stores
 * display data. */
inline sqlvar text_lob_in(loc_t *loc, const char *text) { return lob_in(loc, SQLTEXT, text, strlen(text) + 1); }

/* The ISAM code of the last error. */
inline int isam() { return sqlca.sqlerrd[1]; }

} // namespace esqlv

#endif
