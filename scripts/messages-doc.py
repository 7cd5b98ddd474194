#!/usr/bin/env python3
"""Writes docs/messages.md, the table of every diagnostic the driver posts
(native error, the SQLSTATE an ODBC 3 and an ODBC 2 application see, text),
from resources/messages.def. With --check it only compares and exits 1 when
the page is out of date."""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROW = re.compile(r'^DF_MESSAGE\((\d+), (\w+), \w+, "(\w+)", "(\w+)", "(.*)"\)\s*$')

HEAD = """# Messages

Every diagnostic the driver posts: the native error number, the SQLSTATE an
ODBC 3 application sees (`SQLGetDiagRec`) and the one an ODBC 2 application
sees (`SQLError`), and the message text (`%s` is replaced by what the message
names). Numbers up to 8292 are the record engine's (DataFlex error numbers),
10001-10042 the storage layer's, 11001 and above the driver's. Made from
`resources/messages.def` by `scripts/messages-doc.py`; do not edit by hand.

| Native | ODBC 3 | ODBC 2 | Name | Text |
|---|---|---|---|---|
"""


def page():
    rows = []
    with open(os.path.join(ROOT, "resources", "messages.def"), encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if not m or m.group(1) == "0":
                continue
            ident, name, odbc2, odbc3, text = m.groups()
            text = text.replace("\\n", " ").replace("[Velmora][FLEXERR] ", "")
            text = text.replace("[Velmora] ", "").replace("|", "\\|").strip()
            rows.append("| %s | %s | %s | `%s` | %s |\n" % (ident, odbc3, odbc2, name, text))
    return HEAD + "".join(rows)


def main():
    target = os.path.join(ROOT, "docs", "messages.md")
    text = page()
    if "--check" in sys.argv[1:]:
        try:
            with open(target, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = ""
        if current != text:
            print("docs/messages.md is out of date: run scripts/messages-doc.py")
            sys.exit(1)
        print("docs/messages.md matches resources/messages.def")
        return
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
