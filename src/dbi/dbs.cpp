#define QVD_SRC "src/dbi/dbs"
/*
 * dbs.cpp - the database session: the mode file and the session's open flag.
 */
#include "dbi/dbs.h"
