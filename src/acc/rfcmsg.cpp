#define QVD_SRC "src/acc/rfcmsg"
#include "acc/rfcmsg.h"

#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "emi/estk.h"
#include "emi/hndl.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

/* The process-wide sequence counter: the last number a two-way request took. */
int rfc_sequence_counter = 0;

/* The head buffer of Rfc_make_body; one byte more than the head may use. */
char rfc_body_head[RFC_BODY_HEAD_SIZE + 1];

/* The reasons of failed calls: the one the exec hook named for the call it serves, and
 * the one of the last reply Rfc_direct took. */
struct RfcReason {
    int number = 0;
    char text[RFC_REASON_SIZE] = "";
};
RfcReason rfc_call_failure, rfc_reply_failure;

/* Keeps a reason in r as an envelope field may hold it (see rfcmsg.h). */
void rfc_keep_reason(RfcReason &r, long number, const char *text)
{
    r.number = static_cast<int>(number);
    size_t n = 0;
    for (; number != 0 && text != nullptr && text[n] != '\0' && n + 1 < sizeof r.text; n++) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        r.text[n] = c < 0x20 || c >= 0x7f || c == ',' || c == ';' ? ' ' : static_cast<char>(c);
    }
    r.text[n] = '\0';
}

/* A decimal number as atol reads it from the wire: an optional sign, then digits up to
 * the first non-digit, saturating at the 32-bit bounds so no peer text overflows. */
long rfc_decimal(const char *p, int *digits)
{
    bool neg = false;
    if (*p == '-' || *p == '+')
        neg = (*p++ == '-');
    long long v = 0;
    int n = 0;
    for (; *p >= '0' && *p <= '9'; p++, n++) {
        if (v <= INT32_MAX)
            v = v * 10 + (*p - '0');
    }
    if (v > INT32_MAX)
        v = neg ? -static_cast<long long>(INT32_MIN) : INT32_MAX;
    if (digits != nullptr)
        *digits = n;
    return static_cast<long>(neg ? -v : v);
}

/* Eight zero-padded digits at p, as a writer puts them; digits stop at the first
 * non-digit. Reads p[0] .. p[7] only. */
long rfc_eight_digits(const char *p)
{
    long v = 0;
    for (int i = 0; i < 8 && p[i] >= '0' && p[i] <= '9'; i++)
        v = v * 10 + (p[i] - '0');
    return v;
}

/* The first occurrence of c in [p, end), stopping at a NUL. */
char *rfc_find(char *p, const char *end, char c)
{
    for (; p < end && *p != '\0'; p++)
        if (*p == c)
            return p;
    return nullptr;
}

} // namespace

extern "C" const char *Rfc_make_body(int kind, int result_bt, const char *module, const char *function)
{
    QVD_NIL(module);
    QVD_NIL(function);
    int n = snprintf(rfc_body_head, sizeof rfc_body_head, "%c%c%s,%s,%d,%s,", '0' + kind,
                     'a' + result_bt, module, function, Rfc_get_active_privilege(),
                     Rfc_get_perm_user());
    // A cut head would send a different function or user: send none instead, which the
    // callee refuses as a body without its commas.
    if (n < 0 || n > RFC_BODY_HEAD_SIZE)
        rfc_body_head[0] = '\0';
    return rfc_body_head;
}

extern "C" int rfc_parse_body_rec(char *body, int length, RFC_BODY *out)
{
    QVD_NIL(out);
    return Rfc_parse_body(body, length, &out->kind, &out->result_bt, &out->module, &out->function,
                          &out->privilege, &out->user, &out->args, &out->args_length);
}

