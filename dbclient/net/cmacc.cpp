// The accepting side as a server process uses it: listen, accept, read the connect
// request, check the user, answer, hand over the descriptor.
#include "net/cmacc.h"

namespace {

constexpr int kNotYet = -25599;

int not_yet(int *err)
{
    if (err != nullptr)
        *err = kNotYet;
    return -1;
}

} // namespace

extern "C" {

void cmAccSetPasswordCheck(CmAccPasswordCheck, void *) {}
int cmAccListen(const char *, const char *, const char *, CmAccListener **out, int *err)
{
    if (out != nullptr)
        *out = nullptr;
    return not_yet(err);
}
int cmAccListenerFd(const CmAccListener *) { return -1; }
int cmAccListenerAddr(const CmAccListener *, char *, size_t, int *) { return -1; }
void cmAccClose(CmAccListener *) {}
int cmAccAccept(CmAccListener *, int, CmAccConn **out, int *err)
{
    if (out != nullptr)
        *out = nullptr;
    return not_yet(err);
}
int cmAccReadRequest(CmAccConn *, int, int *err) { return not_yet(err); }
int cmAccAcceptRequest(CmAccListener *, int, int, CmAccConn **out, int *err)
{
    if (out != nullptr)
        *out = nullptr;
    return not_yet(err);
}
const CmAccRequest *cmAccRequestOf(const CmAccConn *) { return nullptr; }
int cmAccAnswer(CmAccConn *, int32_t, int32_t, int32_t, const char *, int *err)
{
    return not_yet(err);
}
int cmAccTakeFd(CmAccConn *) { return -1; }
void cmAccFree(CmAccConn *) {}

} // extern "C"
