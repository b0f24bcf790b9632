// Runs the C job calls against a scheduler library loaded into the interpreter and checks what
// reaches the caller's result slots. The usual path is to create a job, store a result for it and
// wait, after which the slot must hold that result and the scheduler's monitor table must be empty
// again. A small probe module reads that table from inside the engine, since the C calls give no
// view of it. Two tests leave the scheduler out on purpose to see the calls fail. Other tests call
// the monitor built-in's row by hand, with values as made and with altered ones.
#define QVD_SRC "tests/ccall/acclib_job_test"
/*
 * Tests of scheduler jobs from C: pseudo jobs created, finished and waited for through
 * the stand-in scheduler module (platform/scheduler, assembled at build time), results
 * collected through the monitor built-in, and the built-in's refusal of monitor values
 * it did not make.
 */
#include "ccall/ccall_fixture.h"

#include <string.h>

#include <string>
#include <vector>

#include "acc/bnry.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "ccall/acclib_job.h"

namespace {

using ccall_test::find_row;

/* Reads the scheduler's monitor table, which is public data of the module. */
const char *const probe_module = ".module probe\n"
                                 ".func public monitor(job : integer) : generic\n"
                                 "    push %job\n"
                                 "    push @scheduler.monitors+inx\n"
                                 "    fret stk\n"
                                 ".end\n"
                                 ".func public monitors() : integer\n"
                                 "    table:30 @scheduler.monitors\n"
                                 "    fret stk\n"
                                 ".end\n";

/* A monitor routine that records its calls. */
struct seen_call {
    int32_t job;
    int32_t result;
    std::string data;
};
// Global because the monitor routine is a plain C function pointer and has no fixture object to
// write to. SetUp empties it, so counts from an earlier test do not leak in.
std::vector<seen_call> seen;
int record_monitor(int32_t job, Dval *result, void *data)
{
    // Copies exactly three bytes and looks for no terminator, so a registration of this routine
    // must pass at least three bytes of data, as "abc" and "xyz" do.
    seen.push_back({job, Dval_get_ival(result), std::string(static_cast<const char *>(data), 3)});
    return 7;
}

// Makes an initialised cell that carries its value directly and names no memory context, so
// nothing has to be freed. The type argument lets the same helper make a boolean from 1.
Dval int_cell(int32_t v, int bt = BT_INTEGER)
{
    Dval c;
    Dval_fill(&c, bt, DVF_INIT, MTXID_BAD, v);
    return c;
}

class AcclibJob : public interp_test::InterpTest {
  protected:
    void SetUp() override
    {
        InterpTest::SetUp();
        seen.clear();
        // A skip raised in SetUp keeps the test body from running, so the tests need no check of
        // their own.
        if (!ccall_test::dispatch_wired())
            GTEST_SKIP() << "the C-call instructions are not dispatched yet";
    }

    void load_scheduler()
    {
        // The library goes in before the probe module, whose code refers to the scheduler's table.
        // A failed assertion here leaves only this helper; the calling test carries on.
        ASSERT_EQ(Omgr_addlib(oset, QVD_SCHEDULER_AO), 1);
        load(probe_module);
    }

    // Builds the cell in two steps: the fill sets type, flags and context with an empty value,
    // then the pointer to a string created in the same context is put in.
    Dval string_cell(const char *text)
    {
        Dval c;
        Dval_fill(&c, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
        Dval_set_ptr(&c, Dstr_create(ctx, text, static_cast<int32_t>(strlen(text))));
        return c;
    }
    // The length comes from the string object and not from a terminator, so zero bytes inside the
    // value survive. The bytes 00 ab 7f give a length of 3.
    Dval binary_cell(const std::string &bytes)
    {
        Dval c;
        Dval_fill(&c, BT_BINARY, DVF_INIT | DVF_ABSP, ctx, 0);
        Dval_set_ptr(&c, Bnry_create(ctx, bytes.data(), static_cast<int32_t>(bytes.size())));
        return c;
    }

    /* The monitor value the scheduler keeps for the job. */
    Dval kept_monitor(int32_t job)
    {
        ACCARGS *args = Interp_makeargs(ctx);
        Interp_intarg(args, job, BT_INTEGER);
        Dval result;
        // Starting from the bad type means the byte-string check below can only pass if the run
        // really stored a result.
        Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
        EXPECT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "probe", "monitor", args, 0, &result), 1);
        Interp_freeargs(args);
        EXPECT_EQ(Dval_get_gnrcbt(&result), BT_BINARY);
        return result;
    }

