#define QVD_SRC "src/acs/acs_token"
/*
 * acs_token.cpp - the scanner of security-rule texts.
 *
 * Tokens: words (runs of printable characters other than blank, the two quotes and
 * , : ; = [ \ ]), quoted texts (with their quotes; a backslash keeps the next character
 * in the text, both stay), the punctuation = : ; , and the end (0) that also stands for
 * every character outside the token set: control characters, carriage return included,
 * [ ] and \ outside quotes, bytes 127 to 255. A "#" at the start of a line (the start
 * of the text counts) comments out the rest of the line; elsewhere it is a word
 * character.
 *
 * One text is open at a time, read through a nested source reader (acc/srcin.h) from a
 * copy of the scanner's own: a text DIzidu code hands in lives only for the call that
 * opens it. Both the copy and the token text live in the scanner's own context; the
 * token buffer starts at 1024 bytes and doubles whenever a token does not fit, so long
 * words and texts are kept whole.
 */
#include <string.h>

#include "acc/srcin.h"
#include "acs/acs.h"
#include "util/qvd.h"

namespace {

struct Scanner {
    MTXID mtxid = MTXID_BAD; /* the scanner's own context: the token buffer */
    SRCID src = SRCID_BAD;   /* the open text, or SRCID_BAD */
    char *input = nullptr;   /* the scanner's copy of the open text */
    char *text = nullptr;    /* the last token's text */
    size_t size = 0;         /* capacity of text */
    size_t len = 0;
    bool line_start = true;  /* the next character begins a line */
    /* Characters handed back, the last one first to read again. The reader's own
     * push-back is not used: it is gone once the text is used up, and the scanner hands
     * back characters it read ahead of the end. */
    char back[8];
    int nback = 0;
};

Scanner scanner;

bool ensure_buffer()
{
    if (scanner.mtxid == MTXID_BAD && (scanner.mtxid = MTX_OPEN()) == MTXID_BAD)
        return false;
    if (scanner.text == nullptr) {
        if ((scanner.text = static_cast<char *>(Mtx_alloc(scanner.mtxid, ACS_TOKEN_BUF))) == nullptr)
            return false;
        scanner.size = ACS_TOKEN_BUF;
    }
    scanner.text[0] = '\0';
    scanner.len = 0;
    return true;
}

/* Appends a character to the token text; false when the buffer cannot grow. */
bool put(int c)
{
    if (scanner.len + 1 >= scanner.size) {
        auto *grown = static_cast<char *>(Mtx_realloc(scanner.mtxid, scanner.text, scanner.size * 2));
        if (grown == nullptr)
            return false;
        scanner.text = grown;
        scanner.size *= 2;
    }
    scanner.text[scanner.len++] = static_cast<char>(c);
    scanner.text[scanner.len] = '\0';
    return true;
}

int getc_tracked()
{
    int c = Acs_token_input();
    return c;
}

bool is_word_char(int c)
{
    if (c <= ' ' || c >= 127)
        return false;
    return strchr("\"',:;=[\\]", c) == nullptr;
}

int end_token()
{
    scanner.text[0] = '\0';
    scanner.len = 0;
    return ACS_TOK_END;
}

/* A quoted text after its opening quote q. */
int quoted(int q)
{
    if (!put(q))
        return end_token();
    for (;;) {
        int c = getc_tracked();
        if (c == 0)
            return ACS_TOK_QUOTED; /* the end of input ends it */
        if (!put(c))
            return end_token();
        if (c == '\\') {
            int next = getc_tracked();
            if (next == 0)
                return ACS_TOK_QUOTED;
            if (!put(next))
                return end_token();
        } else if (c == q) {
            return ACS_TOK_QUOTED;
        }
    }
}

} // namespace

int Acs_token_input(void)
{
    if (scanner.src == SRCID_BAD)
        return 0;
    int c = scanner.nback > 0 ? static_cast<unsigned char>(scanner.back[--scanner.nback]) : Src_getc(scanner.src);
    if (c != 0)
        scanner.line_start = c == '\n';
    return c;
}

void acs_token_unput(char chr)
{
    /* At most three characters are ever handed back in a row. */
    if (scanner.src != SRCID_BAD && chr != 0 && scanner.nback < static_cast<int>(sizeof scanner.back))
        scanner.back[scanner.nback++] = chr;
}

int Acs_token_init(const char *text)
{
    QVD_NIL(text);
    if (scanner.src != SRCID_BAD || !ensure_buffer())
        return 0;
    if ((scanner.input = static_cast<char *>(Mtx_copy(scanner.mtxid, text, strlen(text) + 1))) == nullptr)
        return 0;
    if ((scanner.src = Src_open(SRC_BUF, scanner.input, nullptr, 1, 0, scanner.mtxid)) == SRCID_BAD) {
        Mtx_free(scanner.mtxid, scanner.input);
        scanner.input = nullptr;
        return 0;
    }
    scanner.line_start = true;
    scanner.nback = 0;
    return 1;
}

int Acs_token_cleanup(void)
{
    if (scanner.src != SRCID_BAD)
        Src_close(scanner.src);
    scanner.src = SRCID_BAD;
    if (scanner.input != nullptr)
        Mtx_free(scanner.mtxid, scanner.input);
    scanner.input = nullptr;
    scanner.nback = 0;
    if (scanner.text != nullptr)
        scanner.text[0] = '\0';
    scanner.len = 0;
    return 1;
}

int Acs_token_get(void)
{
    if (!ensure_buffer())
        return ACS_TOK_END;
    int c;
    for (;;) {
        bool at_line_start = scanner.line_start;
        c = getc_tracked();
        if (c == 0)
            return end_token();
        if (c == '#' && at_line_start) {
            while (c != 0 && c != '\n')
                c = getc_tracked();
            if (c == 0)
                return end_token();
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\f' && c != '\n')
            break;
    }
    switch (c) {
    case '=':
        return end_token(), ACS_TOK_EQUAL;
    case ':':
        return end_token(), ACS_TOK_COLON;
    case ';':
        return end_token(), ACS_TOK_SEMI;
    case ',':
        return end_token(), ACS_TOK_COMMA;
    case '"':
        return quoted(c);
    case '\'': {
        /* A single quote, a backslash, a single quote and one more character that is
         * not a newline read as nothing. */
        int c1 = getc_tracked();
        if (c1 == '\\') {
            int c2 = getc_tracked();
            if (c2 == '\'') {
                int c3 = getc_tracked();
                if (c3 != 0 && c3 != '\n')
                    return end_token();
                acs_token_unput(static_cast<char>(c3));
            }
            acs_token_unput(static_cast<char>(c2));
        }
        acs_token_unput(static_cast<char>(c1));
        return quoted(c);
    }
    default:
        break;
    }
    if (!is_word_char(c))
        return end_token();
    do {
        if (!put(c))
            return end_token();
        c = getc_tracked();
    } while (is_word_char(c));
    acs_token_unput(static_cast<char>(c));
    return ACS_TOK_WORD;
}

const char *Acs_token_text(void)
{
    return scanner.text != nullptr ? scanner.text : "";
}

char *Acs_token_alloc(void)
{
    MTXID ctx = acs_get_mtxid();
    if (ctx == MTXID_BAD)
        return nullptr;
    const char *text = Acs_token_text();
    return static_cast<char *>(Mtx_copy(ctx, text, strlen(text) + 1));
}
