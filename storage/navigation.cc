// Record navigation: the ordering of a scan (ISAMSort), restrictions turned
// into index seeks with range checks (ISAMRestrict, ISAMNextRecord),
// rewinding and bookmarks.
//
// A scan reads one index of the table, forward or backward. The restriction
// slots cover a leading run of the index's segments; the first find seeks
// to the start key built from their values, and every record found is
// tested against the slots: a record before a slot's range seeks again from
// the slot's value, a record past it jumps over the rest of its key prefix,
// and a record past the range of the first segment ends the scan. Records
// are compared in the index's own order (the file's collating order, the
// segment's case rule), so a scan never skips a record that the index puts
// inside the range. The engine tests its whole WHERE clause again on every
// record it receives; a scan may deliver more records than qualify, never
// fewer.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "resources/messages.h"
#include "storage/scan.h"
#include "trace/trace.h"
#include "values/values.h"

namespace storage {

namespace {

constexpr int32_t kEq = 1, kNe = 2, kLe = 3, kLt = 4, kGe = 5, kGt = 6;
constexpr long kWorkSize = 65538;

MessageId Done(IsamTable* table, MessageId code) {
  return TraceResult(Result(table != nullptr ? table->session : nullptr, code));
}

FieldKind KindOf(int32_t fieldType) {
  switch (fieldType) {
    case DF_NUMERIC:
      return FieldKind::kNumber;
    case DF_DATE:
      return FieldKind::kDate;
    case DF_BINARY:
    case DF_TEXT:
      return FieldKind::kBinary;
    default:
      return FieldKind::kText;
  }
}

// ---- BCD --------------------------------------------------------------------------

bool BcdNegative(const DfBcd& v) {
  if (v.b[DF_BCD_SIGN] == 0) return false;
  for (int i = 0; i < DF_BCD_SIGN; ++i)
    if (v.b[i] != 0) return true;
  return false;
}

int BcdCompare(const DfBcd& a, const DfBcd& b) {
  bool na = BcdNegative(a), nb = BcdNegative(b);
  if (na != nb) return na ? -1 : 1;
  int c = memcmp(a.b, b.b, DF_BCD_SIGN);
  if (c != 0) c = c < 0 ? -1 : 1;
  return na ? -c : c;
}

// The record number in the buffer.
MessageId RecordNumber(IsamTable* table, long* number) {
  const dataflex::DacApi& api = Api(table);
  DfBcd bcd{};
  *number = 0;
  int rc = api.dfFieldGetBCD(table->fileNumber, 0, &bcd);
  if (MessageId e = LibraryResult(table, rc)) return e;
  *number = api.dfBCDToLong(&bcd);
  return LibraryResult(table, 0);
}

void RecordNumberBcd(long number, DfBcd* out) {
  memset(out->b, 0, sizeof out->b);
  for (int i = 6; i >= 0 && number > 0; --i) {
    int low = static_cast<int>(number % 10);
    number /= 10;
    int high = static_cast<int>(number % 10);
    number /= 10;
    out->b[i] = static_cast<unsigned char>(high << 4 | low);
  }
}

// ---- Segments ---------------------------------------------------------------------

// A numeric attribute of the table's file; false with the error when it
// cannot be read.
bool Attribute(IsamTable* table, int item, int sub, int attribute, long* value, MessageId* error) {
  const dataflex::DacApi& api = Api(table);
  *value = api.dfAttributeGetNumeric(table->fileNumber, item, sub, attribute);
  *error = DrainErrors(api, false);
  if (*error == 0 && *value == -1) *error = resources::ISAM_ERROR;
  return *error == 0;
}

// Reads the segments of every index, expanding segments on overlap fields
// into the fields that tile them. Every read is checked: an index read
// wrongly would give a scan in the wrong order.
MessageId LoadIndexes(IsamTable* table, ScanState* state) {
  if (state->indexesLoaded) return 0;
  int hidden = table->recnumHidden ? 1 : 0;
  MessageId e = 0;
  long fields = 0;
  if (!Attribute(table, 0, 0, DF_ATTR_FIELD_COUNT, &fields, &e)) return e;
  auto column = [&](long field) {
    return static_cast<int16_t>(field == 0 && hidden ? -1 : field - hidden);
  };
  for (int index = 0; index < kMaxIndexes; ++index) {
    CachedIndex& cache = state->indexes[index];
    cache = CachedIndex{};
    if (index == 0) {
      cache.count = cache.rawCount = 1;
      ScanSegment& seg = cache.segments[0];
      seg.field = 0;
      seg.column = column(0);
      seg.fieldType = DF_NUMERIC;
      seg.kind = FieldKind::kNumber;
      seg.ascending = true;
      cache.rawColumns[0] = seg.column;
      cache.rawAscending[0] = true;
      continue;
    }
    long raw = 0;
    if (!Attribute(table, index, 0, DF_ATTR_INDEX_SEGMENTS, &raw, &e)) return e;
    if (raw > kMaxSegments) raw = kMaxSegments;
    for (int s = 1; s <= raw; ++s) {
      long field = 0, descending = 0, ignoreCase = 0, type = DF_NUMERIC;
      if (!Attribute(table, index, s, DF_ATTR_SEGMENT_FIELD, &field, &e) ||
          !Attribute(table, index, s, DF_ATTR_SEGMENT_DESCENDING, &descending, &e) ||
          !Attribute(table, index, s, DF_ATTR_SEGMENT_CASE, &ignoreCase, &e))
        return e;
      if (field < 0 || field > fields) return resources::ISAM_ERROR;
      if (field > 0 && !Attribute(table, static_cast<int>(field), 0, DF_ATTR_FIELD_TYPE, &type, &e))
        return e;
      cache.rawColumns[cache.rawCount] = column(field);
      cache.rawAscending[cache.rawCount++] = descending == 0;
      // The fields under an overlap, from its start to its end.
      long under[kMaxSegments];
      long types[kMaxSegments];
      int count = 0;
      if (type == DF_OVERLAP) {
        long start = 0, length = 0;
        if (!Attribute(table, static_cast<int>(field), 0, DF_ATTR_FIELD_OFFSET, &start, &e) ||
            !Attribute(table, static_cast<int>(field), 0, DF_ATTR_FIELD_LENGTH, &length, &e))
          return e;
        long at = start, end = start + length;
        while (at < end) {
          long found = 0, size = 0, foundType = 0;
          for (int f = 1; f <= fields && found == 0; ++f) {
            long t = 0, offset = 0;
            if (!Attribute(table, f, 0, DF_ATTR_FIELD_TYPE, &t, &e) ||
                !Attribute(table, f, 0, DF_ATTR_FIELD_OFFSET, &offset, &e))
              return e;
            if (t == DF_OVERLAP || offset != at) continue;
            if (!Attribute(table, f, 0, DF_ATTR_FIELD_LENGTH, &size, &e)) return e;
            if (t == DF_NUMERIC || t == DF_DATE) size /= 2;
            found = f;
            foundType = t;
          }
          if (found == 0 || size <= 0 || at + size > end || count == kMaxSegments) {
            count = 0;
            break;
          }
          under[count] = found;
          types[count++] = foundType;
          at += size;
        }
      }
      if (count == 0) {
        under[0] = field;
        types[0] = field == 0 ? static_cast<long>(DF_NUMERIC) : type;
        count = 1;
      }
      for (int i = 0; i < count && cache.count < kMaxSegments; ++i) {
        ScanSegment& seg = cache.segments[cache.count++];
        seg.field = static_cast<int32_t>(under[i]);
        seg.column = column(under[i]);
        seg.fieldType = static_cast<int32_t>(types[i]);
        seg.kind = KindOf(seg.fieldType);
        seg.ascending = descending == 0;
        seg.ignoreCase = ignoreCase == 1;
        seg.fromOverlap = type == DF_OVERLAP && under[i] != field;
      }
    }
  }
  state->indexesLoaded = true;
  return 0;
}

void ReadSegments(IsamTable* table, ScanState* state) {
  const CachedIndex& cache = state->indexes[table->currentIndex];
  state->segmentCount = cache.count;
  for (int s = 0; s < cache.count; ++s) state->segments[s] = cache.segments[s];
  state->haveExtremes = cache.haveExtremes;
  state->stale = false;
}

const char* ColumnName(IsamTable* table, int16_t column) {
  if (column < 0 || column >= table->columnCount) return "RECORD_NUMBER";
  return table->columns[column].name;
}

void TraceIndex(IsamTable* table, ScanState* state) {
  if (!trace::IsOn()) return;
  if (table->currentIndex == 0) {
    trace::Line("    ORDER BY INDEX: RECORD_NUMBER ASC");
    return;
  }
  std::string text;
  for (int s = 0; s < state->segmentCount; ++s) {
    const ScanSegment& seg = state->segments[s];
    if (s > 0) text += ", ";
    text += ColumnName(table, seg.column);
    text += seg.ascending ? " ASC" : " DESC";
  }
  trace::LineF("    ORDER BY INDEX: %d - %s", table->currentIndex, text.c_str());
}

// Whether a restriction may take part in seeking on a segment. Index keys
// that ignore case, and fields reached through an overlap, do not order
// values the way the engine compares them, so only equality is used there.
bool SlotFits(const ScanSegment& seg, int32_t op) {
  if (op == kNe || op < kEq || op > kGt) return false;
  if ((seg.ignoreCase || seg.fromOverlap) && seg.kind == FieldKind::kText) return op == kEq;
  return true;
}

void BuildSlots(IsamTable* table, ScanState* state) {
  state->slotCount = 0;
  for (int s = 0; s < state->segmentCount; ++s) {
    const ScanSegment& seg = state->segments[s];
    int before = state->slotCount;
    for (int r = 0; r < state->restrictionCount && state->slotCount < kMaxSlots; ++r) {
      ScanSlot& slot = state->restrictions[r];
      if (slot.column != seg.column || seg.column < 0 || !SlotFits(seg, slot.op)) continue;
      slot.segment = s;
      state->slots[state->slotCount++] = &slot;
    }
    if (state->slotCount == before) break;
  }
  (void)table;
}

// ---- Choosing the index -------------------------------------------------------------

// Expanded segment columns and directions of an index.
int IndexColumns(IsamTable* table, int index, int16_t* columns, bool* ascending) {
  const CachedIndex& cache = table->scan->indexes[index];
  for (int s = 0; s < cache.count; ++s) {
    columns[s] = cache.segments[s].column;
    ascending[s] = cache.segments[s].ascending;
  }
  return cache.count;
}

// Raw (unexpanded) segments of an index.
int RawColumns(IsamTable* table, int index, int16_t* columns, bool* ascending) {
  const CachedIndex& cache = table->scan->indexes[index];
  for (int s = 0; s < cache.rawCount; ++s) {
    columns[s] = cache.rawColumns[s];
    ascending[s] = cache.rawAscending[s];
  }
  return cache.rawCount;
}

// Whether an index with these segments delivers the requested order, and
// whether it must be read backwards for it.
bool Fits(const int16_t* columns, const bool* ascending, int count, const int16_t* wanted,
          const bool* wantedAscending, int wantedCount, bool* reverse) {
  if (count == 0 || wantedCount == 0) return false;
  int m = count < wantedCount ? count : wantedCount;
  bool same = ascending[0] == wantedAscending[0];
  for (int s = 0; s < m; ++s) {
    if (columns[s] != wanted[s] || columns[s] < 0) return false;
    if ((ascending[s] == wantedAscending[s]) != same) return false;
  }
  *reverse = !same;
  return true;
}

// Whether an index orders one of the first `count` wanted columns
// otherwise than the engine compares it: text in a segment that ignores
// case puts "a" and "A" together, where the collating order keeps every
// character apart ("A" before "a" before "B").
bool FoldsCase(const CachedIndex& cache, const int16_t* wanted, int count) {
  for (int s = 0; s < cache.count; ++s) {
    const ScanSegment& seg = cache.segments[s];
    if (!seg.ignoreCase || seg.kind != FieldKind::kText) continue;
    for (int i = 0; i < count; ++i)
      if (wanted[i] == seg.column) return true;
  }
  return false;
}

bool Restricted(const ScanState* state, int16_t column) {
  for (int r = 0; r < state->restrictionCount; ++r)
    if (state->restrictions[r].column == column && state->restrictions[r].op != kNe) return true;
  return false;
}

void ChooseIndex(IsamTable* table, ScanState* state) {
  int hidden = table->recnumHidden ? 1 : 0;
  // The record number restricted and no order asked for: read by number.
  if (!state->sortActive && !hidden) {
    for (int r = 0; r < state->restrictionCount; ++r)
      if (state->restrictions[r].column == 0 && state->restrictions[r].op != kNe) {
        table->currentIndex = 0;
        table->reverse = false;
        return;
      }
  }
  int16_t keys[kMaxSegments];
  int keyCount = 0;
  if (state->sortActive) {
    for (int s = 0; s < state->sortCount; ++s) {
      if (!Restricted(state, state->sortColumns[s])) return;  // keep the sort's index
      keys[keyCount++] = state->sortColumns[s];
    }
  }
  for (int r = 0; r < state->restrictionCount && keyCount < kMaxSegments; ++r) {
    const ScanSlot& slot = state->restrictions[r];
    if (slot.op == kNe) continue;
    bool known = false;
    for (int k = 0; k < keyCount; ++k) known = known || keys[k] == slot.column;
    if (!known) keys[keyCount++] = slot.column;
  }
  int best = -1, bestScore = 0;
  bool bestReverse = false;
  for (int index = 0; index < kMaxIndexes; ++index) {
    int16_t columns[kMaxSegments];
    bool ascending[kMaxSegments] = {};
    int count = IndexColumns(table, index, columns, ascending);
    if (count == 0) continue;
    int score = 0;
    bool reverse = false;
    if (state->sortActive) {
      if (!Fits(columns, ascending, count, state->sortColumns, state->sortAscending,
                state->sortCount, &reverse))
        continue;
      score = count < state->sortCount ? count : state->sortCount;
    }
    while (score < count) {
      bool key = false;
      for (int k = 0; k < keyCount; ++k)
        key = key || (columns[score] >= 0 && keys[k] == columns[score]);
      if (!key) break;
      ++score;
    }
    if (score == 0) continue;
    if (best < 0 || score > bestScore || (score == bestScore && best == 0)) {
      best = index;
      bestScore = score;
      bestReverse = reverse;
    }
  }
  table->currentIndex = best < 0 ? 0 : best;
  table->reverse = best < 0 ? false : bestReverse;
}

// ---- Values of the slots ----------------------------------------------------------

// Brings the slot's value to the kind of its segment's field. A value that
// has no form of that kind leaves the slot unusable; a failing engine call
// is the result.
MessageId SetSlotValue(IsamTable* table, const ScanSegment& seg, ScanSlot* slot,
                       const IsamValue& v) {
  const dataflex::DacApi& api = Api(table);
  slot->usable = false;
  slot->isNull = v.isNull;
  if (v.isNull) {
    slot->usable = true;
    return 0;
  }
  switch (seg.kind) {
    case FieldKind::kText:
    case FieldKind::kBinary: {
      if (v.type != values::TYPE_CHAR && v.type != values::TYPE_BINARY &&
          v.type != values::TYPE_NUMERIC)
        return 0;
      slot->text.assign(v.text != nullptr ? v.text : "",
                        v.text != nullptr && v.length > 0 ? static_cast<size_t>(v.length) : 0);
      slot->oemText = slot->text;
      if (table->session->oemTranslate && v.type == values::TYPE_CHAR && !slot->oemText.empty())
        AnsiToOem(&slot->oemText[0], slot->oemText.size());
      slot->usable = true;
      return 0;
    }
    case FieldKind::kNumber: {
      char text[400];
      if (v.type == values::TYPE_INTEGER || v.type == values::TYPE_DOUBLE) {
        snprintf(text, sizeof text, "%.8f", v.number);
        for (char* p = text; *p != '\0'; ++p)
          if (*p == '.') *p = table->session->decimalSeparator;
      } else if (v.type == values::TYPE_NUMERIC || v.type == values::TYPE_CHAR) {
        size_t n = v.text != nullptr && v.length > 0 ? static_cast<size_t>(v.length) : 0;
        if (n >= sizeof text) return 0;
        if (n > 0) memcpy(text, v.text, n);
        text[n] = '\0';
      } else {
        return 0;
      }
      int rc = api.dfStringToBCD(text, &slot->bcd);
      MessageId e = LibraryResult(table, rc);
      if (e == resources::DFERR_NUMBER_TOO_LARGE || e == resources::DFERR_BAD_PARAMETER) return 0;
      if (e != 0) return e;
      slot->usable = true;
      return 0;
    }
    case FieldKind::kDate: {
      values::Date date{};
      if (v.type == values::TYPE_DATE) {
        date = v.date;
      } else if (v.type == values::TYPE_CHAR) {
        if (values::CharToDate(v.text, v.length, &date) != 0) return 0;
      } else {
        return 0;
      }
      char text[32];
      snprintf(text, sizeof text, "%4.4d-%2.2d-%2.2d", date.year, date.month, date.day);
      int32_t format = 0;
      bool four = true;
      if (MessageId e = TableDateForm(table, &format, &four)) return e;
      DriverDateToLibrary(text, format, four);
      long day = api.dfDateToJulian(text);
      MessageId e = LibraryResult(table, 0);
      if (e == resources::DFERR_ENTER_VALID_DATE || (e == 0 && day <= 0)) return 0;
      if (e != 0) return e;
      slot->day = day;
      slot->usable = true;
      return 0;
    }
  }
  return 0;
}

// Whether an empty field (the number 0, the date of day 0) fails the
// slot's comparison.
bool RejectsEmpty(const ScanSlot& slot, FieldKind kind);

// The restrictions every delivered record meets as SQL compares: a slot
// tests every record before it is delivered, in the segment's value order,
// which for numbers and dates is the order SQL compares in. Text keys
// (collating order, case rules) are left out. An empty date reads as NULL,
// and an empty number too where the session reads empty fields as NULL:
// such a slot holds only when some slot on its column rejects the empty
// value.
void HeldRestrictions(IsamTable* table, ScanState* state) {
  state->heldMask = 0;
  for (int i = 0; i < state->slotCount; ++i) {
    const ScanSlot& slot = *state->slots[i];
    const FieldKind kind = state->segments[slot.segment].kind;
    if (slot.isNull || (kind != FieldKind::kNumber && kind != FieldKind::kDate)) continue;
    bool held = kind == FieldKind::kNumber && !table->session->emptyAsNull;
    for (int j = 0; j < state->slotCount && !held; ++j) {
      const ScanSlot& other = *state->slots[j];
      held = other.column == slot.column && !other.isNull && RejectsEmpty(other, kind);
    }
    if (held) state->heldMask |= uint32_t{1} << (&slot - state->restrictions);
  }
}

MessageId EvaluateSlots(IsamTable* table, ScanState* state) {
  for (int i = 0; i < state->slotCount; ++i) {
    ScanSlot* slot = state->slots[i];
    const ScanSegment& seg = state->segments[slot->segment];
    IsamValue value = slot->givenValue;
    value.text = slot->givenText.data();
    if (MessageId e = SetSlotValue(table, seg, slot, value)) return e;
  }
  // Slots whose value could not be had end the run of segments they are on:
  // the slots after them would test segments the seek did not reach.
  int kept = 0;
  int stopSegment = kMaxSegments;
  for (int i = 0; i < state->slotCount; ++i) {
    ScanSlot* slot = state->slots[i];
    if (!slot->usable && slot->segment < stopSegment) stopSegment = slot->segment;
  }
  for (int i = 0; i < state->slotCount; ++i)
    if (state->slots[i]->segment < stopSegment && state->slots[i]->usable)
      state->slots[kept++] = state->slots[i];
  state->slotCount = kept;
  HeldRestrictions(table, state);
  return 0;
}

// ---- Extreme values -----------------------------------------------------------------

// The byte that sorts last in the file's collating order (for a key that
// ignores case, among the upper-cased bytes). Each byte is compared with a
// letter after it, so that a blank counts as well. The first is the zero
// byte.
MessageId ByteExtremes(IsamTable* table, bool ignoreCase, unsigned char* low, unsigned char* high) {
  const dataflex::DacApi& api = Api(table);
  int mode = ignoreCase ? 2 : 1;
  unsigned char hi = 1;
  for (int c = 2; c < 256; ++c) {
    char a[3] = {static_cast<char>(c), 'A', 0};
    char h[3] = {static_cast<char>(hi), 'A', 0};
    int rc = api.dfStringCompare(table->fileNumber, a, h, mode);
    if (rc == DF_CMP_GREATER) {
      hi = static_cast<unsigned char>(c);
    } else if (rc != DF_CMP_LESS && rc != DF_CMP_EQUAL) {
      MessageId e = DrainErrors(api, false);
      return e != 0 ? e : resources::ISAM_ERROR;
    }
  }
  *low = 0;
  *high = hi;
  return DrainErrors(api, false);
}

// The largest number a numeric or date field holds (and for a numeric the
// most negative, which has one digit less), found by storing ever shorter
// runs of nines. Other failures than "does not fit" are the result.
MessageId LargestNumber(IsamTable* table, const ScanSegment& seg, long digits, long places,
                        bool negative, DfBcd* out) {
  const dataflex::DacApi& api = Api(table);
  memset(out, 0, sizeof *out);
  for (long whole = digits - places - (negative ? 1 : 0); whole >= 0; --whole) {
    std::string text = negative ? "-" : "";
    text += std::string(static_cast<size_t>(whole > 14 ? 14 : whole), '9');
    if (whole == 0) text += "0";
    if (places > 0)
      text += table->session->decimalSeparator + std::string(static_cast<size_t>(places), '9');
    DfBcd bcd{};
    int rc = api.dfStringToBCD(text.c_str(), &bcd);
    if (rc == 0) rc = api.dfFieldPutBCD(table->fileNumber, seg.field, &bcd);
    MessageId e = LibraryResult(table, rc);
    if (e == resources::DFERR_NUMERIC_RANGE || e == resources::DFERR_NUMBER_TOO_LARGE) continue;
    if (e != 0) return e;
    rc = api.dfFieldGetBCD(table->fileNumber, seg.field, out);
    return LibraryResult(table, rc);
  }
  return 0;
}

MessageId NumberExtremes(IsamTable* table, ScanSegment* seg) {
  const dataflex::DacApi& api = Api(table);
  memset(&seg->low, 0, sizeof seg->low);
  memset(&seg->high, 0, sizeof seg->high);
  if (seg->field == 0) {
    RecordNumberBcd(0xFFFFFF, &seg->high);
    return 0;
  }
  long digits = api.dfAttributeGetNumeric(table->fileNumber, seg->field, 0, DF_ATTR_FIELD_LENGTH);
  long places = seg->fieldType == DF_DATE ? 0
                                          : api.dfAttributeGetNumeric(table->fileNumber, seg->field,
                                                                      0, DF_ATTR_FIELD_DECIMALS);
  if (MessageId e = DrainErrors(api, false)) return e;
  if (seg->fieldType == DF_DATE) digits = 6;
  if (places < 0) places = 0;
  if (MessageId e = LargestNumber(table, *seg, digits, places, false, &seg->high)) return e;
  if (seg->fieldType != DF_NUMERIC) return 0;  // the empty date sorts first
  return LargestNumber(table, *seg, digits, places, true, &seg->low);
}

MessageId FindExtremes(IsamTable* table, ScanState* state) {
  if (state->haveExtremes) return 0;
  for (int s = 0; s < state->segmentCount; ++s) {
    ScanSegment& seg = state->segments[s];
    if (seg.kind == FieldKind::kText) {
      if (MessageId e = ByteExtremes(table, seg.ignoreCase, &seg.lowByte, &seg.highByte)) return e;
    } else if (seg.kind == FieldKind::kBinary) {
      seg.lowByte = 0x00;
      seg.highByte = 0xFF;
    } else if (MessageId e = NumberExtremes(table, &seg)) {
      return e;
    }
  }
  // Kept with the index for the scans after this one.
  CachedIndex& cache = state->indexes[table->currentIndex];
  for (int s = 0; s < state->segmentCount && s < cache.count; ++s)
    cache.segments[s] = state->segments[s];
  cache.haveExtremes = true;
  state->haveExtremes = true;
  return 0;
}

// ---- Putting key values ---------------------------------------------------------

// Puts the value that sorts first (last false) or last in the index's order.
MessageId PutExtreme(IsamTable* table, const ScanSegment& seg, bool last) {
  const dataflex::DacApi& api = Api(table);
  bool high = last == seg.ascending;
  int rc;
  if (seg.kind == FieldKind::kText || seg.kind == FieldKind::kBinary) {
    char bytes[255];
    memset(bytes, high ? seg.highByte : seg.lowByte, sizeof bytes);
    long length = sizeof bytes;
    if (seg.kind == FieldKind::kBinary) {
      long size = api.dfAttributeGetNumeric(table->fileNumber, seg.field, 0, DF_ATTR_FIELD_LENGTH);
      DrainErrors(api, false);
      if (size - 2 < length) length = size - 2 < 0 ? 0 : size - 2;
    }
    rc = api.dfFieldPutString(table->fileNumber, seg.field, bytes, 0, length, 0);
  } else {
    rc = api.dfFieldPutBCD(table->fileNumber, seg.field, high ? &seg.high : &seg.low);
  }
  return LibraryResult(table, rc);
}

void TraceSeed(IsamTable* table, const ScanSlot& slot, const ScanSegment& seg) {
  if (!trace::IsOn()) return;
  const char* column = ColumnName(table, slot.column);
  switch (seg.kind) {
    case FieldKind::kText:
      trace::LineF("    INDEX SEED CHAR [%.50s.%.50s]: %s", table->name, column, slot.text.c_str());
      break;
    case FieldKind::kBinary:
      trace::LineF("    INDEX SEED BINARY [%.50s.%.50s]: %s", table->name, column,
                   slot.text.c_str());
      break;
    case FieldKind::kNumber: {
      char text[32] = "";
      Api(table).dfBCDToString(&slot.bcd, text, 25, 8);
      DrainErrors(Api(table), false);
      const char* p = text;
      while (*p == ' ') ++p;
      trace::LineF("    INDEX SEED NUMBERIC [%.50s.%.50s]: [%s]", table->name, column, p);
      break;
    }
    case FieldKind::kDate:
      trace::LineF("    INDEX SEED DATE [%.50s.%.50s]: %ld", table->name, column, slot.day);
      break;
  }
}

// Puts a slot's value into its field; a value the field cannot hold (more
// digits than it has) puts the extreme the seek starts from instead, so that
// no record is passed, and sets *unheld.
MessageId PutSlot(IsamTable* table, const ScanSlot& slot, const ScanSegment& seg, bool forward,
                  bool* unheld) {
  const dataflex::DacApi& api = Api(table);
  TraceSeed(table, slot, seg);
  int rc;
  switch (seg.kind) {
    case FieldKind::kText:
    case FieldKind::kBinary: {
      const std::string& text = table->session->oemTranslate ? slot.oemText : slot.text;
      long length = static_cast<long>(text.size() > 255 ? 255 : text.size());
      rc = api.dfFieldPutString(table->fileNumber, seg.field, text.data(), 0, length, 0);
      break;
    }
    case FieldKind::kNumber:
      rc = api.dfFieldPutBCD(table->fileNumber, seg.field, &slot.bcd);
      break;
    case FieldKind::kDate: {
      DfBcd bcd{};
      api.dfLongToBCD(slot.day, &bcd);
      rc = api.dfFieldPutBCD(table->fileNumber, seg.field, &bcd);
      break;
    }
    default:
      rc = 0;
  }
  if (LibraryResult(table, rc) != 0) {
    if (unheld != nullptr) *unheld = true;
    return PutExtreme(table, seg, !forward);
  }
  return 0;
}

// Sets the key from segment `from` on: a segment with a slot in values gets
// the slot's value, the others the extreme toward (last) or away from the
// end of the index. The record number goes in first: a find takes the key of
// the record whose number was put last, not the buffer's.
MessageId PutKey(IsamTable* table, ScanState* state, int from, const ScanSlot* const* values,
                 bool forward, bool last, bool* unheld = nullptr) {
  const dataflex::DacApi& api = Api(table);
  bool putNumber = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (int s = from; s < state->segmentCount; ++s) {
      const ScanSegment& seg = state->segments[s];
      if ((seg.field == 0) != (pass == 0)) continue;
      MessageId e = values != nullptr && values[s] != nullptr
                        ? PutSlot(table, *values[s], seg, forward, unheld)
                        : PutExtreme(table, seg, last);
      if (e != 0) return e;
      if (seg.field == 0) putNumber = true;
    }
  }
  if (putNumber && table->currentIndex > 0) {
    // Only the record number was put last: write another segment back as it
    // is, so that the key is taken from the buffer.
    for (int s = 0; s < state->segmentCount; ++s) {
      const ScanSegment& seg = state->segments[s];
      if (seg.field == 0) continue;
      int rc;
      if (seg.kind == FieldKind::kNumber || seg.kind == FieldKind::kDate) {
        DfBcd bcd{};
        rc = api.dfFieldGetBCD(table->fileNumber, seg.field, &bcd);
        if (MessageId e = LibraryResult(table, rc)) return e;
        rc = api.dfFieldPutBCD(table->fileNumber, seg.field, &bcd);
      } else {
        char* work = WorkBuffer(table);
        if (work == nullptr) return resources::ISAM_ALLOCTEMP_MEM;
        unsigned int n = api.dfFieldGetString(table->fileNumber, seg.field, work, 0, kWorkSize - 1);
        if (n == DF_FAIL16) {
          MessageId e = DrainErrors(api, false);
          return e != 0 ? e : resources::ISAM_ERROR;
        }
        rc = api.dfFieldPutString(table->fileNumber, seg.field, work, 0, static_cast<long>(n), 0);
      }
      return LibraryResult(table, rc);
    }
  }
  return 0;
}

MessageId LoadKey(IsamTable* table, ScanState* state, int from, const ScanSlot* slot, bool forward,
                  bool last, bool* unheld = nullptr) {
  const ScanSlot* values[kMaxSegments] = {};
  if (slot != nullptr && from < kMaxSegments) values[from] = slot;
  return PutKey(table, state, from, values, forward, last, unheld);
}

// ---- Testing a record against a slot -----------------------------------------------

// The field compared with the slot's value in the segment's value order:
// negative, zero or positive. *error is set when the field cannot be read.
int CompareField(IsamTable* table, const ScanSlot& slot, const ScanSegment& seg, MessageId* error) {
  const dataflex::DacApi& api = Api(table);
  *error = 0;
  switch (seg.kind) {
    case FieldKind::kNumber: {
      DfBcd bcd{};
      int rc = api.dfFieldGetBCD(table->fileNumber, seg.field, &bcd);
      *error = LibraryResult(table, rc);
      return BcdCompare(bcd, slot.bcd);
    }
    case FieldKind::kDate: {
      DfBcd bcd{};
      int rc = api.dfFieldGetBCD(table->fileNumber, seg.field, &bcd);
      long day = rc == 0 ? api.dfBCDToLong(&bcd) : 0;
      *error = LibraryResult(table, rc);
      return day < slot.day ? -1 : day > slot.day ? 1 : 0;
    }
    case FieldKind::kText:
    case FieldKind::kBinary: {
      char* work = WorkBuffer(table);
      if (work == nullptr) {
        *error = resources::ISAM_ALLOCTEMP_MEM;
        return 0;
      }
      unsigned int n = api.dfFieldGetString(table->fileNumber, seg.field, work, 0, kWorkSize - 1);
      if (n == DF_FAIL16) {
        MessageId e = DrainErrors(api, false);
        *error = e != 0 ? e : resources::ISAM_ERROR;
        return 0;
      }
      work[n] = '\0';
      const std::string& value = table->session->oemTranslate ? slot.oemText : slot.text;
      if (seg.kind == FieldKind::kBinary) {
        size_t m = n < value.size() ? n : value.size();
        int c = memcmp(work, value.data(), m);
        if (c != 0) return c < 0 ? -1 : 1;
        return n < value.size() ? -1 : n > value.size() ? 1 : 0;
      }
      int c = api.dfStringCompare(table->fileNumber, work, value.c_str(), seg.ignoreCase ? 2 : 1);
      *error = DrainErrors(api, false);
      if (*error == 0 && c != DF_CMP_LESS && c != DF_CMP_EQUAL && c != DF_CMP_GREATER)
        *error = resources::ISAM_ERROR;
      return c == DF_CMP_LESS ? -1 : c == DF_CMP_GREATER ? 1 : 0;
    }
  }
  return 0;
}

bool Holds(int32_t op, int c) {
  switch (op) {
    case kEq:
      return c == 0;
    case kLe:
      return c <= 0;
    case kLt:
      return c < 0;
    case kGe:
      return c >= 0;
    case kGt:
      return c > 0;
    default:
      return true;
  }
}

bool RejectsEmpty(const ScanSlot& slot, FieldKind kind) {
  int c = 0;
  if (kind == FieldKind::kDate) {
    c = 0 < slot.day ? -1 : 0 > slot.day ? 1 : 0;
  } else {
    c = BcdCompare(DfBcd{}, slot.bcd);
  }
  return !Holds(slot.op, c);
}

// Whether the segment's values grow in the direction of the scan.
bool Upward(const ScanSegment& seg, bool forward) { return seg.ascending == forward; }

bool StartsRange(int32_t op, bool upward) {
  if (op == kEq) return true;
  return upward ? (op == kGe || op == kGt) : (op == kLe || op == kLt);
}

// ---- Finding -------------------------------------------------------------------------

MessageId Find(IsamTable* table, int mode) {
  const dataflex::DacApi& api = Api(table);
  int rc = api.dfRecordFind(table->fileNumber, table->currentIndex, mode);
  MessageId e = LibraryResult(table, rc);
  if (e == resources::DFERR_REC_NOT_FOUND || e == resources::DFERR_FIND_PRIOR_BEG_OF_FILE ||
      e == resources::DFERR_FIND_PAST_END_OF_FILE)
    return resources::ISAM_EOF;
  return e;
}

// Loads the start key of the slots in the scan direction; loaded false when
// no slot starts the range (the cleared buffer then starts at the end of the
// index).
MessageId LoadStart(IsamTable* table, ScanState* state, bool forward, bool* loaded) {
  *loaded = false;
  const ScanSlot* values[kMaxSegments] = {};
  int s = 0;
  for (int i = 0; i < state->slotCount && s < state->segmentCount; ++i) {
    ScanSlot* slot = state->slots[i];
    if (slot->segment != s) {
      if (slot->segment < s) continue;  // a second slot on a loaded segment
      break;
    }
    if (!StartsRange(slot->op, Upward(state->segments[s], forward))) break;
    values[s++] = slot;
    *loaded = true;
    if (slot->op == kGt || slot->op == kLt) break;
  }
  if (!*loaded) return 0;
  return PutKey(table, state, 0, values, forward, !forward);
}

enum class Next { kDeliver, kEnd, kSeek, kPast };

// Whether equality slots hold every segment of the index to one number or
// date. Keys are unique and such values equal only when their key bytes do,
// so at most one record qualifies. Texts are left out: the collating order
// or the case rule may make different keys compare equal.
bool SingleKey(const ScanState* state) {
  if (state->segmentCount == 0) return false;
  for (int s = 0; s < state->segmentCount; ++s) {
    const ScanSegment& seg = state->segments[s];
    if (seg.kind != FieldKind::kNumber && seg.kind != FieldKind::kDate) return false;
    bool held = false;
    for (int i = 0; i < state->slotCount && !held; ++i)
      held = state->slots[i]->segment == s && state->slots[i]->op == kEq;
    if (!held) return false;
  }
  return true;
}

MessageId Step(IsamTable* table, ScanState* state, bool tracing) {
  IsamSession* session = table->session;
  const bool forward = !table->reverse;
  const int strict = forward ? DF_FIND_GT : DF_FIND_LT;
  const int inclusive = forward ? DF_FIND_GE : DF_FIND_LE;
  int mode = strict;
  bool seeking = false;  // the last find was an inclusive re-seek
  int seekFrom = 0;
  long previous = -1;

  if (state->first) {
    state->first = false;
    state->atEnd = false;
    state->keyDone = false;
    memset(table->savedRecord, 0, sizeof table->savedRecord);
    MakeCurrent(table);
    if (MessageId e = EvaluateSlots(table, state)) return e;
    for (int i = 0; i < state->slotCount; ++i)
      if (state->slots[i]->isNull) {
        state->atEnd = true;
        return resources::ISAM_EOF;  // a comparison with NULL holds for no record
      }
    if (state->slotCount > 0) {
      if (MessageId e = FindExtremes(table, state)) return e;
    }
    state->single = SingleKey(state);
    const dataflex::DacApi& api = Api(table);
    api.dfFileClear(table->fileNumber);
    if (MessageId e = LibraryResult(table, 0)) return e;
    if (state->slotCount > 0) {
      bool loaded = false;
      if (MessageId e = LoadStart(table, state, forward, &loaded)) return e;
      if (loaded) {
        mode = inclusive;
        seeking = true;
      }
    }
  } else if (state->keyDone) {
    state->atEnd = true;
    return resources::ISAM_EOF;
  } else {
    long saved = 0;
    for (int i = 0; i < 7; ++i)
      saved = saved * 100 + (table->savedRecord[i] >> 4) * 10 + (table->savedRecord[i] & 0x0F);
    long now = 0;
    if (CurrentTable(table) != table && saved != 0) {
      if (MessageId e = RecordNumber(table, &now)) return e;
    }
    if (CurrentTable(table) != table && saved != 0) {
      // Another table of the same file used the buffer and the engine's find
      // position (even when it ended on this table's record, its last find may
      // have run past the end of its own index): find this table's record
      // again by its number, so the next find on this scan's index starts from
      // it.
      if (tracing)
        trace::LineF("    REFIND RECORD NUMBER [%.50s]: Last:[%ld] Now:[%ld]", table->name, saved,
                     now);
      const dataflex::DacApi& api = Api(table);
      DfBcd bcd{};
      memcpy(bcd.b, table->savedRecord, sizeof bcd.b);
      int rc = api.dfFieldPutBCD(table->fileNumber, 0, &bcd);
      if (MessageId e = LibraryResult(table, rc)) return e;
      rc = api.dfRecordFind(table->fileNumber, 0, DF_FIND_GE);
      if (MessageId e = LibraryResult(table, rc)) {
        if (e == resources::DFERR_REC_NOT_FOUND || e == resources::DFERR_FIND_PAST_END_OF_FILE) {
          state->atEnd = true;
          return resources::ISAM_EOF;
        }
        return e;
      }
    }
    MakeCurrent(table);
  }

  for (;;) {
    if (MessageId e = Find(table, mode)) {
      if (e == resources::ISAM_EOF) state->atEnd = true;
      return e;
    }
    ++state->foundCount;
    long recnum = 0;
    if (MessageId e = RecordNumber(table, &recnum)) return e;
    DfBcd bcd{};
    RecordNumberBcd(recnum, &bcd);
    memcpy(table->savedRecord, bcd.b, sizeof table->savedRecord);
    if (recnum == previous) {
      // An inclusive seek that came back to the record it left: step over
      // the key prefix instead. A strict find that did not move ends.
      if (!seeking) {
        state->atEnd = true;
        return resources::ISAM_EOF;
      }
      if (MessageId e = LoadKey(table, state, seekFrom + 1, nullptr, forward, forward)) return e;
      mode = strict;
      seeking = false;
      continue;
    }
    previous = recnum;
    if (trace::IsOn()) trace::LineF("    RECORD NUMBER [%.50s]: %ld", table->name, recnum);

    Next next = Next::kDeliver;
    const ScanSlot* at = nullptr;
    int position = 0;
    int32_t savedMode = session->collateMode;
    for (int i = 0; i < state->slotCount && next == Next::kDeliver; ++i) {
      const ScanSlot& slot = *state->slots[i];
      const ScanSegment& seg = state->segments[slot.segment];
      session->collateMode = seg.fromOverlap ? -1 : table->fileNumber;
      MessageId error = 0;
      int c = CompareField(table, slot, seg, &error);
      if (error != 0) {
        session->collateMode = savedMode;
        return error;
      }
      if (Holds(slot.op, c)) continue;
      bool upward = Upward(seg, forward);
      // Where the record lies: before the slot's range in the scan
      // direction, or past it.
      bool before = slot.op == kEq ? (upward ? c < 0 : c > 0) : StartsRange(slot.op, upward);
      position = slot.segment;
      at = &slot;
      if (!before) {
        next = position == 0 ? Next::kEnd : Next::kPast;
      } else if (slot.op != kEq && c == 0) {
        next = Next::kPast;  // equal to a strict start: step over the value
      } else {
        next = Next::kSeek;
      }
    }
    session->collateMode = savedMode;

    switch (next) {
      case Next::kDeliver:
        state->keyDone = state->single;
        return 0;
      case Next::kEnd:
        state->atEnd = true;
        return resources::ISAM_EOF;
      case Next::kSeek: {
        bool unheld = false;
        if (MessageId e = LoadKey(table, state, position, at, forward, !forward, &unheld)) return e;
        if (unheld) {
          // The record lies before the slot's value, which has more digits
          // than the field: no value of the field reaches it, the rest of
          // the prefix is past the range.
          if (position == 0) {
            state->atEnd = true;
            return resources::ISAM_EOF;
          }
          if (MessageId e = LoadKey(table, state, position, nullptr, forward, forward)) return e;
          mode = strict;
          seeking = false;
          break;
        }
        mode = inclusive;
        seeking = true;
        seekFrom = position;
        break;
      }
      case Next::kPast: {
        // Past the slot's range: over the rest of the prefix before it. A
        // strict start equal to the record: over the prefix through it.
        int from = at->op != kEq && StartsRange(at->op, Upward(state->segments[position], forward))
                       ? position + 1
                       : position;
        if (MessageId e = LoadKey(table, state, from, nullptr, forward, forward)) return e;
        mode = strict;
        seeking = false;
        break;
      }
    }
  }
}

}  // namespace

