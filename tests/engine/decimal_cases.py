#!/usr/bin/env python3
"""Writes random decimal arithmetic cases with their exact results.

Each line: operator, a, b, precision, scale, expected text or ERR (the result
has more integer digits than precision - scale allows). Operands have up to 14
integer and 8 fraction digits, weighted towards the limits. Results are
truncated toward zero to the scale and written as the engine writes them: no
leading zeros (but "0" before the separator), the separator followed by
exactly `scale` digits, no "-" on zero, and the empty text for zero of scale 0.
"""
import random
import sys
from decimal import Decimal, ROUND_DOWN, getcontext

getcontext().prec = 200
rng = random.Random(20261224)


def operand():
    ints = rng.choice([0, 1, 2, 7, 13, 14, 14, 14, rng.randint(0, 14)])
    fracs = rng.choice([0, 1, 2, 8, 8, rng.randint(0, 8)])
    digits = "".join(rng.choice("0123456789") for _ in range(ints))
    if ints and rng.random() < 0.3:
        digits = "9" * ints
    frac = "".join(rng.choice("0123456789") for _ in range(fracs))
    text = digits + ("." + frac if fracs else "")
    if text in ("", "."):
        text = "0"
    if rng.random() < 0.5:
        text = "-" + text
    return text


def render(value, precision, scale):
    q = value.quantize(Decimal(1).scaleb(-scale), rounding=ROUND_DOWN)
    sign, digits, exp = q.as_tuple()
    s = "".join(map(str, digits)).rjust(scale + 1, "0")
    int_part = s[: len(s) - scale].lstrip("0") if scale else s.lstrip("0")
    frac_part = s[len(s) - scale:] if scale else ""
    if len(int_part) > precision - scale:
        return "ERR"
    zero = not any(c != "0" for c in int_part + frac_part)
    if scale and not int_part:
        int_part = "0"
    text = ("-" if sign and not zero else "") + int_part
    if scale:
        text += "." + frac_part
    return text


def scale_of(text):
    return len(text.split(".")[1]) if "." in text else 0


def main():
    out = open(sys.argv[1], "w")
    for _ in range(4000):
        op = rng.choice("+-*/")
        a, b = operand(), operand()
        sa, sb = scale_of(a), scale_of(b)
        da, db = Decimal(a), Decimal(b)
        if op == "+":
            value, scale = da + db, max(sa, sb)
        elif op == "-":
            value, scale = da - db, max(sa, sb)
        elif op == "*":
            value, scale = da * db, sa + sb
        else:
            if db == 0:
                b = "1" + b.lstrip("-").lstrip("0") if db == 0 else b
                db = Decimal(b)
            scale = rng.choice([0, 2, 8, 16])
            value = da / db
        precision = rng.choice([22, 30, 60]) if op != "*" else rng.choice([30, 60])
        precision = max(precision, scale)
        out.write("%s %s %s %d %d %s\n" % (op, a, b, precision, scale, render(value, precision, scale)))


main()
