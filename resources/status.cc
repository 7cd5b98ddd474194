// The texts of a failing status: one block holding the argument and the
// stored line.
#include "resources/status.h"

#include <new>
#include <ostream>
#include <string>

namespace resources {

// Holds a failure's texts behind a pointer, where null reads back as two empty views. Both
// builders and the copy constructor allocate through MakeTexts and, when it returns null, give up
// the original id for ERR_MEMALLOCFAIL.
struct Status::Texts {
  std::string argument;
  std::string line;
};

// Defined here, where Texts is complete, so code that sees only the header can still destroy a
// status.
void Status::TextsDeleter::operator()(Texts* texts) const noexcept { delete texts; }

std::unique_ptr<Status::Texts, Status::TextsDeleter> Status::MakeTexts(
    std::string_view argument, std::string_view line) noexcept {
  try {
    return std::unique_ptr<Texts, TextsDeleter>(
        new Texts{std::string(argument), std::string(line)});
  } catch (const std::bad_alloc&) {
    // The callers are noexcept too: an escaping bad_alloc would end the process.
    return nullptr;
  }
}

Status::Status(MessageId id, std::string_view argument) noexcept : id_(id) {
  if (argument.empty()) return;
  texts_ = MakeTexts(argument, {});
  if (texts_ == nullptr) id_ = ERR_MEMALLOCFAIL;
}

Status Status::WithLine(MessageId id, std::string_view line) noexcept {
  Status s(id);
  if (line.empty()) return s;
  s.texts_ = MakeTexts({}, line);
  if (s.texts_ == nullptr) s.id_ = ERR_MEMALLOCFAIL;
  return s;
}

Status::Status(const Status& other) noexcept : id_(other.id_) {
  if (other.texts_ == nullptr) return;
  texts_ = MakeTexts(other.texts_->argument, other.texts_->line);
  if (texts_ == nullptr) id_ = ERR_MEMALLOCFAIL;
}

Status& Status::operator=(const Status& other) noexcept {
  // The copy is complete before the old texts are released; self-assignment skips an allocation
  // that could fail and change the id.
  if (this != &other) *this = Status(other);
  return *this;
}

std::string_view Status::argument() const {
  // The view points into the block and dangles once that is freed.
  return texts_ != nullptr ? std::string_view(texts_->argument) : std::string_view();
}

std::string_view Status::line() const {
  return texts_ != nullptr ? std::string_view(texts_->line) : std::string_view();
}

void PrintTo(const Status& status, std::ostream* out) {
  *out << status.id();
  if (!status.argument().empty()) *out << " [" << status.argument() << "]";
  if (!status.line().empty()) *out << " \"" << status.line() << "\"";
}

}  // namespace resources