MessageId FindOwnRecord(IsamTable* table) {
  if (CurrentTable(table) == table) return 0;
  long saved = 0;
  for (int i = 0; i < 7; ++i)
    saved = saved * 100 + (table->savedRecord[i] >> 4) * 10 + (table->savedRecord[i] & 0x0F);
  if (saved == 0) return 0;
  long now = 0;
  if (MessageId e = RecordNumber(table, &now)) return e;
  if (now != saved) {
    const dataflex::DacApi& api = Api(table);
    DfBcd bcd{};
    memcpy(bcd.b, table->savedRecord, sizeof bcd.b);
    int rc = api.dfFieldPutBCD(table->fileNumber, 0, &bcd);
    if (MessageId e = LibraryResult(table, rc)) return e;
    rc = api.dfRecordFind(table->fileNumber, 0, DF_FIND_EQ);
    if (MessageId e = LibraryResult(table, rc)) return e;
  }
  MakeCurrent(table);
  return 0;
}

// ---- State ---------------------------------------------------------------------------

ScanState* State(IsamTable* table) {
  if (table->scan == nullptr) table->scan = new (std::nothrow) ScanState;
  return table->scan;
}

void FreeScanState(IsamTable* table) {
  delete table->scan;
  table->scan = nullptr;
}

void ResetScanState(IsamTable* table) {
  ScanState* state = table->scan;
  if (state == nullptr) return;
  state->sortActive = false;
  state->sortCount = 0;
  state->restrictionCount = 0;
  state->stale = true;
  state->segmentCount = 0;
  state->haveExtremes = false;
  state->slotCount = 0;
  state->first = true;
  state->atEnd = false;
  state->single = false;
  state->keyDone = false;
  state->foundCount = 0;
  state->dateFormKnown = false;
}

