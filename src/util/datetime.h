/*
 * datetime.h - the date and time parser.
 *
 * Parsedatetime turns a date written by a user, a script or another program into
 * seconds since 1970 in the engine's 32-bit time range. It tries, in this order:
 *   1. raw counts: "i" and decimal digits, "x" and hexadecimal digits;
 *   2. the ISO form "YYYY-MM-DDThh:mm:ss" with an optional "Z" or "+hh:mm"/"-hh:mm";
 *      without a zone designator the text is read as UTC;
 *   3. the forms of the current locale through eight strptime templates (skipped
 *      while QVD_NO_LOCALE_TIMES is set), read as local time;
 *   4. the engine's own grammar of sixteen templates over a lower-cased copy: month
 *      and day names, US zone names, am/pm, two- and four-digit years (00-68 mean
 *      2000-2068, 69-99 mean 1969-1999) and relative offsets ("+d:h:m:s" and
 *      shorter) from today's local midnight.
 *
 * Failures answer -1 with errno EINVAL (no form matches, or a text of 100
 * characters or more) or ERANGE (an ISO text naming a date or time that does not
 * exist, or a result outside the signed 32-bit range). Success by the grammar sets
 * errno to 0; the other forms leave it alone. Nothing goes on the error stack: a
 * text that is not a date is an ordinary answer for the callers (conversions of
 * strings to times, the date built-ins).
 *
 * The parser keeps the state of one call in process-wide variables and calls
 * localtime, mktime and strptime: main thread only.
 *
 * Datetime_debug: while nonzero every step traces to standard output. It starts 0;
 * Testdatetime switches it on when QVD_DTP_DEBUG is set, and "-d" or a "debug" test
 * line toggles it.
 */
#ifndef QVD_UTIL_DATETIME_H
#define QVD_UTIL_DATETIME_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int Datetime_debug;

/* text -> seconds since 1970, or -1 with errno set (see above). */
int32_t Parsedatetime(const char *text);

/* When text is in the ISO form: fills year, month, day, hour, minute and second of
 * *fields (tm conventions) and, when the text names a zone, *tzcorr (seconds west
 * of UTC: "+01:00" gives -3600); answers 1. Otherwise 0, and *tzcorr is untouched
 * whenever the text carries no zone designator. The fields are not range-checked. */
int ParseIsoDatetime(const char *text, struct tm *fields, int32_t *tzcorr);

/* The decimal value of the first n characters of text; the caller has checked that
 * they are digits. */
int getInt(const char *text, int n);

/* The test driver: argument 0 is a program name, then
 *   -t date                 parse date: its ctime text, or "*** input error",
 *                           "*** date out of range", "*** unknown error";
 *   -l start end incr       parse the ctime text of every value from start below
 *                           end: "Passed looptest" or "Failed looptest";
 *   -d                      toggle Datetime_debug: "";
 *   file                    parse each line of the file, printing one result line
 *                           per date on standard output: "" (or "Cannot open file").
 * The answer lives in a static buffer until the next call. */
const char *Testdatetime(int count, const char *const *args);

#ifdef __cplusplus
}
#endif

#endif
