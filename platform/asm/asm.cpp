// Text goes in through asm_run, which drives one AsmParser and then one AsmEmitter per module. The
// parser fills AModule values; an emitter takes its own copy of a module and turns it into vectors
// of records whose positions are the numbers other records refer to. Errors travel as AsmFail
// exceptions to the nearest code that knows a file and line, and AsmDiags counts them. A count of
// zero is the gate between the stages: nothing is emitted after a parse error, and no output is
// written unless the emitters of all modules succeeded.
#define QVD_SRC "platform/asm/asm"
/*
 * asm.cpp - the DIzidu assembler (syntax in README.md).
 *
 * Two passes. The parser reads the text line by line (following .include) into a plain
 * model of modules, data, types, functions and instructions; a line with an error is
 * reported and skipped, so one run reports every line it cannot read. When the text was
 * read without error, the emitter lays out each module's eleven segments in its own
 * vectors (all indexes are known before anything is written, so forward references
 * need no patching), copies them into segments of an object image, and the library
 * writer puts the images into the output file.
 */
#include "asm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "acc.obj/oimg.h"
#include "acc.obj/olib.h"
#include "acc.obj/oseg.h"
#include "acc.tree/decl.h"
#include "acc.tree/opcodes.h"
#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

// Indexed by the ASM_E_ code. report() uses the code as an index without a range check, so a code
// passed to asm_fail must have a row here. A text may hold one "%s", which report() replaces with
// the detail.
constexpr const char *asm_diagtexts[] = {
#define ASM_DIAG_TEXT(c, text) text,
    ASM_DIAGS(ASM_DIAG_TEXT)
#undef ASM_DIAG_TEXT
};

/* Opcode rows, from the one instruction list. */
struct AsmOpcode {
    // Equals the row's own index, which the assertion below the table enforces.
    int number;
    const char *name;
    int oparg;  /* OPA_ */
    int family; /* OPF_ */
};
// Read in two ways: instruction() searches the names to get a number, and insn() then uses that
// number directly as an index to get the family.
constexpr AsmOpcode asm_opcodes[] = {
#define ASM_OPCODE_ROW(no, c, name, oparg, family) {no, name, oparg, family},
    INST_OPCODES(ASM_OPCODE_ROW)
#undef ASM_OPCODE_ROW
};

static_assert(sizeof asm_opcodes / sizeof asm_opcodes[0] == OP_COUNT);
// Compares the number column with the row index at compile time. A list with a gap or two swapped
// rows would otherwise make insn() pick the family of another instruction without any sign.
constexpr bool asm_opcodes_in_order()
{
    for (int i = 0; i < OP_COUNT; i++)
        if (asm_opcodes[i].number != i)
            return false;
    return true;
}
static_assert(asm_opcodes_in_order(), "instructions are looked up by their number");

// The top text has depth 0 and include() refuses when depth + 1 reaches this, so files nest down
// to depth 15. A file that includes itself ends with an error through the same test.
constexpr int ASM_MAX_INCLUDE_DEPTH = 16;
// Tested by the parser before each line, so reading stops once this many errors are counted. The
// emitters add at most one error per module on top.
constexpr int ASM_MAX_ERRORS = 100;
// Compared with asm_cells() - 1, so members may take 997 cells: 997 integers give asm_cells 999,
// body 998, which passes.
constexpr int ASM_MAX_BODY = 998; /* cells of a composite body, count cell included */
// End marker of an index list in the ILST segment. An empty list consists of this marker alone.
constexpr int32_t ASM_NOLIST = -1;

/* An error in the text. file and line are filled in by whoever knows them. */
struct AsmFail {
    // Index into asm_diagtexts; detail replaces the "%s" in that text.
    int code;
    std::string detail;
    std::string file;
    int line = 0;
};

// Throws with an empty file name, which is the sign for a catcher to fill in the position it
// knows. It does not return, so callers use a checked value right after the test without an else
// branch.
[[noreturn]] void asm_fail(int code, std::string detail)
{
    throw AsmFail{code, std::move(detail), {}, 0};
}

/* ---- the model ------------------------------------------------------------------ */

struct AType {
    // The default is a base type with BT_VOID, which is what a function declared without a result
    // type keeps.
    enum Kind { BASE, ARRAY, TABLE, COMP } kind = BASE;
    // Set for base types, arrays and tables. A composite leaves it at BT_VOID, so test kind before
    // reading it.
    int bt = BT_VOID;
    std::vector<AType> sub; /* element; key and value; members */
    std::string named;      /* the .type name, empty for a type written out */
};

struct AValue {
    // NONE means no initial value was given. It comes from a declaration without "=" and from "_"
    // as a placeholder inside a composite.
    enum Kind { NONE, INT, FLOAT, STR, COMP, LIST } kind = NONE;
    int64_t i = 0;
    double f = 0;
    std::string s;
    std::vector<AValue> members; /* composite members; list elements or table values */
    // Runs parallel to members: keys[i] belongs to members[i]. It stays empty for a plain list and
    // for "[]", which is how check_value tells the two list forms apart.
    std::vector<AValue> keys;    /* table keys of a list written "[k: v, ...]" */
};

struct AOperand {
    enum Kind {
        NONE,
        IMM,      /* #value */
        STK,      /* stk(n) */
        FRM,      /* frm(n) */
        FRMNAME,  /* %name */
        DATA,     /* @name */
        EXTDATA,  /* @module.name */
        IDENT,    /* label or function of this module */
        EXTFUNC,  /* module.name */
        CFUNC,    /* module:name */
        TYPECELL, /* type(T) */
        SEG,      /* seg(n) */
        REL,      /* rel(n) */
        HIDDEN    /* a constant cell the assembler added; num is its ordinal */
    } kind = NONE;
    // For an immediate this is the 32-bit pattern, not the number as written: a float holds its
    // IEEE bits. Some paths store it sign-extended and others zero-extended, and insn() masks it
    // to 32 bits, so both give the same word.
    int64_t num = 0;
    // Base type of an immediate; it becomes the instruction's modearg byte.
    int immbt = 0;
    // A single name stands in a. For the two-part forms a is the module and b the name inside it.
    std::string a, b;
    AType type;
    int flags = 0; /* AMF_ */
    int off = 0;   /* member index for AMF_OFF */
};

struct AInsn {
    int opcode = 0;
    int oparg = 0;
    // Tells an omitted operand argument from a written ":0". A call to a function of the same
    // module fills in the number of formals only when it was omitted.
    bool has_oparg = false;
    AOperand op;
    // Result type of a C call or remote call. An array of T is stored as 0x80 | T, so the value
    // needs the full byte.
    int resbt = BT_VOID;
    bool has_result = false;
    std::string srcfile; /* what the source-line record names */
    int srcline = 0;
    std::string file; /* where the line stands in the assembly text */
    int line = 0;
};

// Serves module data, formals and locals alike. pub and constant are read for data only, and byref
// for formals only.
struct AVar {
    std::string name;
    AType type;
    AValue init;
    bool pub = true;
    bool constant = false;
    bool byref = false;
    std::string file;
    int line = 0;
};

struct AFunc {
    std::string name;
    bool pub = true;
    std::vector<AVar> params;
    std::vector<AVar> locals;
    AType result;
    std::vector<AInsn> code;
    // An index equal to code.size() is possible: the label then stands behind the last instruction
    // written. Indexes leave out the prologue, and contents_init() shifts them when it puts code
    // in front.
    std::map<std::string, int> labels; /* label -> index into code */
    std::string file;
    int line = 0;
    std::string srcfile; /* source-line record of the prologue */
    int srcline = 0;
    std::string endfile;
    int endline = 0;
    std::string endsrcfile;
    int endsrcline = 0;
};

struct AModule {
    std::string name;
    std::vector<AVar> data;
    std::vector<AFunc> funcs;
    std::vector<std::pair<std::string, AType>> types;
    std::string file;
    int line = 0;
};

/* ---- diagnostics ---------------------------------------------------------------- */

struct AsmDiags {
    // May be null. Errors are then counted and the first one is still recorded, but nothing is
    // printed.
    FILE *out = nullptr;
    std::string topfile; /* the file the caller named: first_line counts there */
    AsmResult res{0, ASM_OK, 0, 0};

    // Prints one error and counts it. An error without a line number is printed with the file name
    // alone.
    void report(const AsmFail &f)
    {
        if (out) {
            std::string text = asm_diagtexts[f.code];
            size_t p = text.find("%s");
            if (p != std::string::npos)
                text.replace(p, 2, f.detail);
            if (f.line > 0)
                fprintf(out, "%s:%d: error: %s\n", f.file.c_str(), f.line, text.c_str());
            else
                fprintf(out, "%s: error: %s\n", f.file.c_str(), text.c_str());
        }
        // Only the first error is kept for the caller. Its line is given as 0 when it lies in an
        // included file, because a line number there would be misread as one in the top file.
        if (res.errors == 0) {
            res.first_code = f.code;
            res.first_line = f.file == topfile ? f.line : 0;
        }
        res.errors++;
    }
};

/* ---- reading one line ----------------------------------------------------------- */

