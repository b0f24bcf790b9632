// walvfs.cpp - the SQLite store's file layer (walvfs.h).
#include "walvfs.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace tessaron {
namespace {

constexpr const char *layer_name = "tessaron-wal";
constexpr size_t flush_at = size_t(1) << 20;  // bytes that may wait
constexpr size_t write_most = 0x1f000;        // bytes of one write of the layer below (it takes
                                              // fewer than 128 KB at a time)
constexpr int frame_header = 24;              // a log frame's header, before its page
constexpr const char *log_suffix = "-wal";

// One open file of the layer: SQLite's own file after it, in the same allocation.
struct File {
  sqlite3_file base;  // first: SQLite sees this
  sqlite3_file *real = nullptr;
  bool log = false;
  std::string db;  // the database file's name (a log's without its suffix)
  // A log's writes that wait, from offset `at` on.
  std::mutex m;
  std::vector<unsigned char> pending;
  sqlite3_int64 at = 0;
  bool commit_header = false;  // the last write was the header of a commit frame
  int failed = SQLITE_OK;      // a flush that nobody could be told of
};

constexpr size_t real_offset = (sizeof(File) + 7) & ~size_t(7);

// The layer's state: its VFS, the one it stands on, and the open logs.
struct Layer {
  sqlite3_vfs vfs{};
  sqlite3_vfs *under = nullptr;
  std::mutex m;  // the list; taken before any log's own
  std::vector<File *> logs;
};

// Never destroyed: connections (the checkpoint thread's among them) may still close at exit.
Layer &layer() {
  static Layer &l = *new Layer;
  return l;
}

File *of(sqlite3_file *f) { return reinterpret_cast<File *>(f); }
const sqlite3_io_methods *real_methods(File *f) { return f->real->pMethods; }

// Drops what a log holds back (the caller holds f->m).
void drop(File *f) {
  f->pending.clear();
  f->commit_header = false;
}

// Writes what waits (the caller holds f->m): SQLITE_OK or the write's failure. Either way
// nothing waits after it: bytes whose write failed are not written later over newer ones.
int flush(File *f) {
  int rc = SQLITE_OK;
  for (size_t done = 0; done < f->pending.size() && rc == SQLITE_OK; done += write_most) {
    size_t n = std::min(write_most, f->pending.size() - done);
    rc = real_methods(f)->xWrite(f->real, f->pending.data() + done, int(n), f->at + sqlite3_int64(done));
  }
  drop(f);
  return rc;
}

int flush_locked(File *f) {
  std::lock_guard<std::mutex> g(f->m);
  if (f->failed != SQLITE_OK) return f->failed;
  return flush(f);
}

// Runs each(log), under the list's lock and the log's own, for every open log of the
// database file DB.
template <typename Each>
void each_log_of(const File *db, Each each) {
  Layer &l = layer();
  std::lock_guard<std::mutex> g(l.m);
  for (File *log : l.logs) {
    if (log->db != db->db) continue;
    std::lock_guard<std::mutex> lg(log->m);
    each(log);
  }
}

// A frame header whose "database size after commit" is not 0 ends a transaction.
bool is_commit_header(const void *data, int amt) {
  if (amt != frame_header) return false;
  const auto *p = static_cast<const unsigned char *>(data);
  return (p[4] | p[5] | p[6] | p[7]) != 0;
}

// ---- a log's methods: its writes wait, everything else writes them first ------------

int log_close(sqlite3_file *file) {
  File *f = of(file);
  int rc = flush_locked(f);
  {
    Layer &l = layer();
    std::lock_guard<std::mutex> g(l.m);
    for (size_t i = 0; i < l.logs.size(); ++i)
      if (l.logs[i] == f) {
        l.logs.erase(l.logs.begin() + std::ptrdiff_t(i));
        break;
      }
  }
  int closed = real_methods(f)->xClose(f->real);
  f->~File();
  return rc != SQLITE_OK ? rc : closed;
}

int log_write(sqlite3_file *file, const void *data, int amt, sqlite3_int64 off) {
  File *f = of(file);
  std::lock_guard<std::mutex> g(f->m);
  if (f->failed != SQLITE_OK) return f->failed;
  if (!f->pending.empty() && off != f->at + sqlite3_int64(f->pending.size())) {
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  if (f->pending.empty()) f->at = off;
  const auto *bytes = static_cast<const unsigned char *>(data);
  f->pending.insert(f->pending.end(), bytes, bytes + amt);
  bool ends_commit = f->commit_header;  // this write is the commit frame's page
  f->commit_header = is_commit_header(data, amt);
  if (ends_commit || f->pending.size() >= flush_at) return flush(f);
  return SQLITE_OK;
}

int log_read(sqlite3_file *file, void *data, int amt, sqlite3_int64 off) {
  File *f = of(file);
  if (int rc = flush_locked(f); rc != SQLITE_OK) return rc;
  return real_methods(f)->xRead(f->real, data, amt, off);
}

int log_truncate(sqlite3_file *file, sqlite3_int64 size) {
  File *f = of(file);
  if (int rc = flush_locked(f); rc != SQLITE_OK) return rc;
  return real_methods(f)->xTruncate(f->real, size);
}

int log_sync(sqlite3_file *file, int flags) {
  File *f = of(file);
  if (int rc = flush_locked(f); rc != SQLITE_OK) return rc;
  return real_methods(f)->xSync(f->real, flags);
}

int log_size(sqlite3_file *file, sqlite3_int64 *size) {
  File *f = of(file);
  if (int rc = flush_locked(f); rc != SQLITE_OK) return rc;
  return real_methods(f)->xFileSize(f->real, size);
}

int log_file_control(sqlite3_file *file, int op, void *arg) {
  File *f = of(file);
  if (int rc = flush_locked(f); rc != SQLITE_OK) return rc;
  return real_methods(f)->xFileControl(f->real, op, arg);
}

// ---- methods both kinds pass on ----------------------------------------------------

int pass_close(sqlite3_file *file) {
  File *f = of(file);
  int rc = real_methods(f)->xClose(f->real);
  f->~File();
  return rc;
}
int pass_read(sqlite3_file *file, void *data, int amt, sqlite3_int64 off) {
  return real_methods(of(file))->xRead(of(file)->real, data, amt, off);
}
int pass_write(sqlite3_file *file, const void *data, int amt, sqlite3_int64 off) {
  return real_methods(of(file))->xWrite(of(file)->real, data, amt, off);
}
int pass_truncate(sqlite3_file *file, sqlite3_int64 size) {
  return real_methods(of(file))->xTruncate(of(file)->real, size);
}
int pass_sync(sqlite3_file *file, int flags) { return real_methods(of(file))->xSync(of(file)->real, flags); }
int pass_size(sqlite3_file *file, sqlite3_int64 *size) {
  return real_methods(of(file))->xFileSize(of(file)->real, size);
}
int pass_lock(sqlite3_file *file, int level) { return real_methods(of(file))->xLock(of(file)->real, level); }
int pass_unlock(sqlite3_file *file, int level) { return real_methods(of(file))->xUnlock(of(file)->real, level); }
int pass_reserved(sqlite3_file *file, int *out) {
  return real_methods(of(file))->xCheckReservedLock(of(file)->real, out);
}
int pass_file_control(sqlite3_file *file, int op, void *arg) {
  return real_methods(of(file))->xFileControl(of(file)->real, op, arg);
}
int pass_sector(sqlite3_file *file) { return real_methods(of(file))->xSectorSize(of(file)->real); }
int pass_device(sqlite3_file *file) { return real_methods(of(file))->xDeviceCharacteristics(of(file)->real); }
int pass_shm_map(sqlite3_file *file, int region, int size, int extend, void volatile **p) {
  const sqlite3_io_methods *m = real_methods(of(file));
  return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(of(file)->real, region, size, extend, p) : SQLITE_IOERR;
}
int pass_shm_lock(sqlite3_file *file, int offset, int n, int flags) {
  const sqlite3_io_methods *m = real_methods(of(file));
  return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(of(file)->real, offset, n, flags) : SQLITE_IOERR;
}
int pass_shm_unmap(sqlite3_file *file, int remove) {
  const sqlite3_io_methods *m = real_methods(of(file));
  return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(of(file)->real, remove) : SQLITE_OK;
}
int pass_fetch(sqlite3_file *file, sqlite3_int64 off, int amt, void **p) {
  const sqlite3_io_methods *m = real_methods(of(file));
  if (m->iVersion >= 3 && m->xFetch) return m->xFetch(of(file)->real, off, amt, p);
  *p = nullptr;
  return SQLITE_OK;
}
int pass_unfetch(sqlite3_file *file, sqlite3_int64 off, void *p) {
  const sqlite3_io_methods *m = real_methods(of(file));
  return m->iVersion >= 3 && m->xUnfetch ? m->xUnfetch(of(file)->real, off, p) : SQLITE_OK;
}

// The database file's barrier comes before its shared index names new frames: the logs
// of that database write what waits first. A failure here cannot be returned; the log
// keeps it and fails everything after, so the transaction that published is the last.
void db_barrier(sqlite3_file *file) {
  File *f = of(file);
  each_log_of(f, [](File *log) {
    if (log->failed == SQLITE_OK && !log->pending.empty()) log->failed = flush(log);
  });
  const sqlite3_io_methods *m = real_methods(f);
  if (m->iVersion >= 2 && m->xShmBarrier) m->xShmBarrier(f->real);
}

// The database file's writer lock (the first of the shared index's locks) let go: what a
// log still holds back then belongs to a transaction that rolled back (a commit's frames
// went at its last frame, or at the barrier before it published). SQLite reads no frame of
// it again and the next writer writes over them, so they are dropped, never written
// later over that writer's frames.
int db_shm_lock(sqlite3_file *file, int offset, int n, int flags) {
  if (flags == (SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE) && offset == 0 && n >= 1) each_log_of(of(file), drop);
  return pass_shm_lock(file, offset, n, flags);
}

void log_barrier(sqlite3_file *file) {
  const sqlite3_io_methods *m = real_methods(of(file));
  if (m->iVersion >= 2 && m->xShmBarrier) m->xShmBarrier(of(file)->real);
}

// The methods of a log and of every other file, in the order of sqlite3_io_methods.
constexpr sqlite3_io_methods methods(bool log) {
  return {
      .iVersion = 3,
      .xClose = log ? log_close : pass_close,
      .xRead = log ? log_read : pass_read,
      .xWrite = log ? log_write : pass_write,
      .xTruncate = log ? log_truncate : pass_truncate,
      .xSync = log ? log_sync : pass_sync,
      .xFileSize = log ? log_size : pass_size,
      .xLock = pass_lock,
      .xUnlock = pass_unlock,
      .xCheckReservedLock = pass_reserved,
      .xFileControl = log ? log_file_control : pass_file_control,
      .xSectorSize = pass_sector,
      .xDeviceCharacteristics = pass_device,
      .xShmMap = pass_shm_map,
      .xShmLock = log ? pass_shm_lock : db_shm_lock,
      .xShmBarrier = log ? log_barrier : db_barrier,
      .xShmUnmap = pass_shm_unmap,
      .xFetch = pass_fetch,
      .xUnfetch = pass_unfetch,
  };
}
constexpr sqlite3_io_methods log_methods = methods(true), other_methods = methods(false);

int layer_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *out_flags) {
  Layer &l = layer();
  auto *f = new (file) File;
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + real_offset);
  f->real->pMethods = nullptr;
  int rc = l.under->xOpen(l.under, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    f->~File();
    return rc;
  }
  f->log = (flags & SQLITE_OPEN_WAL) != 0;
  if (name != nullptr) f->db = name;
  if (f->log) {
    const size_t n = std::strlen(log_suffix);
    if (f->db.size() > n && f->db.compare(f->db.size() - n, n, log_suffix) == 0) f->db.resize(f->db.size() - n);
    std::lock_guard<std::mutex> g(l.m);
    l.logs.push_back(f);
  }
  f->base.pMethods = f->log ? &log_methods : &other_methods;
  return SQLITE_OK;
}

