/*
 * sqreq.cpp - the request writers (sqreq.h).
 *
 * Statement texts, cursor names and database names travel in the database code set:
 * translated through the DBAPICODE map (statement texts only) when that is in force,
 * else converted when the locale environment has a client-to-database converter, else
 * as they are (sqreqtext.cpp).
 */
#include "esql/sqreq.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqreqtext.h"

namespace {

// Appends requests to the current connection's message buffer: a message code, then the fields
// that belong to it. The writers send nothing themselves; the batch leaves when the buffer is
// flushed or flipped for reading, so several of them can be called in a row to build one batch.
// Field widths follow the connection's capability bytes and must match what the server reads.
// Writers that can reject a text check and convert it before the code goes in, so that a failure
// leaves no half-written request, and errors go to the sqlca.
SqliMsgBuffer *buf_of(Sqlitcb *tcb) { return _sqcurbuf(tcb); }

/* A writer of a code and nothing else. */
void code_only(int code, Sqlitcb *tcb)
{
    if (SqliMsgBuffer *b = buf_of(tcb))
        _iputint(code, b);
}

/* Trailing blanks are not sent with a prepare text. */
size_t byleng(const char *s)
{
    // Just blanks are dropped, not tabs or newlines; a text of nothing but blanks gives 0.
    size_t n = strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return n;
}

} // namespace

extern "C" {

// Sent along with a fetch on connections whose caps[1] has a bit of 0xc0 set; one value for the
// whole process.
int32_t FetArrSize = 0;

void _sqs_id(int id, Sqlitcb *tcb)
{
    if (SqliMsgBuffer *b = buf_of(tcb)) {
        _iputint(MSG_STATEMENT_ID, b);
        _iputint(id, b);
    }
}

int _sqs_cmd(const char *const *pieces, int qmarks, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return tcb->sqlca_p->sqlcode;
    /* Every piece in the database code set first: a text that fails to convert or is
     * too long writes nothing at all. */
    std::vector<std::string> out;
    size_t total = 0;
    for (const char *const *p = pieces; p != nullptr && *p != nullptr; ++p) {
        size_t n = strlen(*p);
        // Checked before conversion and again after it, because conversion can lengthen a text.
        // The sum is bounded too, since all pieces share one length field.
        if (n > SQ_TEXTMAX) {
            _iqseterr(-460);
            return tcb->sqlca_p->sqlcode;
        }
        out.emplace_back();
        if (_sqtodb(*p, n, 1, &out.back()) != 0)
            return tcb->sqlca_p->sqlcode;
        total += out.back().size();
        if (out.back().size() > SQ_TEXTMAX || total > SQ_TEXTMAX) {
            _iqseterr(-460);
            return tcb->sqlca_p->sqlcode;
        }
    }
    _iputint(MSG_COMMAND, b);
    _iputint(qmarks, b);
    // The pieces are joined without a separator, unlike in _sqputtext, so callers supply their own
    // blanks. Padding goes by the total: pieces of 3 and 5 bytes make 8 and need none.
    _iputunsigned(unsigned(total), b);
    for (const std::string &t : out)
        _iputbuf(t.data(), int(t.size()), b);
    if (total & 1)
        _iputpad(b);
    return tcb->sqlca_p->sqlcode;
}

int _sqs_pre(const char *text, Sqlitcb *tcb)
{
    if (text == nullptr) {
        _iqseterr(-202);
        return -1;
    }
    // Question marks are counted in the client's text, before conversion, and travel ahead of the
    // text.
    int qmarks = 0;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p == '?')
            ++qmarks;
    size_t n = byleng(text);
    if (n > SQ_TEXTMAX) {
        _iqseterr(-460);
        return -1;
    }
    std::string t;
    if (_sqtodb(text, n, 1, &t) != 0)
        return -1;
    if (t.size() > SQ_TEXTMAX) {
        _iqseterr(-460);
        return -1;
    }
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return -1;
    _iputint(MSG_PREPARE, b);
    _iputint(qmarks, b);
    _iputlbuf(t.data(), int(t.size()), b);
    return 0;
}

void _sqs_name(const char *name, Sqlitcb *tcb)
{
    if (SqliMsgBuffer *b = buf_of(tcb)) {
        // A null name is sent as an empty one, so the request keeps its shape.
        size_t n = name != nullptr ? strlen(name) : 0;
        std::string t;
        /* A name that does not convert goes as it is. */
        if (n > 0 && _sqtodbname(name, n, 128, &t) != 0)
            t.assign(name, n);
        _iputint(MSG_CURSOR_NAME, b);
        _iputlbuf(t.data(), int(t.size() > SQ_TEXTMAX ? SQ_TEXTMAX : t.size()), b);
    }
}

void _sqs_dopen(const char *name, int exclusive, Sqlitcb *tcb)
{
    if (SqliMsgBuffer *b = buf_of(tcb)) {
        size_t n = name != nullptr ? strlen(name) : 0;
        std::string t;
        // The 0 marks this as a name and not a statement text, which is passed with 1 and may go
        // through the DBAPICODE map.
        if (n > 0 && _sqtodb(name, n, 0, &t) != 0)
            return; /* the locale error is recorded; nothing is written */
        _iputint(MSG_DATABASE_OPEN, b);
        _iputlbuf(t.data(), int(t.size() > SQ_TEXTMAX ? SQ_TEXTMAX : t.size()), b);
        _iputint(exclusive, b);
    }
}