char* WorkBuffer(IsamTable* table) {
  ScanState* state = State(table);
  if (state == nullptr) return nullptr;
  if (state->work == nullptr) state->work.reset(new (std::nothrow) char[kWorkSize]);
  return state->work.get();
}

// ---- Entry points ---------------------------------------------------------------------

Status ISAMRewind(IsamTable* table) {
  TraceEntry("ISAMRewind", table, "ISAM");
  if (table == nullptr) return Done(table, resources::ISAM_ERROR);
  ScanState* state = State(table);
  if (state == nullptr) return Done(table, resources::ERR_MEMALLOCFAIL);
  state->first = true;
  state->atEnd = false;
  state->dateFormKnown = false;
  memset(table->savedRecord, 0, sizeof table->savedRecord);
  MakeCurrent(table);
  int rc = Api(table).dfFileClear(table->fileNumber);
  return Done(table, LibraryResult(table, rc));
}

Status ISAMSort(IsamTable* table, int32_t count, const int16_t* columns, const bool* descending) {
  TraceEntry("ISAMSort", table, "ISAM");
  if (table == nullptr) return Done(table, resources::ISAM_ERROR);
  ScanState* state = State(table);
  if (state == nullptr) return Done(table, resources::ERR_MEMALLOCFAIL);
  if (MessageId e = LoadIndexes(table, state)) return Done(table, e);
  state->stale = true;
  state->first = true;
  auto clear = [&] {
    table->currentIndex = 0;
    table->reverse = false;
    state->sortActive = false;
    state->sortCount = 0;
  };
  if (count <= 0 || columns == nullptr) {
    clear();
    return Done(table, 0);
  }
  if (count > kMaxSegments) count = kMaxSegments;
  bool wantAscending[kMaxSegments];
  for (int i = 0; i < count; ++i) wantAscending[i] = descending == nullptr || !descending[i];
  if (count == 1 && columns[0] < 0) {
    int index = -columns[0];
    int16_t cols[kMaxSegments] = {};
    bool asc[kMaxSegments] = {};
    int segments = index >= 1 && index < kMaxIndexes ? IndexColumns(table, index, cols, asc) : 0;
    if (segments == 0) {
      clear();
      return Done(table, resources::ISAM_INDEX_NOT_DEF);
    }
    table->currentIndex = index;
    table->reverse = asc[0] != wantAscending[0];
    state->sortActive = true;
    state->sortCount = segments;
    for (int s = 0; s < segments; ++s) {
      state->sortColumns[s] = cols[s];
      state->sortAscending[s] = asc[s] == !table->reverse;
    }
    return Done(table, 0);
  }
  for (int raw = 0; raw < 2; ++raw) {
    for (int index = 0; index < kMaxIndexes; ++index) {
      int16_t cols[kMaxSegments];
      bool asc[kMaxSegments] = {};
      int segments =
          raw ? RawColumns(table, index, cols, asc) : IndexColumns(table, index, cols, asc);
      bool reverse = false;
      if (!Fits(cols, asc, segments, columns, wantAscending, count, &reverse)) continue;
      if (FoldsCase(state->indexes[index], columns, count < segments ? count : segments)) continue;
      table->currentIndex = index;
      table->reverse = reverse;
      state->sortActive = true;
      state->sortCount = count;
      for (int i = 0; i < count; ++i) {
        state->sortColumns[i] = columns[i];
        state->sortAscending[i] = wantAscending[i];
      }
      return Done(table, 0);
    }
  }
  clear();
  return Done(table, resources::ISAM_ORDERBY_COL_NOT);
}

