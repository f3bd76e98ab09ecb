#!/usr/bin/env python3
"""Opens the export files with spreadsheet readers and checks them against their CSV twins.

    check_exports.py DIR [--libreoffice]
        checks every NAME.xlsx of DIR against NAME.csv, the same export as CSV
    check_exports.py --self-test TEST_BINARY [--libreoffice]
        runs the service test binary's export test, which leaves every fixed
        export in both formats in a temporary folder, and checks them

Python's csv module reads the CSV (byte-order mark, CRLF after every record).
Each workbook is read with openpyxl and, with --libreoffice, by LibreOffice
itself (headless, through its UNO interface; Debian's python3-uno): the
sheet's name, the frozen first row, the auto-filter over every row, the look
of the header and of each data row (band, voided sale), the number format of
each column kind, column widths, and every value against the CSV's text read
back by its kind. Exits 77 (skipped) when openpyxl is missing.
"""

import argparse
import csv
import datetime
import io
import os
import subprocess
import sys
import tempfile
import time

TEXT, INTEGER, MONEY, QUANTITY, DATETIME, DATE = range(6)
FORMATS = {MONEY: "#,##0.00", QUANTITY: "#,##0.###", DATETIME: "yyyy-mm-dd hh:mm:ss", DATE: "yyyy-mm-dd"}
EPOCH = datetime.datetime(1899, 12, 30)

# Sheet title -> (column kinds, 1-based voided column or None).
SHEETS = {
    "Ventas": ([INTEGER, DATETIME, TEXT, TEXT, TEXT, INTEGER, MONEY, MONEY, MONEY, MONEY, MONEY, INTEGER, TEXT,
                DATETIME, MONEY, MONEY], 13),
    "Renglones de ventas": ([INTEGER, DATETIME, INTEGER, TEXT, TEXT, INTEGER, QUANTITY, TEXT, MONEY, MONEY, MONEY,
                             MONEY, MONEY, TEXT, QUANTITY, MONEY], 14),
    "Movimientos de inventario": ([DATETIME, TEXT, TEXT, QUANTITY, TEXT, MONEY, MONEY, QUANTITY, TEXT, INTEGER,
                                   TEXT], None),
}


def column_name(n):
    out = ""
    while n > 0:
        n, r = divmod(n - 1, 26)
        out = chr(ord("A") + r) + out
    return out


def read_csv(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"\xef\xbb\xbf"):
        raise ValueError(f"{path}: no byte-order mark")
    text = data[3:].decode("utf-8")
    if not text.endswith("\r\n"):
        raise ValueError(f"{path}: the last record has no CRLF")
    return list(csv.reader(io.StringIO(text, newline="")))


def unguarded(kind, text):
    """The cell's text before the CSV's formula guard."""
    if kind == TEXT and len(text) > 1 and text[0] == "'" and text[1] in "=+-@\t\r":
        return text[1:]
    return text


def expected_value(kind, text):
    """The value as a number (a serial day for dates), a text, or None."""
    if text == "":
        return None
    if kind == TEXT:
        return text
    if kind in (INTEGER, MONEY, QUANTITY):
        return float(text)
    if kind == DATETIME:
        moment = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")
    else:
        moment = datetime.datetime.strptime(text, "%Y-%m-%d")
    return (moment - EPOCH) / datetime.timedelta(days=1)


class Cell:
    """What a reader saw of one cell, in one vocabulary."""

    def __init__(self, value, number_format, font, font_size, bold, strike, color, fill, borders, horizontal,
                 vertical, wrap):
        self.value = value  # float, str or None
        self.number_format = number_format
        self.font, self.font_size, self.bold, self.strike, self.color = font, font_size, bold, strike, color
        self.fill = fill  # "RRGGBB" of a solid fill, or None
        self.borders = borders  # four "RRGGBB" of thin lines, None for a side without one
        self.horizontal, self.vertical, self.wrap = horizontal, vertical, wrap


class Sheet:
    def __init__(self, title, frozen_rows, filter_ref, header_height, widths, max_row, cell):
        self.title, self.frozen_rows, self.filter_ref = title, frozen_rows, filter_ref
        self.header_height, self.widths, self.max_row = header_height, widths, max_row
        self.cell = cell  # (row, column) from 1 -> Cell


def openpyxl_sheet(path):
    import openpyxl

    wb = openpyxl.load_workbook(path)
    if len(wb.worksheets) != 1:
        raise ValueError(f"{path}: {len(wb.worksheets)} sheets")
    ws = wb.worksheets[0]

    def rgb(color):
        return color.rgb[2:] if color is not None and isinstance(color.rgb, str) else None

    def cell(r, c):
        x = ws.cell(r, c)
        value = x.value
        if isinstance(value, datetime.datetime):
            value = (value - EPOCH) / datetime.timedelta(days=1)
        elif isinstance(value, (int, float)):
            value = float(value)
        sides = [s if s.style == "thin" else None for s in (x.border.left, x.border.right, x.border.top,
                                                            x.border.bottom)]
        return Cell(value, x.number_format, x.font.name, float(x.font.sz), bool(x.font.b), bool(x.font.strike),
                    rgb(x.font.color), rgb(x.fill.fgColor) if x.fill.fill_type == "solid" else None,
                    [rgb(s.color) if s else None for s in sides], x.alignment.horizontal or "general",
                    x.alignment.vertical or "bottom", bool(x.alignment.wrap_text))

    frozen = ws.freeze_panes
    widths = {c: ws.column_dimensions[column_name(c)].width for c in range(1, ws.max_column + 1)}
    return Sheet(ws.title, int(frozen[1:]) - 1 if frozen and frozen[0] == "A" else 0, ws.auto_filter.ref,
                 ws.row_dimensions[1].height, widths, ws.max_row, cell)