    /* Calls the built-in's row as DIzidu code calls it: 1 when the row ran. */
    static int call_monitor_row(int32_t job, Dval *result, Dval *monitor)
    {
        const CCALL_ENTRY *row = find_row("acclib:Acclib_C_job_monitor");
        // The function returns a value, so it cannot use the fatal assertion macros. It records
        // the failure and then leaves with 0 before the null row is used.
        EXPECT_NE(row, nullptr);
        if (row == nullptr)
            return 0;
        CCALL_RET ret = {nullptr, CCT_NONE, 0, MTXID_BAD};
        // Codes and words run in parallel, one pair per argument: the job number travels by value,
        // the two cells as addresses cast to word size. The return descriptor is empty because no
        // result is collected.
        int32_t codes[3] = {CCT_INT, CCT_DVAL, CCT_DVAL};
        intptr_t words[3] = {job, reinterpret_cast<intptr_t>(result), reinterpret_cast<intptr_t>(monitor)};
        return row->caller(&ret, 3, codes, words);
    }
};

TEST_F(AcclibJob, pseudo_job_finished_and_waited_for_hands_its_result_to_the_slot)
{
    load_scheduler();
    // Numbering begins at 1 in a freshly loaded scheduler, and the second call gives 2. The second
    // job is never finished, so the wait on the first must not depend on it.
    int32_t job = Acclib_create_pseudo_job();
    EXPECT_EQ(job, 1);
    EXPECT_EQ(Acclib_create_pseudo_job(), 2);

    Dval done = int_cell(1, BT_BOOLEAN);
    ASSERT_EQ(Acclib_set_job_exec_result(job, &done), 1);
    Dval slot;
    // The slot starts as void and uninitialised. The type, initialised flag and value checked
    // after the wait can therefore only come from the wait itself.
    Dval_fill(&slot, BT_VOID, 0, MTXID_BAD, 0);
    ASSERT_EQ(Acclib_wait_job_finish(job, &slot), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&slot), BT_BOOLEAN);
    EXPECT_TRUE(Dval_is_init(&slot));
    EXPECT_EQ(Dval_get_ival(&slot), 1);
    EXPECT_TRUE(estk_empty(0));
    /* The monitor ran once and was dropped by the wait. */
    EXPECT_EQ(run_int("probe", "monitors"), 0);
}

