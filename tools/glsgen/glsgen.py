#!/usr/bin/env python3
"""Writes the data tree of the locale library ("gls") from data on this machine.

    glsgen.py --out DIR --registry-def dbclient/gls/gl_registry.def [--i18n /usr/share/i18n]

Outputs (each one function in OUTPUTS; adding an output is adding a function):
- gls/cm3/registry: the code-set registry, from the built-in rows and the names below;
- gls/lc11/en_us/0333.lco, gls/lc11/en_us/e01c.lco and gls/lc11/default.lco (the first
  of them, the locale a client loads when no locale is named) and gls/lc11/th_th/e01d.lco
  (Thai, TIS-620) and gls/lc11/de_de/e01c.lco (German, UTF-8, collating by weights):
  see lco.py for the source of every table.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import i18nsrc  # noqa: E402
import lco  # noqa: E402

# Names the registry file carries beyond the built-in rows.
EXTRA_REGISTRY = [("utf-8", 57372), ("iso-8859-1", 819), ("iso8859-1", 819), ("latin1", 819)]


class Context:
    def __init__(self, args):
        self.out = args.out
        self.i18n = args.i18n
        self.registry_rows = [(m.group(1), int(m.group(2))) for m in
                              re.finditer(r'^GL_CS\("([^"]+)", (\d+)\)', open(args.registry_def).read(), re.M)]
        self.written = []

    def write(self, rel, text):
        path = os.path.join(self.out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="latin-1", newline="\n") as f:
            f.write(text)
        os.replace(tmp, path)
        self.written.append(rel)


def out_registry(ctx):
    lines = ["# Code-set registry of the locale library: name and code-set number.",
             "# Written by tools/glsgen from dbclient/gls/gl_registry.def and its own additions."]
    lines += ["%s %d" % row for row in ctx.registry_rows + EXTRA_REGISTRY]
    ctx.write("cm3/registry", "\n".join(lines) + "\n")


def _lco_text(text):
    # The writer works in str; every byte of the file is one latin-1 character.
    return text


def out_locales(ctx):
    src = i18nsrc.Source(os.path.join(ctx.i18n, "locales"), "en_US")
    latin = lco.write(lco.latin1(), src, "en_US")
    ctx.write("lc11/en_us/0333.lco", latin)
    ctx.write("lc11/default.lco", latin)
    ctx.write("lc11/en_us/e01c.lco", lco.write(lco.utf8(), src, "en_US"))
    german = i18nsrc.Source(os.path.join(ctx.i18n, "locales"), "de_DE")
    ctx.write("lc11/de_de/e01c.lco", lco.write(lco.utf8_weights(), german, "de_DE"))
    thai = i18nsrc.Source(os.path.join(ctx.i18n, "locales"), "th_TH")
    ctx.write("lc11/th_th/e01d.lco", lco.write(lco.thai620(), thai, "th_TH"))


OUTPUTS = [out_registry, out_locales]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True, help="the gls directory to fill")
    p.add_argument("--registry-def", required=True)
    p.add_argument("--i18n", default="/usr/share/i18n")
    p.add_argument("--stamp")
    args = p.parse_args()
    ctx = Context(args)
    for fn in OUTPUTS:
        fn(ctx)
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("\n".join(ctx.written) + "\n")


if __name__ == "__main__":
    main()
