// Row production over the storage layer: every query of a statement runs
// the nested loop its plan describes (sql::QueryPlan: scans, nests and
// joins), with its own state beside the plan. The loop filters each
// combination of a join's tables by its condition when the last of them
// has been read, and for a left outer join gives one row with all of them
// NULL when no combination satisfied the condition since the join was
// restarted, that is once per row of the tables before it.
#include "engine/rows.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "engine/materialize.h"

namespace engine {

using resources::ERR_DATATRUNCATED;
using resources::ERR_NODATAFOUND;
using sql::kNoNode;
using sql::NodeIndex;

namespace {

// ERR_DATATRUNCATED still leaves a value behind, so evaluation goes on with it; other non-zero ids
// end the scan.
bool Usable(MessageId rc) { return rc == 0 || rc == ERR_DATATRUNCATED; }

// ---- The buffers of files that several tables read -----------------------------------

int32_t* Holder(Execution* run, int32_t fileNumber) {
  // An entry exists only for a file that two or more tables of the statement read. Its second part
  // is the index in run->tables of the table whose record the file's buffer holds, or -1 before
  // the first read.
  for (auto& h : run->holders)
    if (h.first == fileNumber) return &h.second;
  return nullptr;
}

// Callers record the holder straight after a rewind or a read and before testing its result,
// because a failed call may have moved the buffer too.
void Hold(Execution* run, int32_t use) {
  TableUse& u = run->tables[static_cast<size_t>(use)];
  if (!u.sharesFile) return;
  if (int32_t* h = Holder(run, u.table->fileNumber)) *h = use;
}

}  // namespace

namespace {

// A table whose file buffer another table of the statement has moved finds
// its record again.
MessageId StandOnOwnRecord(Execution* run, storage::IsamTable* t) {
  // Statements in which no two tables share a file leave here, so their column reads cost nothing
  // extra.
  if (run == nullptr || !run->sharedFiles) return 0;
  for (size_t i = 0; i < run->tables.size(); ++i) {
    TableUse& u = run->tables[i];
    if (u.table != t || !u.sharesFile) continue;
    int32_t* h = Holder(run, t->fileNumber);
    // Say tables 0 and 1 read one file, 0 stands on record 5 and 1 then reads record 9. The holder
    // is now 1, so a column read for 0 goes back to its bookmark and makes 0 the holder; the next
    // read for 1 does the reverse. Without onRecord the bookmark may belong to an earlier scan and
    // must not be followed.
    if (h != nullptr && *h != static_cast<int32_t>(i) && u.onRecord) {
      const MessageId rc = storage::ISAMPosition(t, u.bookmark).id();
      // The holder stays as it was on failure, so the next read tries to reposition again instead
      // of reading the other table's record.
      if (rc != 0) return rc;
      *h = static_cast<int32_t>(i);
    }
    break;
  }
  return 0;
}

}  // namespace

MessageId ReadStoredColumn(void* context, void* table, int32_t column, int16_t cType, void* buffer,
                           int64_t size, int64_t* indicator) {
  auto* run = static_cast<Execution*>(context);
  auto* t = static_cast<storage::IsamTable*>(table);
  storage::IsamSession* session = t->session;
  if (MessageId rc = StandOnOwnRecord(run, t)) return rc;
  // The evaluator works on the bytes in the table's own code page. The setting belongs to the
  // session, so the previous one is put back whether or not the read succeeded.
  const bool translate = storage::SetOemTranslation(session, false);
  const MessageId rc = storage::ISAMGetData(t, column, 0, cType, buffer, size, indicator).id();
  storage::SetOemTranslation(session, translate);
  return rc;
}

MessageId ReadStoredNumber(void* context, void* table, int32_t column, values::Decimal* out) {
  auto* t = static_cast<storage::IsamTable*>(table);
  if (MessageId rc = StandOnOwnRecord(static_cast<Execution*>(context), t)) return rc;
  values::FieldValue value;
  const MessageId rc = storage::ISAMGetValue(t, column, &value).id();
  if (rc == resources::ISAM_NOTSUPPORTED) return resources::ERR_NOTSUPPORTED;
  if (rc != 0) return rc;
  // A NULL field ends here as well, since its kind is not kDecimal; *out is then left untouched.
  if (value.kind != values::FieldValue::Kind::kDecimal) return resources::ERR_NOTSUPPORTED;
  *out = value.decimal;
  return 0;
}

// Takes a result column straight from the stored record, giving the same value the evaluator
// would. A return of kEvaluate is no failure of the statement: it means the column has to be
// evaluated instead, and *out and *sqlType may already have been overwritten by then.
Status ReadResultValue(Execution* run, int32_t column, values::FieldValue* out, int16_t* sqlType) {
  using Kind = values::FieldValue::Kind;
  constexpr MessageId kEvaluate = resources::ERR_NOTSUPPORTED;
  // Columns count from 1, so 0 is out of range. The shortcut also holds only while the context
  // reads its columns with ReadStoredColumn; with another reader the stored record is not where
  // the value comes from.
  if (column < 1 || static_cast<size_t>(column) > run->columns.size() ||
      run->context.readColumn != &ReadStoredColumn)
    return kEvaluate;
  sql::ParseTree& tree = *run->tree;
  const NodeIndex index = run->columns[static_cast<size_t>(column) - 1];
  const sql::ParseNode& n = tree.node(index);
  const auto* c = n.As<sql::ColumnNode>();
  if (c == nullptr || !ReadsStoredRecord(run->context, index)) return kEvaluate;
  if (n.valueType != values::TYPE_NUMERIC && n.valueType != values::TYPE_CHAR &&
      n.valueType != values::TYPE_DATE && n.valueType != values::TYPE_INTEGER)
    return kEvaluate;
  const TableUse* use = run->TableOf(c->tableNode);
  if (use == nullptr || use->table == nullptr) return kEvaluate;
  *sqlType = n.sqlType;
  out->kind = Kind::kNull;
  // A table standing on the NULL row of an outer join has no record to read, and a column without
  // permission shows as NULL; neither case touches the storage layer.
  if (use->nullRow || !c->permitted) return 0;
  storage::IsamTable* table = use->table;
  if (MessageId rc = StandOnOwnRecord(run, table)) return rc;
  const MessageId rc = storage::ISAMGetValue(table, c->columnNumber, out).id();
  if (rc == resources::ISAM_NOTSUPPORTED) return kEvaluate;
  if (rc != 0) return rc;
  run->context.transactionWork = true;
  // NULL text and NULL dates are returned from here, but a NULL number fails the kDecimal tests
  // and goes to the evaluator.
  switch (n.valueType) {
    case values::TYPE_NUMERIC: {
      // As the evaluator writes a column: cut or padded to the column's
      // scale; a value beyond its precision keeps the evaluator's form.
      if (out->kind != Kind::kDecimal) return kEvaluate;
      // With a scale of 2, 1.5 becomes 1.50 and 1.234 becomes 1.23. A negative scale counts as 0.
      const int scale = n.scale < 0 ? 0 : n.scale;
      // Tested before the cast below, so that a precision larger than a Decimal can hold never
      // reaches DecimalRescale.
      if (n.precision > static_cast<uint32_t>(values::kDecimalDigits)) return kEvaluate;
      const MessageId cut = values::DecimalRescale(out->decimal, static_cast<int>(n.precision),
                                                   scale, false, &out->decimal);
      // Digits lost to the column's scale are expected and count as success; any other id leaves
      // the value to the evaluator.
      return cut == 0 || cut == ERR_DATATRUNCATED ? 0 : kEvaluate;
    }
    case values::TYPE_INTEGER:
      // A whole number of a field without decimals (the record number):
      // the evaluator reads its BCD as this same value.
      return out->kind == Kind::kDecimal && out->decimal.scale == 0 ? 0 : kEvaluate;
    case values::TYPE_CHAR:
      if (out->kind == Kind::kNull) return 0;
      // The evaluator's copy ends at the column's room and at a zero byte.
      if (out->kind != Kind::kText || out->length > ColumnTextRoom(n.precision)) return kEvaluate;
      // A field of length 10 with a zero byte at offset 4 comes out with length 4; without a zero
      // byte the length stays.
      out->length = ::strnlen(out->data, out->length);
      return 0;
    default:
      return out->kind == Kind::kDate || out->kind == Kind::kNull ? 0 : kEvaluate;
  }
}

namespace {

// ---- Scans --------------------------------------------------------------------------

MessageId RestartTable(Execution* run, const QueryRows& q, int32_t use) {
  TableUse& u = run->tables[static_cast<size_t>(use)];
  ScanRestrictions& restrictions = run->restrictions[static_cast<size_t>(use)];
  // Worked out anew at each restart, since the values may come from the rows the outer tables now
  // stand on. It has to precede the rewind: evaluating those values can move a file buffer this
  // table shares.
  MessageId rc = RestrictionsFor(run->context, *q.plan, u, &restrictions);
  if (!Usable(rc)) return rc;
  // RestrictionsFor has already placed the first IN value among the items, so position 0 is the
  // one being sought.
  run->seekAt[static_cast<size_t>(use)] = 0;
  rc = storage::ISAMRestrictValues(u.table, restrictions.count, restrictions.items).id();
  // A refusal of the restrictions is tolerated: the scan may then deliver more rows, and the WHERE
  // test drops them. Since rc stays non-zero, the block below is skipped and no bound counts as
  // proven.
  if (rc != 0 && rc != resources::ISAM_NOTSUPPORTED) return rc;
  // Which bounds the scan may prove is asked at its first record.
  u.proven.assign(u.bounds->size(), false);
  u.restrictionBound.assign(static_cast<size_t>(restrictions.count), -1);
  u.proofPending = false;
  if (rc == 0) {
    for (int32_t i = 0; i < restrictions.count; ++i) {
      // Restrictions that are not exact, such as text comparisons and IN lists, keep the -1 and so
      // never spare the WHERE test a term.
      if (!restrictions.exact[i]) continue;
      u.restrictionBound[static_cast<size_t>(i)] = restrictions.bound[i];
      u.proofPending = true;
    }
  }
  rc = storage::ISAMRewind(u.table).id();
  Hold(run, use);
  // After a rewind the table stands on no record, so the old bookmark must not be used to find
  // one.
  u.onRecord = false;
  if (rc != 0) return rc;
  run->context.transactionWork = true;
  u.nullRow = false;
  return 0;
}

// Seeks the next value of the table's IN list: false when none is left.
MessageId NextSought(Execution* run, int32_t use, bool* more) {
  // For IN (2, 5, 9) the restart seeks 2; the first call here puts 5 into the list's slot, the
  // second 9, and the third finds no position left. The other restrictions of the table stay in
  // force for each value.
  TableUse& u = run->tables[static_cast<size_t>(use)];
  ScanRestrictions& r = run->restrictions[static_cast<size_t>(use)];
  size_t& at = run->seekAt[static_cast<size_t>(use)];
  *more = r.seekSlot >= 0 && at + 1 < r.seekValues.size();
  if (!*more) return 0;
  r.items[r.seekSlot] = r.seekValues[++at];
  MessageId rc = storage::ISAMRestrictValues(u.table, r.count, r.items).id();
  if (rc != 0 && rc != resources::ISAM_NOTSUPPORTED) return rc;
  rc = storage::ISAMRewind(u.table).id();
  Hold(run, use);
  return rc;
}

// Whether the record just read belongs to the IN value being sought (the
// storage layer may deliver more records than the value selects).
MessageId OfSoughtValue(Execution* run, int32_t use, bool* belongs) {
  // Keeps one record from being counted for several values. If a key ignores case, seeking 'a' and
  // then 'A' can deliver the same record twice; it passes only for the value the evaluator finds
  // equal to it.
  const ScanRestrictions& r = run->restrictions[static_cast<size_t>(use)];
  *belongs = true;
  if (r.seekSlot < 0) return 0;
  MessageId rc = EvaluateExpression(run->context, r.seekColumn);
  if (!Usable(rc)) return rc;
  // The result goes into a node of its own, so the nodes of the tree keep their values.
  sql::ParseNode probe;
  if (run->tree->node(r.seekColumn).isNull) {
    *belongs = false;
    return 0;
  }
  rc = CompareValues(run->context, probe, r.seekColumn, sql::OP_EQ,
                     r.seekItems[run->seekAt[static_cast<size_t>(use)]]);
  if (!Usable(rc)) return rc;
  *belongs = probe.value.number == 1.0;
  return 0;
}

// The bounds of a scan just started that the storage layer holds for every
// record it delivers: each of their restrictions held, and compared as the
// evaluator compares.
void Prove(TableUse& u) {
  // Cleared before asking, so that the storage layer is asked once per restart even when it holds
  // nothing.
  u.proofPending = false;
  uint32_t held = 0;
  // Bit i of the mask stands for restriction i. Without an answer all bounds stay unproven and
  // their WHERE terms are evaluated, which is slower but gives the same rows.
  if (!storage::ISAMHeldRestrictions(u.table, &held).ok() || held == 0) return;
  std::vector<bool>& proven = u.proven;
  auto bound = [&](size_t i) -> int64_t {
    const int16_t b = u.restrictionBound[i];
    return b < 0 || static_cast<size_t>(b) >= proven.size() ? -1 : b;
  };
  for (size_t i = 0; i < u.restrictionBound.size(); ++i) {
    if (bound(i) >= 0 && ((held >> i) & 1u)) proven[static_cast<size_t>(bound(i))] = true;
  }
  // A bound sought as two restrictions (a range) is proven by both.
  for (size_t i = 0; i < u.restrictionBound.size(); ++i) {
    // This pass must come second. If a BETWEEN is bound 2, sent as restrictions 0 and 1, and only
    // bit 0 is set, the first pass marks bound 2 as proven and this one takes the mark back
    // because of restriction 1.
    if (bound(i) >= 0 && !((held >> i) & 1u)) proven[static_cast<size_t>(bound(i))] = false;
  }
}

MessageId NextRecord(Execution* run, int32_t use) {
  TableUse& u = run->tables[static_cast<size_t>(use)];
  for (;;) {
    Status next = storage::ISAMNextRecord(u.table);
    Hold(run, use);
    MessageId rc;
    if (next.IsEndOfData()) {
      u.onRecord = false;
      bool more = false;
      if ((rc = NextSought(run, use, &more)) != 0) return rc;
      // The loop then reads the first record of the new value; a value without records simply
      // leads on to the next one.
      if (more) continue;
      return ERR_NODATAFOUND;
    }
    rc = next.id();
    if (rc != 0) {
      u.onRecord = false;
      // The id was taken above because the Status is moved away here.
      run->context.failure = std::move(next);  // a refusal's line
      return rc;
    }
    // The bookmark is taken before onRecord is set, because StandOnOwnRecord trusts the bookmark
    // as soon as that mark is on.
    if (u.sharesFile) {
      rc = storage::ISAMGetBookmark(u.table, &u.bookmark).id();
      if (rc != 0) return rc;
    }
    u.onRecord = true;
    bool belongs = true;
    if ((rc = OfSoughtValue(run, use, &belongs)) != 0) return rc;
    if (u.proofPending) Prove(u);
    if (belongs) return 0;
  }
}

void SetNullRows(Execution* run, const QueryRows& q, int32_t from, int32_t to, bool on) {
  // Both ends are included. The positions are those of the plan's scans, which q.tables turns into
  // indexes of run->tables.
  for (int32_t p = from; p <= to; ++p) {
    TableUse& use = run->tables[static_cast<size_t>(q.tables[static_cast<size_t>(p)])];
    use.nullRow = on;
    // Without a record there is nothing to reposition to. Switching the NULL row off does not
    // bring the record back; the table has to be read again.
    if (on) use.onRecord = false;
  }
}

// ---- The loop ------------------------------------------------------------------------

MessageId Restart(Execution* run, QueryRows& q, int32_t index) {
  // The plan's joins form a tree addressed by index, and q.steps holds the state of the step with
  // the same index, so the plan itself is never written to.
  const sql::JoinStep& s = q.plan->joins[static_cast<size_t>(index)];
  JoinState& state = q.steps[static_cast<size_t>(index)];
  switch (s.kind) {
    case sql::JoinStep::Kind::kScan:
      return RestartTable(run, q, q.tables[static_cast<size_t>(s.scan)]);
    case sql::JoinStep::Kind::kNest:
      // The rest is restarted once the first element stands on a row: its
      // restrictions may take their values from it.
      state.needOuter = true;
      return Restart(run, q, s.first);
    case sql::JoinStep::Kind::kJoin:
      state.matched = false;
      state.nulled = false;
      // A nest inside the join restarts its later tables only when its first stands on a row, so
      // the marks of the whole range are cleared here rather than left to each table's restart.
      SetNullRows(run, q, s.from, s.to, false);
      return Restart(run, q, s.inner);
    case sql::JoinStep::Kind::kOne:
      state.matched = false;
      return 0;
  }
  return resources::ERR_INTERNAL;
}

// The test of the current row by `f` (the WHERE clause or a join's ON
// condition), below.
MessageId Filter(Execution* run, const QueryRows& q, const sql::FilterStep& f, bool* holds);

// Moves a step to its next combination of rows: 0 when its tables stand on one, ERR_NODATAFOUND at
// its end, else a failure. A nest of a table with 2 rows and one with 3 gives 6 combinations,
// restarting the second table twice.
MessageId Next(Execution* run, QueryRows& q, int32_t index) {
  const sql::JoinStep& s = q.plan->joins[static_cast<size_t>(index)];
  JoinState& state = q.steps[static_cast<size_t>(index)];
  switch (s.kind) {
    case sql::JoinStep::Kind::kScan:
      return NextRecord(run, q.tables[static_cast<size_t>(s.scan)]);
    case sql::JoinStep::Kind::kNest:
      for (;;) {
        MessageId rc;
        if (state.needOuter) {
          if ((rc = Next(run, q, s.first)) != 0) return rc;
          bool holds = true;
          // WHERE terms that can be decided at this point are tested once per row of the first
          // element, before the rest is restarted for it. Filter leaves these terms out, so a term
          // marked early must be tested here.
          for (size_t i = 0; i < s.early.size() && holds; ++i) {
            const NodeIndex term = q.plan->filter.terms[static_cast<size_t>(s.early[i])];
            rc = EvaluateExpression(run->context, term);
            if (!Usable(rc)) return rc;
            holds = IsTrue(run->tree->node(term));
          }
          // needOuter is still set, so the next round moves the first element on.
          if (!holds) continue;
          if ((rc = Restart(run, q, s.rest)) != 0) return rc;
          // Cleared only after the restart succeeded, so the rest is never read without having
          // been started.
          state.needOuter = false;
        }
        rc = Next(run, q, s.rest);
        // Rows and failures both go to the caller; only the end of the rest moves the first
        // element on.
        if (rc != ERR_NODATAFOUND) return rc;
        state.needOuter = true;
      }
    case sql::JoinStep::Kind::kOne:
      // This step reads no table: it gives a single row, and matched records that it has been
      // given.
      if (state.matched) return ERR_NODATAFOUND;
      state.matched = true;
      return 0;
    case sql::JoinStep::Kind::kJoin: {
      // The NULL row is the join's last, so the inner step is not asked again beyond its end.
      if (state.nulled) return ERR_NODATAFOUND;
      for (;;) {
        MessageId rc = Next(run, q, s.inner);
        if (rc == ERR_NODATAFOUND) {
          if (!s.outer || state.matched) return ERR_NODATAFOUND;
          // No row of the join's tables matched: one row with them NULL.
          SetNullRows(run, q, s.from, s.to, true);
          state.nulled = true;
          return 0;
        }
        if (rc != 0) return rc;
        run->context.failure = Status();
        bool holds = false;
        // Taken term by term, the condition can leave out terms a scan has already proven;
        // otherwise it is evaluated whole.
        if (s.on.termwise) {
          if ((rc = Filter(run, q, s.on, &holds)) != 0) return rc;
        } else {
          rc = EvaluateExpression(run->context, s.condition);
          if (!Usable(rc)) return rc;
          holds = IsTrue(run->tree->node(s.condition));
        }
        if (holds) {
          // Stays set until the join is restarted, and so keeps the NULL row from following real
          // matches.
          state.matched = true;
          return 0;
        }
      }
    }
  }
  return resources::ERR_INTERNAL;
}

// The materialiser chooses the predicate, which need not be the query's WHERE clause; self is the
// QueryRows that MaterialiseRows passes.
MessageId SourceNext(void* self, NodeIndex predicate) {
  auto* q = static_cast<QueryRows*>(self);
  return NextMatchingRow(q->owner, q->query, predicate);
}

MessageId SourceRestart(void* self) {
  auto* q = static_cast<QueryRows*>(self);
  return RestartScan(q->owner, q->query);
}

// A table positioned from outside the loop (on a materialised row) keeps
// its record for the reads that follow.
MessageId Positioned(Execution* run, const QueryRows& q) {
  if (!run->sharedFiles) return 0;
  for (int32_t use : q.tables) {
    TableUse& u = run->tables[static_cast<size_t>(use)];
    if (!u.sharesFile) continue;
    // A table on a NULL row has no record to take a bookmark of; the others get a fresh one, since
    // they were not moved by NextRecord.
    u.onRecord = !u.nullRow;
    if (!u.onRecord) continue;
    const MessageId rc = storage::ISAMGetBookmark(u.table, &u.bookmark).id();
    if (rc != 0) return rc;
    Hold(run, use);
  }
  return 0;
}

// A sub-query runs anew for every evaluation; one that needs sorting,
// grouping or DISTINCT is materialised each time.
MessageId SubqueryExecute(void* context, NodeIndex select) {
  auto* run = static_cast<Execution*>(context);
  QueryRows* q = RowsOf(run, select);
  if (q == nullptr) return resources::ERR_INTERNAL;
  MessageId rc = RestartScan(run, select);
  if (rc != 0) return rc;
  // Reset before the decision, so that a run that fails or needs no materialising does not fetch
  // the rows of an earlier one.
  q->materialised = false;
  if (NeedsMaterialising(run->context, select, false)) {
    rc = MaterialiseRows(run, select, run->options.caseSensitive, false);
    q->materialised = rc == 0;
  }
  return rc;
}

MessageId SubqueryFetch(void* context, NodeIndex select) {
  auto* run = static_cast<Execution*>(context);
  QueryRows* q = RowsOf(run, select);
  if (q == nullptr) return resources::ERR_INTERNAL;
  // Without materialised rows the loop runs directly, and NextLimitedRow does the counting for the
  // row limit and the offset.
  if (q->materialised) return FetchMaterialisedRow(run, select, 1, 0);
  return NextLimitedRow(run, *q);
}

}  // namespace

QueryRows* RowsOf(Execution* run, NodeIndex query) {
  // A query whose plan has no root gets no entry in NewExecution, so callers must expect nullptr.
  for (QueryRows& q : run->queries)
    if (q.query == query) return &q;
  return nullptr;
}

const char* JoinLimitation(const sql::ParseTree& tree, NodeIndex query) {
  // nullptr means either that the plan names no limitation or that the query has no plan.
  const sql::QueryPlan* plan = tree.plan.Of(query);
  return plan == nullptr ? nullptr : plan->limitation;
}

// The execution keeps pointers into the tree, its plans and their bounds, so the tree must outlive
// it and its plans must not be rebuilt meanwhile. On failure *out is nullptr and the caller has
// nothing to free.
MessageId NewExecution(sql::ParseTree& tree, storage::IsamSession* session, Execution** out) {
  *out = nullptr;
  auto* run = new (std::nothrow) Execution;
  if (run == nullptr) return resources::ERR_MEMALLOCFAIL;
  run->tree = &tree;
  run->session = session;
  run->context.tree = &tree;
  // The context and each QueryRows point back at this object, so it must stay at its address.
  run->context.state = run;
  run->context.readColumn = &ReadStoredColumn;
  run->context.readNumber = &ReadStoredNumber;
  run->context.readContext = run;
  run->context.subqueries.execute = &SubqueryExecute;
  run->context.subqueries.fetch = &SubqueryFetch;
  run->context.subqueries.context = run;
  run->context.session.user = storage::ISAMUser(session);
  run->context.session.database = storage::SessionDatabasePath(session);
  run->context.collation.mode = storage::SessionCollateMode(session);
  run->context.collation.weights = storage::SessionTextWeights(session);
  const size_t nodes = tree.nodes.size();
  for (const sql::QueryPlan& plan : tree.plan.queries) {
    if (plan.root < 0) continue;
    QueryRows q;
    q.owner = run;
    q.query = plan.query;
    q.plan = &plan;
    q.where = plan.filter.where;
    q.top = plan.project.top;
    q.offset = plan.offset;
    q.noRows = plan.noRows;
    for (const sql::ScanStep& scan : plan.scans) {
      const auto* t = tree.As<sql::TableNode>(scan.table);
      if (t == nullptr || t->table == nullptr) {
        delete run;
        return resources::ERR_INTERNAL;
      }
      const int32_t use =
          run->AddTable(scan.table, static_cast<storage::IsamTable*>(t->table), nodes);
      run->tables[static_cast<size_t>(use)].bounds = &scan.bounds;
      q.tables.push_back(use);
    }
    q.steps.assign(plan.joins.size(), JoinState{});
    run->queries.push_back(std::move(q));
    if (tree.As<sql::SelectNode>(plan.query) != nullptr) {
      run->AddResult(plan.query, nodes).indexOrdered = plan.sort.byIndex;
    }
  }
  // Sized once all the queries have added their tables; both lists are indexed like run->tables.
  run->restrictions.resize(run->tables.size());
  run->seekAt.assign(run->tables.size(), 0);
  // Tables that share a file's record buffer.
  for (size_t i = 0; i < run->tables.size(); ++i) {
    // For files 7, 3 and 7, tables 0 and 2 are marked as sharing, and one holder entry is made for
    // file 7.
    for (size_t j = 0; j < run->tables.size(); ++j) {
      if (i != j && run->tables[i].table->fileNumber == run->tables[j].table->fileNumber)
        run->tables[i].sharesFile = true;
    }
    if (run->tables[i].sharesFile && Holder(run, run->tables[i].table->fileNumber) == nullptr)
      run->holders.emplace_back(run->tables[i].table->fileNumber, -1);
  }
  run->sharedFiles = !run->holders.empty();
  *out = run;
  return 0;
}

namespace {

// The count parameter `p` gives, or a failure naming its value.
Status RowCountOf(const sql::ParseTree& tree, NodeIndex p, MessageId invalid, uint32_t* count) {
  const sql::ParseNode& n = tree.node(p);
  if (n.isNull != 0) return Status(invalid, "NULL");
  const double v = n.value.number;
  // Written as a negation so that NaN is refused along with negative numbers. So 10 passes, while
  // -1 and 2.5 fail with their text in the message; 5000000000 passes but is held at UINT32_MAX,
  // as it would not fit the cast.
  if (!(v >= 0) || v != std::trunc(v)) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v);
    return Status(invalid, text);
  }
  *count = v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
  return Status();
}

}  // namespace

