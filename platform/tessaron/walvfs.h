// walvfs.h - the SQLite store's file layer: SQLite's own (the default VFS) with the
// writes of each write-ahead log gathered.
//
// SQLite writes a commit's log as two writes a page (the frame's header, then the page),
// forty to eighty system calls for one of the engine's transactions, and on this kind of
// machine each of them costs more than the bytes it copies. Here a log's writes that
// follow one another wait in memory and reach the file together, in writes of up to
// 124 KB (the most the layer below takes at once):
//   - when the commit's last frame is complete (a failure is that write's, so the commit
//     fails and publishes nothing);
//   - before any other use of the log file (a read, a sync, its size, a write elsewhere,
//     its close);
//   - when a megabyte waits;
//   - when the database's shared index is about to publish frames (xShmBarrier on the
//     database file).
// What a log still holds when the database's writer lock is let go belongs to a
// transaction that rolled back, and is dropped. Other readers find a frame only through
// the shared index, so none ever reads one that is not in the file. Every other file
// (the database, its shared index) is SQLite's own, unchanged.
#ifndef QVD_PLATFORM_TESSARON_WALVFS_H
#define QVD_PLATFORM_TESSARON_WALVFS_H

namespace tessaron {

// The name of the file layer for sqlite3_open_v2, registered (not as the default) over
// the default VFS of the first call; null when SQLite has no default VFS.
const char *wal_vfs();

}  // namespace tessaron

#endif