bool asm_isident0(char c)
{
    // Compares character ranges instead of calling isalpha(), so neither the locale nor a negative
    // char value can change what counts as a name.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool asm_isident(char c)
{
    return asm_isident0(c) || (c >= '0' && c <= '9');
}
bool asm_isdigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string asm_lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

/* A cursor over one line with the comment already cut off. */
struct AsmCursor {
    // A reference, not a copy: the string must outlive the cursor. parse_line() keeps the stripped
    // line in a local variable for that reason.
    const std::string &s;
    size_t p = 0;

    void ws()
    {
        // getline() removes only the newline, so a carriage return counts as a blank here. Lines
        // that end in CR LF therefore read like the others.
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\r'))
            p++;
    }
    bool end()
    {
        ws();
        return p >= s.size();
    }
    // Moves past blanks before looking, and that move stays. Where a character must stand directly
    // behind a word, as the ':' of "name:", peekraw() has to be used instead, before any call that
    // skips blanks.
    char peek()
    {
        ws();
        return p < s.size() ? s[p] : '\0';
    }
    char peekraw() const { return p < s.size() ? s[p] : '\0'; }
    bool accept(char c)
    {
        if (peek() == c) {
            p++;
            return true;
        }
        return false;
    }
    bool accept(const char *word)
    {
        // A plain prefix match that does not look at what follows, so it suits symbols such as
        // "->" and would also accept the start of a longer name.
        ws();
        size_t n = strlen(word);
        if (s.compare(p, n, word) == 0) {
            p += n;
            return true;
        }
        return false;
    }
    void expect(char c)
    {
        if (!accept(c))
            asm_fail(ASM_E_SYNTAX, std::string("expected '") + c + "' at " + rest());
    }
    std::string rest()
    {
        ws();
        return p < s.size() ? "\"" + s.substr(p) + "\"" : "end of line";
    }
    bool at(const char *word)
    {
        ws();
        return s.compare(p, strlen(word), word) == 0;
    }
    bool at_ident()
    {
        ws();
        return p < s.size() && asm_isident0(s[p]);
    }
    std::string ident()
    {
        ws();
        // A name cannot begin with a digit here; word() is the looser form for opcode names and
        // directives.
        if (p >= s.size() || !asm_isident0(s[p]))
            asm_fail(ASM_E_SYNTAX, "expected a name at " + rest());
        size_t b = p;
        while (p < s.size() && asm_isident(s[p]))
            p++;
        return s.substr(b, p - b);
    }
    /* A word of letters, digits and '_': opcode names may begin with a digit. */
    std::string word()
    {
        ws();
        size_t b = p;
        while (p < s.size() && asm_isident(s[p]))
            p++;
        if (b == p)
            asm_fail(ASM_E_SYNTAX, "expected a word at " + rest());
        return s.substr(b, p - b);
    }
    /* A run that can be a number: sign, digits, letters, '.', exponent signs. */
    bool at_number()
    {
        char c = peek();
        if (asm_isdigit(c))
            return true;
        // A sign counts as a number only when a digit or '.' follows, so "-5" and "-.5" qualify
        // while a lone '-' or the "->" before a result type does not.
        if ((c == '-' || c == '+') && p + 1 < s.size())
            return asm_isdigit(s[p + 1]) || s[p + 1] == '.';
        return c == '.' && p + 1 < s.size() && asm_isdigit(s[p + 1]);
    }
    std::string numtext()
    {
        ws();
        size_t b = p;
        if (p < s.size() && (s[p] == '-' || s[p] == '+'))
            p++;
        // Takes a generous run on purpose and leaves the judgement to the number parsers. "12ab"
        // is thus reported as one bad number rather than as 12 followed by unexpected text.
        while (p < s.size()) {
            char c = s[p];
            if (asm_isident(c) || c == '.') {
                // A sign inside the run belongs to it only behind an exponent letter: "1e-5" is
                // one number. In hexadecimal text the 'e' is a digit, so "0x1e-5" stops after
                // "0x1e".
                p++;
            } else if ((c == '-' || c == '+') && (s[p - 1] == 'e' || s[p - 1] == 'E') &&
                       !(s.compare(b, 2, "0x") == 0 || s.compare(b, 3, "-0x") == 0)) {
                p++;
            } else {
                break;
            }
        }
        return s.substr(b, p - b);
    }
    // Reads a quoted string and resolves its escapes. An unknown escape is an error instead of
    // being passed through, as is a line that ends inside the string.
    std::string string()
    {
        if (peek() != '"')
            asm_fail(ASM_E_SYNTAX, "expected a string at " + rest());
        p++;
        std::string out;
        while (true) {
            if (p >= s.size())
                asm_fail(ASM_E_SYNTAX, "unterminated string");
            char c = s[p++];
            if (c == '"')
                break;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p >= s.size())
                asm_fail(ASM_E_SYNTAX, "unterminated string");
            char e = s[p++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x': {
                int v = 0, n = 0;
                // One or two digits are taken. "\x41" gives 4 * 16 + 1 = 65, the letter A, and
                // "\x4g" gives the character 4 followed by a plain g. Or-ing 0x20 folds upper-case
                // digits to lower case.
                while (n < 2 && p < s.size() && isxdigit(static_cast<unsigned char>(s[p]))) {
                    char h = s[p++];
                    v = v * 16 + (asm_isdigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                    n++;
                }
                if (n == 0)
                    asm_fail(ASM_E_SYNTAX, "\\x without hexadecimal digits");
                out += static_cast<char>(v);
                break;
            }
            default: asm_fail(ASM_E_SYNTAX, std::string("unknown escape \\") + e);
            }
        }
        // Strings are stored with a closing NUL in the string segment, so a NUL inside one, which
        // "\x00" could produce, would cut it short.
        if (out.find('\0') != std::string::npos)
            asm_fail(ASM_E_VALUE, "a string constant cannot hold a NUL");
        return out;
    }
};

/* The line without its comment (";" or "//" outside a string). */
std::string asm_strip_comment(const std::string &line)
{
    // Quotes are tracked so that ';' and "//" inside a string stay part of it.
    bool instr = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (instr) {
            // Steps over the escaped character, otherwise the quote in \" would look like the end
            // of the string.
            if (c == '\\')
                i++;
            else if (c == '"')
                instr = false;
        } else if (c == '"') {
            instr = true;
        } else if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
            return line.substr(0, i);
        }
    }
    return line;
}

/* Integers: decimal or 0x hexadecimal, optional sign. */
bool asm_parse_int(const std::string &t, int64_t &out)
{
    // Succeeds only if the whole text is a number, and leaves out unset on failure.
    if (t.empty())
        return false;
    size_t i = 0;
    bool neg = false;
    if (t[0] == '-' || t[0] == '+') {
        neg = t[0] == '-';
        i = 1;
    }
    int base = 10;
    // A sign may precede the prefix, so "-0x10" is -16. "0x" alone fails at the next test because
    // no digit follows.
    if (t.compare(i, 2, "0x") == 0 || t.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return false;
    uint64_t v = 0;
    for (; i < t.size(); i++) {
        char c = t[i];
        int d;
        if (asm_isdigit(c))
            d = c - '0';
        else if (base == 16 && isxdigit(static_cast<unsigned char>(c)))
            d = (c | 0x20) - 'a' + 10;
        else
            return false;
        if (d >= base)
            return false;
        v = v * base + d;
        // Tested after each digit, which keeps v below 2^32 and so keeps v * base + d far from
        // overflowing 64 bits. The result lies between -(2^32-1) and 2^32-1; callers that need a
        // narrower range check it themselves, mostly through asm_word().
        if (v > 0xffffffffull)
            return false;
    }
    out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

bool asm_parse_float(const std::string &t, double &out)
{
    if (t.empty())
        return false;
    // strtod() reports overflow only through errno, which it does not clear, so it is reset first.
    // The test on *end makes trailing characters an error, as in "1.5x".
    errno = 0;
    char *end = nullptr;
    out = strtod(t.c_str(), &end);
    return end && *end == '\0' && errno == 0;
}

bool asm_is_floattext(const std::string &t)
{
    // Hexadecimal is ruled out first because 'e' is one of its digits: "0x1e" is the integer 30,
    // while "1e3" is the float 1000.
    if (t.find("0x") != std::string::npos || t.find("0X") != std::string::npos)
        return false;
    return t.find_first_of(".eE") != std::string::npos;
}

/* A 32-bit operand word: -2^31 .. 2^32-1, kept as its bit pattern. */
int32_t asm_word(int64_t v, const std::string &what)
{
    // Signed and unsigned spellings are both accepted, so -1 and 0xffffffff give the same word.
    // The argument what names the operand in the error text.
    if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))
        asm_fail(ASM_E_RANGE, what);
    return static_cast<int32_t>(static_cast<uint32_t>(v & 0xffffffff));
}

/* Base-type names a text may use: the value-cell names but the starred ones. */
int asm_btname(const std::string &name)
{
    // Returns 0 for a name that is not a usable base type, so callers test the result as a
    // condition.
    int bt = Decl_name2bt(name.c_str());
    if (bt == BT_BAD || bt == BT_COMP || bt == BT_PTR)
        return 0;
    return bt;
}

