// Handles one retry round: Mtx_first_try decides whether the record's clock restarts or its limit
// is tested.
#define QVD_SRC "src/util/mtx_retry"
#include "util/mtx_retry.h"

#include <stdio.h>
#include <unistd.h>

#include "util/mtx.h"

extern "C" int Mtx_retry_step(MtxRetry *policy)
{
    // Read before the nap, so the limit counts earlier pauses but not the coming one.
    time_t now = policy->now != nullptr ? policy->now() : time(nullptr);
    const char *text = policy->again_text;
    if (Mtx_first_try()) {
        policy->first = now;
        text = policy->first_text;
    } else if (now - policy->first > policy->give_up) {
        fputs(policy->abort_text, stderr);
        return 0;
    }
    fputs(text, stderr);
    if (policy->nap != nullptr)
        policy->nap(policy->pause);
    else
        sleep(policy->pause);
    return 1;
}
