// The writer library's definition records under the names the engine, its
// tests and the benchmark use for them.
#pragma once

#include "dfapi/writer/writer.h"

namespace dfapi::writer_link {

using Table = dfwriter::TableDefinition;
using Field = dfwriter::FieldDefinition;
using Index = dfwriter::IndexDefinition;
using Segment = dfwriter::SegmentDefinition;

}  // namespace dfapi::writer_link
