// The character-set converters of a connection: four iconv descriptors,
// table code page to and from the application's character set and to and
// from UTF-16LE. They are opened once; each value resets the shift state and
// converts with one call while it fits.
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "values/codec_internal.h"
#include "values/values.h"

namespace values {
namespace {

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

void CopyName(char* out, size_t size, const char* name) { std::snprintf(out, size, "%s", name); }

}  // namespace

MessageId OpenTextCodec(const char* tableCodePage, const char* clientCharset, TextCodec** out,
                        char* badName) {
  *out = nullptr;
  std::unique_ptr<TextCodec> codec(new (std::nothrow) TextCodec);
  if (!codec) return resources::ERR_MEMALLOCFAIL;

  if (tableCodePage == nullptr || *tableCodePage == '\0') tableCodePage = "850";
  if (AllDigits(tableCodePage)) {
    std::snprintf(codec->tableName, sizeof codec->tableName, "CP%.20s", tableCodePage);
  } else {
    CopyName(codec->tableName, sizeof codec->tableName, tableCodePage);
  }
  if (clientCharset == nullptr || *clientCharset == '\0' || EqualNoCase(clientCharset, "UTF8")) {
    clientCharset = "UTF-8";
  }
  codec->clientIsTable = EqualNoCase(clientCharset, "OEM");
  if (codec->clientIsTable) {
    CopyName(codec->clientName, sizeof codec->clientName, codec->tableName);
  } else if (EqualNoCase(clientCharset, "ANSI")) {
    CopyName(codec->clientName, sizeof codec->clientName, "CP1252");
  } else {
    CopyName(codec->clientName, sizeof codec->clientName, clientCharset);
  }

  auto open = [&](const char* to, const char* from, iconv_t* cd) {
    *cd = iconv_open(to, from);
    if (*cd != kNoIconv) return true;
    if (badName != nullptr) {
      // Name whichever side iconv does not know.
      iconv_t probe = iconv_open("UTF-8", from);
      const char* bad = probe == kNoIconv ? from : to;
      if (probe != kNoIconv) iconv_close(probe);
      CopyName(badName, kDetailSize, bad);
    }
    return false;
  };
  if (!open("UTF-16LE", codec->tableName, &codec->toWide) ||
      !open(codec->tableName, "UTF-16LE", &codec->fromWide)) {
    return resources::ERR_NOTCAPABLE;
  }
  if (!codec->clientIsTable) {
    if (!open(codec->clientName, codec->tableName, &codec->toClient) ||
        !open(codec->tableName, codec->clientName, &codec->fromClient)) {
      return resources::ERR_NOTCAPABLE;
    }
  }
  // ASCII passes through unconverted only when the application's character
  // set writes it as the same single bytes (not so for UTF-16 or EBCDIC).
  codec->clientAsciiCompatible = true;
  if (!codec->clientIsTable) {
    const char probe[] = "Az09 .,-";
    char converted[32];
    const detail::IconvRun r =
        detail::RunIconv(codec->toClient, probe, sizeof probe - 1, converted, sizeof converted);
    codec->clientAsciiCompatible = r.error == 0 && r.produced == sizeof probe - 1 &&
                                   std::memcmp(converted, probe, sizeof probe - 1) == 0;
  }
  *out = codec.release();
  return 0;
}

TextCodec::~TextCodec() {
  for (iconv_t cd : {toClient, fromClient, toWide, fromWide}) {
    if (cd != kNoIconv) iconv_close(cd);
  }
}

void CloseTextCodec(TextCodec* codec) { delete codec; }

const TextCodec* DefaultTextCodec() {
  // iconv descriptors keep state between calls, so each thread has its own.
  struct Holder {
    TextCodec* codec = nullptr;
    ~Holder() { CloseTextCodec(codec); }
  };
  thread_local Holder holder;
  if (holder.codec == nullptr) OpenTextCodec("850", "UTF-8", &holder.codec);
  return holder.codec;
}

const char* TableCharsetName(const TextCodec* codec) { return codec->tableName; }
const char* ClientCharsetName(const TextCodec* codec) { return codec->clientName; }

namespace detail {

IconvRun RunIconv(iconv_t cd, const char* in, size_t n, char* out, size_t cap) {
  IconvRun r{0, 0, 0};
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in);
  size_t il = n;
  char* op = out;
  size_t ol = cap;
  const size_t rc = iconv(cd, &ip, &il, &op, &ol);
  if (rc == static_cast<size_t>(-1)) r.error = errno;
  // A count of irreversible conversions means iconv substituted something:
  // no mapping, as far as the caller is concerned.
  else if (rc > 0)
    r.error = EILSEQ;
  r.consumed = n - il;
  r.produced = cap - ol;
  return r;
}

IconvRun ContinueIconv(iconv_t cd, const char* in, size_t n, char* out, size_t cap) {
  IconvRun r{0, 0, 0};
  char* ip = const_cast<char*>(in);
  size_t il = n;
  char* op = out;
  size_t ol = cap;
  const size_t rc = iconv(cd, &ip, &il, &op, &ol);
  if (rc == static_cast<size_t>(-1))
    r.error = errno;
  else if (rc > 0)
    r.error = EILSEQ;
  r.consumed = n - il;
  r.produced = cap - ol;
  return r;
}

}  // namespace detail
}  // namespace values