Status ReadRowCounts(Execution* run) {
  const sql::ParseTree& tree = *run->tree;
  for (QueryRows& q : run->queries) {
    const sql::QueryPlan& plan = *q.plan;
    // Starts from the plan's own counts at each call, so that a limit from earlier parameter
    // values does not linger.
    q.top = plan.project.top;
    q.offset = plan.offset;
    q.noRows = plan.noRows;
    if (tree.Valid(plan.limitParameter)) {
      uint32_t limit = 0;
      Status bad = RowCountOf(tree, plan.limitParameter, resources::ERR_ROWLIMIT, &limit);
      if (!bad.ok()) return bad;
      // A top of 0 means no limit, so a limit of zero rows needs a mark of its own.
      if (limit == 0) {
        q.noRows = true;
      } else if (q.top == 0 || limit < q.top) {
        // The smaller count wins: with a top of 10, a parameter of 3 gives 3 and one of 20 leaves
        // 10.
        q.top = limit;
      }
    }
    if (tree.Valid(plan.offsetParameter)) {
      Status bad = RowCountOf(tree, plan.offsetParameter, resources::ERR_ROWOFFSET, &q.offset);
      if (!bad.ok()) return bad;
    }
    // The result keeps its own copy of the counts, which must agree with those the loop uses.
    if (QueryResult* r = run->ResultOf(q.query)) {
      r->offset = q.offset;
      r->limit = q.top;
      r->noRows = q.noRows;
    }
  }
  return Status();
}

