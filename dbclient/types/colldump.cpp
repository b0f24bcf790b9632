// Prints a coll_t for debugging, from its header fields down to raw bytes. tqz_dump adds a banner
// and calls tqz_coll_dump, which walks the type entries, the change log and the image; log rows
// and image both end in tqz_hex_dump, which formats 16 bytes at a time through hex_row. The value
// is only read, so a dump leaves its state as it was. The one piece of shared state is Tqz_Debug,
// a set of bits that is tested here for the type entries and in the nested-element code for its
// traces.
#define QVD_SRC "dbclient/types/colldump"
/*
 * colldump.cpp - debug output of collection values on standard output: the value with
 * its type information, change log and image, and a hex dump with repeated rows
 * folded. Tqz_Debug selects what the collection code traces; tqz_set_debug is its only
 * writer. Addresses are printed at their full width.
 */
#include "types/coll.h"
#include "types/collpriv.h"

#include "base/gstr.h"
#include "types/rtypes.h"

#include <stdio.h>
#include <string.h>

#include <string>

using namespace collp;

int Tqz_Debug = 0;

namespace {

unsigned long addr(const void *p) { return reinterpret_cast<unsigned long>(p); }

// Bounds a stored name length for use as a "%.*s" precision. A negative precision would count as
// none and let printf run on to a NUL, so -1 becomes 0, and anything above COLL_NAMELEN is cut to
// it.
int clamp_name(int n) { return n < 0 ? 0 : n > COLL_NAMELEN ? COLL_NAMELEN : n; }

// Appends n bytes, at most 16, to both columns. A full row gives 48 hex characters: 32 digits, 14
// single spaces and the double space after byte 7.
void hex_row(const unsigned char *p, int n, std::string *hex, std::string *chars)
{
    char b[8];
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i == 7 ? "%02x  " : i == 15 ? "%02x" : "%02x ", p[i]);
        *hex += b;
        if (i == 8)
            *chars += ' ';
        *chars += (_zqctype[p[i] + 1] & 0x97) ? static_cast<char>(p[i]) : '.';
    }
}

} // namespace

