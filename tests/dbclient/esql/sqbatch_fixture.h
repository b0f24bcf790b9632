/*
 * sqbatch_fixture.h - the statement tests' view of the wire: a reader of request batches
 * that walks the client's bytes by the request table (each code with its fields) and
 * keeps the codes, statement ids and texts in order, and builders of the replies a
 * server gives (description, done, error, tuple, end).
 *
 * The reader knows the fields of every request a statement batch carries; an unknown
 * code ends the walk with a -1 in the code list, so that a test sees where it lost step.
 */
#ifndef QVD_TESTS_DBCLIENT_ESQL_SQBATCH_FIXTURE_H
#define QVD_TESTS_DBCLIENT_ESQL_SQBATCH_FIXTURE_H

#include "dbclient/esql/sqwire_fixture.h"

#include <string>
#include <vector>

#include "esql/sqcurs.h"

namespace sqbatch {

using sqfake::Bytes;
using sqfake::Wire;

struct Batch {
    std::vector<int> codes;        /* request codes in order, 12 included */
    std::vector<int> ids;          /* the ids of the statement-id requests (4) */
    std::vector<std::string> texts; /* texts of 1, 2, 3 and 36 */
    std::vector<int> nvalues;      /* the counts of the value lists (5) */
};

inline Batch parse(const Bytes &in)
{
    Batch out;
    size_t i = 0;
    bool ok = true;
    auto u16 = [&]() -> int {
        if (i + 2 > in.size()) {
            ok = false;
            return 0;
        }
        int v = in[i] << 8 | in[i + 1];
        i += 2;
        return v;
    };
    auto s16 = [&]() { return int(int16_t(u16())); };
    auto skip = [&](size_t n) {
        if (i + n > in.size())
            ok = false;
        i += n;
    };
    auto text = [&]() {
        int n = u16();
        std::string t;
        if (ok && i + size_t(n) <= in.size())
            t.assign(reinterpret_cast<const char *>(&in[i]), size_t(n));
        skip(size_t(n) + (n & 1));
        return t;
    };
    while (ok && i < in.size()) {
        int code = u16();
        out.codes.push_back(code);
        switch (code) {
        case 1:
        case 2:
            u16();
            out.texts.push_back(text());
            break;
        case 3:
            out.texts.push_back(text());
            break;
        case 4:
            out.ids.push_back(s16());
            break;
        case 5: {
            int n = u16();
            out.nvalues.push_back(n);
            for (int k = 0; k < n && ok; ++k) {
                int type = u16() & 0xff;
                int ind = s16();
                int word = u16();
                if (ind == -1)
                    continue;
                switch (type) {
                case 0: case 13: case 15: case 16: text(); break;
                case 1: skip(2); break;
                case 2: case 6: case 7: skip(4); break;
                case 3: skip(8); break;
                case 4: skip(4); break;
                default: (void)word; ok = false; break;
                }
            }
            break;
        }
        case 9:
            u16();
            break;
        case 20:
            u16();
            break;
        case 36:
            out.texts.push_back(text());
            u16();
            break;
        case 6: case 7: case 10: case 11: case 12: case 16: case 19: case 22: case 35:
        case 37: case 43: case 24: case 49: case 59: case 87: case 108: case 111: case 115:
        case 124:
            break;
        default:
            out.codes.back() = -1;
            ok = false;
            break;
        }
    }
    return out;
}

/* The describe reply in the 16-bit layout: one column per name, INTEGER of 4 bytes. */
inline Wire desc(int kind, int id, const std::vector<std::string> &names = {})
{
    std::string block;
    std::vector<int> offs;
    for (const std::string &n : names) {
        offs.push_back(int(block.size()));
        block += n;
        block += '\0';
    }
    Wire w;
    w.i16(8).i16(kind).i16(id).i32(0).i16(int(4 * names.size())).i16(int(names.size()));
    w.i16(int(block.size()));
    for (size_t k = 0; k < names.size(); ++k)
        w.i16(offs[k]).i16(int(4 * k)).i16(2).i16(4);
    w.raw(block.data(), block.size());
    if (block.size() & 1)
        w.raw({0});
    return w;
}

inline Wire done(int32_t rows = 0, int32_t serial = 0, int warn = 0)
{
    return Wire().i16(15).i16(warn).i32(rows).i32(0).i32(serial);
}

inline Wire err(int code, int isam = 0, const std::string &text = "")
{
    return Wire().i16(13).i16(code).i16(isam).i16(0).text(text);
}

inline Wire tuple(const Bytes &row) { return Wire().i16(14).i16(0).i16(int(row.size())).raw(row.data(), row.size()); }

inline Wire end() { return Wire().i16(12); }

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace sqbatch

#endif
