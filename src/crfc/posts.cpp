// Sends the post, get and delete requests for named messages to the router. Each function checks
// its pointers, then hands a lambda with the actual remote call to posts_with_router, which sees
// to the connection around it.
#define QVD_SRC "src/crfc/posts"
#include "crfc/posts.h"

#include <string.h>

#include "crfc/accrfc.h"
#include "crfc/crfc.h"

namespace {

/* Runs call(router address) with the router client ready and a connection open,
 * opened for this call (and closed again) when none was; 0 when none can be had. */
template <class Call>
int posts_with_router(Call call)
{
    if (!Accrfc_init(nullptr))
        return 0;
    // Remembers who opened the connection, so that one already open before the call is left open.
    bool opened = false;
    if (!Accrfc_router_connected()) {
        if (!Accrfc_reconnect_to_router(nullptr))
            return 0;
        opened = true;
    }
    const char *addr = Accrfc_get_router_addr();
    // A missing address still passes through the disconnect below.
    int answer = addr != nullptr ? call(addr) : 0;
    if (opened)
        Accrfc_disconnect_router();
    return answer;
}

} // namespace

extern "C" {

int Post_message(const char *name, const char *text, int mode)
{
    if (name == nullptr || text == nullptr)
        return 0;
    return posts_with_router([&](const char *addr) {
        int answer = 0;
        int ok = Crfc_call_by_name(addr, CRFC_T_BOOLEAN, &answer, ACCRFC_MODULE, "post_message", CRFC_T_STRING,
                                   name, CRFC_T_STRING, text, CRFC_T_INTEGER, mode, CRFC_T_VOID, accrfc_timeout());
        // Both must hold: the call went through and the router said yes.
        return ok && answer ? 1 : 0;
    });
}

int Get_message(const char *name, char *buffer, int *size, int mode)
{
    if (name == nullptr || buffer == nullptr || size == nullptr)
        return 0;
    return posts_with_router([&](const char *addr) {
        char *text = nullptr;
        if (!Crfc_call_by_name(addr, CRFC_T_STRING, &text, ACCRFC_MODULE, "get_message", CRFC_T_STRING, name,
                               CRFC_T_INTEGER, mode, CRFC_T_VOID, accrfc_timeout()) ||
            text == nullptr)
            return 0;
        size_t len = strlen(text);
        // The strict comparison leaves room for the terminator. A text of 5 characters needs *size
        // 6; with 5 nothing is copied, but *size becomes 6, so the caller can retry with a larger
        // buffer. The copy is made here because text lasts only until the next remote call.
        int copied = *size > 0 && len < static_cast<size_t>(*size);
        if (copied)
            memcpy(buffer, text, len + 1);
        *size = len < 0x7fffffff ? static_cast<int>(len + 1) : 0x7fffffff;
        return copied;
    });
}

int Del_message(const char *name, int mode)
{
    if (name == nullptr)
        return 0;
    return posts_with_router([&](const char *addr) {
        int answer = 0;
        int ok = Crfc_call_by_name(addr, CRFC_T_BOOLEAN, &answer, ACCRFC_MODULE, "del_message", CRFC_T_STRING,
                                   name, CRFC_T_INTEGER, mode, CRFC_T_VOID, accrfc_timeout());
        return ok && answer ? 1 : 0;
    });
}

} // extern "C"
