// Turns a variadic C call into a remote-call request and the reply back into plain C data.
// Crfc_call_by_name opens a fresh context and builds CXDR nodes from the arguments, crfc_c2rfc
// makes cells of the nodes and appends their text to the request head, Rfc_direct sends it, and
// crfc_dval2rv copies the decoded reply out to the caller. What is made on the way goes into that
// one context, kept in crfc_state, so the error paths free nothing themselves. Crfc_init brings
// the transport up where it is not up yet and installs the out-of-memory hook.
#define QVD_SRC "src/crfc/crfc"
#include "crfc/crfc.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "acc/bnry.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/rfcaddr.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcloop.h"
#include "acc/rfcmsg.h"
#include "emi/estk.h"
#include "util/mtx_retry.h"
#include "util/qvd.h"

namespace {

// Drops the remaining seconds that sleep returns, so that the function fits CRFC_SLEEP_FUNC.
void crfc_sleep(unsigned seconds) { sleep(seconds); }

/* Process-wide state of the client: one place. */
struct crfc_state_t {
    int initialised = 0;
    // Stays open after the call returns because the results point into it; MTXID_BAD means there
    // is nothing to close.
    MTXID call_ctx = MTXID_BAD; /* the context of the last call */
    Dval reply{};               /* the last reply, decoded */
    CRFC_SLEEP_FUNC sleep = crfc_sleep;
    MtxRetry retry = {"Out of Memory, retrying...\n", "Retrying...\n", "Aborting...\n", CRFC_MEM_RETRY_SECONDS,
                      CRFC_MEM_GIVEUP_SECONDS, nullptr, nullptr, 0};
    char host_addr[64] = {};
};
crfc_state_t crfc_state;

// Zeroing leaves links, counts and pointers null, so a node maker sets only the fields of its own
// type. Null when memory runs out, which the makers pass on.
CXDR *crfc_node(MTXID ctx, int32_t type)
{
    CXDR *node = static_cast<CXDR *>(Mtx_alloc(ctx, sizeof(CXDR)));
    if (node != nullptr) {
        memset(node, 0, sizeof *node);
        node->type = type;
    }
    return node;
}

/* The cell of one scalar, string or binary node, made in ctx. */
bool crfc_node2dval(MTXID ctx, const CXDR *node, Dval *cell)
{
    // The integer-like types share ival, and the node's type code doubles as the cell's base type,
    // so a boolean stays a boolean in the request.
    switch (node->type) {
    case CRFC_T_INTEGER:
    case CRFC_T_BOOLEAN:
    case CRFC_T_TIME:
        Dval_fill(cell, node->type, DVF_INIT, MTXID_BAD, 0);
        Dval_set_ival(cell, node->ival);
        return true;
    case CRFC_T_FLOAT:
        Dval_fill(cell, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
        // Single precision keeps 24 significant bits: 16777217.0 goes out as 16777216.
        Dval_set_fval(cell, static_cast<float>(node->fval));
        return true;
    case CRFC_T_STRING: {
        const char *s = node->sval != nullptr ? node->sval : "";
        Dstr *body = Dstr_create(ctx, s, static_cast<int32_t>(strlen(s)));
        if (body == nullptr)
            return false;
        Dval_fill(cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
        return true;
    }
    case CRFC_T_BINARY: {
        Bnry *body = Bnry_create(ctx, node->bval.bytes, node->bval.length);
        if (body == nullptr)
            return false;
        Dval_fill(cell, BT_BINARY, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
        return true;
    }
    // Array nodes would end here too; crfc_c2rfc hands them to crfc_array2dval instead.
    default:
        return false;
    }
}

/* The cell of an array node: an array of strings (the only kind of array argument). */
bool crfc_array2dval(MTXID ctx, const CXDR *node, Dval *cell)
{
    if (node->elem_type != CRFC_T_STRING)
        return false;
    std::vector<const char *> texts;
    for (const CXDR *e = node->first; e != nullptr; e = e->next)
        texts.push_back(e->sval != nullptr ? e->sval : "");
    // The list carries no count, so this null is what ends it. That is why a null sval goes in as
    // an empty text above: it would otherwise cut the list short.
    texts.push_back(nullptr);
    return Dutl_arrstr2dval(ctx, texts.data(), cell) != 0;
}

/* The element base type of an array cell, or 0 when it has none. */
int crfc_element_bt(const Dval *cell)
{
    // An answer of 0 fails the comparisons in crfc_store_array, so an array without an element
    // type is refused.
    const Dval *proto = Dary_getidval(cell);
    return proto != nullptr ? Dval_get_basetype(proto) : 0;
}

/* Stores an array reply by element type; the element type of the reply must be the one
 * asked for (any integer-like type for 1 to 10). */
int crfc_store_array(MTXID ctx, const Dval *reply, int elem_type, void *result)
{
    int have = crfc_element_bt(reply);
    // Filled by the converters but not passed on: the caller gets the list pointer alone.
    int32_t count = 0;
    // Elements are handed back as float, whereas crfc_dval2rv stores a single float result as
    // double. A caller declares float * for the one and double for the other.
    if (elem_type == CRFC_T_FLOAT) {
        if (have != BT_FLOAT)
            return 0;
        float *list = Dutl_dval2arrflt(ctx, reply, &count);
        *static_cast<float **>(result) = list;
        return list != nullptr;
    }
    if (elem_type == CRFC_T_STRING) {
        if (have != BT_STRING)
            return 0;
        char **list = Dutl_dval2arrstr(ctx, reply, &count);
        *static_cast<char ***>(result) = list;
        return list != nullptr;
    }
    // Asking for 2 also accepts a reply array of 1 or 10, since they all end up as int32_t. A
    // scalar result is stricter: crfc_dval2rv wants exactly the type asked for.
    if (elem_type >= CRFC_T_INTEGER && elem_type <= CRFC_T_TIME) {
        if (have < BT_INTEGER || have > BT_TIME)
            return 0;
        int32_t *list = Dutl_dval2arrint(ctx, reply, &count);
        *static_cast<int32_t **>(result) = list;
        return list != nullptr;
    }
    return 0;
}

/* Appends node to a list with first, last and count (an array node or the argument
 * list). */
template <class List>
void crfc_append(List *list, CXDR *node)
{
    // A node has a single next link, so it can be in one list only: appending a node that is
    // already in another list would cut that list off behind it.
    node->next = nullptr;
    if (list->last != nullptr)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    list->count++;
}

/* A node of one of the integer-like types. */
CXDR *crfc_scalar2cxdr(MTXID ctx, int32_t type, int32_t value)
{
    CXDR *n = crfc_node(ctx, type);
    if (n != nullptr)
        n->ival = value;
    return n;
}

bool crfc_result_type_known(int type)
{
    // The codes have gaps. 5 lies between 1 and 13 but is neither up to 2 nor from 10 on, so it is
    // refused; 17 and 19 are named singly, which keeps 18 out.
    return (type >= CRFC_T_INTEGER && type <= CRFC_T_ARRAY && (type <= CRFC_T_BOOLEAN || type >= CRFC_T_TIME)) ||
           type == CRFC_T_VOID || type == CRFC_T_BINARY;
}

int crfc_bad_type(int type)
{
    // The 0 returned lets a caller report the type and fail in one statement.
    ESTK_PUSH(EMI_WARNING, CRFC_MSG_BADTYPE, type);
    return 0;
}

} // namespace

extern "C" {

CXDR *crfc_int2cxdr(MTXID ctx, int32_t value) { return crfc_scalar2cxdr(ctx, CRFC_T_INTEGER, value); }
CXDR *crfc_bool2cxdr(MTXID ctx, int32_t value) { return crfc_scalar2cxdr(ctx, CRFC_T_BOOLEAN, value); }
CXDR *crfc_time2cxdr(MTXID ctx, int32_t value) { return crfc_scalar2cxdr(ctx, CRFC_T_TIME, value); }

CXDR *crfc_float2cxdr(MTXID ctx, double value)
{
    CXDR *n = crfc_node(ctx, CRFC_T_FLOAT);
    if (n != nullptr)
        n->fval = value;
    return n;
}

CXDR *crfc_str2cxdr(MTXID ctx, const char *value)
{
    const char *s = value != nullptr ? value : "";
    CXDR *n = crfc_node(ctx, CRFC_T_STRING);
    // The terminator is copied along. After this the node no longer depends on the caller's text.
    if (n != nullptr && (n->sval = static_cast<const char *>(Mtx_copy(ctx, s, strlen(s) + 1))) == nullptr)
        return nullptr;
    return n;
}

CXDR *crfc_bytes2cxdr(MTXID ctx, const Crfc_bytes *value)
{
    CXDR *n = crfc_node(ctx, CRFC_T_BINARY);
    if (n == nullptr)
        return nullptr;
    // A null value, null bytes and a negative length all become a byte string of length 0, whose
    // bytes pointer stays null from crfc_node.
    int32_t len = value != nullptr && value->bytes != nullptr && value->length > 0 ? value->length : 0;
    n->bval.length = len;
    if (len > 0 && (n->bval.bytes = static_cast<const unsigned char *>(
                        Mtx_copy(ctx, value->bytes, static_cast<size_t>(len)))) == nullptr)
        return nullptr;
    return n;
}

CXDR *crfc_create_cxdrarr(MTXID ctx, const CXDR *prototype)
{
    QVD_NIL(prototype);
    // Only the prototype's type is taken; it does not become an element. An array with count 0
    // therefore still has an element type.
    CXDR *n = crfc_node(ctx, CRFC_T_ARRAY);
    if (n != nullptr)
        n->elem_type = prototype->type;
    return n;
}

CXDR *crfc_add2cxdrarr(MTXID ctx, CXDR *array, CXDR *element)
{
    QVD_NIL(element);
    // The first element serves as the prototype and is then appended as well, so adding to a null
    // array gives one with count 1.
    if (array == nullptr && (array = crfc_create_cxdrarr(ctx, element)) == nullptr)
        return nullptr;
    crfc_append(array, element);
    return array;
}

CXDR_ARGS *crfc_add2cxdrarg(MTXID ctx, CXDR_ARGS *list, CXDR *node)
{
    QVD_NIL(node);
    if (list == nullptr) {
        list = static_cast<CXDR_ARGS *>(Mtx_alloc(ctx, sizeof(CXDR_ARGS)));
        if (list == nullptr)
            return nullptr;
        // All zero is the empty list that crfc_append expects: a null last makes the first node
        // become first.
        memset(list, 0, sizeof *list);
    }
    crfc_append(list, node);
    return list;
}

int crfc_c2rfc(MTXID ctx, char **body, int *length, const char *module, const char *function,
               const CXDR_ARGS *args, const CXDR *result)
{
    QVD_NIL(body);
    QVD_NIL(length);
    QVD_NIL(module);
    QVD_NIL(function);
    *body = nullptr;
    *length = 0;
    // The result node lends only its type to the head; no value in it is read.
    const char *head = Rfc_make_body(result == nullptr ? 1 : 0, result == nullptr ? BT_VOID : result->type,
                                     module, function);
    if (head[0] == '\0')
        return 0;
    Dstr *text = Dstr_create(ctx, head, static_cast<int32_t>(strlen(head)));
    // Arguments are appended in list order, which is how the called function tells them apart.
    // Each append may answer null, so text is reassigned every round and a null ends the loop for
    // the check below.
    for (const CXDR *n = args != nullptr ? args->first : nullptr; text != nullptr && n != nullptr; n = n->next) {
        Dval cell;
        bool made = n->type == CRFC_T_ARRAY ? crfc_array2dval(ctx, n, &cell) : crfc_node2dval(ctx, n, &cell);
        if (!made)
            return 0;
        text = Dutl_dval2asc(ctx, text, &cell);
    }
    if (text == nullptr)
        return 0;
    *body = const_cast<char *>(Dstr_getstr(text));
    *length = static_cast<int>(Dstr_length(text));
    return 1;
}

int crfc_dval2rv(MTXID ctx, const Dval *reply, int result_type, int elem_type, void *result)
{
    QVD_NIL(reply);
    QVD_NIL(result);
    // The types must match exactly: asking for 1 when the reply holds 2 answers 0 and leaves
    // *result untouched.
    if (!Dval_is_init(reply) || Dval_get_basetype(reply) != result_type)
        return 0;
    switch (result_type) {
    case CRFC_T_INTEGER:
    case CRFC_T_BOOLEAN:
    case CRFC_T_TIME:
        *static_cast<int32_t *>(result) = Dval_get_ival(reply);
        return 1;
    case CRFC_T_FLOAT:
        *static_cast<double *>(result) = static_cast<double>(Dval_get_fval(reply));
        return 1;
    case CRFC_T_STRING: {
        const char *s = Dstr_dval2str(reply);
        // Copied into ctx so that the text does not hang on the reply cell, which the next decoded
        // reply overwrites. Without memory *result becomes null and the answer is 0.
        char *copy = static_cast<char *>(Mtx_copy(ctx, s, strlen(s) + 1));
        *static_cast<char **>(result) = copy;
        return copy != nullptr;
    }
    case CRFC_T_BINARY: {
        const Bnry *body = static_cast<const Bnry *>(Dval_get_ptr(reply));
        Crfc_bytes *out = static_cast<Crfc_bytes *>(result);
        // An absent body counts as an empty byte string: length 0, bytes null, and still success.
        out->length = body != nullptr ? Bnry_length(body) : 0;
        out->bytes = nullptr;
        if (out->length > 0 && (out->bytes = static_cast<const unsigned char *>(
                                    Mtx_copy(ctx, Bnry_getptr(body), static_cast<size_t>(out->length)))) == nullptr)
            return 0;
        return 1;
    }
    case CRFC_T_ARRAY:
        return crfc_store_array(ctx, reply, elem_type, result);
    default:
        return crfc_bad_type(result_type);
    }
}

int Crfc_call_by_name(const char *address, int result_type, ...)
{
    QVD_NIL(address);
    // This comes before any argument is read, so neither the address nor an argument may point
    // into the results of the previous call; a caller that wants to pass such a text on must copy
    // it first.
    if (crfc_state.call_ctx != MTXID_BAD)
        Mtx_close(crfc_state.call_ctx);
    // Stored even when opening fails, so that the next call does not close the old context a
    // second time.
    MTXID ctx = crfc_state.call_ctx = MTX_OPEN();
    if (ctx == MTXID_BAD)
        return 0;
    // Checked before the variable arguments are touched, because the result type decides whether
    // an element type and a result pointer come next.
    if (!crfc_result_type_known(result_type))
        return crfc_bad_type(result_type);
    va_list ap;
    va_start(ap, result_type);
    int elem_type = 0;
    void *result = nullptr;
    CXDR proto{};
    proto.type = result_type;
    // The reading order is fixed. For 13 the list starts with the element type and the result
    // pointer, for 12 with the pointer only, and for 17 directly with the module.
    if (result_type == CRFC_T_ARRAY)
        elem_type = va_arg(ap, int);
    if (result_type != CRFC_T_VOID)
        result = va_arg(ap, void *);
    const char *module = va_arg(ap, const char *);
    const char *function = va_arg(ap, const char *);
    CXDR_ARGS *args = nullptr;
    // Two flags, because a refused type has already pushed its message while a lack of memory is
    // reported once, after the loop.
    bool bad = false, nomem = false;
    /* Nothing past a refused argument is read: the caller's list may end there. */
    for (int type; !bad && !nomem && (type = va_arg(ap, int)) != CRFC_T_VOID;) {
        CXDR *node = nullptr;
        switch (type) {
        case CRFC_T_INTEGER:
        case CRFC_T_BOOLEAN:
        case CRFC_T_TIME:
            node = crfc_scalar2cxdr(ctx, type, va_arg(ap, int));
            break;
        case CRFC_T_FLOAT:
            node = crfc_float2cxdr(ctx, va_arg(ap, double));
            break;
        case CRFC_T_STRING:
            node = crfc_str2cxdr(ctx, va_arg(ap, const char *));
            break;
        case CRFC_T_BINARY:
            node = crfc_bytes2cxdr(ctx, va_arg(ap, const Crfc_bytes *));
            break;
        case CRFC_T_ARRAY: {
            int etype = va_arg(ap, int);
            const char *const *list = va_arg(ap, const char *const *);
            if (etype != CRFC_T_STRING) {
                bad = true;
                crfc_bad_type(etype);
                break;
            }
            // The empty text only supplies the element type, so a null or empty list still travels
            // as an array of strings with no elements.
            CXDR *empty = crfc_str2cxdr(ctx, "");
            node = empty != nullptr ? crfc_create_cxdrarr(ctx, empty) : nullptr;
            for (const char *const *p = list; node != nullptr && p != nullptr && *p != nullptr; p++) {
                CXDR *e = crfc_str2cxdr(ctx, *p);
                node = e != nullptr ? crfc_add2cxdrarr(ctx, node, e) : nullptr;
            }
            break;
        }
        default:
            bad = true;
            crfc_bad_type(type);
            break;
        }
        // A refused argument also leaves node null; testing bad first keeps it from being reported
        // as a lack of memory too.
        if (!bad && (node == nullptr || (args = crfc_add2cxdrarg(ctx, args, node)) == nullptr))
            nomem = true;
    }
    // The time-out follows the closing 17. After an early stop the list is not positioned there,
    // so nothing more is read.
    int timeout = bad || nomem ? 0 : va_arg(ap, int);
    va_end(ap);
    if (bad)
        return 0;
    if (nomem) {
        ESTK_PUSH(EMI_WARNING, 6529);
        return 0;
    }
    char *body = nullptr;
    int length = 0;
    if (!crfc_c2rfc(ctx, &body, &length, module, function, args,
                    result_type == CRFC_T_VOID ? nullptr : &proto)) {
        ESTK_PUSH(EMI_WARNING, 6529);
        return 0;
    }
    char *reply = nullptr;
    int rlen = 0;
    if (!Rfc_direct(ctx, address, timeout, body, length, &reply, &rlen))
        return 0;
    // For a void call the transport's success is the whole answer; a reply body is not looked at.
    if (result_type == CRFC_T_VOID)
        return 1;
    if (reply == nullptr || rlen <= 0)
        return 0;
    /* An undecodable reply answers 0 without a message: the decoder's are dropped. */
    int tag = etag_tag();
    const char *end = Dutl_asc2dval_n(ctx, reply, reply + rlen, &crfc_state.reply);
    estk_clear(tag);
    etag_untag(tag);
    if (end == nullptr)
        return 0;
    return crfc_dval2rv(ctx, &crfc_state.reply, result_type, elem_type, result);
}

int crfc_recv_rfcall(MTXID ctx, char *body, int body_length, char **reply, int *reply_length)
{
    /* A plain client serves nothing: the caller gets a failure reply, not a crash. */
    RFC_BODY parsed{};
    // The message names the requested module and function when the request can be parsed, and goes
    // without them otherwise.
    if (body != nullptr && rfc_parse_body_rec(body, body_length, &parsed))
        ESTK_PUSH(EMI_WARNING, CRFC_MSG_NOT_ENGINE, parsed.module, parsed.function);
    else
        ESTK_PUSH(EMI_WARNING, CRFC_MSG_NOT_ENGINE);
    estk_flush(0);
    if (reply != nullptr)
        *reply = nullptr;
    if (reply_length != nullptr)
        *reply_length = 0;
    return 0;
}

// The wait hook that Crfc_init installs: a plain client has no work of its own to do there.
int crfc_do_callbacks(void) { return 1; }

void crfc_set_sleep_func(CRFC_SLEEP_FUNC fn) { crfc_state.sleep = fn != nullptr ? fn : crfc_sleep; }

int crfc_mem_retry(void)
{
    // Set on every call, so a pause chosen with crfc_set_sleep_func takes effect even after the
    // hook has been registered.
    crfc_state.retry.nap = crfc_state.sleep;
    return Mtx_retry_step(&crfc_state.retry);
}

int Crfc_init(void)
{
    if (crfc_state.initialised)
        return 1;
    crfc_state.initialised = 1;
    Mtx_reg_hndlr(crfc_mem_retry);
    // An empty own address means that the layer is not up. Where it is up already, as in an
    // engine, its exec and wait hooks are left alone.
    if (Rfc_get_self()[0] == '\0') {
        if (!Rfc_init(0, 0, CRFC_MAX_CONNS)) {
            // Cleared again so that a later call can retry instead of answering 1 for a layer that
            // never came up.
            crfc_state.initialised = 0;
            return 0;
        }
        Rfc_set_exec_func(crfc_recv_rfcall);
        Rfc_set_wait_func(crfc_do_callbacks);
    }
    return 1;
}

const char *Crfc_local_addr(void) { return Rfc_get_self(); }

const char *Crfc_host_addr(void)
{
    char name[201] = {};
    // Cleared first, so that a failure answers "" and not the address found by an earlier call.
    // The buffer is shared: the next call overwrites the text.
    crfc_state.host_addr[0] = '\0';
    // One byte is held back, so the zeroed array stays terminated even when the host name fills
    // the rest.
    if (gethostname(name, sizeof name - 1) != 0)
        return crfc_state.host_addr;
    const char *official = Rfc_unalias(name);
    if (official == nullptr)
        return crfc_state.host_addr;
    snprintf(crfc_state.host_addr, sizeof crfc_state.host_addr, "%s", Rfc_hostaddr_from_name(official));
    return crfc_state.host_addr;
}

int Crfc_connect(const char *address, RFC_CALLBACK callback, void *data)
{
    return Rfc_connect(address, callback, data);
}
int Crfc_connected(const char *address) { return Rfc_connected(address); }
int Crfc_close(const char *address) { return Rfc_free_conn(address); }
int Crfc_close_all(void)
{
    Rfc_free_all_conns();
    return 1;
}
int Crfc_poll(int timeout) { return Rfc_event_wait(RFC_ANY_EVENT, 0, timeout); }
int crfc_get_Rfc_dump(void) { return get_Rfc_dump(); }
int crfc_set_Rfc_dump(int on) { return set_Rfc_dump(on); }

} // extern "C"
