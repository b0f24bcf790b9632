// Tests of BYTE and TEXT values over a socket pair: values of 2,500 bytes and 8 MB
// written through a value list and through a PUT block and read back exactly by their
// descriptors, NULLs, the server's size limit, a stream the client abandons, a
// descriptor the server never gave, and the array-fetch group of blob requests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "srv_fixture.h"

using sqlipeer::Bytes;
using sqlipeer::Peer;
using sqlipeer::Replies;
using srvtest::cat;
using srvtest::SessionTest;

namespace {

Bytes text_value(const std::string &s) {
  Bytes b;
  sqlipeer::puttext(b, s);
  return Peer::value(0, 0, b);
}

// N bytes of every value, no two 4 KB stretches alike.
std::string pattern(size_t n, unsigned seed) {
  std::string block(4096, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = (char)((i * 131 + seed) & 0xff);
  std::string s;
  s.reserve(n);
  for (size_t k = 0; s.size() < n; ++k) {
    block[k % block.size()] ^= (char)(k + 1);
    s.append(block, 0, std::min(block.size(), n - s.size()));
  }
  return s;
}

class LobTest : public SessionTest {
 public:
  // Values of several megabytes take a while under the sanitizers on a busy machine:
  // the session and the client wait longer than for small requests.
  void start() {
    peer.set_timeout(60000);
    SessionTest::start(60000);
  }
  // Insert NAME with a TEXT and a BYTE value (NULL when absent) through a value list.
  Replies insert_lobs(const std::string &name, const std::string *text, const std::string *bytes) {
    std::vector<Bytes> values = {text_value(name)};
    std::vector<std::string> streams;
    values.push_back(text ? Peer::value(12, 0, Peer::descriptor(0)) : Peer::value(12, 0, Peer::descriptor(1)));
    values.push_back(bytes ? Peer::value(11, 0, Peer::descriptor(0)) : Peer::null_value(11));
    if (text) streams.push_back(*text);
    if (bytes) streams.push_back(*bytes);
    Bytes b = cat({Peer::prepare("insert into attrib (name, textval, binval, is_attr_of) values (?, ?, ?, 4242)"),
                   Peer::value_list(values)});
    if (!streams.empty()) b = cat({b, Peer::blob_values(streams)});
    return run(cat({b, Peer::code(7), Peer::code(11)}));
  }
  // The TEXT and BYTE values of NAME, read back through their descriptors; "~" is NULL.
  // The select runs as a static singleton select does (command, describe, values,
  // select, release in one batch): the values outlive their statement until the blob
  // requests that follow are done.
  std::vector<std::string> read_lobs(const std::string &name, std::vector<std::vector<int>> *segments = nullptr,
                                     Bytes *descriptor = nullptr) {
    Bytes command;
    sqlipeer::put16(command, 1);
    sqlipeer::put16(command, 1);
    sqlipeer::puttext(command, "select textval, binval from attrib where name = ?");
    Replies r = run(cat({command, Peer::code(22), Peer::values({name}), Peer::code(16), Peer::code(11)}));
    if (r.tuples.size() != 1 || r.descs.size() != 1) return {"no row"};
    const sqlipeer::Description &d = r.descs[0];
    std::vector<std::string> out;
    for (const sqlipeer::Column &c : d.cols) {
      const uint8_t *desc = r.tuples[0].data() + c.start;
      if (c.len != 56 || (c.type != 11 && c.type != 12)) return {"not a descriptor"};
      if (desc[39] & 1) {
        out.push_back("~");
        continue;
      }
      uint32_t last = (uint32_t)desc[12] << 24 | (uint32_t)desc[13] << 16 | (uint32_t)desc[14] << 8 | desc[15];
      Replies v = run(Peer::blob_request(d.id, desc));
      if (!v.errors.empty() || v.lobs.size() != 1) return {"ERR" + std::to_string(v.first_error())};
      if (v.lobs[0].size() != (size_t)(int32_t)last + 1) return {"size in the descriptor"};
      out.push_back(v.lobs[0]);
      if (segments) segments->push_back(v.segments[0]);
      if (descriptor) descriptor->assign(desc, desc + 56);
    }
    return out;
  }
};

TEST_F(LobTest, text_and_byte_values_of_2500_bytes_and_8_mb_come_back_exactly) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  struct Case {
    const char *name;
    size_t size;
  } cases[] = {{"small", 2500}, {"empty", 0}, {"large", 8u << 20}};
  for (const Case &c : cases) {
    std::string text = pattern(c.size, 1), bytes = pattern(c.size, 7);
    Replies r = insert_lobs(c.name, &text, &bytes);
    ASSERT_TRUE(r.errors.empty()) << c.name << ": " << r.first_error();
    std::vector<std::vector<int>> segs;
    std::vector<std::string> got = read_lobs(c.name, &segs);
    ASSERT_EQ(got.size(), 2u) << c.name << ": " << got[0];
    EXPECT_TRUE(got[0] == text) << c.name << " TEXT";
    EXPECT_TRUE(got[1] == bytes) << c.name << " BYTE";
    if (c.size == 2500) { EXPECT_EQ(segs[0], (std::vector<int>{1024, 1024, 452, 0})); }
    if (c.size == 0) { EXPECT_EQ(segs[0], std::vector<int>{0}); }
  }
  // NULLs: by the descriptor's flag and by the indicator.
  ASSERT_TRUE(insert_lobs("nulls", nullptr, nullptr).errors.empty());
  EXPECT_EQ(read_lobs("nulls"), (std::vector<std::string>{"~", "~"}));
}

TEST_F(LobTest, a_put_block_carries_the_data_of_its_rows_values_after_it) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  Replies r = run(Peer::prepare("insert into attrib (name, textval, is_attr_of) values (?, ?, 4343)"));
  const sqlipeer::Description d = r.descs[0];
  ASSERT_EQ(d.rowsize, 33 + 56 + 0);
  auto row = [](const std::string &name, int flags) {
    Bytes b{(uint8_t)name.size()};
    b.insert(b.end(), name.begin(), name.end());
    b.resize(33, 0);
    Bytes desc = Peer::descriptor(flags);
    b.insert(b.end(), desc.begin(), desc.end());
    return b;
  };
  std::string big = pattern(3u << 20, 3);
  r = run(cat({Peer::statement_id(d.id), Peer::code(6), Peer::put(d.rowsize, {row("p1", 1), row("p2", 0)}),
               Peer::stream(big)}));
  ASSERT_EQ(r.codes, (std::vector<int>{15, 12})) << r.first_error();
  EXPECT_EQ(r.dones[0].rows, 2);
  std::vector<std::string> got = read_lobs("p2");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0] == big);
  EXPECT_EQ(read_lobs("p1")[0], "~");
}

