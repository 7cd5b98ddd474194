// The logged-in user: what a login read from the security file, kept until
// the next login. Actions are taken from the user's own element and from
// PUBLIC's, upper-cased and sorted by When so that rights can be answered
// without the file.
#include <algorithm>
#include <new>

#include "security/security.h"

namespace security {
namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Seconds since 1970 as written by the manager; anything else counts as 0.
uint64_t ParseWhen(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

const CXMLAttribute* NameOf(const CXMLElement& element) { return element.GetAttribute("Name"); }

void CollectActions(const CXMLElement& owner, std::vector<CUser::SAction>& out) {
  for (const CXMLElement* action : owner.GetChildren("Action")) {
    const CXMLAttribute* type = action->GetAttribute("Type");
    if (type == nullptr) continue;
    std::string typeText = Upper(type->Value());
    if (typeText != "GRANT" && typeText != "REVOKE") continue;
    CUser::SAction parsed;
    parsed.grant = typeText == "GRANT";
    if (const CXMLAttribute* when = action->GetAttribute("When")) {
      parsed.when = ParseWhen(when->Value());
    }
    for (int i = 0; i < action->ChildCount(); ++i) {
      const CXMLElement* item = action->ChildAt(i);
      const CXMLAttribute* name = NameOf(*item);
      if (name == nullptr) continue;
      if (item->Name() == "Right") {
        parsed.rights.push_back(Upper(name->Value()));
      } else if (item->Name() == "Table") {
        CUser::STableRights table;
        table.name = Upper(name->Value());
        for (const CXMLElement* column : item->GetChildren("Column")) {
          if (const CXMLAttribute* columnName = NameOf(*column)) {
            table.columns.push_back(Upper(columnName->Value()));
          }
        }
        parsed.tables.push_back(std::move(table));
      }
    }
    out.push_back(std::move(parsed));
  }
}

}  // namespace
}  // namespace security

using security::CXMLElement;

CUser::CUser() = default;

CUser::CUser(const CUser& other) { *this = other; }

CUser& CUser::operator=(const CUser& other) {
  if (this == &other) return *this;
  Reset();
  if (!other.Valid()) return *this;
  // A deep copy that ran out of memory comes back empty.
  user_ = new (std::nothrow) CXMLElement(*other.user_);
  public_ = new (std::nothrow) CXMLElement(*other.public_);
  bool copied = user_ != nullptr && public_ != nullptr && user_->Name() == other.user_->Name() &&
                public_->Name() == other.public_->Name();
  if (copied) {
    try {
      actions_ = other.actions_;
    } catch (const std::bad_alloc&) {
      copied = false;
    }
  }
  // Out of memory, the copy is left invalid (see Valid), never as a user
  // without actions, who would be allowed everything.
  if (!copied) Reset();
  return *this;
}

void CUser::Reset() {
  delete user_;
  delete public_;
  user_ = nullptr;
  public_ = nullptr;
  actions_.clear();
}

CUser::~CUser() { Reset(); }

bool CUser::Build(const CXMLElement& user, const CXMLElement& publicUser, bool userFirst) {
  Reset();
  try {
    user_ = new CXMLElement(user);
    public_ = new CXMLElement(publicUser);
    // A deep copy that ran out of memory comes back empty.
    if (user_->Name() != user.Name() || public_->Name() != publicUser.Name()) {
      Reset();
      return false;
    }
    const CXMLElement& first = userFirst ? user : publicUser;
    const CXMLElement& second = userFirst ? publicUser : user;
    security::CollectActions(first, actions_);
    security::CollectActions(second, actions_);
    std::stable_sort(actions_.begin(), actions_.end(),
                     [](const SAction& a, const SAction& b) { return a.when < b.when; });
    return true;
  } catch (const std::bad_alloc&) {
    Reset();
    return false;
  }
}

const char* CUser::GetName() const {
  if (user_ == nullptr) return "";
  const security::CXMLAttribute* name = user_->GetAttribute("Name");
  return name ? name->GetValue() : "";
}

bool CUser::Valid() const { return user_ != nullptr && public_ != nullptr; }

int CUser::OwnActionCount() const { return user_ ? user_->CountChildren("Action") : 0; }
