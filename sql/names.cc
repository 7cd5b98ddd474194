// Names of the parse tree's codes: node types, operators, aggregates and
// sub-query modes, as traces and messages show them.
#include <array>

#include "sql/sql.h"

namespace sql {

namespace {

// Turns the numeric codes of sql.h into fixed texts through arrays indexed by the code itself. The
// public functions pass their table to Lookup, which answers nullptr for a code beyond the table
// or for an empty slot. Position is the only link between code and name, so entries must stay in
// the order of the constants: code 4 finds NODE_TYPE_SELECT. A table with too few entries still
// compiles and leaves null pointers at its end.
constexpr std::array<const char*, kNodeTypeCount> kNodeTypeNames = {
    "NODE_TYPE_NONE",
    "NODE_TYPE_ROOT",
    "NODE_TYPE_CREATE",
    "NODE_TYPE_DROP",
    "NODE_TYPE_SELECT",
    "NODE_TYPE_INSERT",
    "NODE_TYPE_DELETE",
    "NODE_TYPE_UPDATE",
    "NODE_TYPE_PASSTHROUGH",
    "NODE_TYPE_TABLES",
    "NODE_TYPE_VALUES",
    "NODE_TYPE_COLUMNS",
    "NODE_TYPE_SORTCOLUMNS",
    "NODE_TYPE_GROUPBYCOLUMNS",
    "NODE_TYPE_UPDATEVALUES",
    "NODE_TYPE_CREATECOLS",
    "NODE_TYPE_BOOLEAN",
    "NODE_TYPE_COMPARISON",
    "NODE_TYPE_ALGEBRAIC",
    "NODE_TYPE_AGGREGATE",
    "NODE_TYPE_TABLE",
    "NODE_TYPE_COLUMN",
    "NODE_TYPE_STRING",
    "NODE_TYPE_NUMERIC",
    "NODE_TYPE_PARAMETER",
    "NODE_TYPE_USER",
    "NODE_TYPE_NULL",
    "NODE_TYPE_DATE",
    "NODE_TYPE_TIME",
    "NODE_TYPE_TIMESTAMP",
    "NODE_TYPE_CREATEINDEX",
    "NODE_TYPE_DROPINDEX",
    "NODE_TYPE_SCALAR",
    "NODE_TYPE_REINDEX",
    "NODE_TYPE_SP_USER",
    "NODE_TYPE_GRANTREVOKE",
    "NODE_TYPE_COMMANDS",
    "NODE_TYPE_USERNAMES",
    "NODE_TYPE_SP_PRIMARYKEYS",
    "NODE_TYPE_SP_COLUMNS",
    "NODE_TYPE_SP_TABLES",
    "NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER",
    "NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID",
};

// Sizes both operator tables. An operator added after this one stays without a name until this
// constant and both tables are extended.
constexpr Operator kLastOperator = OP_EXISTS;

constexpr std::array<const char*, kLastOperator + 1> kOperatorNames = {
    nullptr,      "OP_EQ",      "OP_NE",         "OP_LE",     "OP_LT",    "OP_GE",
    "OP_GT",      "OP_BETWEEN", "OP_NOTBETWEEN", "OP_IN",     "OP_NOTIN", "OP_LIKE",
    "OP_NOTLIKE", "OP_NEG",     "OP_PLUS",       "OP_MINUS",  "OP_TIMES", "OP_DIVIDEDBY",
    "OP_NOT",     "OP_AND",     "OP_OR",         "OP_EXISTS",
};

// Not reversible: "-" stands for both OP_NEG (13) and OP_MINUS (15).
constexpr std::array<const char*, kLastOperator + 1> kOperatorDisplayNames = {
    "<assignment>", "=",      "<>",   "<=",       "<", ">=", ">", "BETWEEN", "NOT BETWEEN",
    "IN",           "NOT IN", "LIKE", "NOT LIKE", "-", "+",  "-", "*",       "/",
    "NOT",          "AND",    "OR",   "EXISTS",
};

// Aggregate codes start at 1, so slot 0, the value of an unset aggregate field, has no name.
constexpr std::array<const char*, 6> kAggregateNames = {nullptr,   "AGG_AVG", "AGG_COUNT",
                                                        "AGG_MAX", "AGG_MIN", "AGG_SUM"};
constexpr std::array<const char*, 6> kAggregateDisplayNames = {nullptr, "AVG", "COUNT",
                                                               "MAX",   "MIN", "SUM"};

// Mode 0 is a real mode here, so this table has no empty slot.
constexpr std::array<const char*, 5> kSubqueryModeNames = {
    "SELECT_NOTSELECT", "SELECT_ALL", "SELECT_ANY", "SELECT_ONE", "SELECT_EXISTS"};

// The table's size is deduced from the argument, so the bound always fits the table passed. The
// code is unsigned, so one comparison is enough.
template <size_t N>
const char* Lookup(const std::array<const char*, N>& names, unsigned code) {
  return code < N ? names[code] : nullptr;
}

}  // namespace

// The result points to a string literal: it stays valid for the whole run and is not to be freed.
// Test it for nullptr before using it as text.
const char* NodeTypeName(NodeType type) { return Lookup(kNodeTypeNames, type); }
// Assignment (0) has a display name but no OP_ name.
const char* OperatorName(Operator op) { return Lookup(kOperatorNames, op); }
const char* OperatorDisplayName(Operator op) { return Lookup(kOperatorDisplayNames, op); }
const char* AggregateName(uint16_t aggregate) { return Lookup(kAggregateNames, aggregate); }
const char* AggregateDisplayName(uint16_t aggregate) {
  return Lookup(kAggregateDisplayNames, aggregate);
}
const char* SubqueryModeName(uint16_t mode) { return Lookup(kSubqueryModeNames, mode); }

}  // namespace sql
