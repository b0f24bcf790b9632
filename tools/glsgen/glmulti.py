"""The text form of multi-level character tables (the reader is dbclient/gls/glmulti.cpp).

A table maps keys of 1 to 4 bytes to fixed-length values; it is written compressed:
equal kind arrays and equal value arrays are shared, and each array is a run of
records "FFLLLRRR<pattern>" (first entry, pattern length, repeat count, in hexadecimal)
ended by "0000000".
"""

EMPTY, CONT, END = 0, 1, 4


class Node:
    __slots__ = ("kinds", "values", "children")

    def __init__(self):
        self.kinds = None      # list of 256 kinds, or None
        self.values = None     # list of 256 values, or None
        self.children = {}     # byte -> Node


class Table:
    """Keys are bytes objects; values are ints written by `fmt` (e.g. "%04x")."""

    def __init__(self, default=0, fmt="%04x"):
        self.default = default
        self.fmt = fmt
        self.root = Node()
        self.root.kinds = [EMPTY] * 256
        self.maxkey = 0
        self.minkey = 4

    def insert(self, key, value=None):
        node = self.root
        for i, b in enumerate(key):
            if node.kinds is None:
                node.kinds = [EMPTY] * 256
            if i == len(key) - 1:
                if node.kinds[b] == CONT:
                    raise ValueError("key %r ends where a longer key continues" % key)
                node.kinds[b] = END
                if value is not None and value != self.default:
                    if node.values is None:
                        node.values = [self.default] * 256
                    node.values[b] = value
            else:
                if node.kinds[b] == END:
                    raise ValueError("key %r continues where a shorter key ends" % key)
                node.kinds[b] = CONT
                node = node.children.setdefault(b, Node())
        self.maxkey = max(self.maxkey, len(key))
        self.minkey = min(self.minkey, len(key))

    def set(self, key, value):
        """Stores a value under a key the table already has."""
        node = self.root
        for b in key[:-1]:
            node = node.children[b]
        if value != self.default:
            if node.values is None:
                node.values = [self.default] * 256
            node.values[key[-1]] = value

    def _single_byte_rule(self):
        if self.maxkey <= 1 and self.minkey == 1:
            self.root.kinds = [END] * 256


def _block(entries, initial, fmt):
    out = []
    i = 0
    n = 256
    while i < n:
        if entries[i] == initial:
            i += 1
            continue
        if i + 3 < n and entries[i] == entries[i + 1] == entries[i + 2] == entries[i + 3]:
            run = 4
            while i + run < n and entries[i + run] == entries[i]:
                run += 1
            out.append("%02x%03x%03x%s\n" % (i, 1, run, fmt % entries[i]))
            i += run
            continue
        stop = n
        differed = False
        for k in range(i + 1, n):
            differed = differed or entries[k] != entries[i]
            if differed and k >= i + 3 and entries[k - 3] == entries[k - 2] == entries[k - 1] == entries[k]:
                stop = k
                break
        end = stop - 1
        while entries[end] == initial:
            end -= 1
        out.append("%02x%03x%03x%s\n" % (i, end - i + 1, 1, "".join(fmt % e for e in entries[i:end + 1])))
        i = end + 1
    out.append("0000000\n")
    return "".join(out)


def write(table):
    """The compressed text form of a table."""
    table._single_byte_rule()
    kinds, kind_no = [], {}
    values, value_no = [], {}
    nodes = []

    def share(node):
        k = v = None
        if node.kinds is not None:
            key = tuple(node.kinds)
            if key not in kind_no:
                kind_no[key] = len(kinds)
                kinds.append(node.kinds)
            k = kind_no[key]
        if node.values is not None:
            key = tuple(node.values)
            if key not in value_no:
                value_no[key] = len(values)
                values.append(node.values)
            v = value_no[key]
        nodes.append((k, v))
        for b in range(256):
            if node.kinds is not None and node.kinds[b] == CONT:
                share(node.children[b])

    share(table.root)
    out = ["%d %d %d %s\n" % (table.maxkey, table.minkey, 3, table.fmt % table.default),
           "%d %d\n" % (len(kinds), len(values))]
    out.extend(_block(k, EMPTY, "%02x") for k in kinds)
    out.extend(_block(v, table.default, table.fmt) for v in values)
    for k, v in nodes:
        out.append("%d %d %d %d\n" % (k is not None, v is not None, k or 0, v or 0))
    return "".join(out)


def utf8_skeleton(table):
    """Gives a table every well-formed UTF-8 sequence (no surrogates) as a key, without
    values, built level by level rather than key by key."""
    def leaf():
        n = Node()
        n.kinds = [EMPTY] * 256
        for b in range(0x80, 0xc0):
            n.kinds[b] = END
        return n

    def inner(lo, hi, make):
        n = Node()
        n.kinds = [EMPTY] * 256
        for b in range(lo, hi + 1):
            n.kinds[b] = CONT
            n.children[b] = make()
        return n

    root = table.root
    for b in range(0x80):
        root.kinds[b] = END
    for b in range(0xc2, 0xe0):
        root.kinds[b] = CONT
        root.children[b] = leaf()
    for b in range(0xe0, 0xf0):
        lo, hi = (0xa0, 0xbf) if b == 0xe0 else (0x80, 0x9f) if b == 0xed else (0x80, 0xbf)
        root.kinds[b] = CONT
        root.children[b] = inner(lo, hi, leaf)
    for b in range(0xf0, 0xf5):
        lo, hi = (0x90, 0xbf) if b == 0xf0 else (0x80, 0x8f) if b == 0xf4 else (0x80, 0xbf)
        root.kinds[b] = CONT
        root.children[b] = inner(lo, hi, lambda: inner(0x80, 0xbf, leaf))
    table.maxkey = 4
    table.minkey = 1