class LibreOffice:
    """One headless LibreOffice, spoken to through UNO."""

    def __init__(self):
        import uno  # Debian's python3-uno

        self.uno = uno
        self.profile = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen(
            ["soffice", f"-env:UserInstallation=file://{self.profile.name}", "--headless", "--invisible",
             "--norestore", "--accept=pipe,name=qvexportcheck;urp;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(300):
            try:
                ctx = resolver.resolve("uno:pipe,name=qvexportcheck;urp;StarOffice.ComponentContext")
                break
            except Exception:  # not listening yet
                time.sleep(0.1)
        else:
            raise RuntimeError("LibreOffice did not start")
        self.desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)

    def close(self):
        try:
            self.desktop.terminate()
        except Exception:  # the bridge goes down with the office
            pass
        self.proc.wait(timeout=60)
        self.profile.cleanup()

    def check(self, path, check):
        """Opens the workbook and hands its sheet to `check`."""
        from com.sun.star.beans import PropertyValue

        hidden = PropertyValue()
        hidden.Name, hidden.Value = "Hidden", True
        doc = self.desktop.loadComponentFromURL(self.uno.systemPathToFileUrl(path), "_blank", 0, (hidden,))
        try:
            check(self._read(doc))
        finally:
            doc.close(True)

    def _read(self, doc):
        if doc.Sheets.Count != 1:
            raise ValueError(f"{doc.Sheets.Count} sheets")
        sh = doc.Sheets.getByIndex(0)
        ctrl = doc.getCurrentController()
        frozen = ctrl.getSplitRow() if ctrl.hasFrozenPanes() and ctrl.getSplitColumn() == 0 else 0
        ranges = doc.getPropertyValue("UnnamedDatabaseRanges")
        ref = None
        if ranges.hasByTable(0) and ranges.getByTable(0).AutoFilter:
            a = ranges.getByTable(0).DataArea
            ref = f"{column_name(a.StartColumn + 1)}{a.StartRow + 1}:{column_name(a.EndColumn + 1)}{a.EndRow + 1}"
        cursor = sh.createCursor()
        cursor.gotoEndOfUsedArea(False)
        used_rows = cursor.RangeAddress.EndRow + 1
        used_cols = cursor.RangeAddress.EndColumn + 1
        # Widths in 1/100 mm; kept only to see that each column has one.
        widths = {c: sh.Columns.getByIndex(c - 1).Width for c in range(1, used_cols + 1)}
        justify = {"STANDARD": "general", "LEFT": "left", "CENTER": "center", "RIGHT": "right"}
        vertical = {0: "bottom", 1: "top", 2: "center", 3: "bottom"}
        empty = self.uno.Enum("com.sun.star.table.CellContentType", "EMPTY")
        text = self.uno.Enum("com.sun.star.table.CellContentType", "TEXT")

        def color(v):
            return f"{v & 0xFFFFFF:06X}" if v >= 0 else None

        def cell(r, c):
            x = sh.getCellByPosition(c - 1, r - 1)
            kind = x.getType()
            value = None if kind == empty else x.getString() if kind == text else x.getValue()
            fmt = doc.NumberFormats.getByKey(x.NumberFormat).FormatString
            sides = [x.LeftBorder, x.RightBorder, x.TopBorder, x.BottomBorder]
            return Cell(value, fmt, x.CharFontName, float(x.CharHeight), x.CharWeight > 100, x.CharStrikeout != 0,
                        color(x.CharColor), color(x.CellBackColor),
                        [color(s.Color) if s.OuterLineWidth > 0 else None for s in sides],
                        justify.get(x.HoriJustify.value, x.HoriJustify.value), vertical.get(x.VertJustify, "?"),
                        bool(x.IsTextWrapped))

        # Row heights in 1/100 mm; a point is 2540/72 of them.
        height = round(sh.Rows.getByIndex(0).Height * 72 / 2540)
        return Sheet(sh.Name, frozen, ref, height, widths, used_rows, cell)


class Failures(list):
    def check(self, ok, where, what):
        if not ok:
            self.append(f"{where}: {what}")


def check_look(f, where, x, header, kind=None, band=0, voided=False):
    f.check(x.font == "Calibri" and x.font_size == 11, where, f"font {x.font} {x.font_size}")
    f.check(x.borders == ["DDD6C8"] * 4, where, f"borders {x.borders}")
    if header:
        f.check(x.bold and x.color == "FFFFFF" and x.fill == "CC2B31", where,
                f"header bold {x.bold} colour {x.color} fill {x.fill}")
        f.check(x.vertical == "center" and x.wrap, where, f"header alignment {x.vertical} wrap {x.wrap}")
        return
    color = "8A8580" if voided else "0F1419"
    f.check(x.color == color and x.strike == voided and not x.bold, where, f"font {x.color} strike {x.strike}")
    f.check(x.fill == ("F4F1EA" if band == 0 else "FBF9F5"), where, f"band fill {x.fill}")
    left = kind in (TEXT, DATETIME, DATE)
    f.check((x.horizontal == "left") == left, where, f"alignment {x.horizontal}")
    # Readers write the same code their own way: case, escaped dashes and blanks.
    fmt = x.number_format.replace("\\", "").lower()
    f.check(fmt == FORMATS.get(kind, "general").lower() or (kind in (TEXT, INTEGER) and fmt == "general"), where,
            f"number format {x.number_format!r}")


def check_sheet(f, name, sheet, rows, exact_widths):
    """`rows`: the CSV's records, header first."""
    if sheet.title not in SHEETS:
        f.check(False, name, f"sheet {sheet.title!r}")
        return
    kinds, voided_col = SHEETS[sheet.title]
    header, data = rows[0], rows[1:]
    f.check(len(header) == len(kinds), name, "header width")
    f.check(sheet.frozen_rows == 1, name, f"frozen rows {sheet.frozen_rows}")
    want_ref = f"A1:{column_name(len(header))}{len(data) + 1}"
    f.check(sheet.filter_ref == want_ref, name, f"auto-filter {sheet.filter_ref}, want {want_ref}")
    f.check(sheet.header_height == 24, name, f"header height {sheet.header_height}")
    f.check(sheet.max_row == len(data) + 1, name, f"rows {sheet.max_row}")

    for c, title in enumerate(header, 1):
        where = f"{name} {column_name(c)}1"
        x = sheet.cell(1, c)
        f.check(x.value == title, where, f"header {x.value!r}")
        check_look(f, where, x, header=True)
        texts = [title] + [unguarded(kinds[c - 1], r[c - 1]) for r in data[:200]]
        width = min(max(max(len(t) for t in texts), 8), 50)
        got = sheet.widths.get(c)
        f.check(got == width if exact_widths else bool(got), f"{name} column {c}", f"width {got}, want {width}")

    for i, record in enumerate(data):
        voided = voided_col is not None and record[voided_col - 1] == "Sí"
        for c, (kind, text) in enumerate(zip(kinds, record), 1):
            where = f"{name} {column_name(c)}{i + 2}"
            x = sheet.cell(i + 2, c)
            want = expected_value(kind, unguarded(kind, text))
            same = x.value == want if not isinstance(want, float) else (
                isinstance(x.value, float) and abs(x.value - want) < 1e-6)
            f.check(same, where, f"value {x.value!r}, want {want!r}")
            check_look(f, where, x, header=False, kind=kind, band=i % 2, voided=voided)


def check_dir(directory, libreoffice):
    f = Failures()
    stems = sorted(n[:-5] for n in os.listdir(directory) if n.endswith(".xlsx"))
    if not stems:
        print(f"no workbooks in {directory}", file=sys.stderr)
        return 1
    office = LibreOffice() if libreoffice else None
    try:
        for stem in stems:
            rows = read_csv(os.path.join(directory, stem + ".csv"))
            path = os.path.join(directory, stem + ".xlsx")
            check_sheet(f, f"{stem}.xlsx (openpyxl)", openpyxl_sheet(path), rows, exact_widths=True)
            if office:
                office.check(path, lambda sheet: check_sheet(f, f"{stem}.xlsx (LibreOffice)", sheet, rows,
                                                             exact_widths=False))
    finally:
        if office:
            office.close()
    for item in f:
        print(item, file=sys.stderr)
    if f:
        return 1
    readers = "openpyxl and LibreOffice" if libreoffice else "openpyxl"
    print(f"{len(stems)} workbooks read back by {readers} match their CSV files")
    return 0


def self_test(binary, libreoffice):
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, QV_EXPORT_CHECK_DIR=tmp)
        subprocess.run([binary, "--gtest_filter=ExportsTest.EveryExportInBothFormats"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        return check_dir(tmp, libreoffice)


def main():
    try:
        import openpyxl  # noqa: F401
    except ImportError:
        print("openpyxl is missing (Debian's python3-openpyxl): nothing checked", file=sys.stderr)
        return 77
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dir", nargs="?")
    parser.add_argument("--self-test", metavar="TEST_BINARY")
    parser.add_argument("--libreoffice", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.self_test, args.libreoffice)
    if not args.dir:
        parser.error("a folder is needed")
    return check_dir(args.dir, args.libreoffice)


if __name__ == "__main__":
    sys.exit(main())
