#!/usr/bin/python3
"""Random cases for the exact decimal type, with the answers of Python's
decimal module: decimal_cases.py [--seed N] [--count N] > cases.txt

One case a line, fields separated by one space:
    add|sub|mul|div A B SCALE RESULT RC   the result cut toward zero to SCALE
    cmp A B SIGN
    round|trunc A PRECISION SCALE RESULT RC
    text INPUT RESULT RC                  INPUT with '_' for a space
    todouble A REPR
    fromdouble REPR RESULT RC
RC is ok, trunc (nonzero digits dropped), range (beyond 38 digits) or zero
(division by zero); RESULT is '-' when there is none. Numbers are written
with '.' and, for a scale above 0, exactly SCALE fraction digits.
"""

import argparse
import decimal
import random
import struct

D = decimal.Decimal
LIMIT = 10 ** 38
CTX = decimal.Context(prec=500, rounding=decimal.ROUND_DOWN, Emax=10 ** 6, Emin=-10 ** 6)


def text(units, scale):
    sign = "-" if units < 0 else ""
    digits = str(abs(units))
    if scale == 0:
        return sign + digits
    digits = digits.rjust(scale + 1, "0")
    return "%s%s.%s" % (sign, digits[:-scale], digits[-scale:])


def operand(rnd):
    """A value of up to 38 digits, the edges more often."""
    kind = rnd.random()
    if kind < 0.15:
        digits = 38
    elif kind < 0.25:
        digits = rnd.choice([1, 2, 15, 16, 19, 20, 37])
    else:
        digits = rnd.randint(1, 38)
    if rnd.random() < 0.1:
        units = 10 ** digits - 1  # all nines
    else:
        units = rnd.randrange(10 ** (digits - 1) if digits > 1 else 0, 10 ** digits)
    if rnd.random() < 0.03:
        units = 0
    if rnd.random() < 0.5:
        units = -units
    scale = rnd.choice([0, 38, digits, max(digits - 1, 0)]) if rnd.random() < 0.3 \
        else rnd.randint(0, 38)
    return units, scale


def as_decimal(v):
    return D(text(*v))


def finish(exact, scale, ok_when_cut=False):
    q = exact.quantize(D(1).scaleb(-scale), rounding=decimal.ROUND_DOWN, context=CTX)
    units = int(q.scaleb(scale, context=CTX))
    if abs(units) >= LIMIT:
        return "- range"
    rc = "ok" if ok_when_cut or q == exact else "trunc"
    return "%s %s" % (text(units, scale), rc)


def arithmetic(rnd, op):
    a, b = operand(rnd), operand(rnd)
    if op == "div" and rnd.random() < 0.03:
        b = (0, b[1])
    x, y = as_decimal(a), as_decimal(b)
    if op in ("add", "sub"):
        scale = max(a[1], b[1]) if rnd.random() < 0.6 else rnd.randint(0, 38)
    elif op == "mul":
        scale = min(a[1] + b[1], 38) if rnd.random() < 0.5 else rnd.randint(0, 38)
    else:
        scale = rnd.randint(0, 38)
    if op == "add":
        answer = finish(CTX.add(x, y), scale)
    elif op == "sub":
        answer = finish(CTX.subtract(x, y), scale)
    elif op == "mul":
        answer = finish(CTX.multiply(x, y), scale)
    elif y == 0:
        answer = "- zero"
    else:
        answer = finish(CTX.divide(x, y), scale, ok_when_cut=True)
    return "%s %s %s %d %s" % (op, text(*a), text(*b), scale, answer)


