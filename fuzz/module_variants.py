"""Modules for the differential run that binaryen's fuzzer does not make.

- Custom sections, whole or malformed, put between a module's sections, and
  bytes changed inside the content of those it has. A custom section's
  content never changes what a module does, so such a module is compared in
  every detail; one whose section name is malformed must be refused by both.
- Sections repeated, swapped, dropped, cut or lengthened, which both engines
  must read alike.
- Modules of reference types, made here from a small grammar: binaryen 108
  writes typed references and subtyping that the standard does not have, so
  nearly all of its modules with reference types are invalid. Tables of both
  kinds, element segments active, passive and declared, ref.func, ref.null,
  ref.is_null, typed select, the table instructions and call_indirect; some
  with one fault that makes them invalid, which both engines must refuse.
"""

import random

# Names of custom sections some engine or tool reads, and some nobody does.
CUSTOM_NAMES = ["name", "sourceMappingURL", "external_debug_info", ".debug_info", "compilationHints",
                "branchHints", "metadata.code.branch_hint", "target_features", "linking", "reloc.CODE",
                "dylink", "dylink.0", "producers", "", "ñandú", "x" * 300]
# Bytes no UTF-8 name may hold: overlong, surrogate, past U+10FFFF, cut short, a lone continuation.
BAD_UTF8 = [b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82", b"\x80", b"\xff", b"a\xc3"]


def leb(n, pad=0):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        more = n != 0 or pad > 0
        if n == 0 and pad > 0:
            pad -= 1
        out.append(b | (0x80 if more else 0))
        if not more:
            return bytes(out)


def section(sid, payload, pad=0):
    return bytes([sid]) + leb(len(payload), pad) + payload


def read_leb(data, p, end):
    """The 32-bit number at `p` and where it ends, or None when it runs past
    `end` or 5 bytes."""
    value = shift = 0
    while p < end and shift <= 28:
        b = data[p]
        value |= (b & 0x7F) << shift
        shift += 7
        p += 1
        if b < 0x80:
            return value, p
    return None


def sections(data):
    """(start, end, id) of each section after the header, or None when the
    sizes do not walk the module to its end."""
    out = []
    pos = 8
    while pos < len(data):
        size = read_leb(data, pos + 1, len(data))
        if size is None or size[1] + size[0] > len(data):
            return None
        out.append((pos, size[1] + size[0], data[pos]))
        pos = size[1] + size[0]
    return out


def name_payload(rng):
    """A name section's content: subsections whose lengths may run past it."""
    out = bytearray()
    for _ in range(rng.randint(1, 3)):
        kind = rng.choice([0, 1, 2, 0x80, 9])
        body = rng.randbytes(rng.randint(0, 12))
        length = len(body) + rng.choice([0, 0, 0, 1, 40, 1 << 20])
        out += bytes([kind]) + leb(length) + body
    return bytes(out)


def custom_section(rng):
    """One custom section and whether its name is malformed."""
    if rng.random() < 0.5:
        name = rng.choice(CUSTOM_NAMES).encode()
        content = name_payload(rng) if name == b"name" and rng.random() < 0.7 else rng.randbytes(rng.randint(0, 24))
        return section(0, leb(len(name), rng.choice([0, 0, 0, 2])) + name + content,
                       rng.choice([0, 0, 0, 1])), False
    kind = rng.randrange(6)
    if kind == 0:  # empty
        return section(0, b""), True
    if kind == 1:  # a name longer than the section
        name = rng.choice(CUSTOM_NAMES).encode()
        return section(0, leb(len(name) + rng.randint(1, 40)) + name), True
    if kind == 2:  # a name of invalid UTF-8
        name = rng.choice([b"", b"na"]) + rng.choice(BAD_UTF8) + rng.choice([b"", b"me"])
        return section(0, leb(len(name)) + name + rng.randbytes(rng.randint(0, 8))), True
    if kind == 3:  # a length that runs to the section's end
        return section(0, rng.choice([b"\x80", b"\xff\xff", b"\x80\x80\x80\x80"])), True
    if kind == 4:  # a length past 32 bits, or of six bytes
        return section(0, rng.choice([b"\xff\xff\xff\xff\x10", b"\x80\x80\x80\x80\x80\x00"]) + b"name"), True
    # a section that declares more bytes than the module has left
    return bytes([0]) + leb(rng.randint(1 << 16, 1 << 24)) + b"\x04name", True


def with_custom_sections(rng, data):
    """`data` with one to three custom sections put at section boundaries,
    and whether one of them is malformed; None when `data` cannot be walked."""
    walked = sections(data)
    if walked is None:
        return None
    bounds = [8] + [end for _, end, _ in walked]
    inserts = {}
    malformed = False
    for _ in range(rng.randint(1, 3)):
        made, bad = custom_section(rng)
        malformed = malformed or bad
        inserts.setdefault(rng.choice(bounds), []).append(made)
    out = bytearray(data[:8])
    for start, end in zip(bounds, bounds[1:] + [len(data)]):
        for made in inserts.get(start, []):
            out += made
        out += data[start:end]
    return bytes(out), malformed


def change_custom_content(rng, data):
    """`data` with bytes changed after the name of its custom sections; None
    when it has none with content."""
    walked = sections(data) or []
    spots = []
    for start, end, sid in walked:
        if sid != 0:
            continue
        _, p = read_leb(data, start + 1, end)
        name = read_leb(data, p, end)
        if name is not None and name[1] + name[0] < end:
            spots.append((name[1] + name[0], end))
    if not spots:
        return None
    out = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        lo, hi = rng.choice(spots)
        out[rng.randrange(lo, hi)] = rng.randrange(256)
    return bytes(out)


def move_sections(rng, data):
    """`data` with one section repeated, swapped with another, dropped, or cut
    or lengthened by a byte (its size following); None when it cannot be
    walked."""
    walked = sections(data)
    if not walked:
        return None
    parts = [data[start:end] for start, end, _ in walked]
    i = rng.randrange(len(parts))
    how = rng.randrange(5)
    if how == 0:
        parts.insert(rng.randrange(len(parts) + 1), parts[i])
    elif how == 1:
        j = rng.randrange(len(parts))
        parts[i], parts[j] = parts[j], parts[i]
    elif how == 2:
        del parts[i]
    else:
        _, p = read_leb(parts[i], 1, len(parts[i]))
        payload = parts[i][p:]
        payload = payload[:-1] if how == 3 else payload + bytes([rng.randrange(256)])
        parts[i] = section(parts[i][0], payload)
    return data[:8] + b"".join(parts)


# ---- modules of reference types --------------------------------------------------------------

FAULTS = ["undeclared ref.func", "funcref into an externref table", "copy between kinds",
          "call_indirect through externref", "untyped select of references", "init from another kind",
          "externref segment in a funcref table", "ref.is_null of a number", "table past the last",
          "ref.func into an externref global", "select typed wrongly", "segment past the last",
          "global.get of a defined global in an offset"]


class RefModule:
    """One module of reference types as text, from `rng`; `fault` names the
    one fault built in, or is None for a module meant to be valid."""

    def __init__(self, rng, fault=None):
        self.rng = rng
        self.fault = fault
        self.tables = []  # (kind, initial)
        for _ in range(rng.randint(1, 3)):
            kind = "funcref" if rng.random() < 0.7 else "externref"
            self.tables.append((kind, rng.randint(0, 8)))
        self.helpers = rng.randint(1, 5)
        self.segments = []  # passive: (index, kind)
        self.fault_used = False
        self.fault_body = None
        self.segment_count = 0

    # -- pieces of expressions

    def table_of(self, kind):
        found = [i for i, (k, _) in enumerate(self.tables) if k == kind]
        return self.rng.choice(found) if found else None

    def index(self, t):
        r = self.rng.random()
        if r < 0.6:
            return f"(i32.const {self.rng.randint(0, self.tables[t][1] + 2)})"
        if r < 0.75:
            return f"(i32.sub (table.size {t}) (i32.const 1))"
        if r < 0.85:
            return "(local.get $n)"
        return f"(i32.const {self.rng.choice([65535, 65536, 0x7FFFFFFF, -1])})"

    def count(self):
        return f"(i32.const {self.rng.choice([0, 0, 1, 1, 2, 3, 9, -1])})"

    def funcref(self, depth):
        r = self.rng.random()
        t = self.table_of("funcref")
        if r < 0.3:
            return "(ref.null func)"
        if r < 0.55:
            return f"(ref.func $h{self.rng.randrange(self.helpers)})"
        if r < 0.7 and t is not None:
            return f"(table.get {t} {self.index(t)})"
        if r < 0.8:
            return "(global.get $gf)" if self.rng.random() < 0.5 else "(local.get $lf)"
        if r < 0.9 and depth > 0:
            return (f"(select (result funcref) {self.funcref(depth - 1)} {self.funcref(depth - 1)} "
                    f"{self.i32(depth - 1)})")
        return "(call $hr)"

    def externref(self, depth):
        r = self.rng.random()
        t = self.table_of("externref")
        if r < 0.4:
            return "(ref.null extern)"
        if r < 0.65 and t is not None:
            return f"(table.get {t} {self.index(t)})"
        if r < 0.85:
            return "(global.get $ge)" if self.rng.random() < 0.5 else "(local.get $le)"
        if depth > 0:
            return (f"(select (result externref) {self.externref(depth - 1)} {self.externref(depth - 1)} "
                    f"{self.i32(depth - 1)})")
        return "(ref.null extern)"

    def ref(self, kind, depth):
        return self.funcref(depth) if kind == "funcref" else self.externref(depth)

    def statement(self, depth):
        rng = self.rng
        t = rng.randrange(len(self.tables))
        kind = self.tables[t][0]
        r = rng.random()
        if r < 0.2:
            return f"(table.set {t} {self.index(t)} {self.ref(kind, depth)})"
        if r < 0.3:
            return f"(table.fill {t} {self.index(t)} {self.ref(kind, depth)} {self.count()})"
        if r < 0.4:
            same = [i for i, (k, _) in enumerate(self.tables) if k == kind]
            return f"(table.copy {t} {rng.choice(same)} {self.index(t)} {self.index(t)} {self.count()})"
        if r < 0.55:
            fitting = [s for s, k in self.segments if k == kind]
            if fitting:
                return f"(table.init {t} {rng.choice(fitting)} {self.index(t)} (i32.const {rng.randint(0, 3)}) " \
                       f"{self.count()})"
        if r < 0.6 and self.segments:
            return f"(elem.drop {rng.choice(self.segments)[0]})"
        if r < 0.75:
            return f"(drop (table.grow {t} {self.ref(kind, depth)} " \
                   f"(i32.const {rng.choice([0, 1, 3, 100, 65530, 0x10000, -1])})))"
        if r < 0.85:
            return f"(local.set $lf {self.funcref(depth)})"
        if r < 0.9:
            return f"(local.set $le {self.externref(depth)})"
        if r < 0.95:
            return f"(global.set $gf {self.funcref(depth)})"
        return f"(local.set $n {self.i32(depth)})"

    def i32(self, depth):
        rng = self.rng
        r = rng.random()
        if depth <= 0 or r < 0.1:
            return f"(i32.const {rng.randint(-2, 9)})"
        d = depth - 1
        t = rng.randrange(len(self.tables))
        kind = self.tables[t][0]
        if r < 0.3:
            return f"(ref.is_null {self.ref(rng.choice(['funcref', 'externref']), d)})"
        if r < 0.4:
            return f"(table.size {t})"
        if r < 0.5:
            return f"(table.grow {t} {self.ref(kind, d)} {self.count()})"
        if r < 0.62:
            ft = self.table_of("funcref")
            if ft is not None:
                if rng.random() < 0.5:
                    return f"(call_indirect {ft} (type $v) {self.index(ft)})"
                return f"(call_indirect {ft} (type $p) {self.i32(d)} {self.index(ft)})"
        if r < 0.72:
            stmts = " ".join(self.statement(d) for _ in range(rng.randint(1, 3)))
            return f"(block (result i32) {stmts} {self.i32(d)})"
        if r < 0.8:
            k = rng.choice(["funcref", "externref"])
            return (f"(ref.is_null (if (result {k}) {self.i32(d)} (then {self.ref(k, d)}) "
                    f"(else {self.ref(k, d)})))")
        if r < 0.88:
            return f"(call $hn {self.funcref(d)})"
        if r < 0.94:
            return f"(i32.add {self.i32(d)} {self.i32(d)})"
        return f"(select {self.i32(d)} {self.i32(d)} {self.i32(d)})"

    # -- the faults

    def faulty(self):
        """One expression of i32 holding the fault."""
        f = self.fault
        ft, et = self.table_of("funcref"), self.table_of("externref")
        if f == "undeclared ref.func":
            return "(ref.is_null (ref.func $u))"
        if f == "funcref into an externref table" and et is not None:
            return f"(block (result i32) (table.set {et} (i32.const 0) (ref.func $h0)) (i32.const 0))"
        if f == "copy between kinds" and et is not None and ft is not None:
            return f"(block (result i32) (table.copy {et} {ft} (i32.const 0) (i32.const 0) (i32.const 0)) " \
                   "(i32.const 0))"
        if f == "call_indirect through externref" and et is not None:
            return f"(call_indirect {et} (type $v) (i32.const 0))"
        if f == "untyped select of references":
            return "(ref.is_null (select (ref.null func) (ref.func $h0) (i32.const 1)))"
        if f == "init from another kind":
            return None  # built into the segments
        if f == "ref.is_null of a number":
            return "(ref.is_null (i32.const 0))"
        if f == "table past the last":
            return f"(table.size {len(self.tables)})"
        if f == "select typed wrongly":
            return "(ref.is_null (select (result externref) (ref.func $h0) (ref.null func) (i32.const 0)))"
        if f == "segment past the last":
            return f"(block (result i32) (elem.drop {self.segment_count}) (i32.const 0))"
        return None

    # -- the module

    def text(self):
        rng = self.rng
        out = ["(module",
               " (type $v (func (result i32)))",
               " (type $p (func (param i32) (result i32)))"]
        for i, (kind, initial) in enumerate(self.tables):
            maximum = rng.choice(["", "", f" {initial + rng.randint(0, 8)}", " 100000"])
            out.append(f" (table {initial}{maximum} {kind})")
        if rng.random() < 0.5:
            out.append(" (memory 1)")
        for h in range(self.helpers):
            if rng.random() < 0.5:
                out.append(f" (func $h{h} (type $v) (i32.const {rng.randint(0, 99)}))")
            else:
                out.append(f" (func $h{h} (type $p) (i32.add (local.get 0) (i32.const {rng.randint(0, 99)})))")
        out.append(" (func $hn (param funcref) (result i32) (ref.is_null (local.get 0)))")
        out.append(f" (func $hr (result funcref) (ref.func $h{rng.randrange(self.helpers)}))")
        out.append(" (func $u (result i32) (i32.const 7))")
        ge_init = "(ref.null extern)"
        if self.fault == "ref.func into an externref global":
            ge_init = "(ref.func $h0)"
            self.fault_used = True
        out.append(f" (global $gf (mut funcref) (ref.func $h{rng.randrange(self.helpers)}))")
        out.append(f" (global $ge (mut externref) {ge_init})")
        out.append(" (global $gi i32 (i32.const 1))")
        # Every helper is declared here or in a segment, as ref.func needs.
        out.append(" (elem declare func " + " ".join(f"$h{h}" for h in range(self.helpers)) + ")")
        segments = 1  # after the declared one
        for _ in range(rng.randint(0, 4)):
            t = rng.randrange(len(self.tables))
            kind, initial = self.tables[t]
            style = rng.random()
            if style < 0.5:
                offset = f"(i32.const {rng.randint(0, initial + 1)})"
                if self.fault == "global.get of a defined global in an offset" and not self.fault_used:
                    offset = "(global.get $gi)"
                    self.fault_used = True
                if kind == "funcref" and rng.random() < 0.5:
                    names = " ".join(f"$h{rng.randrange(self.helpers)}" for _ in range(rng.randint(0, 3)))
                    out.append(f" (elem (table {t}) {offset} func {names})")
                else:
                    items = " ".join(self.item(kind) for _ in range(rng.randint(0, 3)))
                    out.append(f" (elem (table {t}) {offset} {kind} {items})")
            else:
                kind = rng.choice(["funcref", "externref"])
                items = " ".join(self.item(kind) for _ in range(rng.randint(0, 3)))
                out.append(f" (elem {kind} {items})")
                self.segments.append((segments, kind))
            segments += 1
        self.segment_count = segments
        if self.fault == "externref segment in a funcref table":
            t = self.table_of("funcref")
            if t is not None:
                out.append(f" (elem (table {t}) (i32.const 0) externref (ref.null extern))")
                self.fault_used = True
        if self.fault == "init from another kind" and self.segments:
            s, kind = rng.choice(self.segments)
            other = self.table_of("externref" if kind == "funcref" else "funcref")
            if other is not None:
                self.fault_body = f"(block (result i32) (table.init {other} {s} (i32.const 0) (i32.const 0) " \
                                  "(i32.const 0)) (i32.const 0))"
        tests = rng.randint(1, 6)
        faulty_at = rng.randrange(tests)
        for i in range(tests):
            stmts = " ".join(self.statement(rng.randint(0, 2)) for _ in range(rng.randint(0, 4)))
            body = f"(block (result i32) {stmts} {self.i32(rng.randint(2, 4))})"
            if i == faulty_at and self.fault is not None:
                bad = self.fault_body or self.faulty()
                if bad is not None:
                    body = f"(i32.add {body} {bad})"
                    self.fault_used = True
            out.append(f" (func (export \"t{i}\") (result i32) (local $lf funcref) (local $le externref) "
                       f"(local $n i32) {body})")
        out.append(")")
        return "\n".join(out)

    def item(self, kind):
        if kind == "externref":
            return "(ref.null extern)"
        return f"(ref.func $h{self.rng.randrange(self.helpers)})" if self.rng.random() < 0.7 else "(ref.null func)"


def reference_module(rng, fault_share):
    """The text of a module of reference types, and the fault built into it
    (None when it is meant to be valid)."""
    fault = rng.choice(FAULTS) if rng.random() < fault_share else None
    m = RefModule(rng, fault)
    text = m.text()
    return text, fault if m.fault_used else None