MessageId RestartScan(Execution* run, NodeIndex query) {
  // Has to run before the first row is asked for: it clears the counts of NextLimitedRow and
  // restarts the plan from its root.
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  q->delivered = 0;
  q->ended = false;
  q->skipped = false;
  run->context.failure = Status();
  return Restart(run, *q, q->plan->root);
}

MessageId NextLimitedRow(Execution* run, QueryRows& q) {
  // Once set, ended holds until RestartScan, so the loop is not asked for rows beyond its end.
  if (q.ended || q.noRows || (q.top != 0 && q.delivered >= q.top)) {
    q.ended = true;
    return ERR_NODATAFOUND;
  }
  MessageId rc = 0;
  // While rows are skipped, delivered counts them, and it is then set back to 0. With an offset of
  // 2 and a top of 3, the first call reads three rows and returns the third; the fourth and fifth
  // follow, and the next call ends.
  for (; !q.skipped && q.delivered < q.offset; ++q.delivered) {
    if ((rc = NextQualifyingRow(run, q.query)) != 0) break;
  }
  if (!q.skipped) {
    // Set even when the rows ran out during the skip; rc then keeps the read below from being
    // tried.
    q.skipped = true;
    q.delivered = 0;
  }
  if (rc == 0) rc = NextQualifyingRow(run, q.query);
  if (rc == 0) ++q.delivered;
  if (rc == ERR_NODATAFOUND) q.ended = true;
  return rc;
}