uint32_t asm_floatbits(double d)
{
    // Narrows to single precision first and then copies the bytes, so the word holds the float's
    // bit pattern: 1.0 gives 0x3f800000.
    float f = static_cast<float>(d);
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

/* ---- the parser ----------------------------------------------------------------- */

class AsmParser {
  public:
    AsmParser(AsmDiags &diags, const char *const *incdirs) : diags_(diags)
    {
        // incdirs may be null; otherwise a null entry ends it. The names are copied, while diags
        // is kept by reference and has to outlive the parser.
        for (int i = 0; incdirs && incdirs[i]; i++)
            incdirs_.emplace_back(incdirs[i]);
    }

    // Reads one text line by line; include() calls it again for a nested file with depth + 1.
    // Module, function and override state live in the parser object and not here, so an included
    // file continues where the including one stands.
    void parse(const std::string &file, const std::string &text, int depth)
    {
        std::istringstream in(text);
        std::string line;
        int lineno = 0;
        while (std::getline(in, line)) {
            lineno++;
            // When the limit is reached inside an included file, that call returns and the loop of
            // the including file stops at its own next line for the same reason.
            if (diags_.res.errors >= ASM_MAX_ERRORS)
                return;
            try {
                parse_line(file, lineno, line, depth);
            } catch (AsmFail &f) {
                // Helpers throw without a position, so the current line is filled in here. Lines
                // of an included file are caught by the nested call, which means that only a
                // failure of the .include itself is charged to the .include line.
                if (f.file.empty()) {
                    f.file = file;
                    f.line = lineno;
                }
                diags_.report(f);
            }
        }
    }

    /* After the last line: functions left open, and an empty text. */
    void finish(const std::string &file)
    {
        // Reported at the line of the .func, where the open function starts, since the end of the
        // text would say little.
        if (func_)
            diags_.report(AsmFail{ASM_E_NOEND, func_->name, func_->file, func_->line});
        func_ = nullptr;
        // An empty text is an error in its own right only when nothing else was reported; a failed
        // .module line would otherwise bring a second, misleading message.
        if (modules_.empty() && diags_.res.errors == 0)
            diags_.report(AsmFail{ASM_E_EMPTY, file, file, 0});
    }

    std::vector<AModule> &modules() { return modules_; }

  private:
    AsmDiags &diags_;
    std::vector<std::string> incdirs_;
    std::vector<AModule> modules_;
    // Points at the last element of modules_. Growing that vector may move its elements, so
    // .module sets this again right after adding one.
    AModule *mod_ = nullptr;
    // The open function, null between .end and the next .func. It points into mod_->funcs; .func
    // and .module are refused while it is set, so neither vector grows and the pointer stays
    // valid.
    AFunc *func_ = nullptr;
    std::string srcfile_; /* .file override, empty for none */
    // Holds for all lines that follow, without counting up, until the next .line, .file or
    // .module.
    int srcline_ = 0;     /* .line override, 0 for none */
    std::vector<std::string> pending_labels_;

    std::string src_file(const std::string &file) const { return srcfile_.empty() ? file : srcfile_; }
    int src_line(int line) const { return srcline_ > 0 ? srcline_ : line; }

    void parse_line(const std::string &file, int lineno, const std::string &raw, int depth)
    {
        // The cursor refers to this string, so it must stay in scope until the line has been
        // handled.
        std::string text = asm_strip_comment(raw);
        AsmCursor c{text};
        if (c.end())
            return;
        if (c.peek() == '.') {
            c.p++;
            directive(file, lineno, c, depth);
            return;
        }
        /* "name:" followed by a blank or the end is a label. */
        if (c.at_ident()) {
            size_t save = c.p;
            std::string name = c.ident();
            char after = c.peekraw();
            if (after == ':') {
                // The character after the colon separates a label from an opcode with an argument:
                // "top: push" defines a label, while in "push:2" the colon is followed by a digit
                // and the whole is an instruction.
                char next = c.p + 1 < text.size() ? text[c.p + 1] : '\0';
                if (next == '\0' || next == ' ' || next == '\t' || next == '\r') {
                    c.p++;
                    label(name);
                    // The rest of the line behind a label may hold an instruction, to which the
                    // label then refers.
                    if (c.end())
                        return;
                    instruction(file, lineno, c);
                    return;
                }
            }
            // Not a label, so the name is read again as an opcode.
            c.p = save;
        }
        instruction(file, lineno, c);
    }

    void need_module(const char *what)
    {
        if (!mod_)
            asm_fail(ASM_E_NOMODULE, what);
    }
    void need_function(const char *what)
    {
        if (!func_)
            asm_fail(ASM_E_OUTSIDE, what);
    }
    void no_function(const char *what)
    {
        if (func_)
            asm_fail(ASM_E_NESTED, what);
    }

    void label(const std::string &name)
    {
        need_function(("label " + name).c_str());
        if (func_->labels.count(name))
            asm_fail(ASM_E_DUPLICATE, "label " + name);
        // The number of instructions read so far is the index of the next one. Several labels may
        // therefore share an index.
        func_->labels[name] = static_cast<int>(func_->code.size());
    }

    void directive(const std::string &file, int lineno, AsmCursor &c, int depth)
    {
        // In most branches the rest of the line is read and checked before the model changes, so a
        // rejected directive leaves the model as it was.
        std::string d = c.word();
        if (d == "module") {
            no_function(".module");
            std::string name;
            if (c.peek() == '"') {
                name = c.string();
            } else {
                name = c.ident();
            }
            end_line(c);
            if (name.empty())
                asm_fail(ASM_E_SYNTAX, "empty module name");
            // Module names must differ across the whole run, included files too. The test comes
            // before the new module is added, so after a duplicate the previous module stays
            // current.
            for (const AModule &m : modules_)
                if (m.name == name)
                    asm_fail(ASM_E_DUPLICATE, "module " + name);
            modules_.emplace_back();
            mod_ = &modules_.back();
            mod_->name = name;
            mod_->file = file;
            mod_->line = lineno;
            // Overrides set by .file and .line do not carry over into the next module.
            srcfile_.clear();
            srcline_ = 0;
        } else if (d == "file") {
            std::string name = c.string();
            end_line(c);
            srcfile_ = name;
            // A .line number belongs to the file named before it, so a new .file drops it.
            srcline_ = 0;
        } else if (d == "line") {
            std::string t = c.numtext();
            int64_t v;
            if (!asm_parse_int(t, v) || v < 1 || v > INT32_MAX)
                asm_fail(ASM_E_RANGE, "line " + t);
            end_line(c);
            srcline_ = static_cast<int>(v);
        } else if (d == "include") {
            std::string name = c.string();
            end_line(c);
            include(file, name, depth);
        } else if (d == "type") {
            need_module(".type");
            no_function(".type");
            std::string name = c.ident();
            c.expect('=');
            // The type is read before its name is entered, so a type cannot contain itself and
            // type trees stay finite. The recursive walks over AType depend on that.
            AType t = type(c);
            end_line(c);
            // Base type names, "array" and "table" are refused too. type_key() uses the bare name
            // of a named type as its key, so such a name would collide with the built-in one.
            if (asm_btname(name) || name == "array" || name == "table" || find_type(name))
                asm_fail(ASM_E_DUPLICATE, "type " + name);
            t.named = name;
            mod_->types.emplace_back(name, t);
        } else if (d == "data") {
            need_module(".data");
            no_function(".data");
            AVar v;
            // Qualifiers may come in any order and the last of a pair wins; without them a datum
            // is public and variable. The first word that is not a qualifier is put back as the
            // name, so a datum cannot be called by a qualifier word.
            while (c.at_ident()) {
                size_t save = c.p;
                std::string w = c.ident();
                if (w == "public") {
                    v.pub = true;
                } else if (w == "private") {
                    v.pub = false;
                } else if (w == "const") {
                    v.constant = true;
                } else if (w == "var") {
                    v.constant = false;
                } else {
                    c.p = save;
                    break;
                }
            }
            variable(c, v, file, lineno, true);
            for (const AVar &o : mod_->data)
                if (o.name == v.name)
                    asm_fail(ASM_E_DUPLICATE, "data " + v.name);
            mod_->data.push_back(std::move(v));
        } else if (d == "func") {
            need_module(".func");
            no_function(".func");
            AFunc f;
            std::string w = c.ident();
            if (w == "public" || w == "private") {
                f.pub = w == "public";
                w = c.ident();
            }
            f.name = w;
            f.file = file;
            f.line = lineno;
            f.srcfile = src_file(file);
            f.srcline = src_line(lineno);
            c.expect('(');
            if (!c.accept(')')) {
                do {
                    AVar p;
                    p.name = c.ident();
                    // "ref" and "val" are qualifiers only when another name follows. "ref x: T" is
                    // a formal x passed by reference, while "ref: T" is a formal named ref.
                    if ((p.name == "ref" || p.name == "val") && c.at_ident()) {
                        p.byref = p.name == "ref";
                        p.name = c.ident();
                    }
                    c.expect(':');
                    p.type = type(c);
                    p.file = file;
                    p.line = lineno;
                    for (const AVar &o : f.params)
                        if (o.name == p.name)
                            asm_fail(ASM_E_DUPLICATE, "formal " + p.name);
                    f.params.push_back(std::move(p));
                } while (c.accept(','));
                c.expect(')');
            }
            if (c.accept(':'))
                f.result = type(c);
            end_line(c);
            for (const AFunc &o : mod_->funcs)
                if (o.name == f.name)
                    asm_fail(ASM_E_DUPLICATE, "function " + f.name);
            // A call within the module uses the number of formals as its default argument, and the
            // instruction has one byte for that.
            if (f.params.size() > 255)
                asm_fail(ASM_E_TOOBIG, "more than 255 formals in " + f.name);
            mod_->funcs.push_back(std::move(f));
            // Set last, after the checks. If the .func line is rejected, no function is open and
            // the body lines that follow are reported as lying outside one.
            func_ = &mod_->funcs.back();
        } else if (d == "local") {
            need_function(".local");
            AVar v;
            variable(c, v, file, lineno, false);
            // Formals and locals share one name space, because frame_offset() looks up "%name" in
            // both.
            for (const AVar &o : func_->params)
                if (o.name == v.name)
                    asm_fail(ASM_E_DUPLICATE, "local " + v.name);
            for (const AVar &o : func_->locals)
                if (o.name == v.name)
                    asm_fail(ASM_E_DUPLICATE, "local " + v.name);
            func_->locals.push_back(std::move(v));
        } else if (d == "end") {
            need_function(".end");
            end_line(c);
            func_->endfile = file;
            func_->endline = lineno;
            // The position of .end is kept for the return instruction that code() adds when the
            // function does not end with one.
            func_->endsrcfile = src_file(file);
            func_->endsrcline = src_line(lineno);
            func_ = nullptr;
        } else {
            asm_fail(ASM_E_DIRECTIVE, "." + d);
        }
    }

    void end_line(AsmCursor &c)
    {
        if (!c.end())
            asm_fail(ASM_E_SYNTAX, "unexpected " + c.rest());
    }

    const AType *find_type(const std::string &name) const
    {
        if (!mod_)
            return nullptr;
        // Types are local to their module. The pointer leads into mod_->types and is good only
        // until another type is added; type() copies the result at once.
        for (const auto &t : mod_->types)
            if (t.first == name)
                return &t.second;
        return nullptr;
    }

    /* name : TYPE [= VALUE] */
    void variable(AsmCursor &c, AVar &v, const std::string &file, int lineno, bool module_data)
    {
        v.name = c.ident();
        v.file = file;
        v.line = lineno;
        c.expect(':');
        v.type = type(c);
        if (c.accept('='))
            v.init = value(c);
        end_line(c);
        // The contents of an array or table are filled in by code that contents_init() puts into
        // the module's initialiser. A local has no such place.
        if (v.init.kind == AValue::LIST && !module_data)
            asm_fail(ASM_E_VALUE, v.name + ": only module data starts with array or table contents");
        check_value(v.type, v.init, v.name, true);
    }

    // Reads a type, recursing for elements and members. A named type is returned as a full copy,
    // its name included, so the model holds no links back to the type list.
    AType type(AsmCursor &c)
    {
        AType t;
        if (c.accept('{')) {
            t.kind = AType::COMP;
            if (!c.accept('}')) {
                do {
                    t.sub.push_back(type(c));
                } while (c.accept(','));
                c.expect('}');
            }
            if (t.sub.empty())
                asm_fail(ASM_E_TYPE, "{} (a composite needs a member)");
            // Applied at each nesting level. The cells of an inner composite count towards the
            // outer one, so the limit holds for the whole tree.
            if (asm_cells(t) - 1 > ASM_MAX_BODY)
                asm_fail(ASM_E_TOOBIG, "composite of more than 998 cells");
            return t;
        }
        std::string name = c.ident();
        if (name == "array") {
            t.kind = AType::ARRAY;
            t.bt = BT_ARRAY;
            if (!c.accept('<'))
                asm_fail(ASM_E_TYPE, "array (write array<element type>)");
            t.sub.push_back(type(c));
            c.expect('>');
            return t;
        }
        if (name == "table") {
            t.kind = AType::TABLE;
            t.bt = BT_TABLE;
            if (!c.accept('<'))
                asm_fail(ASM_E_TYPE, "table (write table<key type, value type>)");
            t.sub.push_back(type(c));
            c.expect(',');
            t.sub.push_back(type(c));
            c.expect('>');
            return t;
        }
        int bt = asm_btname(name);
        if (bt) {
            t.bt = bt;
            return t;
        }
        if (const AType *named = find_type(name))
            return *named;
        asm_fail(ASM_E_TYPE, name);
    }

  public:
    /* Cells a value of the type takes: a composite its head and its body. */
    static int asm_cells(const AType &t)
    {
        if (t.kind != AType::COMP)
            return 1;
        // The 2 stands for the head cell and the count cell of the body. {integer, integer} takes
        // 2 + 2 = 4 cells, and {integer, {integer}} takes 2 + 1 + 3 = 6. An array or table takes
        // one cell whatever it holds, as its contents lie elsewhere.
        int n = 2;
        for (const AType &m : t.sub)
            n += asm_cells(m);
        return n;
    }

  private:
    AValue value(AsmCursor &c)
    {
        AValue v;
        if (c.accept('[')) {
            v.kind = AValue::LIST;
            if (c.accept(']'))
                return v;
            bool table = false;
            do {
                AValue first = value(c);
                bool pair = c.accept(':');
                // The first element decides whether the list is a table, and later ones must
                // agree: "[1: 2, 3]" is refused. "[]" returned earlier and fits both arrays and
                // tables.
                if (v.members.empty())
                    table = pair;
                else if (pair != table)
                    asm_fail(ASM_E_SYNTAX, "a list is either all values or all key: value pairs");
                if (pair) {
                    v.keys.push_back(std::move(first));
                    v.members.push_back(value(c));
                } else {
                    v.members.push_back(std::move(first));
                }
            } while (c.accept(','));
            c.expect(']');
            return v;
        }
        if (c.accept('{')) {
            v.kind = AValue::COMP;
            if (!c.accept('}')) {
                do {
                    v.members.push_back(value(c));
                } while (c.accept(','));
                c.expect('}');
            }
            return v;
        }
        if (c.peek() == '"') {
            v.kind = AValue::STR;
            v.s = c.string();
            return v;
        }
        if (c.at_number()) {
            std::string t = c.numtext();
            return number(t);
        }
        std::string w = c.ident();
        if (w == "true" || w == "false") {
            v.kind = AValue::INT;
            v.i = w == "true";
            return v;
        }
        // Returns the untouched value of kind NONE, which leaves a composite member without an
        // initial value.
        if (w == "_")
            return v;
        asm_fail(ASM_E_SYNTAX, "expected a value, found " + w);
    }

    static AValue number(const std::string &t)
    {
        AValue v;
        // The spelling decides the kind: "2" is an integer and "2.0" a float. A place of type
        // float accepts both, and the conversion happens when the cell or immediate is made.
        if (asm_is_floattext(t)) {
            if (!asm_parse_float(t, v.f))
                asm_fail(ASM_E_SYNTAX, "bad number " + t);
            v.kind = AValue::FLOAT;
            return v;
        }
        if (!asm_parse_int(t, v.i))
            asm_fail(ASM_E_RANGE, t);
        v.kind = AValue::INT;
        return v;
    }

    /* Object code can carry initial values of scalars, strings and composites of
     * them; arrays, tables and binaries start uninitialised. */
    static void check_value(const AType &t, const AValue &v, const std::string &what, bool top)
    {
        // No value fits any type, which lets "_" stand for any composite member. check_element()
        // has to reject it separately.
        if (v.kind == AValue::NONE)
            return;
        if (t.kind == AType::COMP) {
            if (v.kind != AValue::COMP || v.members.size() != t.sub.size())
                asm_fail(ASM_E_VALUE, what + " needs " + std::to_string(t.sub.size()) + " members");
            for (size_t i = 0; i < t.sub.size(); i++)
                check_value(t.sub[i], v.members[i], what, false);
            return;
        }
        if (t.kind == AType::ARRAY || t.kind == AType::TABLE) {
            /* Contents are filled in by the module's initialiser, one element at a
             * time, so elements are plain values: numbers and strings. */
            if (!top || v.kind != AValue::LIST)
                asm_fail(ASM_E_VALUE, what + ": an array or table starts with [...] contents or nothing");
            bool table = t.kind == AType::TABLE;
            // The test is skipped for an empty list, which carries no keys and so could not show
            // which kind it is.
            if (!v.members.empty() && table != !v.keys.empty())
                asm_fail(ASM_E_VALUE, what + (table ? ": a table takes key: value pairs" : ": an array takes values"));
            for (size_t i = 0; i < v.members.size(); i++) {
                check_element(table ? t.sub[1] : t.sub[0], v.members[i], what);
                if (table)
                    check_element(t.sub[0], v.keys[i], what);
            }
            return;
        }
        if (v.kind == AValue::LIST)
            asm_fail(ASM_E_VALUE, what + ": [...] is for arrays and tables");
        switch (t.bt) {
        case BT_STRING:
            if (v.kind != AValue::STR)
                asm_fail(ASM_E_VALUE, what + " is a string");
            return;
        case BT_FLOAT:
            if (v.kind != AValue::INT && v.kind != AValue::FLOAT)
                asm_fail(ASM_E_VALUE, what + " is a float");
            return;
        case BT_GENERIC:
            if (v.kind != AValue::INT && v.kind != AValue::FLOAT)
                asm_fail(ASM_E_VALUE, what + ": a generic starts with a number or nothing");
            return;
        default:
            // Covers the run of type codes from BT_INTEGER to BT_TIME, whose values are kept as
            // 32-bit words. The range is the one of asm_word(): -2^31 to 2^32-1.
            if (t.bt >= BT_INTEGER && t.bt <= BT_TIME) {
                if (v.kind != AValue::INT)
                    asm_fail(ASM_E_VALUE, what + " takes an integer");
                if (v.i < INT32_MIN || v.i > static_cast<int64_t>(UINT32_MAX))
                    asm_fail(ASM_E_RANGE, what);
                return;
            }
            asm_fail(ASM_E_VALUE, what + ": a " + Decl_btname(t.bt) + " has no initial value");
        }
    }

    static void check_element(const AType &t, const AValue &v, const std::string &what)
    {
        // Elements are pushed by generated code, one instruction per value, so composites, nested
        // containers and missing values have no form here.
        if (t.kind != AType::BASE || t.bt == BT_BINARY || t.bt == BT_VOID || v.kind == AValue::NONE ||
            v.kind == AValue::COMP || v.kind == AValue::LIST)
            asm_fail(ASM_E_VALUE, what + ": contents are numbers and strings of the element type");
        check_value(t, v, what, false);
    }

    void include(const std::string &from, const std::string &name, int depth)
    {
        // Tested before a file is opened, so a cycle of includes ends with an error instead of
        // exhausting the stack.
        if (depth + 1 >= ASM_MAX_INCLUDE_DEPTH)
            asm_fail(ASM_E_INCLUDE, name + " (nested too deeply)");
        std::vector<std::string> tries;
        if (!name.empty() && name[0] == '/') {
            tries.push_back(name);
        } else {
            size_t slash = from.rfind('/');
            // A relative name is tried beside the including file first, then in the include
            // directories in their given order. From "src/a.asm", "b.inc" is looked for as
            // "src/b.inc". The first file that opens is used.
            tries.push_back(slash == std::string::npos ? name : from.substr(0, slash + 1) + name);
            for (const std::string &d : incdirs_)
                tries.push_back(d + "/" + name);
        }
        for (const std::string &path : tries) {
            std::ifstream f(path, std::ios::binary);
            if (!f)
                continue;
            std::stringstream ss;
            ss << f.rdbuf();
            // An included file starts without .file and .line overrides, and those of the
            // including file come back afterwards. The current module and function are not saved,
            // so an included file may hold part of a function body or start a new module.
            std::string savefile = srcfile_;
            int saveline = srcline_;
            srcfile_.clear();
            srcline_ = 0;
            // Errors in the lines of the nested file are caught and reported inside this call, so
            // the overrides below are restored after them as well.
            parse(path, ss.str(), depth + 1);
            srcfile_ = savefile;
            srcline_ = saveline;
            return;
        }
        asm_fail(ASM_E_INCLUDE, name);
    }

    /* OPCODE[:oparg] [operand] [-> type] */
    void instruction(const std::string &file, int lineno, AsmCursor &c)
    {
        std::string name = c.word();
        // Checked before the opcode is looked up, so a stray line outside a function is reported
        // as that, even if its first word is no opcode.
        need_function(name.c_str());
        AInsn in;
        in.file = file;
        in.line = lineno;
        in.srcfile = src_file(file);
        in.srcline = src_line(lineno);
        std::string upper = name;
        for (char &ch : upper)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
        const AsmOpcode *row = nullptr;
        for (const AsmOpcode &o : asm_opcodes)
            if (upper == o.name)
                row = &o;
        if (!row)
            asm_fail(ASM_E_OPCODE, name);
        in.opcode = row->number;
        // Uses peekraw(), so the argument must be attached to the opcode. It fills one byte of the
        // instruction, hence the limit of 255.
        if (c.peekraw() == ':') {
            c.p++;
            std::string t = c.numtext();
            int64_t v;
            if (!asm_parse_int(t, v) || v < 0 || v > 255)
                asm_fail(ASM_E_OPARG, name + ":" + t);
            // An explicit ":0" is accepted even for an instruction without an argument, since it
            // gives the same encoding.
            if (row->oparg == OPA_NONE && v != 0)
                asm_fail(ASM_E_OPARG, name + " takes none");
            if (row->number == OP_JUMP && v > 7)
                asm_fail(ASM_E_OPARG, "jump condition " + t);
            in.oparg = static_cast<int>(v);
            in.has_oparg = true;
        }
        // The operand may be missing with a result still present, so "->" directly after the
        // opcode is not taken for an operand.
        if (!c.end() && !c.at("->"))
            in.op = operand(c);
        if (c.accept("->")) {
            in.has_result = true;
            in.resbt = result_type(c);
        }
        end_line(c);
        func_->code.push_back(std::move(in));
    }

    /* A C-call or remote-call result: a base type, "T[]" for an array of T. */
    int result_type(AsmCursor &c)
    {
        std::string name = c.ident();
        int bt = asm_btname(name);
        if (name == "array")
            bt = BT_ARRAY;
        if (!bt)
            asm_fail(ASM_E_TYPE, name);
        if (c.accept('[')) {
            c.expect(']');
            // The top bit of the result byte marks an array, so the element type has to fit in the
            // lower seven bits. An array of arrays cannot be expressed.
            if (bt > 0x7f || bt == BT_ARRAY)
                asm_fail(ASM_E_TYPE, name + "[]");
            return 0x80 | bt;
        }
        return bt;
    }

    int64_t paren_int(AsmCursor &c, const char *what)
    {
        c.expect('(');
        std::string t = c.numtext();
        int64_t v;
        // Limits the number only to what asm_parse_int() accepts. The narrower bounds are checked
        // later, for "+off" in operand() and for the others in insn().
        if (!asm_parse_int(t, v))
            asm_fail(ASM_E_RANGE, std::string(what) + "(" + t + ")");
        c.expect(')');
        return v;
    }

    // Decides by the first character and, for a plain word, by what follows it. Names are not
    // resolved here: the functions, data and labels they mean may come later in the text, so
    // insn() looks them up.
    AOperand operand(AsmCursor &c)
    {
        AOperand op;
        char ch = c.peek();
        if (ch == '#') {
            c.p++;
            immediate(c, op);
        } else if (ch == '%') {
            c.p++;
            op.kind = AOperand::FRMNAME;
            op.a = c.ident();
        } else if (ch == '@') {
            c.p++;
            op.a = c.ident();
            if (c.peekraw() == '.') {
                c.p++;
                op.kind = AOperand::EXTDATA;
                op.b = c.ident();
            } else {
                op.kind = AOperand::DATA;
            }
        } else if (c.at_ident()) {
            std::string w = c.ident();
            // peek() moves past blanks, so the tests for '.' and ':' further down also accept a
            // blank between the first name and that character.
            bool paren = c.peek() == '(';
            if (w == "stk") {
                op.kind = AOperand::STK;
                // "stk" alone means stk(0). The other words of this kind need their parenthesis;
                // without it "frm" or "seg" is an ordinary name.
                op.num = paren ? paren_int(c, "stk") : 0;
            } else if (w == "frm" && paren) {
                op.kind = AOperand::FRM;
                op.num = paren_int(c, "frm");
            } else if (w == "seg" && paren) {
                op.kind = AOperand::SEG;
                op.num = paren_int(c, "seg");
            } else if (w == "rel" && paren) {
                op.kind = AOperand::REL;
                op.num = paren_int(c, "rel");
            } else if (w == "type" && paren) {
                c.expect('(');
                op.kind = AOperand::TYPECELL;
                op.type = type(c);
                c.expect(')');
            } else if (c.peekraw() == '.') {
                c.p++;
                op.kind = AOperand::EXTFUNC;
                op.a = w;
                op.b = c.ident();
            } else if (c.peekraw() == ':') {
                c.p++;
                op.kind = AOperand::CFUNC;
                op.a = w;
                op.b = c.ident();
            } else {
                op.kind = AOperand::IDENT;
                op.a = w;
            }
        } else {
            asm_fail(ASM_E_SYNTAX, "expected an operand at " + c.rest());
        }
        /* Address-mode flags. */
        while (c.peek() == '+') {
            c.p++;
            std::string f = asm_lower(c.ident());
            if (f == "off") {
                int64_t v = paren_int(c, "+off");
                // The member index goes into the one-byte modearg field.
                if (v < 0 || v > 255)
                    asm_fail(ASM_E_RANGE, "+off(" + std::to_string(v) + ")");
                op.flags |= AMF_OFF;
                op.off = static_cast<int>(v);
            } else if (f == "inx") {
                op.flags |= AMF_INX;
            } else if (f == "np") {
                op.flags |= AMF_NP;
            } else if (f == "ind") {
                op.flags |= AMF_IND;
            } else {
                asm_fail(ASM_E_SYNTAX, "unknown address-mode flag +" + f);
            }
        }
        // Checked after the loop, so the two flags may be written in either order.
        if ((op.flags & AMF_NP) && !(op.flags & AMF_INX))
            asm_fail(ASM_E_OPERAND, "+np without +inx");
        return op;
    }

    /* #5, #-1, #0x1f, #1.5, #true, #void, #generic, #time:100, #float:2 */
    void immediate(AsmCursor &c, AOperand &op)
    {
        op.kind = AOperand::IMM;
        if (c.at_number()) {
            std::string t = c.numtext();
            AValue v = number(t);
            if (v.kind == AValue::FLOAT) {
                op.immbt = BT_FLOAT;
                op.num = asm_floatbits(v.f);
            } else {
                op.immbt = BT_INTEGER;
                op.num = asm_word(v.i, "#" + t);
            }
            return;
        }
        std::string w = c.ident();
        if (w == "true" || w == "false") {
            op.immbt = BT_BOOLEAN;
            op.num = w == "true";
            return;
        }
        int bt = asm_btname(w);
        if (!bt)
            asm_fail(ASM_E_TYPE, w);
        if (bt == BT_STRING || bt == BT_ARRAY || bt == BT_TABLE || bt == BT_BINARY)
            asm_fail(ASM_E_VALUE, "an immediate cannot be a " + w);
        // A type name without a value stands for a zero word of that type.
        op.immbt = bt;
        op.num = 0;
        if (c.peekraw() != ':')
            return;
        c.p++;
        if (bt == BT_VOID || bt == BT_GENERIC)
            asm_fail(ASM_E_VALUE, "#" + w + " takes no value");
        std::string t;
        // "true" and "false" are accepted behind any type that takes a value and give the word 1
        // or 0.
        if (c.at_ident()) {
            t = c.ident();
            if (t != "true" && t != "false")
                asm_fail(ASM_E_SYNTAX, "bad immediate #" + w + ":" + t);
            op.num = t == "true";
            return;
        }
        t = c.numtext();
        AValue v = number(t);
        if (bt == BT_FLOAT) {
            // An integer spelling is converted before its bits are taken, so "#float:2" holds 2.0
            // as 0x40000000 and not the integer 2.
            op.num = asm_floatbits(v.kind == AValue::FLOAT ? v.f : static_cast<double>(v.i));
        } else {
            if (v.kind != AValue::INT)
                asm_fail(ASM_E_VALUE, "#" + w + ":" + t);
            op.num = asm_word(v.i, "#" + w + ":" + t);
        }
    }
};

/* ---- the emitter ---------------------------------------------------------------- */

/* Lays out one module's segments. Every record goes to a vector of its kind; the
 * element number of a record is its position there. */
class AsmEmitter {
  public:
    explicit AsmEmitter(const AModule &m) : m_(m) {}

    // The order is fixed by what each step needs. contents_init() may add instructions and a
    // function, so it precedes the layout. layout_code() needs the local cell counts from
    // layout_data(), and code() needs the start of each function. Links and imports are collected
    // while code is written, so build_symbols() follows it.
    void build()
    {
        intern(m_.name);
        // Reserves element 0, so imported modules are numbered from 1. The real record replaces it
        // at the end of build_symbols(), when its lists are known.
        msym_.push_back(Msym{0, 0, 0, 0, 0}); /* element 0: the module itself */
        contents_init();
        layout_data();
        layout_code();
        for (const AFunc &f : m_.funcs)
            code(f);
        build_symbols();
        // A loop over a growing queue: placing one prototype may add others for nested containers.
        // Types are finite trees, so the queue runs dry.
        while (next_proto_ < protos_.size())
            place_proto();
    }

    /* The eleven segments of the image; false when a segment cannot be had. */
    bool fill(Oimg *img) const
    {
        // The vectors are copied into the segments as raw records, so the size of an in-memory
        // record must equal the element size of its segment.
        QVD_ASSERT(Oseg_memsize(OSID_DVAL) == static_cast<int>(sizeof(Dval)));
        QVD_ASSERT(Oseg_memsize(OSID_LINK) == static_cast<int>(sizeof(Link)));
        QVD_ASSERT(Oseg_memsize(OSID_INST) == static_cast<int>(sizeof(Inst)));
        QVD_ASSERT(Oseg_memsize(OSID_ILST) == static_cast<int>(sizeof(int32_t)));
        for (int id = OSID_MIN; id <= OSID_MAX; id++) {
            Oseg *seg = Oseg_create(img->mtxid, id, Oseg_memsize(id));
            if (!seg)
                return false;
            const void *src = nullptr;
            size_t n = 0;
            switch (id) {
            case OSID_MSYM: src = msym_.data(), n = msym_.size(); break;
            case OSID_DSYM: src = dsym_.data(), n = dsym_.size(); break;
            case OSID_FSYM: src = fsym_.data(), n = fsym_.size(); break;
            case OSID_TSYM: src = tsym_.data(), n = tsym_.size(); break;
            case OSID_TSPC: src = tspc_.data(), n = tspc_.size(); break;
            case OSID_STR: src = str_.data(), n = str_.size(); break;
            case OSID_ILST: src = ilst_.data(), n = ilst_.size(); break;
            case OSID_DVAL: src = dval_.data(), n = dval_.size(); break;
            case OSID_INST: src = inst_.data(), n = inst_.size(); break;
            case OSID_LINK: src = link_.data(), n = link_.size(); break;
            case OSID_SREF: src = sref_.data(), n = sref_.size(); break;
            }
            // A segment without records is still created and added to the image; only the append
            // is skipped.
            if (n > 0 && Oseg_append(seg, src, static_cast<int32_t>(n)) < 0)
                return false;
            if (!Oimg_addseg(img, seg))
                return false;
        }
        return true;
    }

  private:
    AModule m_;                       /* a copy: the initialiser may gain instructions */
    std::vector<AValue> hidden_;      /* string constants the initialiser pushes */
    std::vector<int32_t> hidden_loc_; /* their DVAL elements */
    // The string segment as one block, each string closed by a NUL. stroff_ maps a string to its
    // packed index, so equal strings are stored once.
    std::string str_;
    std::map<std::string, int32_t> stroff_;
    std::vector<Msym> msym_;
    std::vector<Dsym> dsym_;
    std::vector<Fsym> fsym_;
    std::vector<Tsym> tsym_;
    std::vector<Tspc> tspc_;
    std::vector<int32_t> ilst_;
    std::vector<Dval> dval_;
    std::vector<Inst> inst_;
    std::vector<Link> link_;
    std::vector<Sref> sref_;

    std::map<std::string, int32_t> tspc_by_key_;
    std::vector<int32_t> data_loc_;               /* DVAL element of each .data */
    std::vector<int32_t> func_start_;             /* INST element of each function */
    std::vector<int32_t> func_locals_;            /* DVAL element of its locals, -1 */
    std::vector<std::vector<int32_t>> local_off_; /* frame offset of each local */
    std::vector<int> func_cells_;                 /* cells of its locals */

    /* Array and table cells waiting for their prototypes: the cell and the types. */
    struct Proto {
        int32_t cell;
        // One type for an array; key type and then value type for a table.
        std::vector<AType> types;
    };
    // Prototypes are queued instead of being placed at once, because cells of their own in the
    // middle of a composite body or a function's locals would break the run of adjacent cells that
    // the layout counts on.
    std::vector<Proto> protos_;
    size_t next_proto_ = 0;

    /* Imported modules and their external symbols, in the order first used. */
    std::map<std::string, int32_t> import_;                                    /* -> MSYM element */
    std::map<std::pair<std::string, std::string>, int32_t> extf_, extd_;       /* -> FSYM/DSYM */
    std::map<std::string, std::vector<int32_t>> import_f_, import_d_;          /* lists */
    std::map<std::tuple<int, std::string, std::string>, int32_t> link_by_key_; /* -> LINK */

    static int32_t inx(int segid, size_t elno)
    {
        // Packs a segment id and an element number into one index and refuses numbers that do not
        // fit. Several callers ignore the result and call it for this check alone. The code that
        // needs the element number back takes the low 16 bits.
        if (elno > OSEGINX_MAX)
            asm_fail(ASM_E_TOOBIG, std::string("more than 65534 elements in segment ") + Oseg_kindname(segid));
        return Oseg_mkseginx(segid, static_cast<int32_t>(elno));
    }

    int32_t intern(const std::string &s)
    {
        auto it = stroff_.find(s);
        if (it != stroff_.end())
            return it->second;
        // Counts the closing NUL too. After "abc" at offset 0 the next string starts at 4.
        if (str_.size() + s.size() + 1 > OSEG_MAX_ELEMENTS)
            asm_fail(ASM_E_TOOBIG, "names and strings pass 65534 bytes");
        int32_t i = inx(OSID_STR, str_.size());
        str_.append(s);
        str_.push_back('\0');
        stroff_[s] = i;
        return i;
    }

    /* An index list; every empty list shares the first end marker. */
    int32_t list(const std::vector<int32_t> &items)
    {
        // Finds the first end marker already in the segment and points at it, since a list that
        // starts with its marker is empty. Only if there is none yet is a marker appended for the
        // empty list itself.
        if (items.empty()) {
            for (size_t i = 0; i < ilst_.size(); i++)
                if (ilst_[i] == ASM_NOLIST)
                    return inx(OSID_ILST, i);
        }
        int32_t first = inx(OSID_ILST, ilst_.size());
        for (int32_t x : items)
            ilst_.push_back(x);
        ilst_.push_back(ASM_NOLIST);
        // Checks the position of the end marker; the items lie before it and are covered as well.
        inx(OSID_ILST, ilst_.size() - 1);
        return first;
    }

    static std::string type_key(const AType &t)
    {
        // Two named types with the same structure keep different keys and so get separate records,
        // while a type written out twice shares one. User names cannot contain '<' or '{', so they
        // do not collide with the composed keys.
        if (!t.named.empty())
            return t.named;
        switch (t.kind) {
        case AType::ARRAY: return "array<" + type_key(t.sub[0]) + ">";
        case AType::TABLE: return "table<" + type_key(t.sub[0]) + "," + type_key(t.sub[1]) + ">";
        case AType::COMP: {
            std::string s = "{";
            for (size_t i = 0; i < t.sub.size(); i++)
                s += (i ? "," : "") + type_key(t.sub[i]);
            return s + "}";
        }
        default: return Decl_btname(t.bt);
        }
    }

    /* The cells of one value of the type, appended to DVAL; the first cell's element. */
    int32_t cells(const AType &t, const AValue &v)
    {
        // The position is kept as an index because the recursion below grows dval_, which may move
        // its elements. The pointer taken from back() is used only before anything else is
        // appended.
        size_t at = dval_.size();
        inx(OSID_DVAL, at);
        dval_.emplace_back();
        Dval *cell = &dval_.back();
        memset(cell, 0, sizeof *cell);
        switch (t.kind) {
        case AType::ARRAY:
            Dval_fill(cell, BT_ARRAY, DVF_SINX, 0, 0);
            // The head cell gets no target yet. place_proto() sets it once the prototype cells
            // have been placed.
            protos_.push_back(Proto{static_cast<int32_t>(at), {t.sub[0]}});
            break;
        case AType::TABLE:
            Dval_fill(cell, BT_TABLE, DVF_SINX, 0, 0);
            protos_.push_back(Proto{static_cast<int32_t>(at), {t.sub[0], t.sub[1]}});
            break;
        case AType::COMP: {
            // The count includes its own cell. {integer, integer} becomes four cells: the head
            // with offset 1 to the cell behind it, a count of 3, and the two members.
            int body = AsmParser::asm_cells(t) - 1;
            Dval_fill(cell, BT_COMP, DVF_INIT | DVF_RELP, 0, 1);
            Dval count;
            memset(&count, 0, sizeof count);
            Dval_fill(&count, BT_INTEGER, DVF_INIT, MTXID_BAD, body);
            inx(OSID_DVAL, dval_.size());
            dval_.push_back(count);
            // A composite without an initial value passes an empty value to each member, so nested
            // composites are still laid out in full.
            for (size_t i = 0; i < t.sub.size(); i++)
                cells(t.sub[i], v.kind == AValue::COMP ? v.members[i] : AValue{});
            break;
        }
        default: scalar(cell, t.bt, v); break;
        }
        return static_cast<int32_t>(at);
    }

    void scalar(Dval *cell, int bt, const AValue &v)
    {
        bool init = v.kind != AValue::NONE;
        switch (bt) {
        case BT_STRING:
            if (init) {
                // The cell holds an index into the string segment, not the text, so equal
                // constants share their characters.
                Dval_fill(cell, BT_STRING, DVF_INIT | DVF_SINX, 0, intern(v.s));
            } else {
                Dval_fill(cell, BT_STRING, 0, 0, 0);
            }
            return;
        case BT_BINARY: Dval_fill(cell, BT_BINARY, 0, 0, 0); return;
        case BT_GENERIC:
            if (!init) {
                Dval_fill(cell, BT_GENERIC, 0, 0, 0);
            } else if (v.kind == AValue::FLOAT) {
                // An initialised generic cell takes the type of its value, float or integer, and
                // is then marked generic, because the type alone no longer shows how it was
                // declared.
                Dval_fill(cell, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
                Dval_set_fval(cell, static_cast<float>(v.f));
                Dval_set_generic(cell, 1);
            } else {
                Dval_fill(cell, BT_INTEGER, DVF_INIT, MTXID_BAD, static_cast<int32_t>(v.i));
                Dval_set_generic(cell, 1);
            }
            return;
        case BT_FLOAT:
            Dval_fill(cell, BT_FLOAT, init ? DVF_INIT : 0, MTXID_BAD, 0);
            // An integer spelling was accepted for a float by check_value() and is converted here.
            if (init)
                Dval_set_fval(cell, static_cast<float>(v.kind == AValue::FLOAT ? v.f : static_cast<double>(v.i)));
            return;
        case BT_VOID: Dval_fill(cell, BT_VOID, 0, MTXID_BAD, 0); return;
        default:
            Dval_fill(cell, bt, init ? DVF_INIT : 0, MTXID_BAD,
                      init ? static_cast<int32_t>(static_cast<uint32_t>(v.i & 0xffffffff)) : 0);
            return;
        }
    }

    /* Prototypes of one waiting array or table, placed behind everything else; they may
     * queue prototypes of their own. */
    void place_proto()
    {
        // Copied out of the queue because cells() may append to protos_ and move the original.
        Proto p = protos_[next_proto_++];
        int32_t first = -1;
        for (const AType &t : p.types) {
            int32_t at = cells(t, AValue{});
            if (first < 0)
                first = at;
        }
        // Reached through the index p.cell after the cells were appended, since a pointer taken
        // before could be stale. For a table the target is the key prototype, and the value
        // prototype follows directly behind it.
        Dval_set_ptrval(&dval_[p.cell], inx(OSID_DVAL, first));
    }

    /* One Tspc record per distinct type, with its prototype cells. */
    int32_t tspc(const AType &t)
    {
        std::string key = type_key(t);
        auto it = tspc_by_key_.find(key);
        if (it != tspc_by_key_.end())
            return it->second;
        std::vector<int32_t> subs;
        // Types inside this one get their records first, because this record's list refers to
        // them. The lookup above keeps a type used in several places from being entered again.
        for (const AType &s : t.sub)
            subs.push_back(tspc(s));
        int32_t alst = list(subs);
        // A separate set of uninitialised cells serves as the prototype of the type. A type(...)
        // operand of a cast resolves to it.
        int32_t proto = inx(OSID_DVAL, cells(t, AValue{}));
        int32_t builtin = t.named.empty() && t.kind != AType::COMP ? 1 : 0;
        int32_t i = inx(OSID_TSPC, tspc_.size());
        tspc_.push_back(*Tspc_cretmp(builtin, intern(key), alst, proto));
        tspc_by_key_[key] = i;
        return i;
    }

    /* Arrays and tables written with contents are filled by the module's initialiser:
     * clear (which makes the container), then one push per element, or one indexed
     * assignment per table entry. The code goes in front of the initialiser's own. */
    void contents_init()
    {
        std::vector<AInsn> gen;
        for (AVar &d : m_.data) {
            if (d.init.kind != AValue::LIST)
                continue;
            bool table = d.type.kind == AType::TABLE;
            AInsn base;
            // The generated instructions carry the position of the .data line, so both error
            // messages and source-line records lead there.
            base.file = base.srcfile = d.file;
            base.line = base.srcline = d.line;
            base.op.kind = AOperand::DATA;
            base.op.a = d.name;
            AInsn clear = base;
            clear.opcode = table ? OP_PTABLE : OP_PARRAY;
            clear.oparg = table ? 26 : 22;
            clear.has_oparg = true;
            gen.push_back(clear);
            for (size_t i = 0; i < d.init.members.size(); i++) {
                // The value is pushed before the key, so the key lies on top for the indexed
                // assignment. An array of n elements yields 1 + 2n instructions and a table 1 +
                // 3n: "[1, 2]" gives five.
                gen.push_back(push_of(base, table ? d.type.sub[1] : d.type.sub[0], d.init.members[i]));
                AInsn put = base;
                if (table) {
                    gen.push_back(push_of(base, d.type.sub[0], d.init.keys[i]));
                    put.opcode = OP_PASSIGN;
                    put.op.flags = AMF_INX;
                } else {
                    put.opcode = OP_PARRAY;
                    put.oparg = 13;
                    put.has_oparg = true;
                }
                gen.push_back(put);
            }
            // The contents now live in the generated code, so the cell itself is laid out as
            // uninitialised.
            d.init = AValue{};
        }
        if (gen.empty())
            return;
        // Code already written for the initialiser is kept and runs after the generated part. If
        // the module has no initialiser, a public one without formals or result is added, and
        // code() closes it with a return.
        int fi = find_func("__INIT__");
        if (fi < 0) {
            AFunc f;
            f.name = "__INIT__";
            f.file = f.srcfile = f.endfile = f.endsrcfile = m_.file;
            f.line = f.srcline = f.endline = f.endsrcline = m_.line;
            m_.funcs.push_back(std::move(f));
            fi = static_cast<int>(m_.funcs.size() - 1);
        }
        AFunc &init = m_.funcs[fi];
        // Labels are indexes into the code, so those of the initialiser move by the number of
        // instructions put in front. Relative jumps written as rel(n) need no change, because the
        // old instructions keep their distances.
        for (auto &l : init.labels)
            l.second += static_cast<int>(gen.size());
        init.code.insert(init.code.begin(), gen.begin(), gen.end());
    }

    /* A push of one element or key: an immediate, or a string constant cell. */
    AInsn push_of(const AInsn &base, const AType &t, const AValue &v)
    {
        AInsn in = base;
        in.opcode = OP_PUSH;
        in.op = AOperand{};
        // A string has no immediate form, so it gets a constant cell. The operand stores the
        // ordinal only, as the cell's element is not known until layout_data() has run.
        if (v.kind == AValue::STR) {
            in.op.kind = AOperand::HIDDEN;
            in.op.num = static_cast<int64_t>(hidden_.size());
            hidden_.push_back(v);
            return in;
        }
        in.op.kind = AOperand::IMM;
        // An integer written for a float container is converted to float bits. In a generic
        // container the spelling of the value decides between float and integer.
        bool flt = t.bt == BT_FLOAT || (t.bt == BT_GENERIC && v.kind == AValue::FLOAT);
        if (flt) {
            in.op.immbt = BT_FLOAT;
            in.op.num = asm_floatbits(v.kind == AValue::FLOAT ? v.f : static_cast<double>(v.i));
        } else {
            in.op.immbt = t.bt == BT_GENERIC ? BT_INTEGER : t.bt;
            in.op.num = static_cast<uint32_t>(v.i & 0xffffffff);
        }
        return in;
    }

    void layout_data()
    {
        // The order of these entries matches m_.data, so find_data() results index data_loc_
        // directly. The hidden string cells and the locals follow behind.
        for (const AVar &v : m_.data)
            data_loc_.push_back(cells(v.type, v.init));
        AType str;
        str.bt = BT_STRING;
        for (const AValue &h : hidden_)
            hidden_loc_.push_back(cells(str, h));
        for (const AFunc &f : m_.funcs) {
            std::vector<int32_t> offs;
            int n = 0;
            int32_t first = -1;
            for (const AVar &l : f.locals) {
                // Offsets count cells, not variables. Locals of integer, {integer, integer} and
                // integer get the offsets 0, 1 and 5, and n ends at 6. Their cells lie next to
                // each other, which the single prologue instruction in code() relies on.
                offs.push_back(n);
                int32_t at = cells(l.type, l.init);
                n += AsmParser::asm_cells(l.type);
                if (first < 0)
                    first = at;
            }
            // The prologue stores the cell count minus one in a byte, so 256 is the largest count
            // it can express.
            if (n > 256)
                fail_at(f.file, f.line, ASM_E_TOOBIG, "locals of " + f.name + " take more than 256 cells");
            local_off_.push_back(std::move(offs));
            func_locals_.push_back(first);
            func_cells_.push_back(n);
        }
    }

    static bool ends_with_fret(const AFunc &f) { return !f.code.empty() && f.code.back().opcode == OP_FRET; }

    // A function with locals starts with one extra instruction that pushes them; without locals
    // there is none.
    static int prologue(int cells) { return cells > 0 ? 1 : 0; }

    void layout_code()
    {
        size_t at = 0;
        for (size_t i = 0; i < m_.funcs.size(); i++) {
            const AFunc &f = m_.funcs[i];
            func_start_.push_back(static_cast<int32_t>(at));
            // Must count exactly the instructions code() will write, since calls and jumps are
            // computed from these starts. With locals, three instructions and no closing return, a
            // function takes 1 + 3 + 1 = 5 places.
            at += prologue(func_cells_[i]) + f.code.size() + (ends_with_fret(f) ? 0 : 1);
            for (const auto &l : f.labels)
                if (l.second >= static_cast<int>(f.code.size()) && ends_with_fret(f))
                    fail_at(f.file, f.endline, ASM_E_LABEL, l.first + " (after the last instruction)");
        }
        // Checks the last element once for the whole module, so the starts stored above need no
        // check of their own.
        inx(OSID_INST, at ? at - 1 : 0);
    }

    [[noreturn]] static void fail_at(const std::string &file, int line, int code, std::string detail)
    {
        // For callers that know the position. The file name is set, so the catchers leave it
        // alone.
        throw AsmFail{code, std::move(detail), file, line};
    }

    int find_func(const std::string &name) const
    {
        for (size_t i = 0; i < m_.funcs.size(); i++)
            if (m_.funcs[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    int find_data(const std::string &name) const
    {
        for (size_t i = 0; i < m_.data.size(); i++)
            if (m_.data[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    int32_t import(const std::string &module)
    {
        auto it = import_.find(module);
        if (it != import_.end())
            return it->second;
        int32_t i = inx(OSID_MSYM, msym_.size());
        // The lists are left at 0 here and filled in by build_symbols(), after code() has found
        // all symbols used from the module.
        msym_.push_back(Msym{intern(module), 0, 0, 0, 0});
        import_[module] = i;
        return i;
    }

    int32_t ext_fsym(const std::string &module, const std::string &name)
    {
        auto key = std::make_pair(module, name);
        auto it = extf_.find(key);
        if (it != extf_.end())
            return it->second;
        int32_t empty = list({});
        // The module's own functions take the first elements of FSYM and the external ones follow
        // in order of first use. With three functions the first external is element 3. This holds
        // because contents_init() has already fixed the number of functions.
        int32_t i = inx(OSID_FSYM, m_.funcs.size() + extf_.size());
        extfsyms_.push_back(*Fsym_cretmp(DECL_MKFLAVOR(FLV_CM_VAL, 0, 0, FLV_CL_EXT), intern(name), OSEGINX_BAD,
                                         OSEGINX_BAD, empty, empty));
        extf_[key] = i;
        import_f_[module].push_back(i);
        return i;
    }

    int32_t ext_dsym(const std::string &module, const std::string &name)
    {
        auto key = std::make_pair(module, name);
        auto it = extd_.find(key);
        if (it != extd_.end())
            return it->second;
        int32_t zero = 0;
        extdsyms_.push_back(
            *Dsym_cretmp(DECL_MKFLAVOR(FLV_CM_VAL, 0, 0, FLV_CL_EXT), intern(name), OSEGINX_BAD, &zero));
        // Unlike a function, external data has no final number yet: formals and locals also get
        // DSYM records and come before it. The position among the externals is stored and
        // build_symbols() adds the base.
        int32_t i = static_cast<int32_t>(extdsyms_.size() - 1); /* renumbered in build_symbols */
        extd_[key] = i;
        import_d_[module].push_back(i);
        return i;
    }

    std::vector<Fsym> extfsyms_;
    std::vector<Dsym> extdsyms_;
    /* Links whose DSYM is external: the link and its position in extdsyms_. */
    std::vector<std::pair<size_t, int32_t>> dlinks_;

    int32_t make_link(int type, const std::string &module, const std::string &name)
    {
        // The link type is part of the key, so one name reached by a plain call and by a remote
        // call gets two links, although both share the external function symbol.
        auto key = std::make_tuple(type, module, name);
        auto it = link_by_key_.find(key);
        if (it != link_by_key_.end())
            return it->second;
        int32_t msym = import(module);
        int32_t lsym;
        if (type == LT_DATA) {
            lsym = 0;
            // link_.size() is the position this link is about to take, as nothing else is appended
            // to link_ before the push below. build_symbols() uses it to replace the 0 in lsym.
            dlinks_.emplace_back(link_.size(), ext_dsym(module, name));
        } else {
            lsym = ext_fsym(module, name);
        }
        int32_t i = inx(OSID_LINK, link_.size());
        link_.push_back(*Link_cretmp(type, msym, lsym));
        link_by_key_[key] = i;
        return i;
    }

    void add_sref(const std::string &file, int line, size_t instoff)
    {
        int32_t s = intern(file);
        // A record covers all instructions up to the next record, so one is written only when file
        // or line changes. Several instructions from one line share theirs.
        if (!sref_.empty() && sref_.back().strinx == s && sref_.back().line == line)
            return;
        inx(OSID_SREF, sref_.size());
        sref_.push_back(*Sref_cretmp(s, line, static_cast<int32_t>(instoff)));
    }

    void put(uint8_t opcode, uint8_t oparg, uint8_t admode, uint8_t modearg, int32_t operand)
    {
        inst_.push_back(*Inst_cretmp(opcode, oparg, admode, modearg, &operand));
    }

    void code(const AFunc &f)
    {
        // The index comes from the address, so f must be a reference to an element of m_.funcs and
        // not a copy.
        size_t fi = &f - m_.funcs.data();
        int pro = prologue(func_cells_[fi]);
        if (pro) {
            /* Locals come to life as a copy of their prototype cells. */
            add_sref(f.srcfile, f.srcline, inst_.size());
            // The count is stored minus one: six cells give 5. The operand is the first local's
            // cell, from which the others follow.
            put(OP_FPUSH, static_cast<uint8_t>(func_cells_[fi] - 1), INST_MKADMODE(AMT_SEGMENT, 0), 0,
                inx(OSID_DVAL, func_locals_[fi]));
        }
        for (const AInsn &in : f.code) {
            add_sref(in.srcfile, in.srcline, inst_.size());
            try {
                insn(f, fi, pro, in);
            } catch (AsmFail &e) {
                // A failure is charged to the instruction's own line. Without this asm_run would
                // put it at the .module line.
                if (e.file.empty()) {
                    e.file = in.file;
                    e.line = in.line;
                }
                throw;
            }
        }
        if (!ends_with_fret(f)) {
            // The added return is recorded at the position of .end, so it does not appear to
            // belong to the last instruction.
            add_sref(f.endsrcfile, f.endsrcline, inst_.size());
            put(OP_FRET, 0, INST_MKADMODE(AMT_UNKNOWN, 0), 0, 0);
        }
    }

    int32_t label_target(const AFunc &f, size_t fi, int pro, const std::string &name)
    {
        auto it = f.labels.find(name);
        if (it == f.labels.end())
            asm_fail(ASM_E_LABEL, name);
        // Label indexes do not count the prologue, so it is added here. With a start of 10, one
        // prologue instruction and a label at index 2 the target is 13; a jump standing at 11 then
        // gets the distance 2.
        return func_start_[fi] + pro + it->second;
    }

    void insn(const AFunc &f, size_t fi, int pro, const AInsn &in)
    {
        // The element this instruction will occupy. Jump and call distances are measured from it,
        // so exactly one put() may follow for each call of this method.
        const int32_t self = static_cast<int32_t>(inst_.size());
        const AOperand &op = in.op;
        const char *opname = inst_opcstr(in.opcode);
        int oparg = in.oparg;
        int modearg = 0;
        int type = AMT_UNKNOWN;
        int32_t word = 0;
        const int family = asm_opcodes[in.opcode].family;
        // The return instruction belongs to the call family but names no callee, so it goes
        // through the general branch below.
        bool is_call = family == OPF_CALL && in.opcode != OP_FRET;
        bool is_ccall = family == OPF_CCALL;
        bool is_rcall = family == OPF_RCALL;

        if (in.has_result && !is_ccall && !is_rcall)
            asm_fail(ASM_E_OPERAND, std::string("-> result on ") + opname);
        // These kinds do not address a cell. Refusing the flags here also keeps +off from
        // overwriting the modearg byte of an immediate or of a call result further down.
        if (op.flags && (op.kind == AOperand::NONE || op.kind == AOperand::IMM || op.kind == AOperand::IDENT ||
                         op.kind == AOperand::EXTFUNC || op.kind == AOperand::CFUNC || op.kind == AOperand::REL ||
                         op.kind == AOperand::TYPECELL))
            asm_fail(ASM_E_OPERAND, "address-mode flags on this operand");

        // Throws each time it is called, so the code behind a call to it runs only with a fitting
        // operand.
        auto wrong = [&]() -> void { asm_fail(ASM_E_OPERAND, std::string(opname) + " " + describe(op)); };

        if (in.opcode == OP_JUMP) {
            if (op.kind == AOperand::IDENT)
                word = label_target(f, fi, pro, op.a) - self;
            else if (op.kind == AOperand::REL)
                word = asm_word(op.num, "rel");
            else
                wrong();
            type = AMT_RELATIVE;
        } else if (is_call) {
            if (op.kind == AOperand::IDENT) {
                int callee = find_func(op.a);
                if (callee < 0)
                    asm_fail(ASM_E_FUNC, op.a);
                type = AMT_RELATIVE;
                // Functions of the same module are called by distance, like jumps. Callees that
                // come later in the text work too, since all starts were computed beforehand.
                word = func_start_[callee] - self;
                // Only a callee in this module has a known number of formals. For an external
                // function an omitted argument stays 0.
                if (!in.has_oparg)
                    oparg = static_cast<int>(m_.funcs[callee].params.size());
            } else if (op.kind == AOperand::EXTFUNC) {
                type = AMT_SEGMENT;
                word = make_link(LT_FUNC, op.a, op.b);
            } else if (op.kind == AOperand::SEG) {
                type = AMT_SEGMENT;
                word = asm_word(op.num, "seg");
            } else {
                wrong();
            }
        } else if (is_ccall) {
            if (op.kind != AOperand::CFUNC)
                wrong();
            type = AMT_SEGMENT;
            word = make_link(LT_CFUNC, op.a, op.b);
            modearg = in.resbt;
        } else if (is_rcall) {
            if (op.kind != AOperand::EXTFUNC)
                wrong();
            type = AMT_SEGMENT;
            word = make_link(LT_RFUNC, op.a, op.b);
            modearg = in.resbt;
        } else if (in.opcode == OP_CAST || in.opcode == OP_TCAST) {
            type = AMT_SEGMENT;
            if (op.kind == AOperand::TYPECELL) {
                int32_t t = tspc(op.type);
                // The operand refers to the prototype cell of the type, not to the type record.
                // The packed index is masked to get the record's element.
                word = tspc_[t & 0xffff].dvalinx;
            } else if (op.kind == AOperand::DATA) {
                word = data_index(op.a);
            } else if (op.kind == AOperand::SEG) {
                word = asm_word(op.num, "seg");
            } else {
                wrong();
            }
        } else {
            if (op.kind == AOperand::IDENT || op.kind == AOperand::EXTFUNC || op.kind == AOperand::CFUNC ||
                op.kind == AOperand::REL || op.kind == AOperand::TYPECELL)
                wrong();
            // These two work on cells in a segment, so stack, frame and immediate operands are
            // refused.
            if ((in.opcode == OP_FPUSH || in.opcode == OP_LPUSH) && op.kind != AOperand::DATA &&
                op.kind != AOperand::EXTDATA && op.kind != AOperand::SEG)
                wrong();
            switch (op.kind) {
            case AOperand::NONE: break;
            case AOperand::IMM:
                type = AMT_IMMEDIATE;
                modearg = op.immbt;
                // Reduces both ways of storing the number, sign-extended and zero-extended, to the
                // same 32-bit word.
                word = static_cast<int32_t>(static_cast<uint32_t>(op.num & 0xffffffff));
                break;
            case AOperand::STK:
                type = AMT_STACK;
                word = asm_word(op.num, "stk");
                break;
            case AOperand::FRM:
                type = AMT_FRAME;
                word = asm_word(op.num, "frm");
                break;
            case AOperand::FRMNAME:
                type = AMT_FRAME;
                word = frame_offset(f, fi, op.a);
                break;
            case AOperand::DATA:
                type = AMT_SEGMENT;
                word = data_index(op.a);
                break;
            case AOperand::EXTDATA:
                type = AMT_SEGMENT;
                word = make_link(LT_DATA, op.a, op.b);
                break;
            case AOperand::SEG:
                type = AMT_SEGMENT;
                word = asm_word(op.num, "seg");
                break;
            case AOperand::HIDDEN:
                type = AMT_SEGMENT;
                word = inx(OSID_DVAL, hidden_loc_[op.num]);
                break;
            default: wrong();
            }
        }
        // Runs last, since the member index and the immediate's type share one byte; flags on
        // immediates were refused above.
        if (op.flags & AMF_OFF)
            modearg = op.off;
        put(static_cast<uint8_t>(in.opcode), static_cast<uint8_t>(oparg),
            static_cast<uint8_t>(INST_MKADMODE(type, op.flags)), static_cast<uint8_t>(modearg), word);
    }

    int32_t data_index(const std::string &name)
    {
        int d = find_data(name);
        if (d < 0)
            asm_fail(ASM_E_DATA, name);
        return inx(OSID_DVAL, data_loc_[d]);
    }

    /* Formals lie below the frame base, one cell each, the last at -1; locals from 0. */
    int32_t frame_offset(const AFunc &f, size_t fi, const std::string &name) const
    {
        int n = static_cast<int>(f.params.size());
        for (int i = 0; i < n; i++)
            if (f.params[i].name == name)
                return i - n;
        for (size_t i = 0; i < f.locals.size(); i++)
            if (f.locals[i].name == name)
                return local_off_[fi][i];
        asm_fail(ASM_E_FRAME, name);
    }

    static std::string describe(const AOperand &op)
    {
        switch (op.kind) {
        case AOperand::NONE: return "without an operand";
        case AOperand::IMM: return "with an immediate";
        case AOperand::IDENT: return op.a;
        case AOperand::EXTFUNC: return op.a + "." + op.b;
        case AOperand::CFUNC: return op.a + ":" + op.b;
        case AOperand::DATA: return "@" + op.a;
        case AOperand::EXTDATA: return "@" + op.a + "." + op.b;
        case AOperand::FRMNAME: return "%" + op.a;
        case AOperand::TYPECELL: return "type(...)";
        case AOperand::REL: return "rel(...)";
        case AOperand::SEG: return "seg(...)";
        case AOperand::STK: return "stk(...)";
        case AOperand::FRM: return "frm(...)";
        case AOperand::HIDDEN: return "a constant";
        }
        return "";
    }

    /* Symbols, type specifications and the module's lists, once the code is known. */
    void build_symbols()
    {
        std::vector<int32_t> tlst, dlst, flst, mlst;
        // Own symbols are entered in a fixed order: types, data, then formals and locals function
        // by function. The lists collect their indexes on the way.
        for (const auto &t : m_.types) {
            int32_t ts = tspc(t.second);
            tlst.push_back(inx(OSID_TSYM, tsym_.size()));
            tsym_.push_back(*Tsym_cretmp(DECL_MKFLAVOR(FLV_CM_VAL, FLV_SC_PUBLIC, FLV_VOL_CONST, FLV_CL_GLOB),
                                         intern(t.first), ts));
        }
        for (size_t i = 0; i < m_.data.size(); i++) {
            const AVar &v = m_.data[i];
            int32_t loc = inx(OSID_DVAL, data_loc_[i]);
            dlst.push_back(inx(OSID_DSYM, dsym_.size()));
            dsym_.push_back(*Dsym_cretmp(DECL_MKFLAVOR(FLV_CM_VAL, v.pub ? FLV_SC_PUBLIC : FLV_SC_PRIVATE,
                                                       v.constant ? FLV_VOL_CONST : FLV_VOL_VAR, FLV_CL_GLOB),
                                         intern(v.name), tspc(v.type), &loc));
        }
        for (size_t fi = 0; fi < m_.funcs.size(); fi++) {
            const AFunc &f = m_.funcs[fi];
            std::vector<int32_t> formals, locals;
            int n = static_cast<int>(f.params.size());
            for (int i = 0; i < n; i++) {
                const AVar &p = f.params[i];
                int32_t off = i - n;
                formals.push_back(inx(OSID_DSYM, dsym_.size()));
                dsym_.push_back(*Dsym_cretmp(
                    DECL_MKFLAVOR(p.byref ? FLV_CM_REF : FLV_CM_VAL, FLV_SC_PRIVATE, FLV_VOL_VAR, FLV_CL_FRML),
                    intern(p.name), tspc(p.type), &off));
            }
            for (size_t i = 0; i < f.locals.size(); i++) {
                const AVar &l = f.locals[i];
                int32_t off = local_off_[fi][i];
                locals.push_back(inx(OSID_DSYM, dsym_.size()));
                dsym_.push_back(*Dsym_cretmp(DECL_MKFLAVOR(FLV_CM_VAL, FLV_SC_PRIVATE, FLV_VOL_VAR, FLV_CL_LOC),
                                             intern(l.name), tspc(l.type), &off));
            }
            int32_t fl = list(formals);
            int32_t ll = list(locals);
            flst.push_back(inx(OSID_FSYM, fsym_.size()));
            fsym_.push_back(*Fsym_cretmp(
                DECL_MKFLAVOR(FLV_CM_VAL, f.pub ? FLV_SC_PUBLIC : FLV_SC_PRIVATE, FLV_VOL_CONST, FLV_CL_GLOB),
                intern(f.name), tspc(f.result), inx(OSID_INST, func_start_[fi]), fl, ll));
        }
        /* External symbols follow the module's own; data links get their final DSYM. */
        for (const Fsym &e : extfsyms_) {
            // Same order in which ext_fsym() handed out the numbers, so the records land on the
            // elements already stored in the links.
            inx(OSID_FSYM, fsym_.size());
            fsym_.push_back(e);
        }
        // External data starts behind the module's own data symbols, formals and locals. With five
        // of those, the external at position 1 becomes element 6, both in the links and in the
        // import lists.
        int32_t dbase = static_cast<int32_t>(dsym_.size());
        for (const Dsym &e : extdsyms_) {
            inx(OSID_DSYM, dsym_.size());
            dsym_.push_back(e);
        }
        for (const auto &dl : dlinks_)
            link_[dl.first].lsyminx = inx(OSID_DSYM, dbase + dl.second);
        std::vector<std::pair<int32_t, std::string>> imports;
        for (const auto &im : import_)
            imports.emplace_back(im.second, im.first);
        // The map is ordered by name. Sorting the pairs by element number restores the order of
        // first use, which is the order of the MSYM records.
        std::sort(imports.begin(), imports.end());
        int32_t empty = list({});
        for (const auto &im : imports) {
            mlst.push_back(im.first);
            std::vector<int32_t> dl;
            for (int32_t d : import_d_[im.second])
                dl.push_back(inx(OSID_DSYM, dbase + d));
            // Completes the record made by import(). Only the data and function lists can hold
            // entries; type and module lists of an import are empty.
            Msym &ms = msym_[im.first & 0xffff];
            ms.tlstinx = empty;
            ms.dlstinx = list(dl);
            ms.flstinx = list(import_f_[im.second]);
            ms.mlstinx = empty;
        }
        // Replaces the placeholder at element 0, now that the lists exist.
        msym_[0] = *Msym_cretmp(intern(m_.name), list(tlst), list(dlst), list(flst), list(mlst));
    }
};

/* ---- the run -------------------------------------------------------------------- */

int asm_run(const std::string &name, const std::string *text, const char *const *incdirs, const char *outpath,
            FILE *diag, AsmResult *result)
{
    // With text given, name serves for messages and as the base for relative includes; without it,
    // name is the file to read. Returns 1 only when the output was saved, and result, if not null,
    // is filled on success and failure alike.
    AsmDiags diags;
    diags.out = diag;
    diags.topfile = name;
    int ok = 0;
    try {
        std::string body;
        if (text) {
            body = *text;
        } else {
            std::ifstream f(name, std::ios::binary);
            if (!f) {
                diags.report(AsmFail{ASM_E_OPEN, name, name, 0});
                if (result)
                    *result = diags.res;
                return 0;
            }
            std::stringstream ss;
            ss << f.rdbuf();
            body = ss.str();
        }
        AsmParser parser(diags, incdirs);
        parser.parse(name, body, 0);
        parser.finish(name);
        if (diags.res.errors == 0) {
            std::vector<AsmEmitter> emitters;
            emitters.reserve(parser.modules().size());
            for (const AModule &m : parser.modules()) {
                emitters.emplace_back(m);
                // Caught per module, so an error in one module does not hide those of the next.
                // Within a module, building stops at the first error.
                try {
                    emitters.back().build();
                } catch (AsmFail &f) {
                    // Errors from layout or symbol building carry no position and are put at the
                    // .module line.
                    if (f.file.empty()) {
                        f.file = m.file;
                        f.line = m.line;
                    }
                    diags.report(f);
                }
            }
            if (diags.res.errors == 0) {
                MTXID ctx = MTX_OPEN();
                std::vector<Oimg *> images;
                bool built = ctx != MTXID_BAD;
                // Stops at the first image that fails. An image whose filling failed is still in
                // the list, but built is then false and nothing is saved.
                for (size_t i = 0; built && i < emitters.size(); i++) {
                    Oimg *img = Oimg_create(ctx, parser.modules()[i].name.c_str());
                    built = img && emitters[i].fill(img);
                    if (img)
                        images.push_back(img);
                }
                int n = static_cast<int>(images.size());
                // One module is saved in the single form; several go into one archive.
                if (built && Olib_savlib(images.data(), n, outpath, n == 1 ? OLIB_FORM_SINGLE : OLIB_FORM_AR)) {
                    ok = 1;
                    diags.res.modules = n;
                } else {
                    // A missing context, a segment that could not be made and a failed save all
                    // end here as the same write error.
                    diags.report(AsmFail{ASM_E_WRITE, outpath, name, 0});
                }
                // Closed after the save on both outcomes, because the images were created in this
                // context and the save still reads them.
                if (ctx != MTXID_BAD)
                    Mtx_close(ctx);
            }
        }
    } catch (std::exception &e) {
        diags.report(AsmFail{ASM_E_MEMORY, e.what(), name, 0});
        ok = 0;
    }
    if (result)
        *result = diags.res;
    return ok;
}

} // namespace

extern "C" {

// Assembles text held in memory; name appears in messages and is the base for relative includes.
// incdirs, diag and result may be null: no extra directories, no printing, no result record.
int Asm_assemble_text(const char *name, const char *text, const char *const *incdirs, const char *outpath, FILE *diag,
                      AsmResult *result)
{
    QVD_NIL(name);
    QVD_NIL(text);
    QVD_NIL(outpath);
    std::string body(text);
    return asm_run(name, &body, incdirs, outpath, diag, result);
}

// Like Asm_assemble_text, but the text is read from path. A file that cannot be opened is reported
// through diag and result as ASM_E_OPEN.
int Asm_assemble_file(const char *path, const char *const *incdirs, const char *outpath, FILE *diag, AsmResult *result)
{
    QVD_NIL(path);
    QVD_NIL(outpath);
    return asm_run(path, nullptr, incdirs, outpath, diag, result);
}

const char *Asm_diagtext(int code)
{
    // An unknown code gives an empty string, not null, so the result can be printed directly. A
    // "%s" in a text is returned as it stands.
    if (code < 0 || code >= ASM_DIAG_COUNT)
        return "";
    return asm_diagtexts[code];
}

} // extern "C"
