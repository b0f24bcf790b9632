"""Locale object files (".lco", read by dbclient/gls/gllco.cpp and its category readers).

Where each table is taken from (written into every file's header as well):
- character classes and case pairs: Python's unicodedata and str methods, one rule per
  class (CLASS_RULES below); the locale-defined class "full_width" holds the printable
  characters of East Asian width W or F (they are two display columns wide);
- the characters of a code set: every byte of ISO 8859-1, every Unicode scalar value
  (no surrogates) for UTF-8, with Python's codecs for the bytes;
- numeric, monetary, time and messages data: the C library's locale source
  (/usr/share/i18n/locales/<name>), following its "copy" lines; the numeric sign
  strings, which that source does not have, are the C library's own "+" and "-"; an
  era of that source gets its name a second time as the locale object's second name,
  and its dates are renumbered astronomically (that source counts a negative year -n
  as n BC, with no year 0; a locale object's era years count from year 0, so -n BC is
  the year -n + 1); a locale whose source has no alt_digits but whose script has
  decimal digits of its own gets those (ALT_DIGIT_SCRIPTS below: Python's unicodedata
  names "<SCRIPT> DIGIT ZERO" to "<SCRIPT> DIGIT NINE"); the library keeps no time
  zone, so "%Z" and "%z" (with the blank before them) are dropped from the formats;
- collation: a single-byte code set gets two levels, the first the base letter (the
  first character of the canonical decomposition, lower-cased, ranked as controls,
  then blanks and punctuation, digits, letters), the second the byte; UTF-8 collates
  by code value, except in de_DE, where U+0000-U+024F collate by the same two levels
  (the second the character's place in that range) and the rest has no entry; the Thai code set (TIS-620, Python's codec) uses the library's own
  Thai collation ("thai_smo": no tables).
"""

import re
import unicodedata

import glmulti

UPPER, LOWER, ALPHA, DIGIT, SPACE, CNTRL, PUNCT, GRAPH, PRINT, XDIGIT, BLANK = (
    0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400)
FULL_WIDTH_BIT = 0
FULL_WIDTH = 0x800 << FULL_WIDTH_BIT


def class_mask(c, wide_classes):
    """The class mask of one character (the rules the tests check against)."""
    cat = unicodedata.category(c)
    if cat == "Cn":
        return 0
    m = 0
    if c.isupper():
        m |= UPPER
    if c.islower():
        m |= LOWER
    if c.isalpha():
        m |= ALPHA
    if c in "0123456789":
        m |= DIGIT
    if c in "0123456789abcdefABCDEF":
        m |= XDIGIT
    if c.isspace():
        m |= SPACE
    if cat == "Cc":
        m |= CNTRL
    if c == "\t" or cat == "Zs":
        m |= BLANK
    if c.isprintable():
        m |= PRINT
        if not c.isspace():
            m |= GRAPH
            if not c.isalpha() and c not in "0123456789":
                m |= PUNCT
        if wide_classes and unicodedata.east_asian_width(c) in ("W", "F"):
            m |= FULL_WIDTH
    return m


class CodeSet:
    def __init__(self, name, number, codec, chars, wide_classes, skeleton=None, collation=None):
        self.name = name            # the registry name written in the header
        self.collation = collation  # "weights", "code" or "thai"
        self.number = number
        self.codec = codec
        self.chars = chars          # (bytes, character) of the characters with data
        self.wide_classes = wide_classes
        self._skeleton = skeleton   # gives a table every character as a key
        self.collate_chars = None   # the characters with weights, when not all of them

    def table(self, default=0):
        t = glmulti.Table(default=default)
        if self._skeleton is not None:
            self._skeleton(t)
        else:
            for b, _ in self.chars:
                t.insert(b)
        return t

    def wide(self, c):
        """The wide value of a character: its bytes read big-endian; None if absent."""
        try:
            b = c.encode(self.codec)
        except UnicodeEncodeError:
            return None
        return int.from_bytes(b, "big")

    def encode(self, text):
        return text.encode(self.codec, errors="replace")


def latin1():
    return CodeSet("8859-1", 0x0333, "latin-1", [(bytes([b]), chr(b)) for b in range(256)], False,
                   collation="weights")


def thai620():
    chars = []
    for b in range(256):
        try:
            chars.append((bytes([b]), bytes([b]).decode("tis-620")))
        except UnicodeDecodeError:
            pass
    return CodeSet("thai620", 0xe01d, "tis-620", chars, False, collation="thai")