extern "C" int Rfc_parse_body(char *body, int length, int *kind, int *result_bt, char **module,
                              char **function, char **text, char **user, char **args,
                              int *args_length)
{
    if (body == nullptr || length < 2)
        return 0;
    const char *end = body + length;
    char *commas[4];
    char *p = body + 2;
    for (char *&c : commas) {
        c = static_cast<char *>(p < end ? memchr(p, ',', static_cast<size_t>(end - p)) : nullptr);
        if (c == nullptr)
            return 0;
        p = c + 1;
    }
    for (char *c : commas)
        *c = '\0';
    char *mod = body + 2;
    char *fun = commas[0] + 1;
    char *priv = commas[1] + 1;
    char *usr = commas[2] + 1;

    // The privilege claim: honoured only for a peer that passes the trust check.
    int trusted = Rfc_peer_trusted(Rfc_get_caller());
    int digits = 0;
    long claim = rfc_decimal(priv, &digits);
    if (claim != 0 || priv[0] == '0') {
        Rfc_set_active_privilege(trusted ? static_cast<int>(claim) : 0);
    } else {
        Hndl_log(("Warning -- obsolete RFC protocol detected (" + qvd::shown(mod) + ":" + qvd::shown(fun) + ")!!").c_str());
        if (!trusted)
            Rfc_set_active_privilege(0);
    }

    if (kind != nullptr)
        *kind = body[0] - '0';
    if (result_bt != nullptr)
        *result_bt = body[1] - 'a';
    if (module != nullptr)
        *module = mod;
    if (function != nullptr)
        *function = fun;
    if (text != nullptr)
        *text = commas[3]; // the NUL written over the fourth comma: an empty text
    if (user != nullptr)
        *user = usr;
    if (args != nullptr)
        *args = commas[3] + 1;
    if (args_length != nullptr)
        *args_length = length - static_cast<int>(commas[3] - body);
    return 1;
}

extern "C" int rfc_split_str(char *text, const char *separators, char **pieces)
{
    QVD_NIL(text);
    QVD_NIL(separators);
    QVD_NIL(pieces);
    char *cur = text;
    int n = 0;
    pieces[n++] = cur;
    for (const char *s = separators; *s != '\0'; s++) {
        char *hit = strchr(cur, *s);
        if (hit == nullptr)
            return 0;
        *hit = '\0';
        cur = hit + 1;
        pieces[n++] = cur;
    }
    pieces[n] = nullptr;
    return 1;
}

/* What ends each field of a frame's envelope, in order: the parser cuts the frame at
 * these and rfc_unsplit_frame puts them back. */
constexpr char rfc_separators[] = ",;,,,,,;";

/* A frame that does not parse, as its message quotes it: the head of its bytes up to the
 * given end or its first NUL, escaped. */
namespace {
std::string rfcmsg_shown_frame(const char *frame, const char *end)
{
    const char *nul = static_cast<const char *>(memchr(frame, '\0', static_cast<size_t>(end - frame)));
    return qvd::shown(std::string_view(frame, static_cast<size_t>((nul != nullptr ? nul : end) - frame)));
}
} // namespace

extern "C" int rfc_parse_msg(char *frame, int frame_length, long *sequence, char **text, long *number,
                             char **kind, char **protocol, char **sender, char **data,
                             int *data_length)
{
    QVD_NIL(frame);
    QVD_ASSERT(strncmp(frame, RFC_MSG_PREFIX, RFC_PREFIXLEN) == 0);
    const char *end = frame + (frame_length > 0 ? frame_length : 0);
    char *pieces[sizeof rfc_separators];
    char *cur = frame;
    pieces[0] = cur;
    // The separators are searched inside the given length only, and never into the data.
    for (size_t i = 0; i + 1 < sizeof rfc_separators; i++) {
        char *hit = rfc_find(cur, end, rfc_separators[i]);
        if (hit == nullptr) {
            ESTK_PUSH(EMI_WARNING, 6504, rfcmsg_shown_frame(frame, end));
            return 0;
        }
        cur = hit + 1;
        pieces[i + 1] = cur;
    }
    int off = static_cast<int>(pieces[8] - frame);
    int dlen = frame_length - off - 1;
    if (dlen < 0) {
        ESTK_PUSH(EMI_WARNING, 6504, rfcmsg_shown_frame(frame, end));
        return 0;
    }
    // Only now cut the fields: a frame that fails leaves its text whole for the message.
    for (int i = 1; i <= 8; i++)
        pieces[i][-1] = '\0';
    if (sequence != nullptr)
        *sequence = rfc_decimal(pieces[2], nullptr);
    if (text != nullptr)
        *text = pieces[3];
    if (number != nullptr)
        *number = rfc_decimal(pieces[4], nullptr);
    if (kind != nullptr)
        *kind = pieces[5];
    if (protocol != nullptr)
        *protocol = pieces[6];
    if (sender != nullptr)
        *sender = pieces[7];
    if (data != nullptr) {
        *data = pieces[8];
        if (data_length != nullptr)
            *data_length = dlen;
    }
    return 1;
}

