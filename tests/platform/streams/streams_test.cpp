// Message pipes over sequenced-packet sockets: messages keep their bounds and their
// priority, a message longer than the room is handed out in pieces, the peer's close
// reads as an empty message, and only such a socket is a stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "stropts.h"

namespace {

struct Pipe : ::testing::Test {
  int fd[2] = {-1, -1};
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd), 0); }
  void TearDown() override {
    for (int f : fd)
      if (f >= 0) {
        str_forget(f);
        close(f);
      }
  }
  void put(const std::string &s, int flags = 0) {
    strbuf d{0, (int)s.size(), const_cast<char *>(s.data())};
    ASSERT_EQ(putmsg(fd[0], nullptr, &d, flags), 0);
  }
  // One getmsg into ROOM bytes: the answer, the flags and the data.
  int get(int room, int *flags, std::string *out) {
    char buf[256];
    strbuf c{0, 0, nullptr}, d{room, 0, buf};
    *flags = 0;
    int r = getmsg(fd[1], &c, &d, flags);
    out->assign(buf, d.len > 0 ? (size_t)d.len : 0);
    return r;
  }
};

TEST_F(Pipe, messages_keep_their_bounds_and_priority) {
  put("first");
  put("x", RS_HIPRI);
  put("second");
  int flags;
  std::string s;
  EXPECT_EQ(get(100, &flags, &s), 0);
  EXPECT_EQ(s, "first");
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(get(100, &flags, &s), 0);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(flags, RS_HIPRI);
  EXPECT_EQ(get(100, &flags, &s), 0);
  EXPECT_EQ(s, "second");
}

TEST_F(Pipe, a_long_message_comes_in_pieces_and_nothing_is_lost) {
  put("abcdefghij");
  put("next");
  int flags;
  std::string s, all;
  EXPECT_EQ(get(4, &flags, &s), MOREDATA);
  all += s;
  EXPECT_EQ(get(4, &flags, &s), MOREDATA);
  all += s;
  EXPECT_EQ(get(4, &flags, &s), 0);
  all += s;
  EXPECT_EQ(all, "abcdefghij");
  EXPECT_EQ(get(100, &flags, &s), 0);
  EXPECT_EQ(s, "next");
}

TEST_F(Pipe, the_peer_s_close_is_an_empty_message_and_bad_packets_are_refused) {
  const char junk[3] = {0, 9, 9};  // shorter than the header
  ASSERT_EQ(send(fd[0], junk, sizeof junk, 0), 3);
  int flags;
  std::string s;
  errno = 0;
  EXPECT_EQ(get(100, &flags, &s), -1);
  EXPECT_EQ(errno, EPROTO);
  close(fd[0]);
  fd[0] = -1;
  char buf[8];
  strbuf c{0, 7, nullptr}, d{8, 7, buf};
  EXPECT_EQ(getmsg(fd[1], &c, &d, &flags), 0);
  EXPECT_EQ(c.len, 0);
  EXPECT_EQ(d.len, 0);
}

TEST(Streams, only_a_local_sequenced_packet_socket_is_a_stream) {
  char path[] = "/tmp/streams_test_XXXXXX";
  int f = mkstemp(path);
  ASSERT_GE(f, 0);
  close(f);
  int p = str_open(path, O_RDWR);
  ASSERT_GE(p, 0) << "a plain file opens as a file";
  EXPECT_EQ(isastream(p), 0);
  EXPECT_EQ(str_setsig(p, S_INPUT), -1);
  close(p);
  unlink(path);
  int st[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, st), 0);
  EXPECT_EQ(isastream(st[0]), 0) << "a byte-stream socket keeps no message bounds";
  close(st[0]);
  close(st[1]);
  EXPECT_EQ(isastream(-1), -1);
  // A listening socket at a path: str_open connects to it.
  std::string sp = std::string("/tmp/streams_sock_") + std::to_string(getpid());
  int l = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sp.c_str());
  ASSERT_EQ(bind(l, (sockaddr *)&sa, sizeof sa), 0);
  ASSERT_EQ(listen(l, 4), 0);
  int c = str_open(sp.c_str(), O_RDWR);
  ASSERT_GE(c, 0);
  EXPECT_EQ(isastream(c), 1);
  close(c);
  close(l);
  unlink(sp.c_str());
}

}  // namespace
