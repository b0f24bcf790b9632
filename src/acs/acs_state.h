/*
 * acs_state.h - the process-wide state of access control. Private to src/acs.
 *
 * One record, defined in acs.cpp. The status and transition tables, the role table and
 * every rule-set array (acs_secur.cpp) are blocks of the module context mtxid, which
 * the first Acs_init_access opens and each later one empties: the pointers here are
 * then reset, so nothing keeps using a discarded table. The scanner keeps its own
 * state in acs_token.cpp. Main thread only.
 */
#ifndef QVD_ACS_ACS_STATE_H
#define QVD_ACS_ACS_STATE_H

#include "acs/acs.h"
#include "util/htbl.h"

struct AcsStatus {
    int value;  /* ACS_ACCESS bits */
    char *name; /* a block of the module context */
};

struct AcsTransition {
    int from;
    int to;
    char *name;
};

struct AcsRules; /* the loaded rule sets and their index (acs_secur.cpp) */

struct AcsState {
    MTXID mtxid = MTXID_BAD;
    int enabled = 0;      /* the switch */
    int ever_enabled = 0; /* set the first time the switch goes on; never cleared */
    AcsStatus *statuses = nullptr; /* in the order received */
    int status_count = 0;
    AcsTransition *transitions = nullptr;
    int transition_count = 0;
    CVID cached_cv = -1; /* the one-entry status cache; -1: empty */
    int cached_value = 0;
    HTBL *roles = nullptr; /* role name -> mask (the value word), from Acs_init_secur */
    CVID admin_cv = 0;
    AcsRules *rules = nullptr; /* null until Acs_init_secur has loaded rule sets */
};

AcsState &acs_state();
/* Drops the rule sets (their memory goes with the module context). */
void acs_secur_forget();
/* The current user's name, never null. */
const char *acs_current_user();

#endif
