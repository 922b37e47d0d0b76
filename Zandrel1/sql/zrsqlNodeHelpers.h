// Small helpers the node units share for optional children. Internal.
#pragma once

#include <memory>
#include <string>

#include "zrsqlBase.h"

namespace zrsql_detail {

// Both absent, or both present and equal.
template <class T>
bool Eq(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
  return TzrSqlNode::NodesEqual(a.get(), b.get());
}

// Reports an optional child and the nodes inside it.
template <class T>
void Enum(const std::unique_ptr<T>& child, bool descend, const TzrSqlEnumCallback& cb) {
  if (child) child->EnumNodes(descend, cb);
}

// The SQL text of an optional child; empty when absent.
template <class T>
std::string Text(const std::unique_ptr<T>& child) {
  return child ? child->EmitSQL() : std::string();
}

}  // namespace zrsql_detail
