/*
 * fuzz_esql.h - what the fuzz targets of the embedded-SQL run time's readers share: the
 * product tree of this build, a reply stream handed out by the tests' stand-in
 * association in areas of a chosen size (then the answer that the server has gone), the
 * default connection over that association, and its end after a run, whether the
 * reader under test kept the connection or dropped it.
 *
 * The targets that include it are built with FUZZ_TESSARONDIR (the build tree) and with
 * tests/ on the include path (the stand-in association, dbclient/esql/sqfake.h).
 */
#ifndef QVD_FUZZ_FUZZ_ESQL_H
#define QVD_FUZZ_FUZZ_ESQL_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "dbclient/esql/sqfake.h"
#include "esql/sqbuf.h"
#include "esql/sqconn.h"

namespace fuzz_esql {

/* The locale starts and the process state can be made from the build tree's files. */
inline void use_build_tree() { setenv("TESSARONDIR", FUZZ_TESSARONDIR, 0); }

/* size bytes of stream handed out in areas of area bytes (area >= 1), one a receive. */
inline void feed(sqfake::FakeAssoc &fake, const uint8_t *data, size_t size, size_t area)
{
    for (size_t off = 0; off < size; off += area)
        fake.reply(sqfake::Bytes(data + off, data + (off + area < size ? off + area : size)));
}

/* The process's default connection over the stand-in association, with the capability
 * bytes 0 and 6 given; null when it cannot be made (nothing is left behind then). */
inline SqliConnection *connect(Sqlitcb *tcb, sqfake::FakeAssoc &fake, uint8_t cap0, uint8_t cap6 = 0)
{
    _sqclrca(tcb);
    SqliConnection *c = _sqnewconn(nullptr, "fuzz", nullptr, 0);
    if (c == nullptr)
        return nullptr;
    c->caps[0] = cap0;
    c->caps[6] = cap6;
    if (_sqconnready(c, tcb) != 0) {
        _sqfreeconn(c);
        return nullptr;
    }
    c->buf.ctl.ascid = fake.assoc();
    conlist.deflt = c;
    conlist.deflt_kind = 1;
    conlist.state = 1;
    return c;
}

/* Frees the connection unless the reader dropped it, and clears the connection list,
 * the statement-in-progress flag and the connected flag for the next run. */
inline void disconnect(Sqlitcb *tcb, SqliConnection *c)
{
    if (conlist.deflt == c) {
        if (tcb->curconn == c)
            _sqswitchconn(nullptr, tcb);
        _sqfreeconn(c);
    }
    conlist = SqliConnList{};
    tcb->stmt_active = 0;
    set_forkflag(0);
}

} // namespace fuzz_esql

#endif
