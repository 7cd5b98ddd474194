// Password hashing (Argon2id from libsodium) and the key phrase setting.
// Nothing here logs or traces a password.
#include "security/secret.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

#include "security/security.h"
#include "setup/settings.h"

namespace security {

namespace {

static_assert(std::char_traits<char>::length(kDefaultKeyPhrase) == kKeyPhraseLength);

// Work factors of new hashes.
constexpr unsigned long long kOpsLimit = crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE;
// A stored hash asking for more than this is refused rather than verified:
// the parameters come from the file, and a hostile file must not make a login
// allocate gigabytes or run for minutes.
constexpr unsigned long kMaxStoredMemKiB = 256u * 1024u;  // 256 MiB
constexpr unsigned long kMaxStoredOps = 4;

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Reads an unsigned decimal at `pos` followed by `stop`; false when absent or
// above `max`.
bool ReadParameter(std::string_view text, size_t& pos, char stop, unsigned long max,
                   unsigned long& value) {
  value = 0;
  size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<unsigned long>(text[pos] - '0');
    if (value > max) return false;
    ++pos;
  }
  if (pos == start || pos >= text.size() || text[pos] != stop) return false;
  ++pos;
  return true;
}

// "$argon2id$v=19$m=65536,t=2,p=1$..." within the limits above.
bool StoredParametersAcceptable(std::string_view stored) {
  constexpr std::string_view kVersion = "$argon2id$v=";
  if (!stored.starts_with(kVersion)) return false;
  size_t pos = kVersion.size();
  unsigned long version = 0, mem = 0, ops = 0, lanes = 0;
  if (!ReadParameter(stored, pos, '$', 1000, version)) return false;
  if (stored.substr(pos, 2) != "m=") return false;
  pos += 2;
  if (!ReadParameter(stored, pos, ',', kMaxStoredMemKiB, mem)) return false;
  if (stored.substr(pos, 2) != "t=") return false;
  pos += 2;
  if (!ReadParameter(stored, pos, ',', kMaxStoredOps, ops)) return false;
  if (stored.substr(pos, 2) != "p=") return false;
  pos += 2;
  if (!ReadParameter(stored, pos, '$', 4, lanes)) return false;
  return lanes >= 1;
}

}  // namespace

void Wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

bool HashPassword(std::string_view password, std::string& stored) {
  if (!SodiumReady()) return false;
  char hash[crypto_pwhash_argon2id_STRBYTES];
  if (crypto_pwhash_argon2id_str(hash, password.data(), password.size(), kOpsLimit, kMemLimit) !=
      0) {
    return false;
  }
  stored.assign(hash);
  return true;
}

bool PasswordMatches(std::string_view stored, std::string_view password) {
  if (!SodiumReady()) return false;
  if (stored.starts_with(kPasswordHashMarker)) {
    std::string hash(stored);  // zero-terminated for the library
    if (!StoredParametersAcceptable(hash)) return false;
    return crypto_pwhash_argon2id_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  }
  // An older plain password: compare digests, so that neither the position of
  // the first difference nor the length shows in the time taken.
  unsigned char a[crypto_generichash_BYTES];
  unsigned char b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(stored.data()),
                     stored.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(password.data()),
                     password.size(), nullptr, 0);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

std::string ReadKeyPhrase(const char* section) {
  std::optional<std::string> value = setup::InstallerKey(
      section != nullptr ? section : setup::kDriverSection, kKeyPhraseKey, kKeyPhraseLength);
  if (!value || value->empty()) return kDefaultKeyPhrase;
  return std::move(*value);
}

}  // namespace security