MessageId NextQualifyingRow(Execution* run, NodeIndex query) {
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  return NextMatchingRow(run, query, q->where);
}

namespace {

// The WHERE test of the current row, term by term as the evaluator takes an
// AND chain (the first FALSE ends it, a NULL term leaves the row unknown),
// without the terms already settled for it.
MessageId Filter(Execution* run, const QueryRows& q, const sql::FilterStep& f, bool* holds) {
  bool unknown = false;
  for (size_t i = 0; i < f.terms.size(); ++i) {
    if (f.early[i]) continue;
    const int32_t scan = f.provingScan[i];
    if (scan >= 0) {
      const TableUse& u = run->tables[static_cast<size_t>(q.tables[static_cast<size_t>(scan)])];
      const auto bound = static_cast<size_t>(f.provingBound[i]);
      // A proof counts only if the table still uses the bounds of this very scan, since
      // provingBound is an index into them.
      if (u.bounds == &q.plan->scans[static_cast<size_t>(scan)].bounds && bound < u.proven.size() &&
          u.proven[bound])
        continue;
    }
    const MessageId rc = EvaluateExpression(run->context, f.terms[i]);
    if (!Usable(rc)) return rc;
    const sql::ParseNode& n = run->tree->node(f.terms[i]);
    if (n.isNull) {
      // The loop goes on after a NULL term: a later FALSE decides the row at once, and without one
      // the row is still not accepted.
      unknown = true;
    } else if (!IsTrue(n)) {
      *holds = false;
      return 0;
    }
  }
  *holds = !unknown;
  return 0;
}

}  // namespace

