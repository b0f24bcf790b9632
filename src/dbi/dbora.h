/*
 * dbora.h - the host variables and single statements the Oracle units of src/dbi share,
 * private to them (never included by shared code). Each statement is echoed under the
 * operation's name first and reported through Dbad_sqlerr under it when it fails; no
 * statement is repeated: this build has no lock-conflict retries.
 */
#ifndef QVD_DBI_DBORA_H
#define QVD_DBI_DBORA_H

#include <string.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dbpat.h"
#include "dbi/dbs.h"
#include "oraclient.h"

namespace dbora {

constexpr int ORA_BAD_CURSOR = -1001; /* a statement the session has not prepared */

inline OraVar int_var(int *p, int16_t *ind = nullptr) { return {ORA_INT, p, 4, ind}; }
/* A text bound as it stands; the empty text reaches this server as NULL. */
inline OraVar text_in(const char *s, int16_t *ind = nullptr)
{
    return {ORA_STRING, const_cast<char *>(s), static_cast<int32_t>(strlen(s) + 1), ind};
}
inline OraVar text_out(char *buffer, int size, int16_t *ind) { return {ORA_STRING, buffer, size, ind}; }
inline OraVar lob_var(LOB_LOCATOR **loc, int16_t *ind = nullptr) { return {ORA_LOCATOR, loc, 0, ind}; }

/* The client's variables of a statement the shared layer wrote at run time with "?"
 * marks, one value per mark: text() is the statement for this server (the marks
 * numbered ":v1", ":v2" ..., every "COLUMN [not] matches ?" in the server's form of its
 * pattern, dbpat.h) and vars() the values, a pattern's translated. The values are all
 * bound, so a "?" outside a quoted text the layer wrote itself is always a mark. */
class Bound {
  public:
    Bound(std::string_view text, std::vector<dbpat::Mark> marks) : marks_(std::move(marks))
    {
        text_ = dbpat::oracle_text(text, marks_);
        numbers_.resize(marks_.size());
        inds_.resize(marks_.size());
        for (size_t i = 0; i < marks_.size(); i++) {
            const dbpat::Mark &m = marks_[i];
            numbers_[i] = m.number;
            inds_[i] = m.null ? -1 : 0;
            vars_.push_back(m.is_int ? int_var(&numbers_[i]) : text_in(m.text.c_str(), &inds_[i]));
        }
    }
    Bound(const Bound &) = delete;
    Bound &operator=(const Bound &) = delete;
    const std::string &text() const { return text_; }
    int count() const { return static_cast<int>(vars_.size()); }
    const OraVar *vars() const { return vars_.data(); }

  private:
    std::vector<dbpat::Mark> marks_;
    std::string text_;
    std::vector<int> numbers_;
    std::vector<int16_t> inds_;
    std::vector<OraVar> vars_;
};

/* Insert, update or delete: 1, or 0 reported. */
inline int write(const char *function, const char *text, int nin, const OraVar *in)
{
    Dbs_echo(function, text);
    if (Ora_write(text, nin, in) != 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

/* A single-row select: 1 a row, 0 none, -1 reported. */
inline int select(const char *function, const char *text, int nin, const OraVar *in, int nout, const OraVar *out)
{
    Dbs_echo(function, text);
    Ora_select(text, nin, in, nout, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return 0;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr(function);
        return -1;
    }
    return 1;
}

/* The next value of a sequence, selected from DUAL: 1, or 0 reported. */
inline int next_value(const char *sequence, const char *function, int *value)
{
    std::string text = std::string("select ") + sequence + ".nextval from dual";
    OraVar out[] = {int_var(value)};
    return select(function, text.c_str(), 0, nullptr, 1, out) == 1;
}

/* A cursor of its own number (statement and cursor alike), prepared on first use and
 * kept for the process; a failed prepare is tried again by the next open. */
struct Cursor {
    int number;
    std::string text;
    bool prepared = false;

    Cursor(int n, const char *t) : number(n), text(t != nullptr ? t : "") {}
    /* Opens the statement text, prepared again when it differs from the kept one. 1, or 0
     * reported. */
    int open(const char *function, const std::string &now, int nin, const OraVar *in)
    {
        if (now != text) {
            text = now;
            prepared = false;
        }
        return open(function, nin, in);
    }
    int open(const char *function, int nin, const OraVar *in)
    {
        /* A new session has none of the old one's statements: prepare once more. */
        if (prepared && Ora_open(number, number, nin, in) == 0)
            return 1;
        if (prepared && sqlca.sqlcode != ORA_BAD_CURSOR) {
            Dbad_sqlerr(function);
            return 0;
        }
        prepared = false;
        Dbs_echo(function, text.c_str());
        if (Ora_prepare(number, text.c_str()) != 0) {
            Dbad_sqlerr(function);
            return 0;
        }
        prepared = true;
        if (Ora_open(number, number, nin, in) != 0) {
            Dbad_sqlerr(function);
            return 0;
        }
        return 1;
    }
    /* 1 a row, 0 the end, -1 reported (the cursor closed). */
    int fetch(const char *function, int nout, const OraVar *out)
    {
        if (Ora_fetch(number, nout, out) == 0)
            return 1;
        if (sqlca.sqlcode == ORA_NOTFOUND)
            return 0;
        Dbad_sqlerr(function);
        Ora_close(number);
        return -1;
    }
    void close() { Ora_close(number); }
    /* Forgets the kept statement. */
    void forget()
    {
        prepared = false;
        text.clear();
    }
};

/* The numbers of the units' own cursors (the client has 64; 40-62 are taken by the
 * utility layer, the fetch loops and the attribute lists). */
enum CursorNumber {
    CURS_BS_OWNER = 1,
    CURS_BS_PATTERN,
    CURS_BIND_ALL,
    CURS_BIND_UNDER,
    CURS_BIND_CHILDREN,
    CURS_BIND_PARENTS,
    CURS_BIND_PUT,
    CURS_BS_REGEXP,
    CURS_CVINFOQ = 10,
    CURS_SUBPROJS,
    CURS_CHILDREN,
    CURS_PARENTS,
    CURS_BOUND_BS,
    CURS_RELNAMES = 20,
    CURS_RELATE,
    CURS_BROWSE_CHILDREN = 24,
    CURS_BROWSE_EMPTY_BS,
    CURS_BROWSE_BS_COUNT,
    CURS_BROWSE_BINDTIME,
    CURS_BROWSE_PTS,
};

} // namespace dbora

#endif