def comparison(rnd):
    a = operand(rnd)
    if rnd.random() < 0.3:
        # The same value at another scale, or one unit of the last digit off.
        units, scale = a
        extra = rnd.randint(0, 38 - scale) if len(str(abs(units))) + 38 - scale <= 38 else 0
        b = (units * 10 ** extra, scale + extra)
        if rnd.random() < 0.5:
            b = (b[0] + rnd.choice([-1, 1]), b[1])
            if abs(b[0]) >= LIMIT:
                b = a
    else:
        b = operand(rnd)
    x, y = as_decimal(a), as_decimal(b)
    return "cmp %s %s %d" % (text(*a), text(*b), (x > y) - (x < y))


def rescale(rnd, op):
    a = operand(rnd)
    precision = rnd.randint(1, 38)
    scale = rnd.randint(0, precision)
    x = as_decimal(a)
    mode = decimal.ROUND_HALF_UP if op == "round" else decimal.ROUND_DOWN
    q = x.quantize(D(1).scaleb(-scale), rounding=mode, context=CTX)
    units = int(q.scaleb(scale, context=CTX))
    cut = x.quantize(D(1).scaleb(-scale), rounding=decimal.ROUND_DOWN, context=CTX) != x
    if abs(units) >= 10 ** precision:
        answer = "- range"
    else:
        answer = "%s %s" % (text(units, scale), "trunc" if cut else "ok")
    return "%s %s %d %d %s" % (op, text(*a), precision, scale, answer)


def parsing(rnd):
    """A text with leading zeros, blanks and sometimes more than 38 digits."""
    integer = "".join(rnd.choice("0123456789") for _ in range(rnd.randint(0, 40)))
    fraction = "".join(rnd.choice("0123456789") for _ in range(rnd.randint(0, 45)))
    if not integer and not fraction:
        integer = "0"
    if rnd.random() < 0.3:
        integer = "0" * rnd.randint(1, 5) + integer
    body = integer + ("." + fraction if fraction or rnd.random() < 0.2 else "")
    sign = rnd.choice(["", "", "-", "+"])
    source = "_" * rnd.randint(0, 2) + sign + body + "_" * rnd.randint(0, 2)
    value = D(sign + body)
    significant = integer.lstrip("0")
    if len(significant) > 38:
        return "text %s - range" % source
    # Fraction digits kept: up to 38 significant digits and 38 places.
    keep = 0
    seen = len(significant)
    for ch in fraction:
        if seen >= 38 or keep >= 38:
            break
        if seen > 0 or ch != "0":
            seen += 1
        keep += 1
    return "text %s %s" % (source, finish(value, keep))


def to_double(rnd):
    a = operand(rnd)
    return "todouble %s %r" % (text(*a), float(as_decimal(a)))


def from_double(rnd):
    kind = rnd.random()
    if kind < 0.4:
        f = rnd.uniform(-1e6, 1e6)
    elif kind < 0.6:
        f = round(rnd.uniform(-1e9, 1e9), rnd.randint(0, 8))
    elif kind < 0.9:
        f = rnd.uniform(-1, 1) * 10.0 ** rnd.randint(-45, 40)
    else:
        f = struct.unpack("<d", struct.pack("<Q", rnd.getrandbits(64)))[0]
    r = repr(f)
    if f != f or f in (float("inf"), float("-inf")) or abs(f) >= 1e38:
        return "fromdouble %s - range" % r
    exact = D(r).normalize(CTX)  # the shortest digits, without repr's ".0"
    exponent = exact.as_tuple().exponent
    scale = min(max(-exponent, 0), 38)
    return "fromdouble %s %s" % (r, finish(exact, scale))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=24)
    parser.add_argument("--count", type=int, default=1000, help="cases of each kind")
    options = parser.parse_args()
    rnd = random.Random(options.seed)
    lines = []
    for _ in range(options.count):
        for op in ("add", "sub", "mul", "div"):
            lines.append(arithmetic(rnd, op))
        lines.append(comparison(rnd))
        lines.append(rescale(rnd, "round"))
        lines.append(rescale(rnd, "trunc"))
        lines.append(parsing(rnd))
        lines.append(to_double(rnd))
        lines.append(from_double(rnd))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
