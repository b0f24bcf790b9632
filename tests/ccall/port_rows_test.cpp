#define QVD_SRC "tests/ccall/port_rows_test"
/*
 * Tests of the built-in modules Env, Path and RPath as DIzidu code reaches them: every
 * row called from an assembled module through Interp_exec with arguments of its
 * declared codes, the full names the rows register, and results checked end to end.
 *
 * Every path argument lies in a temporary directory of the test, removed at the end;
 * the environment variables the calls change are the test's own.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/interp_fixture.h"
#include "ccall/ccall_tables.h"
#include "port/rpath.h"

namespace {

const char *const kVar = "QVD_PORT_ROWS_TEST"; /* the variable the Env rows change */

/* The three tables and the operations of their rows, in table order. */
struct PortTable {
    const char *table;
    const char *module;
    std::vector<const char *> ops;
};

const PortTable port_tables[] = {
    {"Path_ccalls",
     "Path",
     {"Create",         "Delete",        "Destroy",        "IsIdentical",   "IsEquivalent",
      "IsThere",        "GetType",       "GetTypeL",       "IsAbsolute",    "IsUNC",
      "IsRoot",         "IsFile",        "IsDir",          "IsLink",        "IsSubpath",
      "IsReadable",     "IsWritable",    "IsExecutable",   "GetSeparator",  "GetTimeAccess",
      "GetTimeModify",  "GetTimeCreate", "GetOwner",       "GetCurrent",    "IsSeparated",
      "IsHidden",       "Normalize",     "MakeLcd",        "MakeAbsolute",  "MakeHidden",
      "RemoveNameLast", "RemoveNameFirst", "AddName",      "GetNameLast",   "GetNameFirst",
      "GetSubpath",     "SetTime",       "SetTimeAccess",  "SetTimeModify", "GetHome",
      "GetTemp",        "MakeUnique",    "GetTempUnique",  "GetTempUniquePrefix", "Expand",
      "PushCurrent",    "PopCurrent",    "Pop",            "SaveCurrent",   "RestoreCurrent",
      "Free",           "GetAlternate",  "GetNull",        "GetCaseMode",   "SetCaseMode"}},
    {"RPath_ccalls",
     "RPath",
     {"IsUNC", "IsRoot", "IsAbsolute", "IsSeparated", "IsEquivalent", "IsSubpath", "GetNameLast",
      "AddName", "RemoveNameFirst", "RemoveNameLast", "GetSubpath"}},
    {"Env_ccalls",
     "Env",
     {"Unset", "Set", "SetTraditional", "Get", "GetFirst", "GetNext", "PrependPath", "PostpendPath",
      "GetPathFirst", "GetPathNext", "GetOs", "GetOsSpecific", "GetOsVersionMajor",
      "GetOsVersionMinor", "Expand"}},
};

const CCALL_TABLE_INFO *table_info(const char *table)
{
    for (const CCALL_TABLE_INFO *t = ccall_table_info; t->table != nullptr; t++)
        if (strcmp(t->table, table) == 0)
            return t;
    return nullptr;
}

const CCALL_DECL *find_decl(const std::string &name)
{
    for (const PortTable &pt : port_tables) {
        const CCALL_TABLE_INFO *t = table_info(pt.table);
        for (const CCALL_DECL *d = t != nullptr ? t->decls : nullptr; d != nullptr && d->name != nullptr; d++)
            if (name == d->name)
                return d;
    }
    return nullptr;
}

/* One argument of a call: an integer or a text, by its C-call code. */
struct Arg {
    int32_t code;
    int32_t ival = 0;
    std::string text;
    Arg(int32_t v) : code(CCT_INT), ival(v) {}
    Arg(const char *s) : code(CCT_STRING), text(s) {}
    Arg(std::string s) : code(CCT_STRING), text(std::move(s)) {}
};

const char *dizidu_type(int32_t code) { return code == CCT_STRING ? "string" : "integer"; }