def utf8():
    # Unassigned characters are keys of every table (the skeleton) with no data.
    chars = []
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        if unicodedata.category(c) != "Cn":
            chars.append((c.encode("utf-8"), c))
    return CodeSet("utf8", 0xe01c, "utf-8", chars, True, glmulti.utf8_skeleton, collation="code")


# The repertoire a multibyte locale with weights collates: Latin letters with their
# accented forms, digits, blanks and punctuation (U+0000-U+024F); other characters of
# the code set have classes but no collation entry.
WEIGHTED_LAST = 0x24F


def utf8_weights():
    cs = utf8()
    cs.collation = "weights"
    cs.collate_chars = [(b, c) for b, c in cs.chars if ord(c) <= WEIGHTED_LAST]
    return cs


def _string(cs, text):
    b = cs.encode(text)
    return "%d %s\n" % (len(b), b.hex())


def _ctype(cs):
    classes = cs.table()
    cases = cs.table()
    pairs, pair_no = [], {}
    factor = 1.0
    for b, c in cs.chars:
        classes.set(b, class_mask(c, cs.wide_classes))
        up, lo = c.upper(), c.lower()
        u = cs.wide(up) if len(up) == 1 and up != c else None
        l = cs.wide(lo) if len(lo) == 1 and lo != c else None
        pair = (u or 0, l or 0)
        if pair == (0, 0):
            continue
        if pair not in pair_no:
            pairs.append(pair)
            pair_no[pair] = len(pairs)
        cases.set(b, pair_no[pair])
        for other in (up if u else None, lo if l else None):
            if other is not None:
                factor = max(factor, len(cs.encode(other)) / len(b))
    out = [glmulti.write(classes)]
    extra = [(FULL_WIDTH_BIT, "full_width")] if cs.wide_classes else []
    out.append("%d\n" % len(extra))
    out.extend("%d %s\n" % e for e in extra)
    out.append(glmulti.write(cases))
    out.append("%d" % len(pairs))
    out.extend("\n%08x%08x" % p for p in pairs)
    out.append(" %g\n" % factor)
    return "".join(out)


def _primary_key(c):
    cat = unicodedata.category(c)
    if cat.startswith("C"):
        return (0, ord(c))
    if c in "0123456789":
        return (2, c)
    if c.isalpha():
        return (3, unicodedata.normalize("NFD", c)[0].lower())
    return (1, ord(c))


def _collate(cs):
    if cs.collation == "thai":
        return "thai_smo\n"
    table = cs.table()
    if cs.collation != "weights":
        return "as_specified\n" + glmulti.write(table) + "1\n0 1 0 0 2\n0001\n 0002\n"
    # Collation index i for the i-th character with weights (its byte in a single-byte
    # code set); characters without weights keep an index past the highest, which the
    # library reads as "no collation entry".
    chars = cs.collate_chars if cs.collate_chars is not None else cs.chars
    if cs.collate_chars is not None:
        table = cs.table(default=0xffff)
    keys = sorted({_primary_key(c) for _, c in chars})
    rank = {k: i + 2 for i, k in enumerate(keys)}
    rows = []
    for i, (b, c) in enumerate(chars):
        table.set(b, i)
        rows.append("%04x %04x\n" % (rank[_primary_key(c)], 2 + i))
    top = max(max(rank.values()), 2 + len(chars) - 1)
    return "as_specified\n" + glmulti.write(table) + "0\n%d 2 0 0 %d\n00010001\n" % (len(chars) - 1, top) + "".join(rows)


def _numeric(cs, src):
    g = src.get("LC_NUMERIC", "grouping", [])
    return (_string(cs, src.get("LC_NUMERIC", "decimal_point", ["."])[0]) +
            _string(cs, src.get("LC_NUMERIC", "thousands_sep", [""])[0]) + _grouping(g) +
            _string(cs, "+") + _string(cs, "-"))


def _grouping(g):
    sizes = [int(x) for x in g if x not in ("-1",)]
    return "%d%s\n" % (len(sizes), "".join(" %d" % s for s in sizes))


