// Fuzzes the DATETIME and INTERVAL text readers with outside text under a spread of
// qualifiers: every value read must pass the field check and read back unchanged from
// the text it prints as, and must survive a change of qualifier without breaking the
// field rules. The same text goes to the DATE text readers under a spread of DBDATE
// settings and date-format letters: a date read must print and read back to itself.
// The first byte picks the qualifier (and the DATE settings), the rest is the text.
// The client locale is the Thai one: Gregorian dates with English and Thai names, and
// an era (its names read from outside text) and alternative digits besides.
#include "base/dtfmt.h"
#include "types/datetxt.h"
#include "types/decimal.h"
#include "types/dtime.h"
#include "types/dtlocfmt.h"
#include "types/rdate.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr int QUALS[] = {0x0e0a, 0x110d, 0x130f, 0x0804, 0x0602, 0x0424, 0x066a, 0x0446, 0x0568,
                         0x094a, 0x0402, 0x0302, 0x0244, 0x03cd, 0x0d4f, 0x01cb, 0x0c08};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TESSARONDIR", FUZZ_TESSARONDIR, 1);
    setenv("CLIENT_LOCALE", "th_TH.thai620", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 512)
        return 0;
    int q = QUALS[data[0] % (sizeof QUALS / sizeof QUALS[0])];
    int q2 = QUALS[(data[0] / 17) % (sizeof QUALS / sizeof QUALS[0])];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *t = text.c_str();
    dec_t v, back, w;
    char buf[DT_TEXT_MAX];
    for (int is_dt = 0; is_dt < 2; ++is_dt) {
        int r = is_dt ? rstrdtime(t, &v, q) : rstrinv(t, &v, q);
        if (r != 0 || v.sign == -1)
            continue;
        if (chk_dtinv(&v, q, is_dt) != 0)
            abort();
        if ((is_dt ? rdinstr(&v, q, buf) : rinvstr(&v, q, buf)) != 0)
            abort();
        r = is_dt ? rstrdtime(buf, &back, q) : rstrinv(buf, &back, q);
        if (r != 0 || deccmp(&v, &back) != 0)
            abort();
        if (is_dt) {
            if (rdtextend(&v, q, &w, q2) == 0 && w.sign != -1 && TU_START(q2) >= TU_START(q) &&
                chk_dtinv(&w, q2, 1) != 0)
                abort();
        } else if (rinvcopy(&v, q, &w, q2) == 0 && w.sign != -1) {
            rinvstr(&w, q2, buf);
        }
    }
    /* DATE text: the default reader under one of the DBDATE settings, the letters'
     * reader, and the locale-format reader. */
    /* Two-digit years read back through the century rule, so only four-digit
     * settings must give the same day. */
    static const struct {
        const char *dbdate;
        bool four_digits;
    } dbdates[] = {{"MDY4/", true}, {"DMY2-", false}, {"Y4MD.", true}, {"MDY40", true},
                   {"Y2DM/", false}, {"DMEY4/", true}, {"EY4MD-C1", true}};
    static const char *const letters[] = {"mm/dd/yyyy", "dd mmm yyyy", "yyyymmdd", "ddd dd-mm-yy",
                                          "dd/mm/eyyyy", "gyyyy.mm.dd"};
    static const char *const formats[] = {"%d/%m/%Y", "%b %d %iy", "%A %e %B %Y", "%EC%Ey/%m/%d",
                                          "%Od/%Om/%EC%Oy"};
    constexpr int NDBDATES = sizeof dbdates / sizeof dbdates[0];
    static int current = -1;
    int pick = data[0] % NDBDATES;
    if (pick != current) {
        setenv("DBDATE", dbdates[pick].dbdate, 1);
        initdatetime();
        current = pick;
    }
    int32_t date = 0, again = 0;
    char out[DATETXT_MAX];
    if (rstrdate(t, &date) == 0 && date != DATE_NULL && dbdates[pick].four_digits) {
        if (rdatestr(date, out) != 0 || rstrdate(out, &again) != 0 || again != date)
            abort();
    }
    const char *lt = letters[(data[0] >> 3) % 6];
    if (rdefmtdate(&date, lt, t) == 0 && date != DATE_NULL && rfmtdate(date, lt, out) != 0)
        abort();
    const char *lf = formats[(data[0] >> 4) % 5];
    if (dcvfmtasc(&date, lf, t) == 0 && date != DATE_NULL && dtofmtasc(date, lf, out, sizeof out) != 0)
        abort();
    int16_t got[3];
    rgetglsdate(date, got);
    _ggtmonth(t, got);

    /* The text as a time format of the caller's, and read by the locale formats. */
    {
        char *norm = nullptr;
        int era = 0;
        if (datetime_fmt_normalise(t, static_cast<int>(size & 1), &norm, &era, 1) == 0)
            free(norm);
        format_qualifier(t);
        free(qualtofmt(q, t));
        char tok[128];
        tqz_to_gl_datetime(t, tok, sizeof tok);
        const int yf = TU_DTENCODE(19, TU_YEAR, TU_F5);
        dtime_t dv{};
        dv.qualifier = static_cast<int16_t>(yf);
        static const char *const dtfmts[] = {"%Y-%m-%d %H:%M:%S", "%a %d %b %Y %I:%M %p", "%j %Y %T%F3",
                                             "%Ec", "%EC %Ey-%Om-%Od %OH:%OM:%OS"};
        const char *df = dtfmts[(data[0] >> 2) % 5];
        if (dtcvfmtasc(t, df, &dv) == 0 && dv.value.sign != -1) {
            char o[256];
            if (chk_dtinv(&dv.value, yf, 1) != 0 || dttofmtasc(&dv, o, sizeof o, df) != 0)
                abort();
        }
        if (rstrdtime("1999-12-31 23:59:58.12345", &dv.value, yf) == 0) {
            char o[64];
            memset(o, 'Z', sizeof o);
            int room = 1 + static_cast<int>(size % 40);
            dttofmtasc(&dv, o, room, t);
            for (size_t i = static_cast<size_t>(room); i < sizeof o; ++i)
                if (o[i] != 'Z')
                    abort();
        }
        intrvl_t iv{};
        iv.qualifier = static_cast<int16_t>(q);
        if (incvfmtasc(t, "%d %H:%M:%S%F3", &iv) == 0 && iv.value.sign != -1) {
            char o[96];
            intofmtasc(&iv, o, sizeof o, "%d %H:%M:%S%F3");
        }
        if (rstrinv("5 03:04:05", &iv.value, TU_DTENCODE(9, TU_DAY, TU_SECOND)) == 0) {
            iv.qualifier = static_cast<int16_t>(TU_DTENCODE(9, TU_DAY, TU_SECOND));
            char o[64];
            memset(o, 'Z', sizeof o);
            int room = 1 + static_cast<int>(size % 40);
            intofmtasc(&iv, o, room, t);
            for (size_t i = static_cast<size_t>(room); i < sizeof o; ++i)
                if (o[i] != 'Z')
                    abort();
            incvfmtasc("5 03:04:05", t, &iv);
        }
    }

    int16_t mdy[3] = {static_cast<int16_t>(size), static_cast<int16_t>(data[0]), static_cast<int16_t>(size * 37)};
    int32_t day = 0;
    if (rmdyjul(mdy, &day) == 0 && day != DATE_NULL) {
        int16_t back_mdy[3];
        if (rjulmdy(day, back_mdy) != 0 || memcmp(back_mdy, mdy, sizeof mdy) != 0)
            abort();
    }
    return 0;
}
