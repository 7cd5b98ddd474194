// The XML model of the security file: elements with attributes and children,
// read from and written to byte strings. Only the subset the security file
// uses is understood (double-quoted attribute values, self-closing tags,
// nesting; no text content, comments, declarations or entities), and the
// reading rules are exactly those existing security files were written for.
// Input is untrusted: every read is bounded by the text's length, nesting is
// bounded by kMaxDepth, and failures are -1, never a throw.
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "security/security.h"

namespace security {

namespace {

constexpr int kFirstChildCapacity = 5;
constexpr int kChildGrowth = 50;
constexpr int kAttributeGrowth = 2;

// Grows `array` (of `capacity` entries) to `capacity + growth`; on failure the
// array is left as it was.
template <typename T>
bool Grow(T**& array, int& capacity, int growth) {
  if (capacity > INT_MAX - growth) return false;
  int wanted = capacity + growth;
  void* grown = std::realloc(array, sizeof(T*) * static_cast<size_t>(wanted));
  if (grown == nullptr) return false;
  array = static_cast<T**>(grown);
  capacity = wanted;
  return true;
}

bool Assign(std::string& target, std::string_view text) {
  try {
    target.assign(text);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// CXMLAttribute

CXMLAttribute::CXMLAttribute(const CXMLAttribute& other)
    : name_(other.name_), value_(other.value_) {}

CXMLAttribute& CXMLAttribute::operator=(const CXMLAttribute& other) {
  if (this != &other) {
    name_ = other.name_;
    value_ = other.value_;
    text_.clear();
  }
  return *this;
}

CXMLAttribute::~CXMLAttribute() = default;

bool CXMLAttribute::SetName(std::string_view name) { return Assign(name_, name); }

bool CXMLAttribute::SetValue(std::string_view value) { return Assign(value_, value); }

int CXMLAttribute::Parse(std::string_view text, int position) {
  if (position < 0 || text.size() > static_cast<size_t>(INT_MAX)) return -1;
  size_t start = static_cast<size_t>(position);
  if (start > text.size()) return -1;
  size_t equals = text.find("=\"", start);
  if (equals == std::string_view::npos) return -1;
  size_t valueStart = equals + 2;
  size_t close = text.find('"', valueStart);
  if (close == std::string_view::npos) return -1;
  if (!SetName(text.substr(start, equals - start)) ||
      !SetValue(text.substr(valueStart, close - valueStart))) {
    return -1;
  }
  return static_cast<int>(close + 1);
}

void CXMLAttribute::AppendTo(std::string& out) const {
  out.append(name_);
  out.append("=\"");
  out.append(value_);
  out.push_back('"');
}

const std::string& CXMLAttribute::ToString() {
  try {
    text_.clear();
    AppendTo(text_);
  } catch (const std::bad_alloc&) {
    text_.clear();
  }
  return text_;
}

// ---------------------------------------------------------------------------
// CXMLElement

CXMLElement::CXMLElement(const CXMLElement& other) {
  if (!CopyFrom(other)) Clear();
}

CXMLElement& CXMLElement::operator=(const CXMLElement& other) {
  if (this != &other) {
    Clear();
    if (!CopyFrom(other)) Clear();
  }
  return *this;
}

CXMLElement::~CXMLElement() { Clear(); }

void CXMLElement::Clear() {
  for (int i = 0; i < attributeCount_; ++i) delete attributes_[i];
  for (int i = 0; i < childCount_; ++i) delete children_[i];
  std::free(attributes_);
  std::free(children_);
  attributes_ = nullptr;
  children_ = nullptr;
  attributeCount_ = attributeCapacity_ = 0;
  childCount_ = childCapacity_ = 0;
  nextChildId_ = 1;
  name_.clear();
  text_.clear();
}

bool CXMLElement::CopyFrom(const CXMLElement& other) {
  id_ = other.id_;
  if (!SetName(other.name_)) return false;
  for (int i = 0; i < other.attributeCount_; ++i) {
    auto* copy = new (std::nothrow) CXMLAttribute();
    if (copy == nullptr) return false;
    if (!copy->SetName(other.attributes_[i]->Name()) ||
        !copy->SetValue(other.attributes_[i]->Value())) {
      delete copy;
      return false;
    }
    if (!AddAttribute(copy)) return false;
  }
  for (int i = 0; i < other.childCount_; ++i) {
    auto* copy = new (std::nothrow) CXMLElement();
    if (copy == nullptr) return false;
    // Children of a copy keep their ids; a failed copy leaves the child empty.
    if (!copy->CopyFrom(*other.children_[i])) {
      delete copy;
      return false;
    }
    if (childCount_ == childCapacity_ &&
        !Grow(children_, childCapacity_,
              childCapacity_ == 0 ? kFirstChildCapacity : kChildGrowth)) {
      delete copy;
      return false;
    }
    children_[childCount_++] = copy;
  }
  nextChildId_ = other.nextChildId_;
  return true;
}

bool CXMLElement::SetName(std::string_view name) { return Assign(name_, name); }

CXMLAttribute* CXMLElement::GetAttribute(std::string_view name) const {
  for (int i = 0; i < attributeCount_; ++i) {
    if (attributes_[i]->Name() == name) return attributes_[i];
  }
  return nullptr;
}

bool CXMLElement::AddAttribute(CXMLAttribute* attribute) {
  if (attribute == nullptr) return false;
  if (attributeCount_ == attributeCapacity_ &&
      !Grow(attributes_, attributeCapacity_, kAttributeGrowth)) {
    delete attribute;
    return false;
  }
  attributes_[attributeCount_++] = attribute;
  return true;
}

bool CXMLElement::SetAttribute(std::string_view name, std::string_view value) {
  if (CXMLAttribute* existing = GetAttribute(name)) return existing->SetValue(value);
  auto* attribute = new (std::nothrow) CXMLAttribute();
  if (attribute == nullptr) return false;
  if (!attribute->SetName(name) || !attribute->SetValue(value)) {
    delete attribute;
    return false;
  }
  return AddAttribute(attribute);
}

int CXMLElement::AddChild(CXMLElement* child) {
  if (child == nullptr) return -1;
  if (childCount_ == childCapacity_ &&
      !Grow(children_, childCapacity_, childCapacity_ == 0 ? kFirstChildCapacity : kChildGrowth)) {
    delete child;
    return -1;
  }
  if (nextChildId_ == INT_MAX) {
    delete child;
    return -1;
  }
  child->id_ = nextChildId_++;
  children_[childCount_++] = child;
  return child->id_;
}

bool CXMLElement::RemoveChild(int id) {
  for (int i = 0; i < childCount_; ++i) {
    if (children_[i]->id_ != id) continue;
    delete children_[i];
    for (int j = i + 1; j < childCount_; ++j) children_[j - 1] = children_[j];
    --childCount_;
    return true;
  }
  return false;
}

int CXMLElement::CountChildren(std::string_view name) const {
  int count = 0;
  for (int i = 0; i < childCount_; ++i) {
    if (children_[i]->name_ == name) ++count;
  }
  return count;
}

std::vector<CXMLElement*> CXMLElement::GetChildren(std::string_view name) const {
  std::vector<CXMLElement*> found;
  for (int i = 0; i < childCount_; ++i) {
    if (children_[i]->name_ == name) found.push_back(children_[i]);
  }
  return found;
}

int CXMLElement::Parse(std::string_view text, int position) {
  // What the element held before is replaced; its id stays.
  Clear();
  if (text.size() > static_cast<size_t>(INT_MAX) - 2) return -1;
  try {
    return ParseAt(text, position, 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Start tag: "<", the name up to the first blank, attributes after blanks,
// then ">" or "/>". A name is only taken at a blank, so "<Tag>" does not
// parse; a blank right before ">" or "/>" is accepted.
int CXMLElement::ParseStartTag(std::string_view text, int position, bool* selfClosing) {
  const size_t size = text.size();
  if (position < 0 || static_cast<size_t>(position) >= size || text[position] != '<') return -1;
  bool nameRead = false;
  bool noChildren = false;
  size_t i = static_cast<size_t>(position) + 1;
  while (i < size) {
    char c = text[i];
    if (c == ' ') {
      if (!nameRead) {
        if (!SetName(text.substr(position + 1, i - position - 1))) return -1;
        nameRead = true;
      }
      if (i + 1 < size &&
          (text[i + 1] == '>' || (text[i + 1] == '/' && i + 2 < size && text[i + 2] == '>'))) {
        ++i;
        continue;
      }
      auto* attribute = new (std::nothrow) CXMLAttribute();
      if (attribute == nullptr) return -1;
      int end = attribute->Parse(text, static_cast<int>(i + 1));
      if (end < 0) {
        delete attribute;
        return -1;
      }
      if (!AddAttribute(attribute)) return -1;
      i = static_cast<size_t>(end);
      continue;
    }
    if (c == '/') {
      noChildren = true;
      if (nameRead && i + 1 < size && text[i + 1] == '>') {
        *selfClosing = true;
        return static_cast<int>(i + 2);
      }
    } else if (c == '>' && nameRead) {
      *selfClosing = noChildren;
      return static_cast<int>(i + 1);
    }
    ++i;
  }
  return -1;
}

// Element: the start tag, then (unless it closed itself) children until
// "</name>". Text between tags is skipped; after a child the scan resumes one
// character past its end, where the writer puts its trailing blank.
int CXMLElement::ParseAt(std::string_view text, int position, int depth) {
  if (depth > kMaxDepth) return -1;
  bool selfClosing = false;
  int end = ParseStartTag(text, position, &selfClosing);
  if (end < 0 || selfClosing) return end;
  const size_t size = text.size();
  size_t i = static_cast<size_t>(end);
  while (i < size) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (i + 1 < size && text[i + 1] == '/' && text.substr(i + 2).starts_with(name_) &&
        i + 2 + name_.size() < size && text[i + 2 + name_.size()] == '>') {
      return static_cast<int>(i + 3 + name_.size());
    }
    auto* child = new (std::nothrow) CXMLElement();
    if (child == nullptr) return -1;
    int childEnd = child->ParseAt(text, static_cast<int>(i), depth + 1);
    if (childEnd < 0) {
      delete child;
      return -1;
    }
    if (AddChild(child) < 0) return -1;
    i = static_cast<size_t>(childEnd) + 1;
  }
  return -1;
}

bool CXMLElement::AppendTo(std::string& out) const {
  try {
    return AppendTo(out, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CXMLElement::AppendTo(std::string& out, int depth) const {
  if (depth > kMaxDepth) return false;
  out.push_back('<');
  out.append(name_);
  for (int i = 0; i < attributeCount_; ++i) {
    out.push_back(' ');
    attributes_[i]->AppendTo(out);
  }
  // A tag name is only read up to a blank: without attributes, "<Tag/>"
  // would not read back, "<Tag />" does.
  if (attributeCount_ == 0) out.push_back(' ');
  if (childCount_ == 0) out.push_back('/');
  out.push_back('>');
  for (int i = 0; i < childCount_; ++i) {
    if (!children_[i]->AppendTo(out, depth + 1)) return false;
  }
  if (childCount_ > 0) {
    out.append("</");
    out.append(name_);
    out.push_back('>');
  }
  out.push_back(' ');
  return true;
}

const std::string& CXMLElement::ToString() {
  text_.clear();
  if (!AppendTo(text_)) text_.clear();
  return text_;
}

}  // namespace security