TEST_F(AcclibJob, wait_on_several_jobs_collects_every_result_in_its_own_slot)
{
    load_scheduler();
    // Four entries for three jobs: the last one stays 0 and ends the list that the wait walks.
    int32_t jobs[4] = {};
    for (int i = 0; i < 3; i++)
        jobs[i] = Acclib_create_pseudo_job();
    Dval results[3] = {int_cell(-42), string_cell("rebound"), binary_cell(std::string("\x00\xab\x7f", 3))};
    /* Finish them out of order: the slots follow the jobs, not the finishing order. */
    for (int i : {2, 0, 1})
        ASSERT_EQ(Acclib_set_job_exec_result(jobs[i], &results[i]), 1);

    Dval slots[3];
    Dval *slotp[3];
    for (int i = 0; i < 3; i++) {
        Dval_fill(&slots[i], BT_VOID, 0, MTXID_BAD, 0);
        slotp[i] = &slots[i];
    }
    ASSERT_EQ(Acclib_wait_jobs_all(jobs, slotp), 1);
    EXPECT_TRUE(estk_empty(0));

    /* The scheduler drops its copies; the slots keep theirs. */
    Dval other = int_cell(0);
    // Storing 0 over each job's result replaces what the scheduler held. A slot that merely
    // pointed at the scheduler's copy would no longer give "rebound" or the three bytes.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Acclib_set_job_exec_result(jobs[i], &other), 1);

    EXPECT_EQ(Dval_get_gnrcbt(&slots[0]), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&slots[0]), -42);
    ASSERT_EQ(Dval_get_gnrcbt(&slots[1]), BT_STRING);
    // Clearing the generic bit on a copy leaves the slot unchanged. The copy shares the slot's
    // string pointer, so only the slot is freed later.
    Dval text = slots[1]; /* the slot holds the scheduler's generic cell */
    Dval_set_generic(&text, 0);
    EXPECT_STREQ(Dstr_dval2str(&text), "rebound");
    ASSERT_EQ(Dval_get_gnrcbt(&slots[2]), BT_BINARY);
    const Bnry *b = static_cast<const Bnry *>(Dval_get_ptr(&slots[2]));
    ASSERT_EQ(Bnry_length(b), 3);
    // Compared with an explicit length, because the first byte is zero and a C string comparison
    // would stop there.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Bnry_getptr(b)), 3), std::string("\x00\xab\x7f", 3));
    // Starts at 1 because slot 0 holds an integer, which owns no memory. The string and the byte
    // string belong to the caller after the wait.
    for (int i = 1; i < 3; i++)
        EXPECT_EQ(Dutl_free(&slots[i]), 1);
    EXPECT_EQ(run_int("probe", "monitors"), 0);
}