def _monetary(cs, src):
    def s(key, default=""):
        return _string(cs, src.get("LC_MONETARY", key, [default])[0])

    def n(key):
        v = src.get("LC_MONETARY", key, None)
        return "%d\n" % (int(v[0]) if v and v[0] != "-1" else 2147483647)

    return (s("int_curr_symbol") + s("currency_symbol") + s("mon_decimal_point") + s("mon_thousands_sep") +
            _grouping(src.get("LC_MONETARY", "mon_grouping", [])) + s("positive_sign") + s("negative_sign") +
            "".join(n(k) for k in ("int_frac_digits", "frac_digits", "p_cs_precedes", "p_sep_by_space",
                                   "n_cs_precedes", "n_sep_by_space", "p_sign_posn", "n_sign_posn")))


# The scripts whose own decimal digits a locale without alt_digits gets.
ALT_DIGIT_SCRIPTS = {"th_TH": "THAI"}
DIGIT_NAMES = ("ZERO", "ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE")


def _era_date(text):
    # "y/m/d" of the C library's source, negative years counted BC without a year 0.
    if text in ("+*", "-*"):
        return text
    y, m, d = text.split("/")
    year = int(y)
    return "%d/%s/%s" % (year + 1 if year < 0 else year, m, d)


def _alt_digits(src, locale_name):
    v = src.get("LC_TIME", "alt_digits", [])
    if v or locale_name not in ALT_DIGIT_SCRIPTS:
        return v
    return [unicodedata.lookup("%s DIGIT %s" % (ALT_DIGIT_SCRIPTS[locale_name], n)) for n in DIGIT_NAMES]


def _time_format(text):
    return re.sub(r"\s*%[Zz]", "", text)


def _time(cs, src, locale_name=""):
    def one(key):
        return _string(cs, _time_format(src.get("LC_TIME", key, [""])[0]))

    def many(key):
        v = src.get("LC_TIME", key, [])
        return "%d\n" % len(v) + "".join(_string(cs, x) for x in v)

    def eras():
        # The C library's era is direction:offset:start:end:name:format; a locale object's
        # has a second name before the format, here the same name again.
        out = []
        for e in src.get("LC_TIME", "era", []):
            f = e.split(":", 5)
            if len(f) == 6:
                f[2], f[3] = _era_date(f[2]), _era_date(f[3])
                out.append(":".join(f[:5] + [f[4]] + f[5:]))
            else:
                out.append(e)
        return "%d\n" % len(out) + "".join(_string(cs, x) for x in out)

    am_pm = src.get("LC_TIME", "am_pm", ["", ""])
    alt = _alt_digits(src, locale_name)
    return ("gregorian\n" + "".join(_string(cs, x) for x in src.get("LC_TIME", "abday")) +
            "".join(_string(cs, x) for x in src.get("LC_TIME", "day")) + many("abmon") + many("mon") +
            one("d_t_fmt") + one("d_fmt") + one("t_fmt") + _string(cs, am_pm[0]) + _string(cs, am_pm[1]) +
            one("t_fmt_ampm") + eras() + one("era_d_fmt") + one("era_t_fmt") + one("era_d_t_fmt") +
            "%d\n" % len(alt) + "".join(_string(cs, x) for x in alt))


def _messages(cs, src):
    return "".join(_string(cs, src.get("LC_MESSAGES", k, [""])[0]) for k in ("yesexpr", "noexpr", "yesstr", "nostr"))


def write(cs, src, locale_name):
    """The text of one locale object for a code set and a parsed locale source."""
    free = [
        "SOURCE_CTYPE=Python %s unicodedata %s, codec %s" % (
            __import__("sys").version.split()[0], unicodedata.unidata_version, cs.codec),
        "SOURCE_COLLATE=%s" % {"weights": "unicodedata base letters, two levels" + (
            "" if cs.collate_chars is None else ", U+0000-U+%04X only" % WEIGHTED_LAST), "code": "code value",
                               "thai": "the library's Thai collation"}[cs.collation],
        "SOURCE_NUMERIC_MONETARY_TIME_MESSAGES=/usr/share/i18n/locales/%s" % locale_name,
        "GENERATOR=tools/glsgen",
    ]
    header = ["FILE_TYPE=locale_object", "COMPILER_VERSION=11", "HEADER_LINES=%d" % (3 + len(free))] + free
    parts = ["\n".join(header) + "\n" + cs.name + "\n",
             "### LC_CTYPE\n", _ctype(cs),
             "### LC_COLLATE\n", _collate(cs),
             "### LC_NUMERIC\n", _numeric(cs, src),
             "### LC_MONETARY\n", _monetary(cs, src),
             "### LC_TIME\n", _time(cs, src, locale_name),
             "### LC_MESSAGES\n", _messages(cs, src)]
    return "".join(parts)
