#!/usr/bin/env python3
"""Checks that every function of a linked x86-64 ELF program that can catch
or clean up after an exception can be unwound through.

    check_unwind.py PROGRAM

An exception travels by looking up, for each return address on the stack, its
frame description in the binary-search table of .eh_frame_hdr, and by jumping
to the landing pads that the description's language data names. A linker that
lays out code in one order and writes the table or the descriptions for
another leaves functions whose landing pads lead nowhere: the program then
aborts the first time such an error path runs, which tests of a differently
linked build never see. For every description with language data this
reads the table the way the unwinder does and requires that the function's
start, each call site and each landing pad resolve to that same description.
Prints the functions that do not, and fails.
"""

import bisect
import struct
import sys

OMIT = 0xFF


class Elf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 2 or d[5] != 1:
            raise SystemExit(f"{path}: not a 64-bit little-endian ELF file")
        shoff, = struct.unpack_from("<Q", d, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x3A)
        headers = [struct.unpack_from("<IIQQQQIIQQ", d, shoff + i * shentsize) for i in range(shnum)]
        names = headers[shstrndx]
        self.sections = {}
        for h in headers:
            name = d[names[4] + h[0]:d.index(b"\0", names[4] + h[0])].decode()
            # name -> (kind, address, file offset, size, link, entry size)
            self.sections[name] = (h[1], h[3], h[4], h[5], h[6], h[9])

    def section(self, name):
        if name not in self.sections:
            raise SystemExit(f"no {name} section")
        kind, addr, offset, size, _, _ = self.sections[name]
        return addr, self.data[offset:offset + size]

    def functions(self):
        """(start, end, name) of every sized function symbol, sorted."""
        if ".symtab" not in self.sections:
            return []
        _, _, offset, size, link, entsize = self.sections[".symtab"]
        strtab = list(self.sections.values())[link]
        out = []
        for at in range(offset, offset + size, entsize):
            name, info, _, shndx, value, sym_size = struct.unpack_from("<IBBHQQ", self.data, at)
            if info & 0xF == 2 and sym_size and shndx:
                start = strtab[2] + name
                out.append((value, value + sym_size, self.data[start:self.data.index(b"\0", start)].decode()))
        out.sort()
        return out