MessageId NextMatchingRow(Execution* run, NodeIndex query, NodeIndex predicate) {
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  // Early terms and proofs belong to the query's own WHERE clause; a different predicate is
  // evaluated whole.
  const bool where = predicate != kNoNode && predicate == q->where && q->plan->filter.termwise;
  for (;;) {
    run->context.failure = Status();
    // Asked for each combination, not for each row found, so that a long scan without a match can
    // be stopped too.
    if (const MessageId stop = StopReason(run->context.stop)) return stop;
    MessageId rc = Next(run, *q, q->plan->root);
    if (rc != 0) return rc;
    if (predicate == kNoNode) return 0;
    bool holds = false;
    if (where) {
      if ((rc = Filter(run, *q, q->plan->filter, &holds)) != 0) return rc;
    } else {
      rc = EvaluateExpression(run->context, predicate);
      if (!Usable(rc)) return rc;
      holds = IsTrue(run->tree->node(predicate));
    }
    if (holds) return 0;
  }
}

MessageId MaterialiseRows(Execution* run, NodeIndex query, bool caseSensitive, bool scrollable) {
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  const RowSource rows{&SourceNext, &SourceRestart, q};
  return MaterialiseQuery(run->context, query, rows, caseSensitive, scrollable);
}

MessageId FetchMaterialisedRow(Execution* run, NodeIndex query, int16_t orientation,
                               int64_t offset) {
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  // The row maximum of the options applies to the statement's own result; for other queries 0 is
  // passed.
  const uint64_t maxRows = query == run->select ? run->options.maxRows : 0;
  const MessageId rc = FetchMaterialised(run->context, query, orientation, offset, maxRows);
  if (rc != 0) return rc;
  // The fetch may have moved the tables outside the loop, so the bookmarks and holders are brought
  // up to date before columns are read.
  return Positioned(run, *q);
}

}  // namespace engine
