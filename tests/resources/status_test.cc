// The error value: what it holds, what copies and the kinds of message say.
#include "resources/status.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using resources::Status;

TEST(Status, HoldsIdAndTexts) {
  // One row per kind of result. End of data is neither a warning nor ok, and a message with an
  // empty argument is still a failure.
  struct Case {
    Status status;
    resources::MessageId id;
    std::string argument, line;
    bool ok, warning, endOfData;
  };
  const Case cases[] = {
      {Status(), 0, "", "", true, false, false},
      {resources::ISAM_EOF, 10001, "", "", false, false, true},
      {resources::ERR_NODATAFOUND, 11038, "", "", false, false, true},
      {resources::ERR_DATATRUNCATED, 11002, "", "", false, true, false},
      {resources::ERR_OPTIONCHANGED, 11069, "", "", false, true, false},
      {{resources::ERR_COLUMNNOTFOUND, "NAME"}, 11021, "NAME", "", false, false, false},
      {{resources::ERR_COLUMNNOTFOUND, ""}, 11021, "", "", false, false, false},
      {Status::WithLine(resources::ISAM_DAT_PATHERROR, "S0000 S0000 x Path: [T]"), 10025, "",
       "S0000 S0000 x Path: [T]", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.status.id(), c.id);
    // A Status also compares directly with a message id, so callers need not call id() first.
    EXPECT_EQ(c.status, c.id);
    EXPECT_EQ(c.status.argument(), c.argument);
    EXPECT_EQ(c.status.line(), c.line);
    EXPECT_EQ(c.status.ok(), c.ok);
    EXPECT_EQ(c.status.IsWarning(), c.warning);
    EXPECT_EQ(c.status.IsEndOfData(), c.endOfData);
    // Warnings count as success: 11002 is not ok() but has Succeeded(), while 10001 has neither.
    EXPECT_EQ(c.status.Succeeded(), c.ok || c.warning);
  }
}

TEST(Status, CopiesOwnTheirTexts) {
  Status original(resources::ERR_COLUMNNOTFOUND, "NAME");
  Status copy = original;
  Status assigned;
  assigned = copy;
  // The source is overwritten before its copies are read, so a copy that merely pointed to the
  // source's text would show here.
  original = Status();
  EXPECT_TRUE(original.ok());
  EXPECT_EQ(original.argument(), "");
  EXPECT_EQ(copy.argument(), "NAME");
  EXPECT_EQ(assigned, resources::ERR_COLUMNNOTFOUND);
  EXPECT_EQ(assigned.argument(), "NAME");
  // The text must follow the move; `assigned` is not read again afterwards.
  Status moved = std::move(assigned);
  EXPECT_EQ(moved.argument(), "NAME");
  // Small: an id and one pointer, whatever a failure carries.
  static_assert(sizeof(Status) <= 2 * sizeof(void*));
}

}  // namespace