namespace {

MessageId Restrict(IsamTable* table, ScanState* state) {
  if (MessageId e = LoadIndexes(table, state)) return e;
  if (state->restrictionCount > 0) ChooseIndex(table, state);
  if (table->currentIndex < 0) table->currentIndex = 0;
  ReadSegments(table, state);
  BuildSlots(table, state);
  TraceIndex(table, state);
  state->first = true;
  state->atEnd = false;
  state->dateFormKnown = false;
  state->heldMask = 0;
  return 0;
}

}  // namespace

Status ISAMRestrictValues(IsamTable* table, int32_t count, const IsamRestriction* restrictions) {
  TraceEntry("ISAMRestrict", table, "ISAM");
  if (table == nullptr) return Done(table, resources::ISAM_ERROR);
  ScanState* state = State(table);
  if (state == nullptr) return Done(table, resources::ERR_MEMALLOCFAIL);
  if (count > kMaxSlots) count = kMaxSlots;
  if (count < 0 || restrictions == nullptr) count = 0;
  state->restrictionCount = count;
  for (int i = 0; i < count; ++i) {
    ScanSlot& slot = state->restrictions[i];
    slot = ScanSlot{};
    slot.column = restrictions[i].column;
    slot.op = restrictions[i].op;
    slot.givenValue = restrictions[i].value;
    const IsamValue& v = restrictions[i].value;
    if (v.text != nullptr && v.length > 0)
      slot.givenText.assign(v.text, static_cast<size_t>(v.length));
    slot.givenValue.length = static_cast<int32_t>(slot.givenText.size());
  }
  return Done(table, Restrict(table, state));
}

