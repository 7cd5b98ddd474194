// Secrets of the security module, kept away from the file handling: password
// hashing and checking, and the scrambling key phrase setting. Private to the
// security module.
#pragma once

#include <string>
#include <string_view>

namespace security {

// Hashes an (already upper-cased) password into the stored form (marked by
// kPasswordHashMarker). False when the library could not start or memory ran
// out.
bool HashPassword(std::string_view password, std::string& stored);

// Does `password` match the stored value? A stored hash is verified; any other
// stored value is an older plain password compared as text. Both comparisons
// take time independent of where the texts differ.
bool PasswordMatches(std::string_view stored, std::string_view password);

// The key phrase from the driver setting of `section`, or the default phrase.
std::string ReadKeyPhrase(const char* section);

// Overwrites a string's bytes before it is released.
void Wipe(std::string& text);

}  // namespace security
