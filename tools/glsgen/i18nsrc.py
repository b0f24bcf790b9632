"""A reader of the C library's locale sources (/usr/share/i18n/locales): the keywords of
the LC_NUMERIC, LC_MONETARY, LC_TIME and LC_MESSAGES sections, following "copy"."""

import os
import re


def _decode(text, escape):
    """A quoted string of a locale source: <Uxxxx> names and escaped characters."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == escape and i + 1 < len(text):
            out.append(text[i + 1])
            i += 2
        elif c == "<":
            j = text.index(">", i)
            name = text[i + 1:j]
            out.append(chr(int(name[1:], 16)) if re.fullmatch(r"U[0-9A-Fa-f]+", name) else "<" + name + ">")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _values(rest, escape):
    """The values of a keyword line: quoted strings, or bare numbers and lists."""
    if '"' not in rest:
        return [v for v in re.split(r"[;\s]+", rest.strip()) if v]
    return [_decode(m, escape) for m in re.findall(r'"((?:[^"]|"")*)"', rest)]


WANTED = ("LC_NUMERIC", "LC_MONETARY", "LC_TIME", "LC_MESSAGES")


class Source:
    def __init__(self, root, name, wanted=WANTED):
        self.root = root
        self.wanted = wanted
        self.sections = {}
        self._read(name)

    def _read(self, name):
        path = os.path.join(self.root, name)
        comment, escape = "%", "\\"
        lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
        joined = []
        buf = ""
        for line in lines:
            m = re.match(r"\s*(comment_char|escape_char)\s+(\S)", line)
            if m:
                if m.group(1) == "comment_char":
                    comment = m.group(2)
                else:
                    escape = m.group(2)
                continue
            if line.lstrip().startswith(comment):
                continue
            if line.endswith(escape) and not line.endswith(escape * 2):
                buf += line[:-1]
                continue
            joined.append(buf + line)
            buf = ""
        section = None
        for line in joined:
            s = line.strip()
            if not s:
                continue
            if re.fullmatch(r"LC_[A-Z]+", s):
                section = s if s in self.wanted else None
                if section is not None:
                    self.sections.setdefault(section, {})
                continue
            if s.startswith("END "):
                section = None
                continue
            if section is None:
                continue
            m = re.match(r"(\S+)\s*(.*)", s)
            key, rest = m.group(1), m.group(2)
            if key == "copy":
                other = Source(self.root, _values(rest, escape)[0], (section,))
                for k, v in other.sections.get(section, {}).items():
                    self.sections[section].setdefault(k, v)
                continue
            self.sections[section][key] = _values(rest, escape)

    def get(self, section, key, default=None):
        return self.sections.get(section, {}).get(key, default)