void _sqs_fetch(int32_t size, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    const uint8_t *caps = tcb->curconn->caps;
    _iputint(MSG_FETCH, b);
    // The size takes 32 bits with this capability and goes out as a plain integer without it. The
    // wrong width would shift all that follows in the batch.
    if (caps[2] & 0x20)
        _iputlong(size, b);
    else
        _iputint(int(size), b);
    if (caps[1] & 0xc0)
        _iputint(int(FetArrSize), b);
}

void _sqs_sfetch(int direction, int32_t position, int32_t size, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    _iputint(MSG_SCROLL_FETCH, b);
    _iputint(direction, b);
    // The position has 32 bits whatever the capabilities; the size alone depends on them.
    _iputlong(position, b);
    if (tcb->curconn->caps[2] & 0x20)
        _iputlong(size, b);
    else
        _iputint(int(size), b);
}

void _sqs_roll(Sqlitcb *tcb)
{
    if (SqliMsgBuffer *b = buf_of(tcb)) {
        _iputint(MSG_ROLLBACK, b);
        // The code is followed by an integer, which is why code_only does not serve here as it
        // does for commit.
        _iputint(0, b);
    }
}

void _sqs_relcoll(int32_t handle, Sqlitcb *tcb)
{
    if (SqliMsgBuffer *b = buf_of(tcb)) {
        _iputint(MSG_RELEASE_COLLECTION, b);
        _iputlong(handle, b);
    }
}

void _sqputcol(const char *const *names, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    // The list carries no count and is closed by a zero length, so an empty name would end it
    // early for the reader. The names go out without conversion.
    for (const char *const *p = names; p != nullptr && *p != nullptr; ++p) {
        size_t n = strlen(*p);
        _iputlbuf(*p, int(n > SQ_TEXTMAX ? SQ_TEXTMAX : n), b);
    }
    _iputint(0, b);
}

void _sqs_ulist(int count, const char *const *names, Sqlitcb *tcb)
{
    if (SqliMsgBuffer *b = buf_of(tcb)) {
        _iputint(MSG_UPDATE_LIST, b);
        // COUNT is sent as given and not compared with NAMES, so the caller must keep the two in
        // step.
        _iputint(count, b);
        _sqputcol(names, tcb);
    }
}

void _sqputtext(const char *const *pieces, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    // Writes a text without a message code, as part of a request the caller has begun. The first
    // pass adds one blank between pieces, the second writes them the same way: "select" and "a"
    // give 6 + 1 + 1 = 8. The two passes must agree, because the length goes out first. Too long a
    // text records -460 and writes nothing.
    size_t total = 0;
    int count = 0;
    for (const char *const *p = pieces; p != nullptr && *p != nullptr; ++p, ++count)
        total += strlen(*p) + (count > 0 ? 1 : 0);
    if (total > SQ_TEXTMAX) {
        _iqseterr(-460);
        return;
    }
    _iputunsigned(unsigned(total), b);
    count = 0;
    for (const char *const *p = pieces; p != nullptr && *p != nullptr; ++p, ++count) {
        if (count > 0)
            _iputbyte(' ', b);
        _iputbuf(*p, int(strlen(*p)), b);
    }
    if (total & 1)
        _iputpad(b);
}

// These requests have no fields; whatever they need, such as a statement id, has to be written by
// another call.
void _sqs_open(Sqlitcb *tcb) { code_only(MSG_OPEN, tcb); }
void _sqs_exe(Sqlitcb *tcb) { code_only(MSG_EXECUTE, tcb); }
void _sqs_close(Sqlitcb *tcb) { code_only(MSG_CLOSE, tcb); }
void _sqs_rel(Sqlitcb *tcb) { code_only(MSG_RELEASE, tcb); }
void _sqs_slct(Sqlitcb *tcb) { code_only(MSG_SELECT, tcb); }
void _sqs_commit(Sqlitcb *tcb) { code_only(MSG_COMMIT, tcb); }
void _sqs_ndesc(Sqlitcb *tcb) { code_only(MSG_DESCRIBE, tcb); }
void _sqs_scroll(Sqlitcb *tcb) { code_only(MSG_SCROLL, tcb); }
void _sqs_dlist(Sqlitcb *tcb) { code_only(MSG_DATABASE_LIST, tcb); }
void _sqs_beginwork(Sqlitcb *tcb) { code_only(MSG_BEGIN_WORK, tcb); }
void _sqs_dclose(Sqlitcb *tcb) { code_only(MSG_DATABASE_CLOSE, tcb); }
void _sqs_hold(Sqlitcb *tcb) { code_only(MSG_HOLD, tcb); }
void _sqs_wantdone(Sqlitcb *tcb) { code_only(MSG_WANT_DONE, tcb); }
void _sqs_exproc(Sqlitcb *tcb) { code_only(MSG_EXEC_PROCEDURE, tcb); }
void _sqs_reoptopen(Sqlitcb *tcb) { code_only(MSG_REOPT_OPEN, tcb); }
void _sqs_autofree(Sqlitcb *tcb) { code_only(MSG_AUTOFREE, tcb); }
void _sqs_ndesc_id(Sqlitcb *tcb) { code_only(MSG_DESCRIBE_ID, tcb); }
void _sqs_beginwork_norep(Sqlitcb *tcb) { code_only(MSG_BEGIN_WORK_NOREPLY, tcb); }
void _sqs_cidesc(Sqlitcb *tcb) { code_only(MSG_INPUT_DESCRIBE, tcb); }

} // extern "C"
