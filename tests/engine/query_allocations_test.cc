// A row of a prepared query costs no allocation: once the first row has been
// read (the storage layer takes its work buffers then), moving to each
// further row and evaluating its WHERE clause and every result column,
// functions included, allocates nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tests/engine/query_fixture.h"

namespace {

bool g_counting = false;
long g_allocations = 0;

}  // namespace

// The replacements pair malloc with free; GCC takes free inside a
// replaced operator delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t n) {
  if (g_counting) ++g_allocations;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (g_counting) ++g_allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace enginetest {
namespace {

TEST(QueryAllocations, FurtherRowsAllocateNothing) {
  QueryDatabase database;
  ASSERT_TRUE(database.ok()) << "dftool could not make the fixture table";
  storage::IsamSession* session = database.Open();
  ASSERT_NE(session, nullptr);
  struct Case {
    const char* text;
    int32_t columns;
  };
  // One table with functions; a join whose inner table is sought again by
  // index (its bounds proven anew) for every outer row.
  const Case cases[] = {
      {"SELECT ID, {fn UCASE(NOTE)}, {fn CONVERT(AMOUNT, SQL_CHAR)}, "
       "{fn TIMESTAMPADD(SQL_TSI_DAY, 1, {d '2020-01-01'})}, AMOUNT * 2, "
       "{fn IFNULL(NAME, 'none')}, {fn ROUND(AMOUNT, 1)} FROM F "
       "WHERE AMOUNT > -100 AND NOTE LIKE '%' AND {fn LENGTH(NOTE)} < 40",
       7},
      {"SELECT A.ID, B.NAME FROM F A, F B WHERE B.ID = A.ID AND A.AMOUNT > -100 AND B.ID >= 0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Query q(session, c.text);
    const int32_t columns = engine::ResultColumnCount(q.tree());
    ASSERT_EQ(columns, c.columns);
    int rows = 0;
    long allocations = 0;
    g_allocations = 0;
    for (std::string next = q.Next(); next != "END"; next = q.Next()) {
      ASSERT_EQ(next, "");
      for (int32_t c = 1; c <= columns; ++c) {
        g_counting = rows > 0;
        const resources::MessageId rc = engine::EvaluateResultColumn(q.run(), c).id();
        g_counting = false;
        EXPECT_TRUE(rc == 0 || rc == resources::ERR_DATATRUNCATED) << c << ": " << rc;
      }
      ++rows;
      allocations += g_allocations;
      g_allocations = 0;
      g_counting = true;  // the move to the next row is counted too
    }
    // The move that finds the end is not a row: the record engine records
    // its end-of-file error then.
    g_counting = false;
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(allocations, 0);
  }
  storage::ISAMClose(session).IgnoreError();
}

}  // namespace
}  // namespace enginetest