Status ISAMHeldRestrictions(IsamTable* table, uint32_t* held) {
  if (held == nullptr) return resources::ISAM_ERROR;
  *held = 0;
  if (table == nullptr) return resources::ISAM_ERROR;
  ScanState* state = State(table);
  if (state == nullptr) return resources::ERR_MEMALLOCFAIL;
  if (!state->first) *held = state->heldMask;
  return 0;
}

namespace {

// A table whose .DAT is shorter than its header says (cut by something
// other than this engine, before or after it was opened) would read as
// fewer rows: it is refused, saying why.
MessageId CheckLength(IsamTable* table, char* why, size_t size) {
  const dataflex::DacApi& api = Api(table);
  const long slots = api.dfAttributeGetNumeric(table->fileNumber, 0, 0, DF_ATTR_HIGHEST_RECORD);
  const long named = api.dfAttributeGetNumeric(table->fileNumber, 0, 0, DF_ATTR_HEADER_HIGHEST);
  if (MessageId e = DrainErrors(api, false)) return e;
  // An engine without attribute 106 answers it with 0.
  if (named <= slots) return 0;
  snprintf(why, size, "(%.64s: the file ends after record %ld of the %ld its header names)",
           table->name, slots, named);
  return resources::DFERR_READ_ERROR;
}

}  // namespace

