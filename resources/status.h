// Status: the one error value of the driver's layers (storage, engine, sql,
// odbc). A status is a message id (0 success) and, for a failure, the texts
// that go with it: the argument for the message's "%s", and for a failure of
// the storage layer whose catalogue line was lengthened with details (a table
// that would not open, a session that would not start) that whole line,
// taken when the failure happened. The record engine's own library (dfapi)
// keeps its int convention below the storage layer.
//
// A status without texts is two words and never allocates: success, the end
// of data and most failures cost nothing more than the id. Texts are held in
// one heap block made only when a failure has them. Copying a status copies
// its texts. A status is not shared between threads.
#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>

#include "resources/messages.h"

namespace resources {

class [[nodiscard]] Status {
 public:
  // Success.
  constexpr Status() noexcept = default;
  // A message without texts. Implicit: an operation returns a bare id
  // (`return ISAM_EOF;`) and the caller receives a status.
  constexpr Status(MessageId id) noexcept : id_(id) {}
  // A message whose "%s" is `argument`. Should the texts find no memory, the
  // status becomes ERR_MEMALLOCFAIL without texts.
  Status(MessageId id, std::string_view argument) noexcept;
  // A storage failure with its complete catalogue line ("SSSSS TTTTT text"
  // with the storage layer's additions), which is what its diagnostic shows.
  static Status WithLine(MessageId id, std::string_view line) noexcept;

  Status(const Status& other) noexcept;
  Status& operator=(const Status& other) noexcept;
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;
  ~Status() = default;

  // No message at all (id 0).
  bool ok() const { return id_ == 0; }
  MessageId id() const { return id_; }
  // A warning (SQL_SUCCESS_WITH_INFO): 11002, 11063, 11064, 11069.
  bool IsWarning() const { return resources::IsWarning(id_); }
  // The normal end of data: 10001, 11038.
  bool IsEndOfData() const { return resources::IsEndOfData(id_); }
  // Success or a warning: what callers treat as having worked.
  bool Succeeded() const { return ok() || IsWarning(); }
  // The text for "%s" ("" when none was given).
  std::string_view argument() const;
  // The stored catalogue line of a storage failure ("" when the message's
  // line is the catalogue's own).
  std::string_view line() const;

  // Says, at the call, that a failure is of no interest there (a cleanup
  // whose own failure must not replace the one being reported).
  void IgnoreError() const {}

  friend bool operator==(const Status& s, MessageId id) { return s.id_ == id; }

 private:
  struct Texts;
  struct TextsDeleter {
    void operator()(Texts* texts) const noexcept;
  };
  static std::unique_ptr<Texts, TextsDeleter> MakeTexts(std::string_view argument,
                                                        std::string_view line) noexcept;

  MessageId id_ = 0;
  std::unique_ptr<Texts, TextsDeleter> texts_;
};

// For test failure messages: "11021 [name]" and the like.
void PrintTo(const Status& status, std::ostream* out);

}  // namespace resources
