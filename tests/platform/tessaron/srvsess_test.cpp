// Tests of the server's session loop over a socket pair: the capability and environment
// exchange, the requests of a connection (DATABASE, CLOSE DATABASE, transactions, the
// transaction check, EXIT), statements run with values, errors and the batch rule, a
// stream split anywhere, and bad input (unknown codes, texts past their bounds, silence).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "srv_fixture.h"

using srvtest::cat;
using srvtest::decode;
using srvtest::SessionTest;
using sqlipeer::Bytes;
using sqlipeer::Peer;
using sqlipeer::Replies;
using tessaron::SessionEnd;

namespace {

TEST_F(SessionTest, negotiation_database_transaction_check_and_exit) {
  start();
  Bytes caps;
  ASSERT_TRUE(peer.negotiate(caps)) << peer.why();
  Bytes want(16, 0);
  want[0] = 0x80;
  want[1] = 0x10;
  EXPECT_EQ(caps, want);

  Replies r = run(Peer::database("//tsrsrv/proj"));
  ASSERT_EQ(r.codes, (std::vector<int>{15, 12}));
  EXPECT_EQ(r.dones[0].warn, 0);
  EXPECT_EQ(r.dones[0].serial, 0);
  EXPECT_EQ(r.dones[0].rows, 0);

  r = run(Peer::code(84));
  ASSERT_EQ(r.txflags, std::vector<int>{0});
  r = run(Peer::code(35));
  EXPECT_EQ(r.codes, std::vector<int>{12});  // BEGIN WORK: a bare end
  r = run(Peer::code(84));
  ASSERT_EQ(r.txflags, std::vector<int>{1});
  r = run(Peer::code(20));
  EXPECT_EQ(r.codes, (std::vector<int>{15, 12}));
  r = run(Peer::code(37));
  EXPECT_EQ(r.codes, (std::vector<int>{15, 12}));
  ASSERT_TRUE(peer.exit()) << peer.why();
  EXPECT_EQ(finish(), SessionEnd::exit);
}

TEST_F(SessionTest, errors_of_connection_requests) {
  struct Case {
    const char *what;
    Bytes batch;
    int sqlcode;
  } cases[] = {
      {"statement before DATABASE", insert("x", 1), -349},
      {"missing database", Peer::database("nosuch"), -329},
      {"other server", Peer::database("//other/proj"), -908},
      {"bad name", Peer::database("a-b"), -354},
      {"the database", Peer::database("proj"), 0},
      {"commit outside a transaction", Peer::code(19), -255},
      {"begin inside a transaction", cat({Peer::code(35), Peer::code(35)}), -535},
  };
  start();
  for (const Case &c : cases) {
    Replies r = run(c.batch);
    if (c.sqlcode == 0) {
      EXPECT_TRUE(r.errors.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(r.errors.size(), 1u) << c.what;
    EXPECT_EQ(r.errors[0].sqlcode, c.sqlcode) << c.what;
    EXPECT_EQ(r.codes.back(), 12) << c.what;
  }
}

TEST_F(SessionTest, statements_run_with_values_and_the_first_error_ends_the_batch) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  Replies r = run(insert("a", 1));
  ASSERT_EQ(r.codes, (std::vector<int>{8, 15, 12}));
  EXPECT_EQ(r.descs[0].kind, 6);
  EXPECT_EQ(r.dones[0].rows, 1);
  // A duplicate key fails at EXECUTE; the statement is still released.
  r = run(cat({insert("a", 1), insert("b", 2)}));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].sqlcode, -239);
  EXPECT_EQ(rows_named("b"), 0);  // after the failure the batch ran nothing more
  // A text outside the dialect fails at COMMAND: one error, nothing described.
  r = run(Peer::statement("drop table relate", {}));
  ASSERT_EQ(r.codes, (std::vector<int>{13, 12}));
  EXPECT_EQ(r.errors[0].sqlcode, -201);
  EXPECT_EQ(rows_named("a"), 1);
}

