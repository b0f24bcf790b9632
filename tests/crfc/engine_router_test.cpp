#define QVD_SRC "tests/crfc/engine_router_test"
/*
 * An engine and the router end to end: an engine process whose start function sets up
 * remote calls and registers with the test router, a second engine (this process, with
 * the interpreter's hooks installed) that finds it by its attributes, and calls into it
 * by name from DIzidu and from C through the C-level client with typed arguments.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/exec_rfc.h"
#include "acc/interp_fixture.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "crfc/accrfc.h"
#include "crfc/crfc.h"
#include "peers/router_proc.h"

namespace {

/* The served engine: registers "process" "qvd_engine" and "purpose" "router-test"
 * under its own address, then serves. */
constexpr const char *SERVED = R"(
.module reg
.data public attrs : array<string> = ["purpose", "router-test", "process", "qvd_engine"]
.data public no_callback : string = ""
.func public add(a : integer, b : integer) : integer
    push %a
    add %b
    fret stk
.end
.func public echo(s : string) : string
    fret %s
.end
.func public first(list : array<string>) : string
    push #0
    push %list+inx
    fret stk
.end
.func public names() : array<string>
    fret @attrs
.end
.func public start(router : string) : integer
    push #0
    push #0
    push #64
    ccall:3 rfc:Arfc_rfc_init -> integer
    equal #0
    jump:1 failed
    push #0
    push @no_callback
    ccall:2 rfc:Arfc_listen -> integer
    equal #0
    jump:1 failed
    push %router
    push @attrs
    ccall:0 rfc:Arfc_self_addr -> string
    rfcall:2 router.register_new -> boolean
    pop
serve:
    push #0
    ccall:1 rfc:Arfc_event_loop -> integer
    pop
    jump serve
failed:
    fret #1
.end
)";

/* The second engine's side: find an engine by its attributes, call it. */
constexpr const char *FINDER = R"(
.module finder
.data public wanted : array<string> = ["purpose", "router-test"]
.func public find(router : string) : generic
    push %router
    push @wanted
    rfcall:1 router.locate_new -> string[]
    fret stk
.end
.func public radd(where : string, a : integer, b : integer) : generic
    push %where
    push %a
    push %b
    rfcall:2 reg.add -> integer
    fret stk
.end
)";

class EngineRouter : public interp_test::InterpTest {
  protected:
    router_proc::Router router;
    engine_proc::Child engine;
    std::string home;
    void SetUp() override
    {
        InterpTest::SetUp();
        home = router_proc::make_home();
        ASSERT_FALSE(home.empty());
        rmdir((home + "/etc").c_str());
        engine_proc::make_product_home(home);
        ASSERT_TRUE(router_proc::start(router, home));
        std::string lib = assemble(SERVED);
        engine = engine_proc::start_child({QVD_ENGINE_PROGRAM, "-l", lib, "reg", "start", router.address},
                                          {"QVD_HOME=" + home}, home + "/engine.out", home + "/engine.err");
        ASSERT_GT(engine.pid, 0);
        exec_install_rfc_hooks();
        ASSERT_EQ(Rfc_init(0, 0, 16), 1);
        load(FINDER);
        setenv("QVD_HOME", home.c_str(), 1);
    }
    void TearDown() override
    {
        if (engine.pid > 0) {
            kill(engine.pid, SIGTERM);
            engine_proc::finish(engine);
        }
        router_proc::stop(router);
        InterpTest::TearDown();
    }
    /* Waits (5 s at most) until the router holds the engine's registration. */
    bool registered()
    {
        for (int i = 0; i < 200; i++) {
            for (const std::string &line : router_proc::record(router))
                if (line.rfind("register_new|", 0) == 0)
                    return true;
            usleep(25000);
        }
        return false;
    }
    /* The engine's address as the finder locates it; "" when not found. */
    std::string locate()
    {
        ACCARGS *args = Interp_makeargs(ctx);
        Interp_strarg(args, router.address.c_str());
        Dval result;
        Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
        int ok = Interp_exec(ctx, oset, OBJID_BAD, "finder", "find", args, 0, &result);
        Interp_freeargs(args);
        if (!ok || Dval_get_gnrcbt(&result) != BT_ARRAY || Dary_size(&result) < 1)
            return "";
        return Dstr_dval2str(Dary_index(&result, 0, 0));
    }
};

TEST_F(EngineRouter, engine_registers_is_located_and_called_by_name)
{
    ASSERT_TRUE(registered()) << engine_proc::slurp(home + "/engine.err");
    std::vector<std::string> lines = router_proc::record(router);
    EXPECT_NE(lines[0].find("l7,purpose"), std::string::npos) << lines[0];

    std::string where = locate();
    ASSERT_FALSE(where.empty());

    /* From DIzidu in this engine. */
    ACCARGS *args = Interp_makeargs(ctx);
    Interp_strarg(args, where.c_str());
    Interp_intarg(args, 40, BT_INTEGER);
    Interp_intarg(args, 2, BT_INTEGER);
    Dval result;
    ASSERT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "finder", "radd", args, 0, &result), 1);
    Interp_freeargs(args);
    EXPECT_EQ(Dval_get_ival(&result), 42);

    /* From C, typed. */
    ASSERT_EQ(Crfc_init(), 1);
    int32_t sum = 0;
    EXPECT_EQ(Crfc_call_by_name(where.c_str(), CRFC_T_INTEGER, &sum, "reg", "add", CRFC_T_INTEGER, 5,
                                CRFC_T_INTEGER, -7, CRFC_T_VOID, 10),
              1);
    EXPECT_EQ(sum, -2);
    char *text = nullptr;
    EXPECT_EQ(Crfc_call_by_name(where.c_str(), CRFC_T_STRING, &text, "reg", "echo", CRFC_T_STRING, "a \"b\", c",
                                CRFC_T_VOID, 10),
              1);
    EXPECT_STREQ(text, "a \"b\", c");
    const char *list[] = {"one", "two", nullptr};
    EXPECT_EQ(Crfc_call_by_name(where.c_str(), CRFC_T_STRING, &text, "reg", "first", CRFC_T_ARRAY, CRFC_T_STRING,
                                list, CRFC_T_VOID, 10),
              1);
    EXPECT_STREQ(text, "one");
    char **names = nullptr;
    EXPECT_EQ(Crfc_call_by_name(where.c_str(), CRFC_T_ARRAY, CRFC_T_STRING, &names, "reg", "names", CRFC_T_VOID, 10),
              1);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "purpose");
    EXPECT_STREQ(names[3], "qvd_engine");
    EXPECT_EQ(names[4], nullptr);

    /* The router client of this process sees the same registration. */
    Accrfc_info wanted = {"qvd_engine", nullptr, nullptr, nullptr};
    const Accrfc_attr *const *groups = Accrfc_query_all(&wanted);
    ASSERT_NE(groups, nullptr);
    ASSERT_NE(groups[0], nullptr);
    EXPECT_EQ(groups[0][0].value, where);
    EXPECT_EQ(groups[1], nullptr);
}

} // namespace
