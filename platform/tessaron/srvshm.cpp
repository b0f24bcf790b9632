// srvshm.cpp - the server's end of the shared-memory transport (srvipc.h; the layout is
// dbclient/net/shmlay.h).
//
// The gateway makes one segment (mode 0600, owned by the engine's user when one is set,
// so that the server's user as its creator and the engine's user as its owner are the
// only ones let in), a semaphore set of two (the alert semaphore clients raise, the
// slot lock) and a set of one wait semaphore per slot, and publishes them in the
// rendezvous file. The segment holds SLOTS connection slots, each with ten receive
// buffers (server to client, RECVDATA bytes of data) and ten send buffers (client to
// server, 1024 bytes of data: the association's send area).
//
// Threads: the main thread waits on the alert semaphore (at most 50 ms) and then looks
// at every slot: it accepts connect requests (a connection to the server's private
// listener, the slot's buffers made ready, state 1, the client woken), carries posted
// send buffers to that connection and gives them back free, passes an interrupt byte
// on as the connection's urgent byte, and frees the slot of a client that has gone
// (disconnected, or its process no longer exists: killed). One reader thread per
// connection carries the server's bytes into free receive buffers, posts them in the
// receive ring and wakes the client; when none is free it raises the slot's
// buffer-wanted word and waits for the client's notice. A connection the server ends
// leaves the slot in state 6 for the client to see.
//
// Stop: every connection is closed, the segment and both semaphore sets removed and the
// rendezvous file unlinked.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/spinwait.h"
#include "net/netcom.h"
#include "net/shmlay.h"
#include "srvio.h"
#include "srvipc.h"