// Values a failure left untaken end with their batch: a later EXECUTE never runs with
// them.
TEST_F(SessionTest, values_a_failed_batch_left_are_not_taken_by_the_next) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  Replies r = run(Peer::prepare("insert into relate (from_cv, to_cv, name) values (?, ?, ?)"));
  const int id = r.descs[0].id;
  r = run(cat({Peer::statement_id(id), Peer::values({"#1", "#2", "stale"}), Peer::prepare("drop table relate"),
               Peer::statement_id(id), Peer::code(7)}));
  EXPECT_EQ(r.first_error(), -201);
  r = run(cat({Peer::statement_id(id), Peer::code(7)}));
  EXPECT_EQ(r.first_error(), -254);
  EXPECT_EQ(rows_named("stale"), 0);
}

TEST_F(SessionTest, a_stream_split_anywhere_is_read_the_same) {
  start();
  Bytes b = cat({Peer::database("//tsrsrv/proj"), insert("split", 7)});
  sqlipeer::put16(b, 12);
  for (uint8_t byte : b) {
    ASSERT_TRUE(peer.send({byte}));
    usleep(300);
  }
  Replies r;
  ASSERT_TRUE(peer.replies(r)) << peer.why();
  EXPECT_EQ(r.codes, (std::vector<int>{15, 8, 15, 12}));
  EXPECT_EQ(rows_named("split"), 1);
}

TEST_F(SessionTest, a_session_that_ends_without_commit_is_rolled_back) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  run(insert("kept", 1));
  run(Peer::code(35));
  run(insert("lost", 2));
  run(insert("lost", 3));
  peer.close();
  EXPECT_EQ(finish(), SessionEnd::eof);
  EXPECT_EQ(rows_named("kept"), 1);
  EXPECT_EQ(rows_named("lost"), 0);
}

TEST_F(SessionTest, silence_past_the_idle_limit_ends_the_session_and_its_transaction) {
  start(300);
  run(Peer::database("//tsrsrv/proj"));
  run(Peer::code(35));
  run(insert("idle", 1));
  EXPECT_EQ(finish(), SessionEnd::idle);
  EXPECT_TRUE(peer.closed_by_server());
  EXPECT_EQ(rows_named("idle"), 0);
}

// Input the server cannot read in step: answered with -408 where a reply is possible,
// and the session ends.
TEST_F(SessionTest, unreadable_requests_end_the_session) {
  struct Case {
    const char *what;
    Bytes bytes;
    bool answered;  // an error reply and END come back
  } cases[] = {
      {"unknown message code", {0x00, 0x63, 0x00, 0x0c}, true},
      {"database name past its bound", [] {
         Bytes b;
         sqlipeer::put16(b, 36);
         sqlipeer::puttext(b, std::string(300, 'a'));
         return b;
       }(), true},
      {"environment of an unknown kind", {0x00, 0x51, 0x00, 0x09, 0x00, 0x0c}, true},
      {"value list with a negative count", {0x00, 0x05, 0xff, 0xff, 0x00, 0x0c}, true},
      {"text count past the end of the stream", {0x00, 0x24, 0x00, 0xc8, 0x61}, false},
  };
  for (const Case &c : cases) {
    start();
    ASSERT_TRUE(peer.send(c.bytes));
    if (c.answered) {
      Replies r;
      ASSERT_TRUE(peer.replies(r)) << c.what << ": " << peer.why();
      ASSERT_EQ(r.errors.size(), 1u) << c.what;
      EXPECT_EQ(r.errors[0].sqlcode, -408) << c.what;
      EXPECT_EQ(finish(), SessionEnd::protocol) << c.what;
    } else {
      shutdown(peer.fd(), SHUT_WR);
      EXPECT_EQ(finish(), SessionEnd::eof) << c.what;
    }
    peer.close();
  }
}