TEST_F(LobTest, the_size_limit_an_abandoned_stream_and_an_unknown_descriptor_are_errors_in_step) {
  setenv("TESSARON_MAX_LOB", "2000", 1);
  start();
  run(Peer::database("//tsrsrv/proj"));
  std::string text = pattern(2500, 1);
  Replies r = insert_lobs("over", &text, nullptr);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].sqlcode, -271);
  EXPECT_EQ(r.errors[0].isam, -131);
  EXPECT_NE(r.errors[0].text.find("2000"), std::string::npos);
  unsetenv("TESSARON_MAX_LOB");
  // The client gives up in the middle of a value: 40 ends its stream.
  Bytes abandoned = cat({Peer::prepare("insert into attrib (name, textval, is_attr_of) values (?, ?, 4444)"),
                         Peer::value_list({text_value("gone"), Peer::value(12, 0, Peer::descriptor(0))}),
                         Bytes{0x00, 0x29, 0x00, 0x01, 0x00, 0x27, 0x00, 0x02, 'a', 'b', 0x00, 0x28},
                         Peer::code(7)});
  r = run(abandoned);
  EXPECT_EQ(r.first_error(), -454);
  // A list that announces a BYTE value whose data never comes is refused at EXECUTE.
  r = run(cat({Peer::prepare("insert into attrib (name, binval, is_attr_of) values (?, ?, 4444)"),
               Peer::value_list({text_value("nodata"), Peer::value(11, 0, Peer::descriptor(0))}), Peer::code(7)}));
  EXPECT_EQ(r.first_error(), -608);
  // A descriptor this server never gave names nothing.
  Bytes zero(56, 0);
  r = run(Peer::blob_request(1, zero.data()));
  EXPECT_EQ(r.first_error(), -608);
  // The session is still in step.
  std::string ok = "fine";
  ASSERT_TRUE(insert_lobs("after", &ok, nullptr).errors.empty());
  Bytes kept;
  EXPECT_EQ(read_lobs("after", nullptr, &kept)[0], "fine");
  // The value of a released statement is asked for again: still there until a batch
  // asks for something else.
  r = run(Peer::blob_request(1, kept.data()));
  ASSERT_EQ(r.lobs.size(), 1u);
  EXPECT_EQ(r.lobs[0], "fine");
  run(Peer::code(84));
  r = run(Peer::blob_request(1, kept.data()));
  EXPECT_EQ(r.first_error(), -608);
}

TEST_F(LobTest, an_array_fetch_group_ends_each_value_with_its_own_end) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  std::string a = "first value", b = pattern(1500, 9);
  ASSERT_TRUE(insert_lobs("g1", &a, nullptr).errors.empty());
  ASSERT_TRUE(insert_lobs("g2", &b, nullptr).errors.empty());
  Replies r = run(Peer::prepare("select textval from attrib where is_attr_of = 4242 order by name"));
  const sqlipeer::Description d = r.descs[0];
  run(cat({Peer::statement_id(d.id), Peer::code(6)}));
  r = run(Peer::fetch(4096));
  ASSERT_EQ(r.tuples.size(), 2u);
  Bytes batch{0x00, 0x5c, 0x00, 0x02};  // 92, two requests
  batch = cat({batch, Peer::blob_request(d.id, r.tuples[0].data()), Peer::blob_request(d.id, r.tuples[1].data())});
  sqlipeer::put16(batch, 12);
  ASSERT_TRUE(peer.send(batch));
  std::vector<std::string> got;
  for (int k = 0; k < 3; ++k) {
    Replies v;
    ASSERT_TRUE(peer.replies(v)) << peer.why();
    if (k < 2) {
      ASSERT_EQ(v.lobs.size(), 1u);
      got.push_back(v.lobs[0]);
    } else {
      EXPECT_EQ(v.codes, std::vector<int>{12});
    }
  }
  EXPECT_EQ(got[0], a);
  EXPECT_TRUE(got[1] == b);
}

}  // namespace