class Reader:
    """Reads DWARF exception-handling encodings from a section loaded at `base`."""

    def __init__(self, data, base, pos=0):
        self.data, self.base, self.pos = data, base, pos

    def u8(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def uleb(self):
        result = shift = 0
        while True:
            byte = self.u8()
            result |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return result

    def sleb(self):
        result = shift = 0
        while True:
            byte = self.u8()
            result |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return result - (1 << shift) if byte & 0x40 else result

    def fixed(self, fmt):
        value, = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += struct.calcsize(fmt)
        return value

    def encoded(self, enc, datarel=0, value_only=False, indirect_ok=False):
        """A pointer in encoding `enc`; pc-relative ones are made absolute (an
        indirect one is the address of the pointer, when that is enough)."""
        if enc == OMIT:
            return None
        field = self.base + self.pos
        fmt = enc & 0x0F
        if fmt == 0x00:
            value = self.fixed("<Q")
        elif fmt == 0x01:
            value = self.uleb()
        elif fmt == 0x09:
            value = self.sleb()
        else:
            value = self.fixed({0x02: "<H", 0x03: "<I", 0x04: "<Q", 0x0A: "<h", 0x0B: "<i", 0x0C: "<q"}[fmt])
        if value_only:
            return value
        app = enc & 0x70
        if app == 0x10:
            value += field
        elif app == 0x30:
            value += datarel
        elif app != 0x00:
            raise SystemExit(f"pointer encoding {enc:#x} not handled")
        if enc & 0x80 and not indirect_ok:
            raise SystemExit("indirect pointers in unwinding data are not handled")
        return value & 0xFFFFFFFFFFFFFFFF


def frame_descriptions(elf):
    """(address, pc start, pc end, language data address or None) of each FDE."""
    base, data = elf.section(".eh_frame")
    cies, fdes = {}, []
    pos = 0
    while pos + 4 <= len(data):
        length, = struct.unpack_from("<I", data, pos)
        if length == 0:
            break
        start = pos + 4
        if length == 0xFFFFFFFF:
            length, = struct.unpack_from("<Q", data, start)
            start += 8
        end = start + length
        cie_ptr, = struct.unpack_from("<I", data, start)
        r = Reader(data, base, start + 4)
        if cie_ptr == 0:
            version = r.u8()
            aug = data[r.pos:data.index(b"\0", r.pos)].decode()
            r.pos += len(aug) + 1
            r.uleb()
            r.sleb()
            r.u8() if version == 1 else r.uleb()
            fde_enc, lsda_enc = 0x00, OMIT
            if aug.startswith("z"):
                r.uleb()
                for c in aug[1:]:
                    if c == "L":
                        lsda_enc = r.u8()
                    elif c == "R":
                        fde_enc = r.u8()
                    elif c == "P":
                        r.encoded(r.u8(), indirect_ok=True)
            cies[pos] = (fde_enc, lsda_enc, aug)
        else:
            fde_enc, lsda_enc, aug = cies[start - cie_ptr]
            pc = r.encoded(fde_enc)
            size = r.encoded(fde_enc & 0x0F, value_only=True)
            lsda = None
            if aug.startswith("z"):
                r.uleb()
                if "L" in aug:
                    lsda = r.encoded(lsda_enc)
            fdes.append((base + pos, pc, pc + size, lsda or None))
        pos = end
    return fdes


def search_table(elf):
    """The sorted (pc start, FDE address) pairs of .eh_frame_hdr."""
    base, data = elf.section(".eh_frame_hdr")
    r = Reader(data, base)
    if r.u8() != 1:
        raise SystemExit("unknown .eh_frame_hdr version")
    ptr_enc, count_enc, table_enc = r.u8(), r.u8(), r.u8()
    r.encoded(ptr_enc)
    count = r.encoded(count_enc)
    if table_enc != 0x3B:
        raise SystemExit(f".eh_frame_hdr table encoding {table_enc:#x} not handled")
    return [(r.encoded(table_enc, datarel=base), r.encoded(table_enc, datarel=base)) for _ in range(count)]


def call_sites(elf, lsda, func_start):
    """(start, end, landing pad or None) of each call site of the language data."""
    base, data = elf.section(".gcc_except_table")
    r = Reader(data, base, lsda - base)
    lp_enc = r.u8()
    lp_start = r.encoded(lp_enc) if lp_enc != OMIT else func_start
    if r.u8() != OMIT:
        r.uleb()
    cs_enc = r.u8()
    table_end = r.uleb()
    table_end += r.pos
    sites = []
    while r.pos < table_end:
        start = r.encoded(cs_enc, value_only=True)
        length = r.encoded(cs_enc, value_only=True)
        pad = r.encoded(cs_enc, value_only=True)
        r.uleb()
        sites.append((func_start + start, func_start + start + length, lp_start + pad if pad else None))
    return sites


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    elf = Elf(sys.argv[1])
    fdes = frame_descriptions(elf)
    by_address = {f[0]: f for f in fdes}
    table = search_table(elf)
    starts = [t[0] for t in table]
    functions = elf.functions()
    function_starts = [f[0] for f in functions]
    problems = []

    def name_of(pc):
        i = bisect.bisect_right(function_starts, pc) - 1
        if i >= 0 and functions[i][0] <= pc < functions[i][1]:
            return functions[i][2]
        return f"{pc:#x}"

    def lookup(pc):
        """The FDE the unwinder finds for `pc`, as libgcc's binary search does."""
        i = bisect.bisect_right(starts, pc) - 1
        if i < 0:
            return None
        fde = by_address.get(table[i][1])
        return fde if fde and fde[1] <= pc < fde[2] else None

    if starts != sorted(starts):
        problems.append(".eh_frame_hdr: the search table is not sorted")
    if len(table) != len(fdes) or {t[1] for t in table} != set(by_address):
        problems.append(f".eh_frame_hdr: {len(table)} entries for {len(fdes)} frame descriptions")
    for start, fde_address in table:
        fde = by_address.get(fde_address)
        if fde is None or fde[1] != start:
            problems.append(f".eh_frame_hdr: entry for {name_of(start)} names no description starting there")

    checked = 0
    for fde in fdes:
        _, begin, end, lsda = fde
        if lsda is None or begin == 0:
            continue  # no language data, or a description the linker dropped with its code
        checked += 1
        where = [("start", begin)]
        for site_start, site_end, pad in call_sites(elf, lsda, begin):
            if not (begin <= site_start <= site_end <= end):
                problems.append(f"{name_of(begin)}: call site {site_start:#x}-{site_end:#x} outside "
                                f"its function {begin:#x}-{end:#x}")
            if site_end > site_start:
                where.append(("call site", site_end - 1))
            if pad is not None:
                where.append(("landing pad", pad))
        for what, pc in where:
            if lookup(pc) is not fde:
                found = lookup(pc)
                other = name_of(found[1]) if found else "no description"
                problems.append(f"{name_of(begin)}: {what} {pc:#x} resolves to {other}")
    for p in problems[:50]:
        print(p)
    if len(problems) > 50:
        print(f"... and {len(problems) - 50} more")
    print(f"unwinding: {checked} functions with landing pads, {len(problems)} problems")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
