// Typing of operand pairs: which operators a pair of value types admits, the
// type an untyped side (a parameter marker, NULL) takes from the other, and
// the SQL type, precision and scale of the result.
#include "sql/internal.h"

namespace sql {

using namespace resources;

// Both codes count as a date and pair with each other. In a comparison of 9 with 91 the result
// keeps the left side's code.
bool IsDateSql(int16_t s) { return s == 9 || s == 91; }
bool IsTimeSql(int16_t s) { return s == 10 || s == 92; }
bool IsTimestampSql(int16_t s) { return s == 11 || s == 93; }
bool IsExactSql(int16_t s) {
  switch (s) {
    case SQLT_BIT:
    case SQLT_TINYINT:
    case SQLT_BIGINT:
    case SQLT_NUMERIC:
    case SQLT_DECIMAL:
    case SQLT_INTEGER:
    case SQLT_SMALLINT:
      return true;
    default:
      return false;
  }
}

namespace {

// The cap on a concatenated length, and also the length given to an untyped operand of a
// concatenation.
constexpr uint32_t kLongText = 65536;

bool IsFloatSql(int16_t s) { return s == SQLT_FLOAT || s == SQLT_REAL || s == SQLT_DOUBLE; }
bool IsNumberType(values::ValueType t) {
  return t == TYPE_INTEGER || t == TYPE_NUMERIC || t == TYPE_DOUBLE;
}
// Both ends are included. The test relies on the order in which the operators are declared, so
// moving or inserting one changes what the range checks in this file admit.
bool Between(Operator op, Operator first, Operator last) { return op >= first && op <= last; }
bool IsComparison(Operator op) { return Between(op, OP_EQ, OP_NOTIN); }

TypeAttributes Of(const ParseNode& node) {
  return {node.valueType, node.sqlType, node.precision, node.scale};
}
void Assign(ParseNode& node, const TypeAttributes& a) {
  node.valueType = a.type;
  node.sqlType = a.sqlType;
  node.precision = a.precision;
  node.scale = a.scale;
}

// Exact numeric types in order of preference.
int ExactRank(int16_t s) {
  // Only the order of the ranks matters: the higher one gives the result its type, and a tie goes
  // to the left side. INTEGER with DECIMAL gives DECIMAL.
  switch (s) {
    case SQLT_DECIMAL:
      return 6;
    case SQLT_NUMERIC:
      return 5;
    case SQLT_BIGINT:
      return 4;
    case SQLT_INTEGER:
      return 3;
    case SQLT_SMALLINT:
      return 2;
    case SQLT_TINYINT:
      return 1;
    default:
      return 0;  // BIT
  }
}

// The SQL type, precision and scale of a typed pair; `result->type` is
// already set and may be changed (DATE - DATE is an integer).
MessageId SqlAttributes(ErrorContext& error, Operator op, const TypeAttributes& l,
                        const TypeAttributes& r, TypeAttributes* result) {
  // `refuse` reports an operator that the pair does not admit, while `internal` reports SQL types
  // that do not belong together at all.
  auto refuse = [&] { return error.Fail(ERR_INVALIDOPERAND, OperatorDisplayName(op), 0); };
  auto internal = [&] { return error.Fail(ERR_INTERNAL, {}, 0); };
  const int16_t sl = l.sqlType, sr = r.sqlType;
  auto set = [&](int16_t s, uint32_t p, int16_t c) {
    result->sqlType = s;
    result->precision = p;
    result->scale = c;
    return MessageId{0};
  };
  auto concatenated = [&](uint32_t p) {
    if (op != OP_PLUS) return p;
    // Added in 64 bits so that the sum cannot wrap before it is capped: 40000 + 40000 becomes
    // 65536.
    uint64_t sum = uint64_t{l.precision} + r.precision;
    return static_cast<uint32_t>(sum > kLongText ? kLongText : sum);
  };
  if (IsExactSql(sl)) {
    if (IsExactSql(sr)) {
      int16_t type = ExactRank(sl) >= ExactRank(sr) ? sl : sr;
      // Exact results keep up to 38 digits; a product's or quotient's
      // scale stays what 15 digits leave it, so that a value that fits 15
      // digits reads the same whatever room the result has.
      uint32_t fixed = 0, cap = 38, scaleCap = 15;
      // A type with a `fixed` precision reports it whatever the operands hold, so INTEGER +
      // SMALLINT has 10 digits. DECIMAL and NUMERIC keep the defaults above.
      switch (type) {
        case SQLT_INTEGER:
          fixed = 10;
          break;
        case SQLT_SMALLINT:
          fixed = 5;
          break;
        case SQLT_TINYINT:
          fixed = 3;
          break;
        case SQLT_BIT:
          fixed = 1;
          break;
        case SQLT_BIGINT:
          cap = scaleCap = 20;
          break;
        default:
          break;
      }
      // No digits are added here: the left side's precision and scale stand, even where the type
      // comes from the right. Negation arrives with the same operand on both sides.
      if (op == OP_ASSIGN || IsComparison(op) || op == OP_NEG) {
        if (op == OP_LIKE || op == OP_NOTLIKE) return refuse();
        return set(type, l.precision, l.scale);
      }
      const int cl = l.scale > 0 ? l.scale : 0, cr = r.scale > 0 ? r.scale : 0;
      if (op == OP_PLUS || op == OP_MINUS) {
        int scale = cl > cr ? cl : cr;
        // Room for the longer integer part, the longer fraction and one carry digit: DECIMAL(10,2)
        // + DECIMAL(8,4) has max(8, 4) + 4 + 1 = 13 digits and scale 4. Signed arithmetic lets a
        // precision below its scale go negative instead of wrapping.
        int64_t il = int64_t{l.precision} - cl, ir = int64_t{r.precision} - cr;
        int64_t p = (il > ir ? il : ir) + scale + 1;
        if (p > cap) p = cap;
        return set(type, fixed != 0 ? fixed : static_cast<uint32_t>(p < 1 ? 1 : p),
                   static_cast<int16_t>(scale));
      }
      if (op == OP_TIMES || op == OP_DIVIDEDBY) {
        int scale = cl + cr;
        uint64_t p = uint64_t{l.precision} + r.precision;
        // DECIMAL(12,9) * DECIMAL(12,8) has 24 digits, and its scale of 17 is cut to 15.
        const uint64_t scaleRoom = p < scaleCap ? p : scaleCap;
        if (p > cap) p = cap;
        if (scale > static_cast<int>(scaleRoom)) scale = static_cast<int>(scaleRoom);
        return set(type, fixed != 0 ? fixed : static_cast<uint32_t>(p),
                   static_cast<int16_t>(scale));
      }
      return refuse();
    }
    if (IsFloatSql(sr)) return set(sr, r.precision, -1);
    return internal();
  }
  switch (sl) {
    // In the binary and text families the longer kind wins, whichever side it is on, and as a rule
    // brings its own precision along.
    case SQLT_LONGVARBINARY:
      if (sr == SQLT_LONGVARBINARY) return set(sr, r.precision, -1);
      if (sr == SQLT_VARBINARY || sr == SQLT_BINARY) return set(sl, l.precision, -1);
      return internal();
    case SQLT_VARBINARY:
      if (sr == SQLT_LONGVARBINARY || sr == SQLT_VARBINARY) return set(sr, r.precision, -1);
      if (sr == SQLT_BINARY) return set(sl, l.precision, -1);
      return internal();
    case SQLT_BINARY:
      if (sr == SQLT_LONGVARBINARY || sr == SQLT_VARBINARY || sr == SQLT_BINARY) {
        return set(sr, r.precision, -1);
      }
      return internal();
    case SQLT_LONGVARCHAR:
      if (sr == SQLT_LONGVARCHAR) return set(sr, r.precision, -1);
      if (sr == SQLT_CHAR || sr == SQLT_VARCHAR) {
        return set(sl, l.precision > r.precision ? l.precision : r.precision, -1);
      }
      return internal();
    case SQLT_CHAR:
      if (sr == SQLT_LONGVARCHAR || sr == SQLT_CHAR || sr == SQLT_VARCHAR) {
        // CHAR(10) + VARCHAR(20) gives VARCHAR(30), while comparing them gives VARCHAR(20).
        return set(sr, concatenated(r.precision), -1);
      }
      return internal();
    case SQLT_VARCHAR:
      if (sr == SQLT_LONGVARCHAR || sr == SQLT_VARCHAR)
        return set(sr, concatenated(r.precision), -1);
      if (sr == SQLT_CHAR) return set(sl, concatenated(l.precision), -1);
      return internal();
    case SQLT_FLOAT:
      if (IsExactSql(sr) || sr == SQLT_REAL) return set(sl, l.precision, -1);
      if (sr == SQLT_FLOAT || sr == SQLT_DOUBLE) return set(sr, r.precision, -1);
      return internal();
    case SQLT_REAL:
      if (IsExactSql(sr)) return set(sl, l.precision, -1);
      if (IsFloatSql(sr)) return set(sr, r.precision, -1);
      return internal();
    case SQLT_DOUBLE:
      if (IsExactSql(sr) || sr == SQLT_FLOAT || sr == SQLT_REAL) return set(sl, l.precision, -1);
      if (sr == SQLT_DOUBLE) return set(sr, r.precision, -1);
      return internal();
    default:
      break;
  }
  if (IsDateSql(sl)) {
    if (!IsDateSql(sr)) return internal();
    if (op == OP_ASSIGN || IsComparison(op)) return set(sl, l.precision, l.scale);
    if (op == OP_MINUS) {
      // Replaces the date type that the caller had already stored in the result.
      result->type = TYPE_INTEGER;
      return set(SQLT_INTEGER, 10, 0);
    }
    return refuse();
  }
  if (IsTimeSql(sl)) return IsTimeSql(sr) ? set(sr, r.precision, -1) : internal();
  if (IsTimestampSql(sl)) return IsTimestampSql(sr) ? set(sr, r.precision, 3) : internal();
  return error.Fail(resources::ERR_NOTSUPPORTED, {}, 0);
}

}  // namespace

// The fraction digits a parameter compared with a number column keeps.
constexpr int16_t kComparedScale = 8;

// Returns 0 on success. `out` may be null when only the check and the typing of an untyped side
// are wanted. After a failure it may already hold a changed type, so read it only when 0 came
// back. `right` may be kNoNode for OP_NEG alone.
MessageId DeriveOperandTypes(ErrorContext& error, ParseTree& tree, NodeIndex left, NodeIndex right,
                             Operator op, TypeAttributes* out) {
  if (!tree.Valid(left) || (right != kNoNode && !tree.Valid(right)) ||
      (right == kNoNode && op != OP_NEG)) {
    return error.Fail(ERR_INTERNAL, {}, 0);
  }
  // A single operand is treated as a pair with itself, so negating an untyped marker ends in
  // ERR_UNKNOWNTYPE below.
  if (right == kNoNode) right = left;
  TypeAttributes scratch;
  TypeAttributes* result = out != nullptr ? out : &scratch;
  auto refuse = [&] { return error.Fail(ERR_INVALIDOPERAND, OperatorDisplayName(op), 0); };
  const TypeAttributes l = Of(tree.node(left)), r = Of(tree.node(right));

  if (l.type == TYPE_UNKNOWN && r.type == TYPE_UNKNOWN) return error.Fail(ERR_UNKNOWNTYPE, {}, 0);
  if (l.type == TYPE_UNKNOWN || r.type == TYPE_UNKNOWN) {
    const bool typedLeft = r.type == TYPE_UNKNOWN;
    const TypeAttributes& t = typedLeft ? l : r;
    ParseNode& untyped = tree.node(typedLeft ? right : left);
    TypeAttributes given = t;
    if (t.type == TYPE_CHAR) {
      // Refusals come before any Assign, so a refused marker stays untyped.
      if (op == OP_NEG || Between(op, OP_MINUS, OP_EXISTS)) return refuse();
      if (op == OP_PLUS && t.sqlType == SQLT_LONGVARCHAR) return refuse();
    } else if (t.type == TYPE_DATE) {
      if (op == OP_LIKE || op == OP_NOTLIKE || op == OP_NEG || Between(op, OP_TIMES, OP_EXISTS)) {
        return refuse();
      }
      // The untyped side of DATE + ? is taken as a number and the result stays a date, whichever
      // side the marker is on.
      if (op == OP_PLUS) {
        Assign(untyped, {TYPE_INTEGER, SQLT_INTEGER, 10, 0});
        *result = typedLeft ? TypeAttributes{TYPE_DATE, t.sqlType, 10, 0} : t;
        return 0;
      }
      // Here the marker becomes a date like its partner, and the difference is an integer.
      if (op == OP_MINUS) {
        Assign(untyped, t);
        *result = {TYPE_INTEGER, SQLT_INTEGER, 10, 0};
        return 0;
      }
    }
    // The marker's length is not known yet, so it gets the full text length instead of the other
    // side's.
    if (t.type == TYPE_CHAR && op == OP_PLUS) {
      given.sqlType = SQLT_VARCHAR;
      given.precision = kLongText;
    } else if (t.type == TYPE_NUMERIC) {
      if (t.sqlType == SQLT_BIGINT) {
        given.precision = 20;
      } else if (t.sqlType == SQLT_NUMERIC || t.sqlType == SQLT_DECIMAL) {
        given.precision = 15;
      } else {
        return error.Fail(ERR_INTERNAL, {}, 0);
      }
      // Compared with the column, the value keeps the fraction the column
      // lacks (124.5 is not 124): eight places, as many as a field holds.
      if (IsComparison(op) && given.scale < kComparedScale) {
        // The precision grows by as many digits as the scale, which keeps the integer part:
        // against DECIMAL(10,2) the marker goes from 15 digits with scale 2 to 21 with scale 8, 13
        // integer digits both times.
        given.precision +=
            static_cast<uint32_t>(kComparedScale - (given.scale < 0 ? 0 : given.scale));
        given.scale = kComparedScale;
      }
    }
    Assign(untyped, given);
    *result = {t.type, given.sqlType, given.precision, given.scale};
    return 0;
  }

  result->type = l.type;
  if (l.type != r.type) {
    if (IsNumberType(l.type) && IsNumberType(r.type)) {
      // INTEGER with NUMERIC counts as NUMERIC, and a DOUBLE on either side makes the pair DOUBLE.
      // SqlAttributes then settles the SQL type.
      result->type = (l.type == TYPE_DOUBLE || r.type == TYPE_DOUBLE) ? TYPE_DOUBLE : TYPE_NUMERIC;
    } else if (l.type == TYPE_DATE && IsNumberType(r.type)) {
      if (op != OP_PLUS && op != OP_MINUS) return refuse();
      *result = {TYPE_DATE, l.sqlType, l.precision, l.scale};
      return 0;
    } else if (IsNumberType(l.type) && r.type == TYPE_DATE) {
      // A number may be added to a date from the left, but a date cannot be subtracted from a
      // number.
      if (op != OP_PLUS) return refuse();
      *result = {TYPE_DATE, r.sqlType, r.precision, r.scale};
      return 0;
    } else {
      return refuse();
    }
  } else if (l.type == TYPE_CHAR) {
    if (op == OP_NEG || Between(op, OP_MINUS, OP_EXISTS)) return refuse();
    if (op == OP_PLUS && (l.sqlType == SQLT_LONGVARCHAR || r.sqlType == SQLT_LONGVARCHAR)) {
      return refuse();
    }
  } else if (l.type == TYPE_DATE) {
    // Two typed dates cannot be added. Subtraction passes, and SqlAttributes turns its result into
    // an integer.
    if (op == OP_LIKE || op == OP_NOTLIKE || op == OP_NEG || op == OP_PLUS ||
        Between(op, OP_TIMES, OP_EXISTS)) {
      return refuse();
    }
  }
  // Only two numbers or two operands of the same value type get this far.
  return SqlAttributes(error, op, l, r, result);
}

}  // namespace sql