TEST_F(SessionTest, a_select_is_described_opened_and_fetched_within_the_clients_buffer) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  for (int i = 1; i <= 7; ++i) run(insert("r" + std::to_string(i), i));
  run(insert("", 8));  // the client sends an empty string as NULL; here: an empty text
  Replies r = run(Peer::prepare("select from_cv, name from relate where from_cv > ? order by from_cv"));
  ASSERT_EQ(r.descs.size(), 1u);
  const sqlipeer::Description d = r.descs[0];
  EXPECT_EQ(d.kind, 2);
  ASSERT_EQ(d.ncols, 2);
  EXPECT_EQ(d.cols[0].name, "from_cv");
  EXPECT_EQ(d.cols[0].type, 2);
  EXPECT_EQ(d.cols[0].len, 4);
  EXPECT_EQ(d.cols[1].name, "name");
  EXPECT_EQ(d.cols[1].type, 13);
  EXPECT_EQ(d.cols[1].len, 32);
  EXPECT_EQ(d.cols[1].start, 4);
  EXPECT_EQ(d.rowsize, 4 + 33);
  // OPEN in a batch of its own; FETCH in later batches names no statement: the current
  // one is kept across batches.
  r = run(cat({Peer::statement_id(d.id), Peer::values({"#2"}), Peer::code(6)}));
  EXPECT_EQ(r.codes, std::vector<int>{12});
  std::vector<std::string> rows;
  int fetches = 0, dones = 0;
  while (dones == 0 && fetches < 10) {
    r = run(Peer::fetch(d.rowsize * 2 + 5));  // room for two rows
    ++fetches;
    EXPECT_LE(r.tuples.size(), 2u);
    for (const Bytes &t : r.tuples) {
      ASSERT_EQ((int)t.size(), d.rowsize);
      rows.push_back(decode(d, t));
    }
    dones = (int)r.dones.size();
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"3|r3", "4|r4", "5|r5", "6|r6", "7|r7", "8|"}));
  EXPECT_EQ(fetches, 4);  // 2 + 2 + 2 rows, then the end
  EXPECT_EQ(r.dones[0].rows, 6);
  r = run(Peer::fetch(4096));  // past the end: the done reply again
  EXPECT_EQ(r.codes, (std::vector<int>{15, 12}));
  r = run(cat({Peer::code(10), Peer::fetch(4096)}));  // closed
  EXPECT_EQ(r.first_error(), -400);
  r = run(cat({Peer::statement_id(d.id), Peer::code(11), Peer::statement_id(d.id), Peer::values({"#0"}), Peer::code(6)}));
  EXPECT_EQ(r.first_error(), -410);  // released
}

TEST_F(SessionTest, a_singleton_select_gives_its_row_or_only_the_done_reply) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  run(insert("one", 5));
  auto singleton = [&](const std::string &name) {
    Bytes b;
    sqlipeer::put16(b, 1);
    sqlipeer::put16(b, 1);
    sqlipeer::puttext(b, "select count(*), max(from_cv), min(name) from relate where name = ?");
    sqlipeer::put16(b, 22);
    Bytes v = Peer::values({name});
    b.insert(b.end(), v.begin(), v.end());
    sqlipeer::put16(b, 16);
    sqlipeer::put16(b, 11);
    return run(b);
  };
  Replies r = singleton("one");
  ASSERT_EQ(r.codes, (std::vector<int>{8, 14, 15, 12}));
  EXPECT_EQ(r.descs[0].cols[0].type, 2);   // a count is an INTEGER
  EXPECT_EQ(r.descs[0].cols[1].type, 13);  // other expressions travel as text
  EXPECT_EQ(decode(r.descs[0], r.tuples[0]), "1|5|one");
  EXPECT_EQ(r.dones[0].rows, 1);
  r = run(cat({Peer::prepare("select name from relate where name = 'none'"), Peer::code(16)}));
  EXPECT_EQ(r.codes, (std::vector<int>{8, 15, 12}));
  EXPECT_EQ(r.dones[0].rows, 0);
}

}  // namespace

namespace {

// Every request stream of the fuzz target's corpus, fed from memory: whatever the
// bytes, the readers stay inside them and the session ends (under the sanitizers).
TEST_F(SessionTest, the_request_corpus_replays_to_an_orderly_end) {
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(QVD_SQLI_CORPUS)) {
    std::string bytes;
    {
      FILE *f = std::fopen(e.path().c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      std::fclose(f);
    }
    tessaron::SqliServer session;
    tessaron::SrvIn in((const uint8_t *)bytes.data(), bytes.size());
    tessaron::SrvOut out(-1);
    tessaron::SessionSettings set;
    SessionEnd end = session.serve(in, out, set);
    EXPECT_NE(end, SessionEnd::reset) << e.path();
    ++files;
  }
  EXPECT_GT(files, 100);
}

}  // namespace
