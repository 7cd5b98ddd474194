// The parse tree's storage: the node array and the string pool, both
// addressed by index or offset so that growth never invalidates a link, and
// the release walk that gives back what the layers above parked in a tree
// (open tables, large parameter buffers).
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "sql/internal.h"

namespace sql {

namespace {

// Both blocks grow in whole steps (16 nodes, 128 bytes), by at least half
// their size each time, so that building a large tree copies it only a few
// times.
constexpr size_t kNodeStep = 16;
constexpr size_t kPoolStep = 128;

// Returns the larger of what is needed and one and a half times the capacity, rounded up to whole
// steps, so the result is never below `needed`. A full array of 16 nodes that needs a 17th gets
// max(17, 24) = 24, rounded up to 32.
size_t Grown(size_t capacity, size_t needed, size_t step) {
  size_t target = std::max(needed, capacity + capacity / 2);
  return (target + step - 1) / step * step;
}

// The payload a node of `type` starts with; false for a code that is no
// node type (or NONE, which is never created).
bool InitialPayload(NodeType type, Payload& payload) {
  // The alternative stored here also steers the release walk, which dispatches on the payload's
  // type and not on `nodeType`. A code paired with the wrong struct would have the wrong links
  // followed.
  switch (type) {
    case NODE_TYPE_ROOT:
      payload = RootNode{};
      return true;
    case NODE_TYPE_CREATE:
      payload = CreateNode{};
      return true;
    case NODE_TYPE_DROP:
      payload = DropNode{};
      return true;
    case NODE_TYPE_SELECT:
      payload = SelectNode{};
      return true;
    case NODE_TYPE_INSERT:
      payload = InsertNode{};
      return true;
    case NODE_TYPE_DELETE:
      payload = DeleteNode{};
      return true;
    case NODE_TYPE_UPDATE:
      payload = UpdateNode{};
      return true;
    case NODE_TYPE_TABLES:
      payload = TablesNode{};
      return true;
    case NODE_TYPE_VALUES:
      payload = ValuesNode{};
      return true;
    case NODE_TYPE_COLUMNS:
      payload = ColumnsNode{};
      return true;
    case NODE_TYPE_SORTCOLUMNS:
      payload = SortColumnsNode{};
      return true;
    case NODE_TYPE_GROUPBYCOLUMNS:
      payload = GroupByColumnsNode{};
      return true;
    case NODE_TYPE_UPDATEVALUES:
      payload = UpdateValuesNode{};
      return true;
    case NODE_TYPE_CREATECOLS:
      payload = CreateColsNode{};
      return true;
    case NODE_TYPE_BOOLEAN:
      payload = BooleanNode{};
      return true;
    case NODE_TYPE_COMPARISON:
      payload = ComparisonNode{};
      return true;
    case NODE_TYPE_ALGEBRAIC:
      payload = AlgebraicNode{};
      return true;
    case NODE_TYPE_AGGREGATE:
      payload = AggregateNode{};
      return true;
    case NODE_TYPE_TABLE:
      payload = TableNode{};
      return true;
    case NODE_TYPE_COLUMN:
      payload = ColumnNode{};
      return true;
    case NODE_TYPE_STRING:
      payload = StringNode{};
      return true;
    case NODE_TYPE_NUMERIC:
      payload = NumericNode{};
      return true;
    case NODE_TYPE_PARAMETER:
      payload = ParameterNode{};
      return true;
    case NODE_TYPE_DATE:
      payload = DateNode{};
      return true;
    case NODE_TYPE_TIME:
      payload = TimeNode{};
      return true;
    case NODE_TYPE_TIMESTAMP:
      payload = TimestampNode{};
      return true;
    case NODE_TYPE_CREATEINDEX:
      payload = CreateIndexNode{};
      return true;
    case NODE_TYPE_DROPINDEX:
      payload = DropIndexNode{};
      return true;
    case NODE_TYPE_SCALAR:
      payload = ScalarNode{};
      return true;
    case NODE_TYPE_REINDEX:
      payload = ReindexNode{};
      return true;
    case NODE_TYPE_SP_USER:
      payload = SpUserNode{};
      return true;
    case NODE_TYPE_GRANTREVOKE:
      payload = GrantRevokeNode{};
      return true;
    case NODE_TYPE_COMMANDS:
      payload = CommandsNode{};
      return true;
    case NODE_TYPE_USERNAMES:
      payload = UserNamesNode{};
      return true;
    // These four codes share one payload struct, so only `nodeType` tells such nodes apart.
    case NODE_TYPE_SP_PRIMARYKEYS:
    case NODE_TYPE_SP_COLUMNS:
    case NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER:
    case NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID:
      payload = TableRefNode{};
      return true;
    case NODE_TYPE_PASSTHROUGH:
    case NODE_TYPE_USER:
    case NODE_TYPE_NULL:
    case NODE_TYPE_SP_TABLES:
      payload = EmptyNode{};
      return true;
    default:
      return false;
  }
}

}  // namespace

// The members are still alive while this body runs, so the walk can read the nodes, the hooks and
// the root's `isam`. It starts at index 0, where NewParseTree puts the root. A tree whose root was
// never created has nothing to release.
ParseTree::~ParseTree() {
  if (!nodes.empty()) ReleaseTreeResources(*this, 0);
}

// The pointer leads into the pool's own storage, and the next allocation may move that. Keep the
// offset and ask again after anything has been added.
const char* ParseTree::String(PoolOffset offset) const {
  if (offset < 0 || static_cast<size_t>(offset) >= pool.size()) return nullptr;
  return pool.data() + offset;
}

// Only the start is checked: a writer must stay within the count it asked AllocPoolBytes for. The
// pointer goes stale on growth, as with String.
char* ParseTree::Bytes(PoolOffset offset) {
  if (offset < 0 || static_cast<size_t>(offset) >= pool.size()) return nullptr;
  return pool.data() + offset;
}

// Returns null when memory runs out at any step. The half-built tree is then destroyed with an
// empty node array, which its destructor accepts.
std::unique_ptr<ParseTree> NewParseTree(void* isam) {
  std::unique_ptr<ParseTree> tree(new (std::nothrow) ParseTree);
  if (tree == nullptr) return nullptr;
  try {
    tree->nodes.reserve(kNodeStep);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The root has to be the first node, since release starts at index 0. Success is therefore
  // exactly 0, and any other result is a failure.
  if (AllocNode(*tree, NODE_TYPE_ROOT) != 0) return nullptr;
  tree->root().isam = isam;
  return tree;
}

// Growth may move the array, so references to nodes taken before this call must be fetched again
// by index. The new node is linked to nothing; until the caller links it, the release walk cannot
// reach it.
NodeIndex AllocNode(ParseTree& tree, NodeType type) {
  Payload payload;
  // The payload is built before the array is touched, so an unknown type leaves the tree
  // unchanged.
  if (!InitialPayload(type, payload)) return kNoNode;
  std::vector<ParseNode>& nodes = tree.nodes;
  if (nodes.size() >= static_cast<size_t>(INT32_MAX)) return kNoNode;
  try {
    // Reserving explicitly keeps the growth in the steps set by Grown instead of those the library
    // would choose. The emplace_back below then has room and does not reallocate.
    if (nodes.size() == nodes.capacity()) {
      nodes.reserve(Grown(nodes.capacity(), nodes.size() + 1, kNodeStep));
    }
    ParseNode& node = nodes.emplace_back();
    node.nodeType = type;
    node.payload = std::move(payload);
  } catch (const std::bad_alloc&) {
    return kNoNode;
  }
  return static_cast<NodeIndex>(nodes.size() - 1);
}

// Returns the offset of the first of `count` zeroed bytes. A count of 0 succeeds and gives the
// current end, an offset for which String returns null until more bytes are added.
PoolOffset AllocPoolBytes(ParseTree& tree, size_t count) {
  std::vector<char>& pool = tree.pool;
  const size_t used = pool.size();
  // Comparing against the room left, instead of adding first, keeps the sum from wrapping for a
  // huge `count`. It also keeps every offset within a signed 32-bit range.
  if (count > static_cast<size_t>(INT32_MAX) - used) return kNoString;
  try {
    if (used + count > pool.capacity())
      pool.reserve(Grown(pool.capacity(), used + count, kPoolStep));
    pool.resize(used + count, '\0');
  } catch (const std::bad_alloc&) {
    return kNoString;
  } catch (const std::length_error&) {
    return kNoString;
  }
  return static_cast<PoolOffset>(used);
}

// Appends a copy with its terminator and does not look for equal strings: adding "abc" to a pool
// of 10 bytes returns 10 and leaves 14. `text` must not view this same pool, because growth can
// move the bytes before they are copied.
PoolOffset AddPoolString(ParseTree& tree, std::string_view text) {
  PoolOffset at = AllocPoolBytes(tree, text.size() + 1);
  if (at < 0) return kNoString;
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  // Empty text still takes one byte, so it gets an offset of its own.
  if (!text.empty()) std::memcpy(tree.pool.data() + at, text.data(), text.size());
  return at;  // the terminator is already zero
}

namespace {

// Walks what is reachable from a node without recursion (a long condition
// or list must not exhaust the stack): each link followed is queued and cut.
class Releaser {
 public:
  explicit Releaser(ParseTree& tree) : tree_(tree) {}

  // The queue is last in, first out, so the link followed last is released first. The index is
  // copied and popped before Release, which may push more entries and reallocate the queue.
  void Run(NodeIndex start) {
    Visit(start);
    while (!work_.empty()) {
      NodeIndex index = work_.back();
      work_.pop_back();
      Release(index);
    }
  }

 private:
  // Queues the link's node and cuts the link. When the queue cannot grow
  // the node is released at once instead (recursion only under memory
  // exhaustion).
  void Follow(NodeIndex& link) {
    NodeIndex target = link;
    // The link is cut before the target is visited, so a cycle or a shared node cannot keep the
    // walk going, even when Visit falls back to recursion.
    link = kNoNode;
    Visit(target);
  }

  void Visit(NodeIndex index) {
    if (!tree_.Valid(index)) return;
    try {
      work_.push_back(index);
    } catch (const std::bad_alloc&) {
      Release(index);
    }
  }

  // Nodes stay in the array; only their links and resources go. The walk itself adds no nodes, so
  // the reference below holds throughout. A node reached by two links is released twice, and the
  // second time finds its links already cut.
  void Release(NodeIndex index) {
    if (!tree_.Valid(index)) return;
    ParseNode& node = tree_.node(index);
    const ReleaseHooks* hooks = tree_.hooks;
    std::visit(
        [&](auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, RootNode>) {
            Follow(p.statement);
            // The statement queued above waits until this loop has released the parameters. With
            // the flag at zero, a parameter is released only if some link in the statement leads
            // to it.
            if (p.ownsParameterChain != 0) {
              // The chain is walked, not cut: it stays the list of the
              // statement's parameters.
              size_t steps = 0;
              // The step count ends the loop even if the chain runs in a circle: with 5 nodes in
              // the tree it takes at most 5 steps.
              for (NodeIndex at = p.firstParameter; tree_.Valid(at) && steps < tree_.nodes.size();
                   ++steps) {
                ParameterNode* parameter = tree_.As<ParameterNode>(at);
                if (parameter == nullptr) break;
                NodeIndex next = parameter->nextParameter;
                // A direct call stays shallow here, because releasing a parameter follows no
                // links.
                Release(at);
                at = next;
              }
            }
          } else if constexpr (std::is_same_v<P, CreateNode>) {
            Follow(p.columns);
            Follow(p.keys);
          } else if constexpr (std::is_same_v<P, SelectNode>) {
            Follow(p.selectList);
            Follow(p.from);
            Follow(p.where);
            Follow(p.groupBy);
            Follow(p.having);
            Follow(p.orderBy);
            Follow(p.aggregates);
            Follow(p.unionNext);
            Follow(p.unionOrder);
            Follow(p.unionColumns);
          } else if constexpr (std::is_same_v<P, InsertNode>) {
            Follow(p.table);
            Follow(p.columns);
            Follow(p.values);
          } else if constexpr (std::is_same_v<P, DeleteNode>) {
            Follow(p.table);
            Follow(p.where);
          } else if constexpr (std::is_same_v<P, UpdateNode>) {
            Follow(p.table);
            Follow(p.assignments);
            Follow(p.where);
          } else if constexpr (std::is_same_v<P, TablesNode>) {
            Follow(p.tableRef);
            Follow(p.next);
          } else if constexpr (std::is_same_v<P, ValuesNode>) {
            Follow(p.expr);
            // As `next` is queued last it is taken first, so the whole list is walked before its
            // expressions: for three values, the third expression is released first.
            Follow(p.next);
          } else if constexpr (std::is_same_v<P, ColumnsNode> ||
                               std::is_same_v<P, SortColumnsNode> ||
                               std::is_same_v<P, GroupByColumnsNode>) {
            Follow(p.column);
            Follow(p.next);
          } else if constexpr (std::is_same_v<P, UpdateValuesNode>) {
            Follow(p.column);
            Follow(p.expr);
            Follow(p.next);
          } else if constexpr (std::is_same_v<P, CreateColsNode>) {
            Follow(p.defaultValue);
            Follow(p.keyColumns);
            Follow(p.next);
          } else if constexpr (std::is_same_v<P, CommandsNode> ||
                               std::is_same_v<P, UserNamesNode>) {
            Follow(p.next);
          } else if constexpr (std::is_same_v<P, BooleanNode>) {
            Follow(p.left);
            Follow(p.right);
          } else if constexpr (std::is_same_v<P, AlgebraicNode>) {
            Follow(p.left);
            Follow(p.right);
          } else if constexpr (std::is_same_v<P, ComparisonNode>) {
            Follow(p.left);
            Follow(p.right);
            Follow(p.third);
          } else if constexpr (std::is_same_v<P, AggregateNode>) {
            Follow(p.operand);
            Follow(p.nextAggregate);
          } else if constexpr (std::is_same_v<P, TableNode>) {
            // Without a hook the handle stays in the node and nothing is closed. After closing it
            // is cleared, so a second visit does not close the table again.
            if (p.table != nullptr && hooks != nullptr && hooks->closeTable != nullptr) {
              hooks->closeTable(tree_.root().isam, p.table);
              p.table = nullptr;
            }
            Follow(p.joinCondition);
          } else if constexpr (std::is_same_v<P, ParameterNode>) {
            if (p.dataCapacity != 0 || p.dataBuffer != nullptr) {
              p.dataBuffer.reset();
              p.dataCapacity = 0;
            }
          } else if constexpr (std::is_same_v<P, ScalarNode>) {
            Follow(p.args);
          } else if constexpr (std::is_same_v<P, CreateIndexNode>) {
            Follow(p.tableRef);
            Follow(p.columns);
          } else if constexpr (std::is_same_v<P, ReindexNode>) {
            Follow(p.tables);
          } else if constexpr (std::is_same_v<P, GrantRevokeNode>) {
            Follow(p.commands);
            Follow(p.tables);
            Follow(p.users);
          } else if constexpr (std::is_same_v<P, TableRefNode>) {
            Follow(p.tableRef);
          }
          // DROP, PASSTHROUGH, COLUMN, STRING, NUMERIC, USER, NULL, DATE,
          // TIME, TIMESTAMP, DROPINDEX, SP_USER, SP_TABLES hold nothing.
        },
        node.payload);
  }

  ParseTree& tree_;
  // Indexes still to be released, one entry for each link followed.
  std::vector<NodeIndex> work_;
};

}  // namespace

// Works on a subtree too, but leaves the link that led to `node` uncut, and keeps the nodes and
// strings in place. The destructor runs it again from the root, which is harmless for parts
// already released.
void ReleaseTreeResources(ParseTree& tree, NodeIndex node) {
  if (!tree.Valid(node)) return;
  Releaser(tree).Run(node);
}

// Leaves the caller's pointer null, so calling it again does nothing.
void FreeParseTree(std::unique_ptr<ParseTree>& tree) { tree.reset(); }

// For a tree whose ownership was taken out of its unique_ptr; null is accepted.
void FreeParseTree(ParseTree* tree) { delete tree; }

}  // namespace sql
