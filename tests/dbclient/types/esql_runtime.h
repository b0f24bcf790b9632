/*
 * esql_runtime.h - the embedded-SQL run time's process state for the value library's
 * tests of its embedded-SQL entry points: once per program, TESSARONDIR is the product
 * tree the build lays out and the run time's state is made, which binds the run time's
 * services (types/esqlseams.h).
 */
#ifndef QVD_TESTS_DBCLIENT_TYPES_ESQL_RUNTIME_H
#define QVD_TESTS_DBCLIENT_TYPES_ESQL_RUNTIME_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include "esql/sqstate.h"

namespace esql_runtime {

struct State : ::testing::Environment {
    void SetUp() override
    {
        for (const char *v : {"CLIENT_LOCALE", "DB_LOCALE", "DBLANG", "LANG", "LC_ALL", "TQZ_DEFERRED_PREPARE"})
            unsetenv(v);
        setenv("TESSARONDIR", TESSARON_TREE, 1);
        Sqlitcb *tcb = CheckGlobInit();
        ASSERT_NE(tcb, nullptr) << "the run time's state";
        /* The SQLCODE-to-SQLSTATE table is read at the first error: read it now, so that
         * a test that makes allocations fail finds it in place. */
        _iqseterr(-406);
        ASSERT_EQ(sqlca.sqlcode, -406);
        _sqclrca(tcb);
    }
};

inline ::testing::Environment *const installed = ::testing::AddGlobalTestEnvironment(new State);

} // namespace esql_runtime

#endif
