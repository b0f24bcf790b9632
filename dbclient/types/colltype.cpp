// Turns a flat array of type entries, in which level_no alone expresses nesting, into SQL type
// text. A Writer appends to one string while entry and children call each other to descend into
// collections and rows. A part that cannot be named makes false travel back up the recursion;
// tqz_cltype2str then records E_TEXT and hands out nothing, while success yields a malloc copy
// that the caller must free.
#define QVD_SRC "dbclient/types/colltype"
/*
 * colltype.cpp - the SQL type text of a collection or ROW type description, such as
 * set(integer not null) or row(a integer, b decimal(16,2), c list(varchar(20))).
 */
#include "types/coll.h"
#include "types/collpriv.h"

#include "base/tcb.h"
#include "types/dtime.h"
#include "types/rtypes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

using namespace collp;

namespace {

constexpr int E_TEXT = -1260; /* the failure recorded when a part of the text has no name */

// Keeps a stored length within 0..COLL_NAMELEN, so a negative or oversized count cannot drive an
// append.
int clamp(int n) { return n < 0 ? 0 : n > COLL_NAMELEN ? COLL_NAMELEN : n; }

struct Writer {
    const coll_typeinfo_t *ti;
    int lvarchar;
    int suppress;
    std::string out;

    // Entry i owns the deeper entries that directly follow it. With levels 0,1,2,1, end_of(0) is 4
    // and end_of(1) is 3.
    int end_of(int i) const
    {
        int j = i + 1;
        while (j < ti->count && ti->entry[j].level_no > ti->entry[i].level_no)
            ++j;
        return j;
    }

    bool entry(int i)
    {
        const coll_tientry_t &e = ti->entry[i];
        int n = clamp(e.fieldnmlen);
        // Only the first n characters are compared, so a shortened form such as "(expr" is left
        // out as well.
        if (n > 0 && strncmp(e.fieldname, "(expression)", static_cast<size_t>(n)) != 0) {
            out.append(e.fieldname, static_cast<size_t>(n));
            out += ' ';
        }
        int t = tbase(e.type);
        if (is_coll_type(t)) {
            out += rtypname(t);
            out += '(';
            if (!children(i))
                return false;
            out += ')';
            // A collection at level 0 never gets the suffix, unlike the scalar path below, which
            // ignores the level.
            if ((e.type & SQLNONULL) && e.level_no > 0)
                out += " not null";
            return true;
        }
        if (e.xtype_nm_len > 0) {
            if (e.xtype_owner_len > 0) {
                out.append(e.xtype_owner_name, static_cast<size_t>(clamp(e.xtype_owner_len)));
                out += '.';
            }
            out.append(e.xtype_name, static_cast<size_t>(clamp(e.xtype_nm_len)));
        } else {
            const char *name = tqz_typename(t, e.xid);
            if (name == nullptr || *name == '\0')
                return false;
            out += name;
        }
        int len = e.length;
        if (len != 0 && t != SQLUDTVAR && t != SQLUDTFIXED) {
            char buf[DT_TEXT_MAX + 64];
            buf[0] = '\0';
            // LVARCHAR shows its length only when lvarchar is set and suppress is not; otherwise
            // buf stays empty and the bare name stands.
            if (t == SQLCHAR || t == SQLVCHAR || t == SQLNCHAR || t == SQLNVCHAR ||
                (t == SQLLVARCHAR && lvarchar && !suppress)) {
                snprintf(buf, sizeof buf, "(%d)", static_cast<int>(static_cast<int16_t>(len)));
            } else if (t == SQLDECIMAL || t == SQLMONEY) {
                // The high byte is the precision and the low byte the scale: 0x1002 gives (16,2).
                // A scale above 32 is not printed, so 0x10ff gives (16).
                int p = (len >> 8) & 0xff, s = len & 0xff;
                if (s > 32)
                    snprintf(buf, sizeof buf, "(%d)", p);
                else
                    snprintf(buf, sizeof buf, "(%d,%d)", p, s);
            } else if (t == SQLDTIME || t == SQLINTERVAL) {
                char q[DT_TEXT_MAX + 24];
                if (rtudesc(t, len, q) <= 0)
                    return false;
                snprintf(buf, sizeof buf, " %s", q);
            }
            out += buf;
        }
        if (e.type & SQLNONULL)
            out += " not null";
        return true;
    }

    bool children(int c)
    {
        int end = end_of(c), level = ti->entry[c].level_no + 1;
        bool first = true;
        for (int j = c + 1; j < end; ++j) {
            // Deeper entries are written by the recursive entry call for their parent; handling
            // them here would repeat them.
            if (ti->entry[j].level_no != level)
                continue;
            if (!first)
                out += ", ";
            first = false;
            if (!entry(j))
                return false;
        }
        return true;
    }

    bool top()
    {
        bool first = true;
        for (int j = 0; j < ti->count; j = end_of(j)) {
            if (!first)
                out += ", ";
            first = false;
            if (!entry(j))
                return false;
        }
        return true;
    }
};

} // namespace

extern "C" {

int tqz_cltype2str(coll_typeinfo_t *typeinfo, int lvarchar, char **out, int suppress)
{
    if (typeinfo == nullptr || out == nullptr)
        return -1;
    set_toerrno(0);
    Writer w{typeinfo, lvarchar, suppress, {}};
    if (!w.top()) {
        set_toerrno(E_TEXT);
        return -1;
    }
    char *text = static_cast<char *>(malloc(w.out.size() + 1));
    if (text == nullptr)
        return -406;
    memcpy(text, w.out.c_str(), w.out.size() + 1);
    *out = text;
    return 0;
}

int tqz_cltypetostr(coll_typeinfo_t *typeinfo, int lvarchar, char **out)
{
    return tqz_cltype2str(typeinfo, lvarchar, out, 0);
}

char *tqz_cl_get_row_xtype(coll_t *coll)
{
    if (coll == nullptr)
        return nullptr;
    auto *ti = static_cast<coll_typeinfo_t *>(coll->cl_typeinfo != nullptr ? coll->cl_typeinfo : coll->cl_svr_typeinfo);
    if (ti == nullptr || ti->count < 1)
        return nullptr;
    const coll_tientry_t &e = ti->entry[0];
    // With this bit set the result is the bare xtype_name, without owner or fields; otherwise the
    // whole text is built with LVARCHAR lengths suppressed. Either way the caller gets malloc
    // memory, or null on failure.
    if (e.type & 0x1000) {
        size_t n = static_cast<size_t>(e.xtype_nm_len < 0 ? 0 : e.xtype_nm_len);
        char *text = static_cast<char *>(malloc(n + 1));
        if (text == nullptr)
            return nullptr;
        memcpy(text, e.xtype_name, n);
        text[n] = '\0';
        return text;
    }
    char *text = nullptr;
    return tqz_cltype2str(ti, 1, &text, 1) == 0 ? text : nullptr;
}

int tqz_cl_card(coll_t *coll, int *isnull)
{
    if (coll == nullptr)
        return -1814;
    // The cardinality is returned for a NULL value too; only isnull reports that state.
    if (isnull != nullptr)
        *isnull = (coll->cl_flags & COLL_ISNULL) ? 1 : 0;
    return coll->cl_cardinality;
}

} // extern "C"
