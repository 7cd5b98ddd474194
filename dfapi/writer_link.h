// The writer library's definition records, named through the signatures of
// its entry points so that the engine, its tests and the benchmark follow
// the writer's own names for them.
#pragma once

#include <tuple>
#include <type_traits>

#include "dfapi/writer/writer.h"

namespace dfapi::writer_link {

template <int N, typename F>
struct ParamOf;
template <int N, typename R, typename... A>
struct ParamOf<N, R (*)(A...)> {
  using type =
      std::remove_cvref_t<std::remove_pointer_t<std::tuple_element_t<N, std::tuple<A...>>>>;
};

using Table = typename ParamOf<1, decltype(&dfwriter::CreateTable)>::type;
using Field = typename decltype(Table::fields)::value_type;
using Index = typename decltype(Table::indexes)::value_type;
using Segment = typename decltype(Index::segments)::value_type;

}  // namespace dfapi::writer_link