/* A public function fname whose formals have the declared codes, passes them in order
 * to the built-in and returns its result. */
std::string call_function(const std::string &fname, const CCALL_DECL *d)
{
    std::string params, pushes;
    for (int32_t i = 0; i < d->nargs; i++) {
        params += (i > 0 ? ", a" : "a") + std::to_string(i) + " : " + dizidu_type(d->argt[i]);
        pushes += "    push %a" + std::to_string(i) + "\n";
    }
    return ".func public " + fname + "(" + params + ") : " + dizidu_type(d->result) + "\n" + pushes +
           "    ccall:" + std::to_string(d->nargs) + " " + d->name + " -> " + dizidu_type(d->result) + "\n" +
           "    fret stk\n.end\n";
}

/* What one call left: whether Interp_exec ran it, the result and the messages. */
struct Outcome {
    int ok = 0;
    int bt = BT_BAD;
    std::string value; /* the text, or the integer in decimal */
    std::vector<int> messages;
};

bool refused_by_ccall(const std::vector<int> &messages)
{
    for (int m : messages)
        if (m >= CCALL_MSG_BADARGC && m <= CCALL_MSG_BADRET)
            return true;
    return false;
}

std::string numbers(const std::vector<int> &messages)
{
    std::string s;
    for (int m : messages)
        s += " " + std::to_string(m);
    return s;
}

class PortRows : public interp_test::InterpTest {
  protected:
    std::string tmp;  /* the test's directory */
    std::string file; /* a regular file in it */

    void SetUp() override
    {
        InterpTest::SetUp();
        std::string tmpl = ::testing::TempDir() + "port_rows_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        tmp = tmpl;
        file = tmp + "/file";
        std::ofstream(file) << "x\n";
        std::ofstream(tmp + "/doomed") << "y\n";
        unsetenv(kVar);
    }
    void TearDown() override
    {
        unsetenv(kVar);
        std::error_code ec;
        std::filesystem::remove_all(tmp, ec);
        InterpTest::TearDown();
    }

    /* Runs module.fname with the arguments. */
    Outcome run_call(const char *module, const std::string &fname, const std::vector<Arg> &args)
    {
        Outcome out;
        ACCARGS *list = Interp_makeargs(ctx);
        EXPECT_NE(list, nullptr);
        if (list == nullptr)
            return out;
        for (const Arg &a : args)
            EXPECT_EQ(a.code == CCT_INT ? Interp_intarg(list, a.ival, BT_INTEGER) : Interp_strarg(list, a.text.c_str()), 1);
        Dval result;
        Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
        out.ok = Interp_exec(ctx, oset, OBJID_BAD, module, fname.c_str(), list, 0, &result);
        Interp_freeargs(list);
        out.bt = Dval_get_basetype(&result);
        if (out.ok && out.bt == BT_STRING)
            out.value = Dstr_dval2str(&result);
        else if (out.ok && out.bt == BT_INTEGER)
            out.value = std::to_string(Dval_get_ival(&result));
        out.messages = drain_messages();
        return out;
    }