Status ISAMNextRecord(IsamTable* table) {
  // Asked once: this runs for every record.
  const bool tracing = trace::IsOn();
  if (tracing) TraceEntry("ISAMNextRecord", table, "ISAM");
  MessageId code;
  char why[160];
  why[0] = '\0';
  if (table == nullptr) {
    code = resources::ISAM_ERROR;
  } else if (ScanState* state = State(table); state == nullptr) {
    code = resources::ERR_MEMALLOCFAIL;
  } else {
    code = LoadIndexes(table, state);
    // Another connection's uncommitted records are not read, not even by a
    // scan begun before that connection changed the table.
    if (code == 0 && ChangedByAnother(table)) {
      snprintf(why, sizeof why,
               "(%.64s: changed by another connection of this program in a transaction not "
               "yet ended)",
               table->name);
      code = resources::DFERR_TRANSACTION_PENDING;
    }
    if (code == 0 && state->first) code = CheckLength(table, why, sizeof why);
    if (code == 0 && state->first && state->stale) {
      ReadSegments(table, state);
      BuildSlots(table, state);
    }
    if (code == 0) code = Step(table, state, tracing);
  }
  Result(table != nullptr ? table->session : nullptr, code);
  Status status = code;
  if (why[0] != '\0') {
    CopyText(table->session->refusal, sizeof table->session->refusal, why);
    status = SessionStatus(table->session, code);
  }
  if (!tracing) return status;
  TraceResult(code);
  trace::TextLine("ISAMNextRecordExit", 0);
  return status;
}