// A child of fork() never writes what its parent's logs held back: the list and each
// log are taken across the fork, and the child drops the bytes.
void before_fork() {
  Layer &l = layer();
  l.m.lock();
  for (File *f : l.logs) f->m.lock();
}
void after_fork_parent() {
  Layer &l = layer();
  for (File *f : l.logs) f->m.unlock();
  l.m.unlock();
}
void after_fork_child() {
  Layer &l = layer();
  for (File *f : l.logs) {
    drop(f);
    f->m.unlock();
  }
  l.m.unlock();
}

sqlite3_vfs *under() { return layer().under; }

const char *make_layer() {
  Layer &l = layer();
  l.under = sqlite3_vfs_find(nullptr);
  if (l.under == nullptr) return nullptr;
  sqlite3_vfs &v = l.vfs;
  v.iVersion = l.under->iVersion < 3 ? l.under->iVersion : 3;
  v.szOsFile = int(real_offset) + l.under->szOsFile;
  v.mxPathname = l.under->mxPathname;
  v.zName = layer_name;
  v.xOpen = layer_open;
  v.xDelete = [](sqlite3_vfs *, const char *n, int sync) { return under()->xDelete(under(), n, sync); };
  v.xAccess = [](sqlite3_vfs *, const char *n, int flags, int *out) {
    return under()->xAccess(under(), n, flags, out);
  };
  v.xFullPathname = [](sqlite3_vfs *, const char *n, int size, char *out) {
    return under()->xFullPathname(under(), n, size, out);
  };
  v.xDlOpen = [](sqlite3_vfs *, const char *n) { return under()->xDlOpen(under(), n); };
  v.xDlError = [](sqlite3_vfs *, int size, char *out) { under()->xDlError(under(), size, out); };
  v.xDlSym = [](sqlite3_vfs *, void *h, const char *s) { return under()->xDlSym(under(), h, s); };
  v.xDlClose = [](sqlite3_vfs *, void *h) { under()->xDlClose(under(), h); };
  v.xRandomness = [](sqlite3_vfs *, int size, char *out) { return under()->xRandomness(under(), size, out); };
  v.xSleep = [](sqlite3_vfs *, int us) { return under()->xSleep(under(), us); };
  v.xCurrentTime = [](sqlite3_vfs *, double *t) { return under()->xCurrentTime(under(), t); };
  v.xGetLastError = [](sqlite3_vfs *, int size, char *out) { return under()->xGetLastError(under(), size, out); };
  if (v.iVersion >= 2)
    v.xCurrentTimeInt64 = [](sqlite3_vfs *, sqlite3_int64 *t) { return under()->xCurrentTimeInt64(under(), t); };
  if (v.iVersion >= 3) {
    v.xSetSystemCall = [](sqlite3_vfs *, const char *n, sqlite3_syscall_ptr p) {
      return under()->xSetSystemCall(under(), n, p);
    };
    v.xGetSystemCall = [](sqlite3_vfs *, const char *n) { return under()->xGetSystemCall(under(), n); };
    v.xNextSystemCall = [](sqlite3_vfs *, const char *n) { return under()->xNextSystemCall(under(), n); };
  }
  if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) return nullptr;
  pthread_atfork(before_fork, after_fork_parent, after_fork_child);
  return layer_name;
}

}  // namespace

const char *wal_vfs() {
  static const char *name = make_layer();
  return name;
}

}  // namespace tessaron