    /* Arguments of the declared codes for a row: a path in the test's directory or, for
     * Env, the test's variable; 0 for integers; a few rows get arguments that keep them
     * inside the directory or make them do their real work. */
    std::vector<Arg> row_arguments(const CCALL_DECL *d)
    {
        const std::map<std::string, std::vector<Arg>> special = {
            {"Path:Path_Ccall_Create", {tmp + "/made/deeper", 0700}},
            {"Path:Path_Ccall_Delete", {tmp + "/made", 1}},
            {"Path:Path_Ccall_Destroy", {tmp + "/doomed"}},
            {"Path:Path_Ccall_SetTime", {file, 1000000000, 1000000000}},
            {"Path:Path_Ccall_GetHome", {""}},
            {"Path:Path_Ccall_MakeUnique", {tmp + "/u_***"}},
            {"Path:Path_Ccall_GetTempUniquePrefix", {"pr"}},
            {"Path:Path_Ccall_SetCaseMode", {1}},
            {"Env:Env_Ccall_Set", {kVar, "value"}},
            {"Env:Env_Ccall_SetTraditional", {std::string(kVar) + "=traditional"}},
            {"Env:Env_Ccall_PrependPath", {"/usr/bin", "/bin"}},
            {"Env:Env_Ccall_PostpendPath", {"/usr/bin", "/bin"}},
            {"Env:Env_Ccall_GetPathFirst", {"a:b"}},
            {"Env:Env_Ccall_Expand", {std::string("$") + kVar + "/x"}},
        };
        auto it = special.find(d->name);
        if (it != special.end())
            return it->second;
        bool env = strncmp(d->name, "Env:", 4) == 0;
        std::vector<Arg> args;
        for (int32_t i = 0; i < d->nargs; i++) {
            if (d->argt[i] == CCT_INT)
                args.emplace_back(0);
            else
                args.emplace_back(env ? std::string(kVar) : file);
        }
        return args;
    }
};

/* The rows register module:function, the function being <module>_Ccall_<operation>, in
 * the tables' order, and every declared row is live. */
TEST_F(PortRows, rows_register_module_colon_ccall_wrapper_names_in_table_order)
{
    for (const PortTable &pt : port_tables) {
        const CCALL_TABLE_INFO *t = table_info(pt.table);
        ASSERT_NE(t, nullptr) << pt.table;
        EXPECT_EQ(t->live, t->declared) << pt.table;
        std::vector<std::string> got, want;
        for (const CCALL_ENTRY *e = t->rows; e->name != nullptr; e++)
            got.push_back(e->name);
        for (const char *op : pt.ops)
            want.push_back(std::string(pt.module) + ":" + pt.module + "_Ccall_" + op);
        EXPECT_EQ(got, want) << pt.table;
    }
}

/* Every row, called from DIzidu with arguments of its declared codes, passes the
 * caller's checks, runs and hands back a value of its declared result. */
TEST_F(PortRows, every_row_is_callable_from_an_assembled_module_with_its_declared_arguments)
{
    std::vector<const CCALL_DECL *> rows;
    std::string text = ".module portrows\n";
    for (const PortTable &pt : port_tables) {
        const CCALL_TABLE_INFO *t = table_info(pt.table);
        ASSERT_NE(t, nullptr) << pt.table;
        for (const CCALL_DECL *d = t->decls; d->name != nullptr; d++) {
            if (!d->live)
                continue;
            text += call_function("r" + std::to_string(rows.size()), d);
            rows.push_back(d);
        }
    }
    ASSERT_EQ(rows.size(), 55u + 11u + 15u);
    load(text);

    for (size_t i = 0; i < rows.size(); i++) {
        const CCALL_DECL *d = rows[i];
        Outcome out = run_call("portrows", "r" + std::to_string(i), row_arguments(d));
        EXPECT_EQ(out.ok, 1) << d->name << ", messages:" << numbers(out.messages);
        EXPECT_FALSE(refused_by_ccall(out.messages)) << d->name << ", messages:" << numbers(out.messages);
        EXPECT_EQ(out.bt, d->result == CCT_STRING ? BT_STRING : BT_INTEGER) << d->name;
        /* A temporary name is claimed by creating the file; give back the one made. */
        if (strstr(d->name, "_Ccall_GetTempUnique") != nullptr && !out.value.empty()) {
            EXPECT_EQ(out.value.rfind("/tmp/", 0), 0u) << out.value;
            EXPECT_EQ(unlink(out.value.c_str()), 0) << out.value;
        }
    }
    /* The calls stayed inside the test's directory and did their work there. */
    EXPECT_TRUE(std::filesystem::is_directory(tmp));
    EXPECT_FALSE(std::filesystem::exists(tmp + "/doomed"));
    EXPECT_FALSE(std::filesystem::exists(tmp + "/made"));
}