Status ISAMGetBookmark(IsamTable* table, uint32_t* bookmark) {
  TraceEntry("ISAMGetBookmark", table, "ISAM");
  if (table == nullptr || bookmark == nullptr) return Done(table, resources::ISAM_ERROR);
  const dataflex::DacApi& api = Api(table);
  if (CurrentTable(table) != table) {
    // The buffer holds another table's record: this table's is the one it
    // found last.
    long saved = 0;
    for (int i = 0; i < 7; ++i)
      saved = saved * 100 + (table->savedRecord[i] >> 4) * 10 + (table->savedRecord[i] & 0x0F);
    if (saved == 0) return Done(table, 0);
    *bookmark = static_cast<uint32_t>(saved);
    return Done(table, 0);
  }
  long current = api.dfAttributeGetNumeric(table->fileNumber, 0, 0, DF_ATTR_CURRENT_RECORD);
  MessageId e = DrainErrors(api, false);
  if (current <= 0) return Done(table, e);
  long number = 0;
  if (MessageId e2 = RecordNumber(table, &number)) return Done(table, e2);
  *bookmark = static_cast<uint32_t>(number);
  return Done(table, 0);
}

Status ISAMPosition(IsamTable* table, uint32_t bookmark) {
  TraceEntry("ISAMPosition", table, "ISAM");
  if (table == nullptr) return Done(table, resources::ISAM_ERROR);
  if (ChangedByAnother(table)) return Done(table, resources::DFERR_TRANSACTION_PENDING);
  const dataflex::DacApi& api = Api(table);
  DfBcd bcd{};
  RecordNumberBcd(static_cast<long>(bookmark), &bcd);
  int rc = api.dfFieldPutBCD(table->fileNumber, 0, &bcd);
  if (MessageId e = LibraryResult(table, rc)) return Done(table, e);
  rc = api.dfRecordFind(table->fileNumber, 0, DF_FIND_EQ);
  MessageId e = LibraryResult(table, rc);
  if (e == 0) {
    memcpy(table->savedRecord, bcd.b, sizeof table->savedRecord);
    MakeCurrent(table);
    if (ScanState* state = State(table)) {
      state->first = false;
      state->keyDone = false;  // the scan goes on from the record found
    }
  }
  return Done(table, e);
}

}  // namespace storage
