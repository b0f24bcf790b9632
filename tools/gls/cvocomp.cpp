// cvocomp - writes a code-set conversion object (.cvo) from the description mkcvo.py
// prints: the properties, then one line per source character (key bytes and value in
// hexadecimal). The translation table is written in the locale library's own text form.
//
//     cvocomp DESCRIPTION OUTPUT
#include "gls/glmulti.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Turns each pair of hex digits into one byte, so "8140" gives 0x81, 0x40. Empty text gives an
// empty vector, which main rejects as a bad row.
std::vector<unsigned char> unhex(const std::string &s)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Bytes in one table value: a leading byte plus up to tmax more. Main sets it before creating the
// table and pads each row to it.
int value_len = 0;

// Callback for _gl_fprintf_multi. The low three bits of the first byte count the bytes that
// follow: 02 41 42 00 is written as 024142, leaving out the padding.
void write_value(FILE *fp, const unsigned char *v)
{
    fprintf(fp, "%02x", v[0]);
    for (int i = 0; i < (v[0] & 7); ++i)
        fprintf(fp, "%02x", v[1 + i]);
}

/* The first comment line of the description: where its data came from. */
std::string source_note;

// Gives the next line that is neither empty nor a comment, without its line ending, and returns
// false at the end of the input. Comments are skipped wherever they stand, so main sees only data.
bool line(FILE *in, std::string &out)
{
    char buf[512];
    while (fgets(buf, sizeof buf, in) != nullptr) {
        out = buf;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        if (!out.empty() && out[0] != '#')
            return true;
        // Drops the "#" and the character after it. Once set, the note is not replaced by later
        // comments.
        if (source_note.empty() && out.size() > 2)
            source_note = out.substr(2);
    }
    return false;
}

// Returns the exit status, so that main can report and leave in one statement.
int die(const char *what)
{
    fprintf(stderr, "cvocomp: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return die("usage: cvocomp DESCRIPTION OUTPUT");
    FILE *in = fopen(argv[1], "r");
    if (in == nullptr)
        return die("cannot read the description");
    std::string shifts, seqs, lens, btab, expansion, count;
    // The evaluation order of || fixes the order of the six lines in the description.
    if (!line(in, shifts) || !line(in, seqs) || !line(in, lens) || !line(in, btab) || !line(in, expansion) ||
        !line(in, count))
        return die("short description");
    int tmin, tmax, a, b, smin, smax;
    // All six numbers must parse, but only tmax is used here. Its range of 1 to 4 keeps value_len
    // within 2 to 5, the size of zero below.
    if (sscanf(lens.c_str(), "%d %d %d %d %d %d", &tmin, &tmax, &a, &b, &smin, &smax) != 6 || tmax < 1 || tmax > 4)
        return die("bad lengths");
    value_len = tmax + 1;
    unsigned char zero[5] = {};
    GlMulti *t = _gl_create_multi(static_cast<uint32_t>(value_len), 0, zero);
    if (t == nullptr)
        return die("no memory");
    int n = atoi(count.c_str());
    for (int i = 0; i < n; ++i) {
        std::string row;
        if (!line(in, row))
            return die("short table");
        size_t sp = row.find(' ');
        std::vector<unsigned char> key = unhex(row.substr(0, sp)), value = unhex(row.substr(sp + 1));
        // These limits must hold before the resize and the memcpy below.
        if (key.empty() || key.size() > 4 || value.empty() || static_cast<int>(value.size()) > value_len)
            return die("bad row");
        // Short values are filled with zeros to the full width: with tmax 2, 01 41 becomes 01 41
        // 00.
        value.resize(static_cast<size_t>(value_len), 0);
        GlMultiKey k{static_cast<int32_t>(key.size()), {}};
        memcpy(k.bytes, key.data(), key.size());
        if (_gl_insert_desc_multi(&k, value.data(), t) != 0)
            return die("insert failed");
    }
    fclose(in);
    // The output is built under a temporary name, so an existing file stays in place until the new
    // one is complete.
    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE *out = fopen(tmp.c_str(), "w");
    if (out == nullptr)
        return die("cannot write the output");
    fprintf(out, "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LINES=4\n");
    fprintf(out, "SOURCE=%s (tools/gls/mkcvo.py)\n", source_note.c_str());
    // The property lines are copied as they were read; the row count is not written.
    fprintf(out, "%s\n%s\n%s\n%s\n%s\n", shifts.c_str(), seqs.c_str(), lens.c_str(), btab.c_str(),
            expansion.c_str());
    _gl_fprintf_multi(out, t, write_value);
    _gl_free_multi(t);
    // Buffered data may fail to reach the disk only at fclose, so its result is tested first and a
    // failure skips the rename.
    if (fclose(out) != 0 || rename(tmp.c_str(), argv[2]) != 0)
        return die("cannot write the output");
    return 0;
}