TEST_F(AcclibJob, wait_with_an_empty_list_registers_nothing_and_succeeds)
{
    load_scheduler();
    // The list ends at its first entry, so there is no job to match the null slot pointer.
    int32_t none[1] = {0};
    Dval *noslots[1] = {nullptr};
    EXPECT_EQ(Acclib_wait_jobs_all(none, noslots), 1);
    EXPECT_EQ(run_int("probe", "monitors"), 0);
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(AcclibJob, wait_for_a_job_without_a_result_fails_and_leaves_the_slot)
{
    load_scheduler();
    int32_t job = Acclib_create_pseudo_job();
    // The value 99 is a marker: finding it again after the failed wait shows that the slot was not
    // written.
    Dval slot = int_cell(99);
    EXPECT_EQ(Acclib_wait_job_finish(job, &slot), 0);
    EXPECT_EQ(Dval_get_ival(&slot), 99);
    std::vector<int> numbers = drain_messages();
    EXPECT_EQ(count_of(numbers, 4501), 1) << ::testing::PrintToString(numbers);
}

TEST_F(AcclibJob, set_job_exec_result_leaves_the_generic_bit_as_it_was)
{
    load_scheduler();
    // Both passes store a result for job 1, which was never created here. The second pass also
    // covers storing over a job that has already ended.
    for (int generic : {0, 1}) {
        Dval cell = int_cell(5);
        Dval_set_generic(&cell, generic);
        // The whole flags byte is kept, not just the generic bit, so a change to another flag
        // during the call would show as well.
        uint8_t before = cell.flags;
        EXPECT_EQ(Acclib_set_job_exec_result(1, &cell), 1);
        EXPECT_EQ(cell.flags, before) << generic;
        EXPECT_EQ(Dval_get_ival(&cell), 5);
        Dval finished;
        ASSERT_EQ(run("scheduler", "is_finished", {1}, &finished), 1);
        EXPECT_EQ(Dval_get_basetype(&finished), BT_BOOLEAN);
        EXPECT_EQ(Dval_get_ival(&finished), 1);
    }
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(AcclibJob, set_job_exec_result_failures_restore_the_generic_bit)
{
    // The scheduler is not loaded in this test, so each call has to fail, and the cell must still
    // come back with its flags as they were.
    for (int generic : {0, 1}) {
        Dval cell = int_cell(5);
        Dval_set_generic(&cell, generic);
        uint8_t before = cell.flags;
        EXPECT_EQ(Acclib_set_job_exec_result(1, &cell), 0);
        EXPECT_EQ(cell.flags, before) << generic;
        // Drained inside the loop, so each pass counts only its own message.
        EXPECT_EQ(count_of(drain_messages(), 3001), 1);
    }
}

TEST_F(AcclibJob, every_call_answers_0_with_3001_without_the_scheduler)
{
    Dval slot = int_cell(3);
    Dval result = int_cell(1);
    int32_t jobs[2] = {1, 0};
    Dval *slots[1] = {&slot};
    struct Case {
        const char *name;
        int answer;
    } cases[] = {
        {"create_pseudo_job", Acclib_create_pseudo_job()},
        {"set_job_monitor", Acclib_set_job_monitor(1, record_monitor, "abc", 3)},
        {"set_job_exec_result", Acclib_set_job_exec_result(1, &result)},
        {"wait_job_finish", Acclib_wait_job_finish(1, &slot)},
        {"wait_jobs_all", Acclib_wait_jobs_all(jobs, slots)},
    };
    // The calls ran while the array above was being initialised, in the order written, so the
    // messages are read only now. The three plain calls give one 3001 each and the two waits two
    // each, which makes 3 + 4 = 7.
    std::vector<int> numbers = drain_messages();
    for (const Case &c : cases)
        EXPECT_EQ(c.answer, 0) << c.name;
    /* Each wait also tried to register its monitor. */
    EXPECT_EQ(count_of(numbers, 3001), 7);
    EXPECT_EQ(Dval_get_ival(&slot), 3);
}

TEST_F(AcclibJob, monitor_values_the_engine_did_not_make_are_refused)
{
    load_scheduler();
    // Job 4 has not ended, so the monitor is kept and not run, which leaves its stored value to be
    // read back.
    ASSERT_EQ(Acclib_set_job_monitor(4, record_monitor, "abc", 3), 1);
    Dval good = kept_monitor(4);
    const Bnry *body = static_cast<const Bnry *>(Dval_get_ptr(&good));
    ASSERT_EQ(Bnry_length(body), ACCLIB_JOB_HEAD + 3);
    const std::string bytes(reinterpret_cast<const char *>(Bnry_getptr(body)), Bnry_length(body));

    // Each variant changes one thing in the genuine value. The tag case flips the lowest bit of
    // the first byte, the handle case puts 00 01 00 00 in bytes 4 to 7, and the length cases add
    // or drop one byte, so the size no longer fits the head. Only the untouched value may reach
    // the routine.
    struct Case {
        const char *name;
        std::string value; /* empty: a generic integer instead of a byte string */
        size_t calls;
    } cases[] = {
        {"the_value_as_made", bytes, 1},
        {"another_tag", std::string(1, static_cast<char>(bytes[0] ^ 0x01)) + bytes.substr(1), 0},
        {"a_handle_outside_the_table", bytes.substr(0, 4) + std::string("\x00\x01\x00\x00", 4) + bytes.substr(8), 0},
        {"a_longer_data_part", bytes + "d", 0},
        {"a_shorter_data_part", bytes.substr(0, bytes.size() - 1), 0},
        {"shorter_than_the_head", bytes.substr(0, 4), 0},
        {"not_a_byte_string", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        Dval monitor;
        if (c.value.empty()) {
            monitor = int_cell(4);
        } else {
            monitor = binary_cell(c.value);
        }
        Dval_set_generic(&monitor, 1);
        Dval result = int_cell(11);
        Dval_set_generic(&result, 1);
        // The row answers 1 for refused values too, because it did run. A refusal shows only in
        // the empty call record and the single message.
        EXPECT_EQ(call_monitor_row(4, &result, &monitor), 1);
        // Fatal, because the branch for one call reads the first record and must not do so when
        // the vector is empty.
        ASSERT_EQ(seen.size(), c.calls);
        std::vector<int> numbers = drain_messages();
        if (c.calls == 1) {
            EXPECT_EQ(seen[0].job, 4);
            EXPECT_EQ(seen[0].result, 11);
            EXPECT_EQ(seen[0].data, "abc");
            EXPECT_TRUE(numbers.empty());
        } else {
            EXPECT_EQ(numbers, std::vector<int>{CCALL_MSG_BADARGT});
        }
    }
}

TEST_F(AcclibJob, a_monitor_call_for_a_slot_of_no_running_wait_is_refused)
{
    load_scheduler();
    int32_t job = Acclib_create_pseudo_job();
    /* A value for the waits' own routine, made outside any wait. */
    Dval stale = int_cell(-1);
    // The waits' routine takes the address of a slot as its data. The bytes registered are
    // therefore those of the pointer itself, which is why its own address and size are passed.
    Dval *stalep = &stale;
    ASSERT_EQ(Acclib_set_job_monitor(job, acclib_job_complete, &stalep, static_cast<int32_t>(sizeof stalep)), 1);
    Dval value = kept_monitor(job);
    Dval result = int_cell(8);
    Dval_set_generic(&result, 1);
    EXPECT_EQ(call_monitor_row(job, &result, &value), 1);
    EXPECT_EQ(Dval_get_ival(&stale), -1);
    EXPECT_EQ(drain_messages(), std::vector<int>{CCALL_MSG_BADARGT});

    /* The job's end runs the stale monitor once more (refused again, and forgotten);
     * a wait then registers one for its own slot, which is filled. */
    Dval done = int_cell(8);
    ASSERT_EQ(Acclib_set_job_exec_result(job, &done), 1);
    EXPECT_EQ(drain_messages(), std::vector<int>{CCALL_MSG_BADARGT});
    EXPECT_EQ(run_int("probe", "monitors"), 0);
    // The job has already ended with 8, so the wait's own monitor can run at registration. The
    // slot goes from 0 to 8 while the stale cell keeps its -1.
    Dval slot = int_cell(0);
    ASSERT_EQ(Acclib_wait_job_finish(job, &slot), 1);
    EXPECT_EQ(Dval_get_ival(&slot), 8);
    EXPECT_EQ(Dval_get_ival(&stale), -1);
    EXPECT_TRUE(estk_empty(0));
}

} // namespace

namespace {

TEST_F(AcclibJob, a_monitor_runs_once_when_its_job_ends_or_at_once_for_an_ended_job)
{
    load_scheduler();
    seen.clear();
    int32_t later = Acclib_create_pseudo_job();
    int32_t ended = Acclib_create_pseudo_job();
    ASSERT_EQ(Acclib_set_job_monitor(later, record_monitor, "abc", 3), 1);
    EXPECT_TRUE(seen.empty()) << "the job has not ended";
    Dval r1 = int_cell(21);
    ASSERT_EQ(Acclib_set_job_exec_result(later, &r1), 1);
    ASSERT_EQ(seen.size(), 1u) << "the end of the job runs its monitor";
    EXPECT_EQ(seen[0].job, later);
    EXPECT_EQ(seen[0].result, 21);

    Dval r2 = int_cell(22);
    ASSERT_EQ(Acclib_set_job_exec_result(ended, &r2), 1);
    ASSERT_EQ(Acclib_set_job_monitor(ended, record_monitor, "xyz", 3), 1);
    ASSERT_EQ(seen.size(), 2u) << "a monitor of an ended job runs at once";
    EXPECT_EQ(seen[1].job, ended);
    EXPECT_EQ(seen[1].data, "xyz");

    /* neither runs again, at a second end or a wait */
    ASSERT_EQ(Acclib_set_job_exec_result(later, &r1), 1);
    // Only the job list carries an end mark. The slot array has exactly one pointer per job and no
    // terminator.
    int32_t jobs[3] = {later, ended, 0};
    Dval s1 = int_cell(0), s2 = int_cell(0);
    Dval *slots[2] = {&s1, &s2};
    ASSERT_EQ(Acclib_wait_jobs_all(jobs, slots), 1);
    // The wait registers monitors of its own, but these do not go through the recording routine.
    // The count stays at 2 unless one of the earlier monitors ran again.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(Dval_get_ival(&s1), 21);
    EXPECT_EQ(Dval_get_ival(&s2), 22);
    EXPECT_EQ(run_int("probe", "monitors"), 0);
    EXPECT_TRUE(estk_empty(0));
}

} // namespace