extern "C" {

// Replaces the whole mask and returns the new value, not the previous one.
int tqz_set_debug(int flags)
{
    Tqz_Debug = flags;
    return flags;
}

// A length of zero or less prints just the header and a blank line, without reading bytes. For 40
// zero bytes, row 0 is printed, row 16 is folded, and the 8-byte row at 32 is printed after a
// notice of 1 suppressed row.
void tqz_hex_dump(int length, const char *bytes)
{
    printf("%d bytes @ 0x%lx\n", length, addr(bytes));
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    std::string prev;
    int folded = 0;
    bool have_prev = false;
    for (int off = 0; off < length; off += 16) {
        int n = length - off < 16 ? length - off : 16;
        std::string hex, chars;
        hex_row(p + off, n, &hex, &chars);
        // Only full rows fold; prev can stay as it is, since the folded row equals it.
        if (n == 16 && have_prev && hex == prev) {
            ++folded;
            continue;
        }
        if (folded > 0) {
            printf("\t****** dup output suppressed %d rows\n", folded);
            folded = 0;
        }
        if (n == 16) {
            printf("%5d: %s %s\n", off, hex.c_str(), chars.c_str());
            prev = hex;
            have_prev = true;
        } else {
            // A short row is padded to the 48 characters of a full one, so the character column
            // lines up.
            printf("%5d: %-48s %s\n", off, hex.c_str(), chars.c_str());
        }
    }
    // Reports a run that reaches the end of the data, where no later row triggers the notice.
    if (folded > 0)
        printf("\t****** dup output suppressed %d rows\n", folded);
    printf("\n");
}

void tqz_changelog_dump(const changelog_t *e)
{
    printf("\tch_rownum = %d\n", e->ch_rownum);
    printf("\tch_modtype = %d\n", e->ch_modtype);
    printf("\tch_newrow = 0x%lx\n", addr(e->ch_newrow));
    printf("\tch_newrowlen = %d\n", e->ch_newrowlen);
    printf((e->ch_flag & CHANGELOG_WITH_DATA) ? "\tch_flag = CHANGELOG_WITH_DATA\n" : "\tch_flag = 0\n");
    printf("\tch_next = 0x%lx\n", addr(e->ch_next));
    // The byte count comes from ch_newrowlen alone; ch_flag does not affect it.
    tqz_hex_dump(e->ch_newrowlen, e->ch_newrow);
}

// A null value prints its address and nothing more; one without type information stops after the
// optional COLL_ISNULL line.
void tqz_coll_dump(coll_t *c)
{
    printf("collp: 0x%lx\n", addr(c));
    if (c == nullptr)
        return;
    if (c->cl_flags & COLL_ISNULL)
        printf("COLL_ISNULL\n");
    coll_typeinfo_t *ti = coll_ti_in_force(c);
    if (ti == nullptr)
        return;
    // An empty description yields -1, which matches no case, so entry[0] is not read.
    switch (ti->count > 0 ? tbase(ti->entry[0].type) : -1) {
    case SQLSET: printf("\tSET "); break;
    case SQLMULTISET: printf("\tMULTISET "); break;
    case SQLLIST: printf("\tLIST "); break;
    case SQLROW: printf("\tROW "); break;
    default: break;
    }
    printf("cl_len = %d, cl_datalen = %d\n", c->cl_len, c->cl_datalen);
    printf("\tcl_data = 0x%lx\n", addr(c->cl_data));
    printf("\tcl_handle = %d, cl_curs = 0x%lx\n", c->cl_handle, addr(c->cl_curs));
    printf("\tcl_isfixed = %d, cl_elsize = %d\n", c->cl_isfixed, c->cl_elsize);
    printf("\tcl_flags = %d, cl_cardinality = %d\n", c->cl_flags, c->cl_cardinality);
    printf("\tcl_log = 0x%lx, cl_lastlog = 0x%lx\n", addr(c->cl_log), addr(c->cl_lastlog));
    printf("\tcl_hashvalue = %d\n", c->cl_hashvalue);
    printf("\tcl_typed = %d, cl_typelen = %d\n", c->cl_typed, c->cl_typelen);
    printf("\tcl_svr_typeinfo = 0x%lx, cl_typeinfo = 0x%lx\n", addr(c->cl_svr_typeinfo), addr(c->cl_typeinfo));
    ti = static_cast<coll_typeinfo_t *>(c->cl_typeinfo != nullptr ? c->cl_typeinfo : c->cl_svr_typeinfo);
    printf("typeinfo: 0x%lx\n", addr(ti));
    if (Tqz_Debug & TQZ_DBG_TYPES) {
        for (int i = 0; i < ti->count; ++i) {
            const coll_tientry_t &e = ti->entry[i];
            printf("\t[%d]\n", i);
            printf("\t\tseqno = %d, level_no=%d, parent_no=%d, field_no=%d\n", e.seqno, e.level_no, e.parent_no, e.field_no);
            printf("\t\tfieldnmlen = %d, ", e.fieldnmlen);
            // The raw length is printed just before, so an out-of-range value stays visible
            // although the name is clamped.
            printf("fieldname = %.*s\n", clamp_name(e.fieldnmlen), e.fieldname);
            // The low byte is the base type; the hex form keeps the upper bits too, so 0x102 shows
            // as 2 (0x102).
            printf("\t\ttype: %s %d (0x%x)/xid=%d\n", rtypname(e.type & 0xff), e.type & 0xff, e.type & 0xffff, e.xid);
            printf("\t\tlength = %d, flags=0x%x,", e.length, e.flags & 0xffff);
            printf(" align = %d, srctype = %d\n", e.align, e.srctype);
            if (e.xtype_nm_len > 0) {
                printf("\t\txtype_nm_len = %d, ", e.xtype_nm_len);
                printf("xtype_name = %.*s\n", clamp_name(e.xtype_nm_len), e.xtype_name);
            }
            if (e.xtype_owner_len > 0) {
                printf("\t\txtype_owner_len = %d, ", e.xtype_owner_len);
                printf("xtype_owner_name = %.*s\n", clamp_name(e.xtype_owner_len), e.xtype_owner_name);
            }
        }
    }
    if (c->cl_log != nullptr) {
        printf("Dumping changelog starting at 0x%lx\n", addr(c->cl_log));
        // Follows ch_next from the head, so the list must end in null.
        for (const changelog_t *e = log_of(c); e != nullptr; e = e->ch_next)
            tqz_changelog_dump(e);
    }
    if (c->cl_data != nullptr) {
        printf("\tcl_data at 0x%lx\n\t", addr(c->cl_data));
        tqz_hex_dump(c->cl_datalen, c->cl_data);
    }
}

void tqz_dump(coll_t *coll, const char *title)
{
    printf("************************************************************\n");
    printf("Dumping collection in %s\n", title);
    tqz_coll_dump(coll);
}

} // extern "C"