extern "C" int rfc_parse_frame(char *frame, int frame_length, RFC_MSG *out)
{
    QVD_NIL(out);
    return rfc_parse_msg(frame, frame_length, &out->env.sequence, &out->env.text, &out->env.number,
                         &out->env.kind, &out->env.protocol, &out->env.sender, &out->data,
                         &out->data_length);
}

extern "C" void rfc_unsplit_frame(char *frame)
{
    QVD_NIL(frame);
    char *p = frame;
    for (const char *s = rfc_separators; *s != '\0'; s++) {
        p += strlen(p);
        *p++ = *s;
    }
}

extern "C" int rfc_frame_head(const char *text, long number, const char *kind, const char *protocol,
                              int data_length, int *sequence, int flag, char *out, int size)
{
    QVD_NIL(kind);
    QVD_NIL(protocol);
    QVD_NIL(sequence);
    QVD_NIL(out);
    if (text == nullptr)
        text = "";
    if (data_length < 0)
        data_length = 0;
    if (*sequence == 0 && flag == 0)
        *sequence = ++rfc_sequence_counter;
    const char *self = Rfc_get_self();
    /* Put together by hand: every frame sent has a head, and the formatter's parsing of
     * "%s,%08d;%ld,%s,%ld,%s,%s,%s;" costs more than the copies themselves. */
    char seq_text[24], number_text[24];
    size_t seq_len = static_cast<size_t>(
        std::to_chars(seq_text, seq_text + sizeof seq_text, static_cast<long>(*sequence)).ptr - seq_text);
    size_t number_len =
        static_cast<size_t>(std::to_chars(number_text, number_text + sizeof number_text, number).ptr - number_text);
    const std::string_view fields[] = {{seq_text, seq_len}, text, {number_text, number_len}, kind, protocol, self};
    long long elen = 0;
    for (std::string_view f : fields)
        elen += static_cast<long long>(f.size()) + 1;
    elen -= 1; /* the commas between them */
    if (elen + data_length + 18 > INT_MAX) {
        ESTK_PUSH(EMI_WARNING, 6549);
        return -1;
    }
    int head = static_cast<int>(elen) + RFC_HEADERLEN + 1;
    /* Room for the NUL, and for a ninth length digit when the data is too long for any
     * frame (the writers refuse such a frame). */
    if (head + 2 > size) {
        if (size > 0)
            out[0] = '\0';
        return head;
    }
    char *p = out;
    memcpy(p, RFC_MSG_PREFIX ",", RFC_PREFIXLEN + 1);
    p += RFC_PREFIXLEN + 1;
    char length_text[16];
    int length = static_cast<int>(elen) + data_length + 2;
    size_t length_len =
        static_cast<size_t>(std::to_chars(length_text, length_text + sizeof length_text, length).ptr - length_text);
    for (size_t pad = length_len; pad < 8; pad++)
        *p++ = '0';
    memcpy(p, length_text, length_len);
    p += length_len;
    char sep = ';';
    for (std::string_view f : fields) {
        *p++ = sep;
        memcpy(p, f.data(), f.size());
        p += f.size();
        sep = ',';
    }
    *p++ = ';';
    *p = '\0';
    int n = static_cast<int>(p - out);
    QVD_ASSERT(n == head || length > RFC_MAX_LENGTH);
    return n;
}

extern "C" char *rfc_build_msg(const char *text, long number, const char *kind, const char *protocol,
                               const char *data, int data_length, int *sequence, int flag,
                               int *frame_length)
{
    QVD_NIL(frame_length);
    if (data == nullptr || data_length < 0)
        data_length = 0;
    char none[1];
    int head = rfc_frame_head(text, number, kind, protocol, data_length, sequence, flag, none, 0);
    if (head < 0)
        return nullptr;
    int size = head + data_length + 2;
    auto *frame = static_cast<char *>(Mtx_alloc(Rfc_mtx, static_cast<size_t>(size)));
    if (frame == nullptr) {
        ESTK_PUSH(EMI_WARNING, 6529);
        return nullptr;
    }
    head = rfc_frame_head(text, number, kind, protocol, data_length, sequence, flag, frame, size);
    if (data_length > 0)
        memcpy(frame + head, data, static_cast<size_t>(data_length));
    frame[head + data_length] = '\0';
    *frame_length = head + data_length + 1;
    return frame;
}

