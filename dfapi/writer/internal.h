// Helpers shared by the writer's files: little-endian access, whole-file
// I/O, read-only mappings and the live-record map of a .DAT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dfapi/writer/writer.h"

namespace dfapi::writer {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}
inline uint32_t Get32(const uint8_t* p) { return Get24(p) | static_cast<uint32_t>(p[3]) << 24; }
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put24(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string JoinPath(const std::string& dir, const std::string& name);
std::string ErrnoText();
bool WriteAll(int fd, const void* data, size_t size, uint64_t offset);
bool ReadAll(int fd, void* data, size_t size, uint64_t offset);

// A read-only mapping of a whole file (empty files map to nothing).
inline constexpr uint32_t kTrimEvery = 1u << 16;
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // false when the file cannot be opened or mapped, or is not a regular
  // file of at most maxSize bytes (*why, when given, says which).
  bool Open(const std::string& path, uint64_t maxSize = dfapi::kMaxDatFileSize,
            std::string* why = nullptr);
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Hands the pages read so far back to the system (they are read again
  // from the file when touched), so that a pass over a large file holds a
  // bounded window of it. Call it every kTrimEvery items of a pass.
  void Trim() const;

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The record slots of a table and which of them hold live records: slot r
// is live unless it is on the deleted-record chain or entirely zero.
struct RecordMap {
  MappedFile file;
  DatInfo info;
  std::string path;
  std::vector<uint8_t> live;  // live[r] for r in 0..highest (0 is never live)
  uint32_t liveCount = 0;
  uint32_t chainLength = 0;
  std::vector<std::string> problems;  // chain faults found while mapping

  const uint8_t* Record(uint32_t r) const { return file.data() + RecordPosition(info.def, r); }
};

// Maps root's .DAT in `dir` and works out its live records. Fails when the
// header is unusable or the file is shorter than its highest record needs.
MessageId MapRecords(const std::string& dir, const std::string& root, RecordMap* map,
                     std::string* detail);

// Index file layout (dfapi::ixf), in the int the writer computes with.
inline constexpr int kIndexBlockSize = int(dfapi::kIndexBlock);
inline constexpr int kMaxIndexLevels = dfapi::kMaxIndexLevels;
inline constexpr int kBlockHeader = int(dfapi::ixf::kBlockHeader);
inline constexpr int kTrailer = int(dfapi::kIndexTrailer);
inline constexpr int kTrailerSize = int(dfapi::ixf::kTrailerSize);
inline constexpr int kRootRoom = int(dfapi::ixf::kRootRoom);
inline constexpr int kBlockRoom = int(dfapi::ixf::kBlockRoom);
inline constexpr int kPointerSize = int(dfapi::ixf::kPointer);  // after each key

// The definition records in the engine's form, as the header stores them.
dfapi::FieldDef HeaderField(const FieldDefinition& f);
dfapi::IndexDef HeaderIndex(const IndexDefinition& index);

// Path of index n of root in dir: the existing file (any case) or a new
// lower-case ".kN" name.
std::string IndexPath(const std::string& dir, const std::string& root, int n);

// Whether the writer can build keys for an index (segments on ASCII,
// numeric and date fields only).
bool KeyBuildable(const TableDefinition& def, const IndexDefinition& index, std::string* why);

// Tells the step hook of SetTableStepHook, when one is set, that `step` is done.
void TableStep(const char* step);

}  // namespace dfapi::writer
