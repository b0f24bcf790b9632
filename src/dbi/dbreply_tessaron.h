/*
 * dbreply_tessaron.h - the exchanges with the database server that the Tessaron units
 * save, private to src/dbi.
 *
 * Over the wire the session's connection is made with two options of the client: a
 * cursor opens with its first fetch and the server closes it by itself after its last
 * row (OPTOFC), and replies may wait (OPTMSG): the requests of a statement run inside a
 * Later go with the next statement that reads its replies, in one exchange, and their
 * failure, when they fail, is that statement's outcome. Only statements whose outcome the
 * caller can do without run inside a Later. The options hold for that connection only; a
 * variable the user set keeps its value. In the in-process build there is no exchange to
 * save and all of this does nothing.
 */
#ifndef QVD_DBI_DBREPLY_TESSARON_H
#define QVD_DBI_DBREPLY_TESSARON_H

namespace dbreply {

/* Makes the session's connection unless there is one: 0, or the SQLCODE of a failed
 * connect (the outcome stands in sqlca). */
int connect();

/* While one lives, statements may leave their requests waiting for the next statement. */
class Later {
  public:
    Later();
    ~Later();
    Later(const Later &) = delete;
    Later &operator=(const Later &) = delete;

  private:
    int before_;
};

/* Runs TEXT, a statement without values, inside a Later: its SQLCODE, 0 when the reply
 * waits. */
int exec_later(const char *text);

} // namespace dbreply

#endif