extern "C" int rfc_last_sequence(void)
{
    return rfc_sequence_counter;
}

extern "C" int rfc_check_header(const char *header, int *length)
{
    QVD_NIL(header);
    if (memcmp(header, RFC_MSG_PREFIX, RFC_PREFIXLEN) != 0)
        return 0;
    long l = rfc_eight_digits(header + 6);
    if (l < RFC_MIN_LENGTH || l > RFC_MAX_LENGTH)
        return 0;
    if (length != nullptr)
        *length = static_cast<int>(l);
    return 1;
}

extern "C" int rfc_format_addr_msg(const char *address, char *buffer, int size)
{
    QVD_NIL(buffer);
    if (address == nullptr)
        return 0;
    size_t alen = strlen(address);
    if (alen < 1 || alen > RFC_ADDRESS_MAXLEN ||
        static_cast<long long>(alen) + RFC_ADDRESS_HEADERLEN + 1 > size)
        return 0;
    return snprintf(buffer, static_cast<size_t>(size), "%s%08d;%s", RFC_ADDRESS_PREFIX,
                    static_cast<int>(alen), address);
}

extern "C" int rfc_check_addr_header(const char *bytes, int *length)
{
    QVD_NIL(bytes);
    if (memcmp(bytes, RFC_ADDRESS_PREFIX, RFC_ADDRESS_PREFIXLEN) != 0)
        return 0;
    long a = rfc_eight_digits(bytes + RFC_ADDRESS_PREFIXLEN);
    if (a < 1 || a > RFC_ADDRESS_MAXLEN)
        return 0;
    if (length != nullptr)
        *length = static_cast<int>(a);
    return 1;
}

extern "C" char *rfc_frame_summary(const char *frame, int length, char *out, int size)
{
    QVD_NIL(out);
    if (size <= 0)
        return out;
    out[0] = '\0';
    if (frame == nullptr || length <= 0)
        return out;
    // The envelope ends at the second ";" (the first closes the header).
    int semis = 0, end = -1;
    for (int i = 0; i < length && frame[i] != '\0'; i++) {
        if (frame[i] == ';' && ++semis == 2) {
            end = i;
            break;
        }
    }
    if (end < 0) {
        snprintf(out, static_cast<size_t>(size), "<%d bytes without an envelope>", length);
        return out;
    }
    int dlen = length - end - 2;
    char shown[RFC_PRINTABLE_SIZE];
    snprintf(out, static_cast<size_t>(size), "%s <%d data bytes>", rfc_printable(frame, end + 1, shown, sizeof shown),
             dlen < 0 ? 0 : dlen);
    return out;
}

extern "C" char *rfc_printable(const char *bytes, int length, char *out, int size)
{
    QVD_NIL(out);
    if (size <= 0)
        return out;
    return Shown_escape(bytes, length > 0 ? static_cast<size_t>(length) : 0, out, static_cast<size_t>(size));
}

extern "C" void Rfc_set_call_failure(int number, const char *text)
{
    rfc_keep_reason(rfc_call_failure, number, text);
}

extern "C" int rfc_take_call_failure(char *text, int size)
{
    QVD_NIL(text);
    int number = rfc_call_failure.number;
    if (size > 0) {
        /* Taken after every call served: a plain copy, cut to the room. */
        size_t n = strnlen(rfc_call_failure.text, static_cast<size_t>(size) - 1);
        memcpy(text, rfc_call_failure.text, n);
        text[n] = '\0';
    }
    rfc_keep_reason(rfc_call_failure, 0, nullptr);
    return number;
}

extern "C" void rfc_set_reply_failure(long number, const char *text)
{
    rfc_keep_reason(rfc_reply_failure, number, text);
}

extern "C" int Rfc_reply_failure(const char **text)
{
    if (text != nullptr)
        *text = rfc_reply_failure.text;
    return rfc_reply_failure.number;
}
