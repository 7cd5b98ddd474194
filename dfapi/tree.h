// B+-tree search over one index file (index.cc). Each call leaves its
// position in ix.path_; TreeEntry reads the entry there.
#pragma once

#include <string>

#include "dfapi/engine.h"

namespace dfapi {

enum TreeResult { kTreeFound, kTreeNone, kTreeDamaged };

// Opens the file if needed and checks its trailer against the definition.
bool OpenIndexFile(IndexFile& ix, int keyLength, std::string* why);
// First entry with key >= target (> target when strict).
TreeResult TreeSeek(IndexFile& ix, const uint8_t* target, bool strict);
TreeResult TreeFirst(IndexFile& ix);
TreeResult TreeLast(IndexFile& ix);
TreeResult TreeNext(IndexFile& ix);
TreeResult TreePrev(IndexFile& ix);
TreeResult TreeEntry(IndexFile& ix, uint8_t* key, uint32_t* recnum);
// The record number of the entry `ahead` places after (before, when
// negative) the path's entry in the same leaf; 0 when there is none there.
// Nothing is checked or read: a hint for what to fetch next.
uint32_t TreePeek(IndexFile& ix, int ahead);

}  // namespace dfapi