/* Results of the rows as DIzidu receives them. Cases run in order in one process, so a
 * case may rely on the ones before it. */
TEST_F(PortRows, rows_hand_the_module_results_to_dizidu)
{
    setenv("QVD_PORT_ROWS_HOME", "/home/u", 1);
    struct Case {
        const char *name;
        std::vector<Arg> args;
        std::string expected;
    };
    const std::string missing = tmp + "/missing";
    const std::vector<Case> cases = {
        {"Path:Path_Ccall_AddName", {"/a", "b"}, "/a/b"},
        {"Path:Path_Ccall_AddName", {"/usr/", "lib"}, "/usr/lib"},
        {"Path:Path_Ccall_Normalize", {"a\\b//c/"}, "a/b/c"},
        {"Path:Path_Ccall_MakeAbsolute", {"/../x"}, "/x"},
        {"Path:Path_Ccall_RemoveNameFirst", {"/a/b/c"}, "b/c"},
        {"Path:Path_Ccall_RemoveNameLast", {"/a"}, "/"},
        {"Path:Path_Ccall_GetSubpath", {"/a", "/a/b/c"}, "b/c"},
        {"Path:Path_Ccall_IsSubpath", {"/a", "/ab"}, "0"},
        {"Path:Path_Ccall_IsAbsolute", {"/a"}, "1"},
        {"Path:Path_Ccall_IsHidden", {"/x/.profile"}, "1"},
        {"Path:Path_Ccall_GetSeparator", {}, "/"},
        {"Path:Path_Ccall_GetTemp", {}, "/tmp"},
        {"Path:Path_Ccall_GetNull", {}, "/dev/null"},
        {"Path:Path_Ccall_IsFile", {file}, "1"},
        {"Path:Path_Ccall_IsDir", {tmp}, "1"},
        {"Path:Path_Ccall_GetType", {missing}, "0"},
        /* A null text result reaches DIzidu as the empty string. */
        {"Path:Path_Ccall_GetAlternate", {missing}, ""},
        {"Path:Path_Ccall_Create", {tmp + "/a/b", 0750}, "1"},
        {"Path:Path_Ccall_IsDir", {tmp + "/a/b"}, "1"},
        {"Path:Path_Ccall_Destroy", {tmp + "/a"}, "1"},
        {"Path:Path_Ccall_IsThere", {tmp + "/a"}, "0"},
        {"Path:Path_Ccall_SetTime", {file, 1000000000, 1000000001}, "1"},
        {"Path:Path_Ccall_GetTimeModify", {file}, "1000000001"},
        {"Path:Path_Ccall_SetCaseMode", {2}, "1"},
        {"Path:Path_Ccall_GetCaseMode", {}, "2"},
        {"Path:Path_Ccall_SetCaseMode", {1}, "1"},
        {"RPath:RPath_Ccall_IsAbsolute", {RPATH_WINDOWS, "C:\\a"}, "1"},
        {"RPath:RPath_Ccall_IsAbsolute", {RPATH_UNIX, "C:\\a"}, "0"},
        {"RPath:RPath_Ccall_IsAbsolute", {RPATH_WINDOWS, "C:"}, "0"},
        {"RPath:RPath_Ccall_IsAbsolute", {RPATH_WINDOWS, "\\\\srv\\share"}, "1"},
        {"RPath:RPath_Ccall_IsRoot", {RPATH_WINDOWS, "C:\\"}, "1"},
        {"RPath:RPath_Ccall_AddName", {RPATH_WINDOWS, "C:\\d", "x"}, "C:\\d\\x"},
        {"RPath:RPath_Ccall_AddName", {RPATH_WINDOWS, "C:", "x"}, "C:x"},
        {"RPath:RPath_Ccall_RemoveNameLast", {RPATH_UNIX, "/a//b/"}, "/a"},
        {"RPath:RPath_Ccall_RemoveNameFirst", {RPATH_UNIX, "/a/b/c"}, "/b/c"},
        {"RPath:RPath_Ccall_GetNameLast", {RPATH_WINDOWS, "C:\\a\\b"}, "b"},
        {"RPath:RPath_Ccall_GetNameLast", {RPATH_UNIX, "/"}, ""},
        {"RPath:RPath_Ccall_IsSeparated", {RPATH_UNIX, "a\\b"}, "1"},
        {"Env:Env_Ccall_Set", {kVar, "v1"}, "1"},
        {"Env:Env_Ccall_Get", {kVar}, "v1"},
        {"Env:Env_Ccall_SetTraditional", {std::string(kVar) + "=v2"}, "1"},
        {"Env:Env_Ccall_Get", {kVar}, "v2"},
        {"Env:Env_Ccall_Unset", {kVar}, "1"},
        {"Env:Env_Ccall_Get", {kVar}, ""},
        {"Env:Env_Ccall_Unset", {kVar}, "0"},
        {"Env:Env_Ccall_SetTraditional", {"NOEQUALS"}, "0"},
        {"Env:Env_Ccall_PrependPath", {"", "/bin"}, "/bin"},
        {"Env:Env_Ccall_PostpendPath", {"/usr/bin", "/bin"}, "/usr/bin:/bin"},
        {"Env:Env_Ccall_GetPathFirst", {"a:b::c"}, "a"},
        {"Env:Env_Ccall_GetPathNext", {}, "b"},
        {"Env:Env_Ccall_GetPathNext", {}, ""},
        {"Env:Env_Ccall_GetPathNext", {}, "c"},
        {"Env:Env_Ccall_Expand", {"${QVD_PORT_ROWS_HOME}x"}, "/home/ux"},
        {"Env:Env_Ccall_Expand", {"%QVD_PORT_ROWS_HOME%/x"}, "/home/u/x"},
        {"Env:Env_Ccall_GetOs", {}, "200"},
    };
    std::string text = ".module portcases\n";
    for (size_t i = 0; i < cases.size(); i++) {
        const CCALL_DECL *d = find_decl(cases[i].name);
        ASSERT_NE(d, nullptr) << cases[i].name;
        text += call_function("c" + std::to_string(i), d);
    }
    load(text);

    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        Outcome out = run_call("portcases", "c" + std::to_string(i), c.args);
        ASSERT_EQ(out.ok, 1) << c.name << " (case " << i << "), messages:" << numbers(out.messages);
        EXPECT_EQ(out.value, c.expected) << c.name << " (case " << i << ")";
    }
    unsetenv("QVD_PORT_ROWS_HOME");
}

/* Within one DIzidu function: what "Env:Env_Ccall_Set" stores, "Env:Env_Ccall_Get" reads
 * back, and the process environment holds it. */
TEST_F(PortRows, env_set_then_get_round_trips_inside_one_function)
{
    load(".module envtrip\n"
         ".func public trip(name : string, value : string) : string\n"
         "    push %name\n"
         "    push %value\n"
         "    ccall:2 Env:Env_Ccall_Set -> integer\n"
         "    pop\n"
         "    push %name\n"
         "    ccall:1 Env:Env_Ccall_Get -> string\n"
         "    fret stk\n"
         ".end\n");
    struct Case {
        const char *value;
    };
    const Case cases[] = {{"first"}, {"second value"}, {""}};
    for (const Case &c : cases) {
        Outcome out = run_call("envtrip", "trip", {kVar, c.value});
        ASSERT_EQ(out.ok, 1) << "messages:" << numbers(out.messages);
        EXPECT_EQ(out.value, c.value);
        const char *seen = getenv(kVar);
        ASSERT_NE(seen, nullptr);
        EXPECT_STREQ(seen, c.value);
    }
}

} // namespace