namespace tessaron {
namespace {

constexpr int slots = 32;
constexpr int recvdata = 8192;
constexpr int sendbuf = (SHM_B_DATA + SHM_SENDDATA + 7) & ~7;
constexpr int recvbuf = (SHM_B_DATA + recvdata + 7) & ~7;
constexpr int off_flags = SHM_H_END;        // 3 alert-flag bytes
constexpr int off_counters = off_flags + 8; // two int32
constexpr int off_bitmap = off_counters + 8;
constexpr int off_slots = off_bitmap + ((slots + 63) / 64) * 8;
constexpr int off_buffers = (off_slots + slots * SHM_SLOT_SIZE + 63) & ~63;
constexpr int per_slot = SHM_ENTRIES * (sendbuf + recvbuf);
constexpr int seg_size = off_buffers + slots * per_slot;

union semun {
  int val;
  semid_ds *buf;
  unsigned short *array;
};

int sem_add(int set, int num, int delta, bool undo) {
  sembuf op{(unsigned short)num, (short)delta, (short)(undo ? SEM_UNDO : 0)};
  int rc;
  do rc = semop(set, &op, 1);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// The server's record of one slot (not shared).
struct Conn {
  enum Phase { none, accepted, connected, closing } phase = none;
  int tcp = -1;
  pid_t pid = 0;
  int alert_read = 0;   // next place of the alert ring
  int recv_write = 0;   // next place of the receive ring
  std::thread reader;
  std::mutex m;
  std::condition_variable freed;
  std::atomic<bool> ended{false};  // the reader has seen the server's end
};

class Gateway {
 public:
  explicit Gateway(const IpcGateway &g) : g_(g) {}
  ~Gateway() { remove(); }

  bool open();
  void run();

 private:
  volatile uint8_t *slot(int k) const { return base_ + off_slots + k * SHM_SLOT_SIZE; }
  int recv_off(int k, int i) const { return off_buffers + k * per_slot + i * recvbuf; }
  int send_off(int k, int i) const { return off_buffers + k * per_slot + SHM_ENTRIES * recvbuf + i * sendbuf; }
  void init_slot(int k);
  void free_bit(int k);
  void wake(int k) { sem_add(wait_sem_, k, 1, false); }
  void accept(int k);
  void drain(int k);
  void release(int k);
  void read_server(int k);
  bool gone(int k);
  void remove();
  bool write_rendezvous();

  const IpcGateway &g_;
  int seg_ = -1, ctl_sem_ = -1, wait_sem_ = -1;
  volatile uint8_t *base_ = nullptr;
  std::string file_;
  Conn conns_[slots];
};

void Gateway::init_slot(int k) {
  volatile uint8_t *s = slot(k);
  for (int i = 0; i < SHM_SLOT_SIZE; ++i) s[i] = 0;
  for (int i = 0; i < SHM_ENTRIES; ++i) {
    volatile uint8_t *r = s + SHM_S_RECV + 16 * i, *w = s + SHM_S_SEND + 16 * i;
    shm_put<int32_t>(r, SHM_E_ID, i);
    shm_put<int32_t>(r, SHM_E_OFFSET, recv_off(k, i));
    shm_put<int32_t>(w, SHM_E_ID, i);
    shm_put<int32_t>(w, SHM_E_OFFSET, send_off(k, i));
    shm_put<uint8_t>(base_, recv_off(k, i) + SHM_B_STATE, SHM_B_FREE);
    shm_put<uint8_t>(base_, send_off(k, i) + SHM_B_STATE, SHM_B_FREE);
  }
  shm_put<int16_t>(s, SHM_S_NRECV, SHM_ENTRIES);
  shm_put<int16_t>(s, SHM_S_NSEND, SHM_ENTRIES);
  shm_put<int16_t>(s, SHM_S_MINSEND, SHM_ENTRIES);
  shm_put<int16_t>(s, SHM_S_HELDRECV, -1);
  shm_put<int16_t>(s, SHM_S_HELDSEND, -1);
  shm_put<int32_t>(s, SHM_S_SEGID, seg_);
  shm_put<int32_t>(s, SHM_S_WAITSEM, wait_sem_);
  shm_put<int32_t>(s, SHM_S_WAITNUM, k);
  shm_put<int32_t>(s, SHM_S_FLAGS, off_flags);
  shm_put<int32_t>(s, SHM_S_COUNTERS, off_counters);
  for (int i = 0; i < SHM_ALERTRING; ++i) shm_put<int32_t>(s, SHM_S_ALERTRING + 4 * i, -1);
  for (int i = 0; i < SHM_RECVRING; ++i) shm_put<int32_t>(s, SHM_S_RECVRING + 4 * i, -1);
  shm_put<uint8_t>(s, SHM_S_STATE, SHM_ST_END10);
  semun a;
  a.val = 0;
  semctl(wait_sem_, k, SETVAL, a);
}

// Gives the slot back to the bitmap, under the slot lock the clients take.
void Gateway::free_bit(int k) {
  sem_add(ctl_sem_, 1, -1, true);
  volatile uint8_t *b = base_ + off_bitmap + k / 8;
  *b = (uint8_t)(*b | (1u << (k % 8)));
  sem_add(ctl_sem_, 1, 1, true);
}

bool Gateway::write_rendezvous() {
  int32_t rec[1 + SHM_REC_WORDS] = {1};
  int32_t *r = rec + 1;
  r[SHM_REC_SEGID] = seg_;
  r[SHM_REC_ALERTSEM] = ctl_sem_;
  r[SHM_REC_ALERTNUM] = 0;
  r[SHM_REC_LOCKSEM] = ctl_sem_;
  r[SHM_REC_LOCKNUM] = 1;
  r[SHM_REC_BITMAP] = off_bitmap;
  r[SHM_REC_NSLOTS] = slots;
  r[SHM_REC_SLOTS] = off_slots;
  r[SHM_REC_ADDR] = 0;  // the system chooses where the segment is attached
  // The file is written beside its place and renamed there, so that no client reads
  // half of it; the directory is the rendezvous directory, else /tmp.
  for (std::string dir : {std::string(ipc_dir), std::string("/tmp")}) {
    if (dir == ipc_dir && ipc_make_dir() != 0) continue;
    std::string path = dir + "/.qwv." + g_.service, tmp = path + ".new";
    unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    bool ok = write(fd, rec, sizeof rec) == (ssize_t)sizeof rec;
    close(fd);
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
      file_ = path;
      return true;
    }
    unlink(tmp.c_str());
  }
  return false;
}

bool Gateway::open() {
  if (g_.service.empty() || g_.service.find('/') != std::string::npos) {
    srv_log("the service %s gives no rendezvous file", g_.service.c_str());
    return false;
  }
  seg_ = shmget(IPC_PRIVATE, seg_size, IPC_CREAT | IPC_EXCL | 0600);
  ctl_sem_ = semget(IPC_PRIVATE, 2, IPC_CREAT | IPC_EXCL | 0600);
  wait_sem_ = semget(IPC_PRIVATE, slots, IPC_CREAT | IPC_EXCL | 0600);
  if (seg_ < 0 || ctl_sem_ < 0 || wait_sem_ < 0) {
    srv_log("no shared memory or semaphores: %s", strerror(errno));
    return false;
  }
  if (g_.engine_user && g_.engine_uid != geteuid()) {
    shmid_ds ds{};
    if (shmctl(seg_, IPC_STAT, &ds) == 0) {
      ds.shm_perm.uid = g_.engine_uid;
      if (shmctl(seg_, IPC_SET, &ds) != 0) srv_log("the segment cannot be given to the engine's user: %s", strerror(errno));
    }
    for (int set : {ctl_sem_, wait_sem_}) {
      semid_ds sd{};
      semun a;
      a.buf = &sd;
      if (semctl(set, 0, IPC_STAT, a) == 0) {
        sd.sem_perm.uid = g_.engine_uid;
        if (semctl(set, 0, IPC_SET, a) != 0) srv_log("a semaphore set cannot be given to the engine's user: %s", strerror(errno));
      }
    }
  }
  void *at = shmat(seg_, nullptr, 0);
  if (at == (void *)-1) {
    srv_log("the segment cannot be attached: %s", strerror(errno));
    return false;
  }
  base_ = (volatile uint8_t *)at;
  shm_put<uint16_t>(base_, SHM_H_MAGIC, SHM_MAGIC);
  shm_put<uint16_t>(base_, SHM_H_VERSION, SHM_VERSION);
  shm_put<int32_t>(base_, SHM_H_FURTHER, -1);
  shm_put<int32_t>(base_, SHM_H_TOTAL, seg_size);
  shm_put<int32_t>(base_, SHM_H_SEGSIZE, seg_size);
  semun a;
  a.val = 0;
  semctl(ctl_sem_, 0, SETVAL, a);
  a.val = 1;
  semctl(ctl_sem_, 1, SETVAL, a);
  for (int k = 0; k < slots; ++k) {
    init_slot(k);
    base_[off_bitmap + k / 8] = (uint8_t)(base_[off_bitmap + k / 8] | (1u << (k % 8)));
  }
  if (!write_rendezvous()) {
    srv_log("the rendezvous file of %s cannot be written", g_.service.c_str());
    return false;
  }
  return true;
}

void Gateway::remove() {
  for (int k = 0; k < slots; ++k)
    if (conns_[k].phase != Conn::none) release(k);
  if (!file_.empty()) unlink(file_.c_str());
  file_.clear();
  if (base_) shmdt((const void *)base_);
  base_ = nullptr;
  if (seg_ >= 0) shmctl(seg_, IPC_RMID, nullptr);
  if (ctl_sem_ >= 0) semctl(ctl_sem_, 0, IPC_RMID);
  if (wait_sem_ >= 0) semctl(wait_sem_, 0, IPC_RMID);
  seg_ = ctl_sem_ = wait_sem_ = -1;
}

void Gateway::accept(int k) {
  Conn &c = conns_[k];
  volatile uint8_t *s = slot(k);
  int tcp = ipc_connect_local(g_.port);
  if (tcp < 0) {
    srv_log("no connection to the server's listener: %s", strerror(errno));
    shm_put<uint8_t>(s, SHM_S_STATE, SHM_ST_CLOSED);  // refused: the client gives up
    c.phase = Conn::closing;
    c.pid = shm_get<int32_t>(s, SHM_S_PID);
    wake(k);
    return;
  }
  c.tcp = tcp;
  c.pid = shm_get<int32_t>(s, SHM_S_PID);
  c.alert_read = 0;
  c.recv_write = 0;
  c.ended = false;
  c.phase = Conn::accepted;
  c.reader = std::thread([this, k] { read_server(k); });
  shm_put<uint8_t>(s, SHM_S_STATE, SHM_ST_ACCEPTED);
  wake(k);
}

// The posted send buffers of slot K, in the order they were posted.
void Gateway::drain(int k) {
  Conn &c = conns_[k];
  volatile uint8_t *s = slot(k);
  bool gave = false;
  for (;;) {
    int place = SHM_S_ALERTRING + 4 * c.alert_read;
    int32_t id = shm_get<int32_t>(s, place);
    if (id < 0) break;
    shm_put<int32_t>(s, place, -1);
    c.alert_read = (c.alert_read + 1) % SHM_ALERTRING;
    if (id >= SHM_ENTRIES) continue;  // not an entry of this slot
    volatile uint8_t *e = s + SHM_S_SEND + 16 * id;
    int off = send_off(k, id);
    uint8_t st = shm_get<uint8_t>(e, SHM_E_STATE);
    int32_t len = shm_get<int32_t>(base_, off + SHM_B_LEN);
    if (st == SHM_B_DISC || shm_get<uint8_t>(s, SHM_S_STATE) == SHM_ST_DISCONNECTING) {
      if (c.tcp >= 0) shutdown(c.tcp, SHUT_RDWR);
      c.phase = Conn::closing;
      shm_put<uint8_t>(s, SHM_S_STATE, SHM_ST_END5);
    } else if (len > 0 && len <= SHM_SENDDATA && c.tcp >= 0 && c.phase != Conn::closing) {
      if (!send_all(c.tcp, (const void *)(base_ + off + SHM_B_DATA), (size_t)len, 60000))
        shutdown(c.tcp, SHUT_RDWR);
    }
    shm_put<uint8_t>(base_, off + SHM_B_STATE, SHM_B_FREE);
    shm_put<uint8_t>(e, SHM_E_STATE, SHM_B_FREE);
    gave = true;
  }
  // A client waiting for a free send buffer asked for one.
  if (shm_get<int32_t>(s, SHM_S_ASK) != 0 && (gave || c.phase != Conn::none)) {
    shm_put<int32_t>(s, SHM_S_ASK, 0);
    wake(k);
  }
  uint8_t oob = shm_get<uint8_t>(s, SHM_S_OOB);
  if (oob != 0 && c.tcp >= 0) {
    shm_put<uint8_t>(s, SHM_S_OOB, 0);
    send(c.tcp, &oob, 1, MSG_OOB | MSG_NOSIGNAL);
  }
  if (shm_get<int32_t>(s, SHM_S_FREED) != 0) {
    shm_put<int32_t>(s, SHM_S_FREED, 0);
    std::lock_guard<std::mutex> l(c.m);
    c.freed.notify_all();
  }
}

// The reader thread of slot K: the server's bytes into the client's receive buffers.
void Gateway::read_server(int k) {
  Conn &c = conns_[k];
  volatile uint8_t *s = slot(k);
  std::vector<uint8_t> buf(recvdata);
  for (;;) {
    // The session's answer mostly follows within microseconds (net_spin_recv).
    ssize_t n = net_spin_recv(c.tcp, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EAGAIN) n = recv(c.tcp, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    int entry = -1;
    while (entry < 0 && !*g_.stop && c.phase != Conn::closing) {
      for (int i = 0; i < SHM_ENTRIES && entry < 0; ++i)
        if (shm_get<uint8_t>(s, SHM_S_RECV + 16 * i + SHM_E_STATE) == SHM_B_FREE) entry = i;
      int place = SHM_S_RECVRING + 4 * c.recv_write;
      if (entry >= 0 && shm_get<int32_t>(s, place) >= 0) entry = -1;  // the ring is full
      if (entry >= 0) break;
      shm_put<int16_t>(s, SHM_S_WANTED, (int16_t)(shm_get<int16_t>(s, SHM_S_WANTED) + 1));
      std::unique_lock<std::mutex> l(c.m);
      c.freed.wait_for(l, std::chrono::milliseconds(20));
    }
    if (entry < 0) break;
    int off = recv_off(k, entry);
    memcpy((void *)(base_ + off + SHM_B_DATA), buf.data(), (size_t)n);
    shm_put<int32_t>(base_, off + SHM_B_LEN, (int32_t)n);
    shm_put<int32_t>(base_, off + SHM_B_FREEWORD, 0);
    shm_put<uint8_t>(base_, off + SHM_B_STATE, SHM_B_POSTED);
    shm_put<uint8_t>(s, SHM_S_RECV + 16 * entry + SHM_E_STATE, SHM_B_POSTED);
    shm_put<int32_t>(s, SHM_S_RECVRING + 4 * c.recv_write, entry);
    c.recv_write = (c.recv_write + 1) % SHM_RECVRING;
    wake(k);
  }
  c.ended = true;
}

bool Gateway::gone(int k) {
  Conn &c = conns_[k];
  volatile uint8_t *s = slot(k);
  if (c.pid > 0 && kill(c.pid, 0) != 0 && errno == ESRCH) return true;  // killed
  uint8_t st = shm_get<uint8_t>(s, SHM_S_STATE);
  if (c.phase == Conn::accepted && shm_get<int16_t>(s, SHM_S_LIVE) == SHM_LIVE) c.phase = Conn::connected;
  if (c.phase == Conn::closing || c.phase == Conn::connected)
    return st == SHM_ST_END10 || (c.phase == Conn::closing && shm_get<int16_t>(s, SHM_S_LIVE) == 0) ||
           (st == SHM_ST_DISCONNECTING && shm_get<int16_t>(s, SHM_S_LIVE) == 0);
  return false;
}

void Gateway::release(int k) {
  Conn &c = conns_[k];
  if (c.tcp >= 0) shutdown(c.tcp, SHUT_RDWR);
  c.phase = Conn::closing;
  {
    std::lock_guard<std::mutex> l(c.m);
    c.freed.notify_all();
  }
  if (c.reader.joinable()) c.reader.join();
  if (c.tcp >= 0) close(c.tcp);
  c.tcp = -1;
  c.phase = Conn::none;
  c.pid = 0;
  if (base_) {
    init_slot(k);
    free_bit(k);
  }
}

void Gateway::run() {
  if (g_.ready_fd >= 0) (void)!write(g_.ready_fd, "r", 1);
  while (!*g_.stop) {
    // A client's alert raises its flag byte before the semaphore: the flags are looked
    // at for a while before the wait sleeps (base/spinwait.h).
    auto raised = [this] {
      for (int i = 0; i < 3; ++i)
        if (shm_get<uint8_t>(base_, off_flags + i) != 0) return true;
      return false;
    };
    spinwait::look_for([&] { return raised() || *g_.stop; });
    sembuf op{0, -1, 0};
    timespec t{0, 50 * 1000 * 1000};
    if (raised()) op.sem_flg = IPC_NOWAIT;
    semtimedop(ctl_sem_, &op, 1, &t);
    // Take whatever else was raised meanwhile: one look serves them all.
    sembuf rest{0, -1, IPC_NOWAIT};
    for (int i = 0; i < 64 && semop(ctl_sem_, &rest, 1) == 0; ++i) {
    }
    for (int i = 0; i < 3; ++i) shm_put<uint8_t>(base_, off_flags + i, 0);
    for (int k = 0; k < slots; ++k) {
      Conn &c = conns_[k];
      volatile uint8_t *s = slot(k);
      uint8_t st = shm_get<uint8_t>(s, SHM_S_STATE);
      if (c.phase == Conn::none) {
        if (st == SHM_ST_REQUESTED) {
          accept(k);
        } else if (st == SHM_ST_CLAIMED) {
          // A client between claiming and asking: only its death frees the slot.
          pid_t pid = shm_get<int32_t>(s, SHM_S_PID);
          if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
            init_slot(k);
            free_bit(k);
          }
        }
        continue;
      }
      drain(k);
      if (c.ended && c.phase != Conn::closing) {
        // The server ended the session: the client sees state 6.
        c.phase = Conn::closing;
        shm_put<uint8_t>(s, SHM_S_STATE, SHM_ST_CLOSED);
        wake(k);
      }
      if (gone(k)) release(k);
    }
  }
}

}  // namespace

int shm_gateway(const IpcGateway &g) {
  Gateway gw(g);
  if (!gw.open()) return 1;
  gw.run();
  return 0;
}

}  // namespace tessaron
