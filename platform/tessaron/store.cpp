// store.cpp - the choice of store: TESSARON_STORE.
#include "store.h"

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

bool postgresql_store() {
  const char *s = store_setting();
  return s && is_postgresql(s);
}

std::unique_ptr<Store> make_store(std::string &err) {
  const char *s = store_setting();
  if (!s || std::strcmp(s, "sqlite") == 0) return make_sqlite_store();
  if (is_postgresql(s)) return make_postgresql_store(s);
  // The setting may hold a password: it is never repeated.
  err = "TESSARON_STORE names no store this server knows (postgresql://... or sqlite)";
  return nullptr;
}

}  // namespace tessaron
