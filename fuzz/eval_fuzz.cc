// Builds an expression tree from arbitrary bytes over a fixture row and
// evaluates it. The bytes are a small stack program: leaves (columns of
// every type, literals, NULLs) are pushed, operators, comparisons, boolean
// nodes and scalar functions pop their operands. Result types follow the
// operands most of the time and are arbitrary otherwise, so evaluation also
// meets descriptions typing would never give. Every value buffer has guard
// bytes after it; evaluation must never touch them, nor crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/tree_builder.h"

namespace {

using enginetest::Cell;
using enginetest::MemoryTable;
using enginetest::TreeBuilder;
using sql::NodeIndex;
namespace V = values;

// Checks with abort() instead of assert, so it still stops the run when NDEBUG is defined.
void Require(bool condition) {
  if (!condition) std::abort();
}

// The description of a value as the tree nodes carry it, so that one can be read from an operand,
// adjusted and passed on to a new node.
struct Type {
  V::ValueType vt;
  int16_t sqlType;
  uint32_t precision;
  int16_t scale;
};

// The first eight entries must stay in the order of the fixture row's cells, because a column's
// number is also its index here. Later entries serve only as types of NULLs and as arbitrary
// result types.
constexpr Type kTypes[] = {
    {V::TYPE_INTEGER, SQL_INTEGER, 10, 0},
    {V::TYPE_NUMERIC, SQL_DECIMAL, 22, 8},
    {V::TYPE_CHAR, SQL_VARCHAR, 20, -1},
    {V::TYPE_DATE, SQL_TYPE_DATE, 10, -1},
    {V::TYPE_DOUBLE, SQL_DOUBLE, 15, -1},
    {V::TYPE_BINARY, SQL_VARBINARY, 8, -1},
    {V::TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3},
    {V::TYPE_TIME, SQL_TYPE_TIME, 8, -1},
    {V::TYPE_NUMERIC, SQL_DECIMAL, 5, 2},
    {V::TYPE_CHAR, SQL_CHAR, 1, -1},
    {V::TYPE_CHAR, SQL_VARCHAR, 65536, -1},
    {V::TYPE_NUMERIC, SQL_BIGINT, 20, 0},
    {V::TYPE_INTEGER, SQL_TINYINT, 3, 0},
    {V::TYPE_BINARY, SQL_BINARY, 16, -1},
    {V::TYPE_UNKNOWN, 0, 0, -1},
    {V::TYPE_DOUBLE, SQL_REAL, 7, -1},
};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

// The table sizes are repeated as plain moduli where literals are picked (8 here, 12 for kTexts, 7
// for kDoubles). An entry added without raising its modulus is never picked, and one removed
// without lowering it gives a read past the end.
const char* const kNumbers[] = {"0", "-1.5", "99999999999999.99999999", "0.00000001", "",
                                "7", "-0",   "12345678901234567890"};
const char* const kTexts[] = {"",
                              "abc",
                              "A%x%",
                              "  ",
                              "\x81\xE4%_",
                              "2020-02-29",
                              "10:20:30",
                              "2020-01-31 00:00:00",
                              "%%%%%%%%%%b",
                              "a\\%",
                              "1e5",
                              "-12.5"};
const double kDoubles[] = {0.0, -0.5, 1e308, 3.141592653589793, -1e-300, 4e9, -2147483649.0};

// The fixture row, one cell per type of kTypes' first eight entries and a
// NULL cell.
MemoryTable& Fixture() {
  // Built on the first run and kept for all later ones, while the tree is built anew for each
  // input.
  static MemoryTable* table = [] {
    auto* t = new MemoryTable;
    std::vector<Cell> row(9);
    row[0].number = 42;
    row[1].text = "-12345678901234.12345678";
    row[2].text = "Axe and x";
    row[3].date = V::Date{2020, 2, 29};
    row[4].number = -2.5;
    // The explicit length is needed because the first byte is zero, which would otherwise end the
    // text at once.
    row[5].text = std::string("\x00\x01\xFF\x7F", 4);
    row[6].timestamp = V::Timestamp{1999, 12, 31, 23, 59, 59, 999000000};
    row[7].time = V::Time{23, 59, 59};
    row[8].null = true;
    t->rows.push_back(row);
    return t;
  }();
  return *table;
}

// Reading past the end gives 0, so an operation cut off by the end of the input still gets its
// operand bytes.
struct Program {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  bool More() const { return at < size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  Program p{data, size};
  // Declared at function level so that it stays alive through the evaluation below, not just while
  // the tree is built.
  const values::SeparatorScope separator((p.Next() & 1) != 0 ? ',' : '.');
  TreeBuilder b;
  MemoryTable& table = Fixture();
  const NodeIndex t = b.Table(&table);
  std::vector<NodeIndex> stack;
  // An empty stack yields the literal 1, so no byte sequence has to be rejected for lack of
  // operands.
  auto pop = [&stack, &b]() -> NodeIndex {
    if (stack.empty()) return b.Int(1);
    const NodeIndex n = stack.back();
    stack.pop_back();
    return n;
  };
  auto typeOf = [&b](NodeIndex n) {
    const sql::ParseNode& x = b.tree.node(n);
    return Type{x.valueType, x.sqlType, x.precision, x.scale};
  };
  // The limits are tested between operations only, so a single operation may take the node count
  // somewhat past 400.
  while (p.More() && stack.size() < 64 && b.tree.nodes.size() < 400) {
    const uint8_t op = p.Next();
    const uint8_t arg = p.Next();
    switch (op % 13) {
      case 0: {
        // Column 8 is the NULL cell; it has no type entry of its own and is described as the
        // VARCHAR of entry 2.
        const uint8_t k = arg % 9;
        const Type& ty = kTypes[k == 8 ? 2 : k];
        stack.push_back(b.Column(t, k, ty.vt, ty.sqlType, ty.precision, ty.scale));
        break;
      }
      case 1:
        stack.push_back(b.Int(static_cast<int8_t>(arg)));
        break;
      case 2: {
        const char* text = kNumbers[arg % 8];
        stack.push_back(b.Num(text, 22, 8));
        break;
      }
      case 3:
        stack.push_back(b.Str(kTexts[arg % 12]));
        break;
      case 4:
        stack.push_back(b.Dbl(kDoubles[arg % 7]));
        break;
      case 5:
        // Impossible dates are among the results: arg 61 gives year 2258, month 2, day 31, and arg
        // 2 gives 29 February 2002.
        stack.push_back(arg & 1 ? b.Date(1 + arg * 37, 1 + arg % 12, 1 + arg % 31)
                                : b.Timestamp(2000 + arg, 2, 29, arg % 24, 0, 0));
        break;
      case 6:
        stack.push_back(b.Null(kTypes[arg % kTypeCount].vt));
        break;
      case 7: {
        const sql::Operator o = static_cast<sql::Operator>(sql::OP_NEG + arg % 5);
        // The right operand was pushed last and so comes off first. Negation takes only the left
        // one.
        const NodeIndex r = o == sql::OP_NEG ? sql::kNoNode : pop();
        const NodeIndex l = pop();
        Type ty = typeOf(l);
        if (r != sql::kNoNode) {
          const Type tr = typeOf(r);
          // Two texts add their lengths, so two VARCHAR(20) columns give 40, capped at 65536.
          // Otherwise a DOUBLE or DATE on the right wins, then a NUMERIC on either side gives
          // 30,8; in the remaining cases the left type stands.
          if (ty.vt == V::TYPE_CHAR && tr.vt == V::TYPE_CHAR) {
            ty.precision =
                ty.precision + tr.precision > 65536 ? 65536 : ty.precision + tr.precision;
          } else if (tr.vt == V::TYPE_DOUBLE || tr.vt == V::TYPE_DATE) {
            ty = tr;
          } else if (ty.vt == V::TYPE_NUMERIC || tr.vt == V::TYPE_NUMERIC) {
            ty = Type{V::TYPE_NUMERIC, SQL_DECIMAL, 30, 8};
          }
        }
        // With the top bit set, arg >> 3 runs from 16 to 31, so the modulus reaches all sixteen
        // types: 0xB8 gives 23, hence entry 7, TIME.
        if (arg & 0x80) ty = kTypes[(arg >> 3) % kTypeCount];
        stack.push_back(b.Alg(o, l, r, ty.vt, ty.sqlType, ty.precision, ty.scale));
        break;
      }
      case 8: {
        static constexpr sql::Operator kOps[] = {sql::OP_EQ,   sql::OP_NE,     sql::OP_LE,
                                                 sql::OP_LT,   sql::OP_GE,     sql::OP_GT,
                                                 sql::OP_LIKE, sql::OP_NOTLIKE};
        const NodeIndex r = pop();
        const NodeIndex l = pop();
        stack.push_back(b.Cmp(kOps[arg % 8], l, r));
        break;
      }
      case 9: {
        // The declarators are evaluated from left to right, so the upper bound comes off first and
        // the tested value last.
        const NodeIndex hi = pop(), lo = pop(), x = pop();
        stack.push_back(b.Cmp(arg & 1 ? sql::OP_BETWEEN : sql::OP_NOTBETWEEN, x, lo, hi));
        break;
      }
      case 10: {
        std::vector<NodeIndex> items;
        // Zero to three items, so an empty list occurs too. The tested value lies below the items
        // on the stack.
        for (int k = arg % 4; k > 0; --k) items.push_back(pop());
        const NodeIndex x = pop();
        stack.push_back(b.Cmp(arg & 0x10 ? sql::OP_IN : sql::OP_NOTIN, x, b.List(items)));
        break;
      }
      case 11: {
        const uint8_t k = arg % 3;
        if (k == 2) {
          stack.push_back(b.Bool(sql::OP_NOT, pop()));
        } else {
          // Popped in its own statement because the order in which call arguments are evaluated is
          // unspecified; two pops inside the call could swap the operands.
          const NodeIndex r = pop();
          stack.push_back(b.Bool(k == 0 ? sql::OP_AND : sql::OP_OR, pop(), r));
        }
        break;
      }
      default: {
        const int row = arg % sql::kFunctionRowCount;
        // One byte steers three choices. 0x0A keeps the row's own argument count, takes result
        // type 1 (DECIMAL 22,8) and field 'D'.
        const uint8_t shape = p.Next();
        std::vector<NodeIndex> args;
        // Mostly as many arguments as the row takes, so that the function
        // itself runs; sometimes any count from 0 to 4.
        const int count = (shape & 0x80) != 0 ? shape % 5 : sql::FunctionTable()[row].argCount;
        // Inserting at the front restores the order of pushing, so the value pushed last becomes
        // the last argument.
        for (int k = count; k > 0; --k) args.insert(args.begin(), pop());
        const Type& ty = kTypes[(shape >> 3) % kTypeCount];
        static constexpr uint8_t kFields[] = {'Y', 'M', 'D', 'H', 'N', 'S', 'Q', 0};
        stack.push_back(b.Scalar(row, args, ty.vt, ty.sqlType, ty.precision, ty.scale,
                                 static_cast<uint16_t>(p.Next() % 10), kFields[shape % 8]));
        break;
      }
    }
  }
  engine::EvalContext ctx = enginetest::ContextFor(b);
  // What is left on the stack are the roots nobody consumed, and each is evaluated in the same
  // context. The guards are checked after failures as well, so a stray write shows up at the
  // expression that made it.
  for (NodeIndex n : stack) {
    const resources::MessageId rc = engine::EvaluateExpression(ctx, n);
    Require(b.GuardsIntact());
    if (rc == 0 || rc == resources::ERR_DATATRUNCATED) {
      // What was written must be readable within its buffer.
      const engine::Datum d = engine::NodeDatum(ctx, n);
      // volatile keeps the compiler from dropping the reads, so a sanitizer build can notice a
      // length that reaches beyond the buffer.
      volatile size_t sum = 0;
      for (size_t k = 0; k < d.length; ++k) sum = sum + static_cast<unsigned char>(d.text[k]);
    }
  }
  return 0;
}
