// store.cpp - the choice of store: TESSARON_STORE.
#include "store.h"

#include "executor.h"

#include <cstdlib>
#include <cstring>

namespace tessaron {
namespace {

const char *store_setting() {
  const char *s = std::getenv("TESSARON_STORE");
  return s && *s ? s : nullptr;
}

bool is_postgresql(const char *s) {
  return std::strncmp(s, "postgresql:", 11) == 0 || std::strncmp(s, "postgres:", 9) == 0;
}

}  // namespace

// The SQL code of a statement kind that failed in the storage (the ISAM code says why).
int failure_code(Kind k) {
  switch (k) {
    case Kind::select: return -244;
    case Kind::insert: return -271;
    case Kind::update: return -346;
    case Kind::del: return -240;
    case Kind::lock_table: return -289;
    case Kind::begin:
    case Kind::commit:
    case Kind::rollback: return -263;
    default: return -1;
  }
}

// A store that does not pipeline has no writes that wait.
std::vector<Outcome> StoreConnection::take_waited() { return {}; }

bool postgresql_store() {
  const char *s = store_setting();
  return s && is_postgresql(s);
}

bool store_one_writer() { return !postgresql_store(); }

std::unique_ptr<Store> make_store(std::string &err) {
  const char *s = store_setting();
  if (!s || std::strcmp(s, "sqlite") == 0) return make_sqlite_store();
  if (is_postgresql(s)) return make_postgresql_store(s);
  // The setting may hold a password: it is never repeated.
  err = "TESSARON_STORE names no store this server knows (postgresql://... or sqlite)";
  return nullptr;
}

}  // namespace tessaron
