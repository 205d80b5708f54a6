// Walking a runtime list (yaro/list.h) with a range-for, each node seen as the record it begins:
//   for (GroupRecord* group : ListRange<GroupRecord>(groups)) ...
//   for (const CartEntry* e : ListRange<const CartEntry>(&first->link)) ...
//   for (_ASSIGN* entry : ListRangeBackward<_ASSIGN>(assigns)) ...
#pragma once
#include <cstddef>
#include <iterator>
#include <type_traits>

#include "yaro/list.h"

// A record a list can hold: the node itself, or a standard-layout record whose first member is
// its node `link`, so that the node's address is the record's.
template <typename Record>
concept ListRecord = std::is_same_v<std::remove_const_t<Record>, YaroNode> ||
                     (std::is_standard_layout_v<Record> && offsetof(Record, link) == 0);

enum class ListDirection { kForward, kBackward };

// The records of a list from a starting node to the end marker of the walk's direction (first
// to last forwards, last to first backwards). A const record walks const nodes.
//
// The walk reads the neighbour of a record before the loop body sees it, so the body may
// remove the record it is given from the list, or free it; it must leave the neighbour alone
// (removing or freeing it), and a record it inserts beside the current one is not met. An
// extra stop condition is a `break` in the body. Nothing is locked: the caller holds whatever
// guards the list.
template <ListRecord Record, ListDirection kDirection = ListDirection::kForward>
class ListRange {
  using Node = std::conditional_t<std::is_const_v<Record>, const YaroNode, YaroNode>;
  using List = std::conditional_t<std::is_const_v<Record>, const YaroList, YaroList>;

 public:
  class Iterator {
   public:
    using value_type = Record*;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    explicit Iterator(Node* node) : node_(Inside(node)), neighbour_(node_ ? Step(node_) : nullptr) {}

    Record* operator*() const { return reinterpret_cast<Record*>(node_); }
    Iterator& operator++() {
      node_ = Inside(neighbour_);
      neighbour_ = node_ ? Step(node_) : nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return node_ == nullptr; }

   private:
    static Node* Step(Node* node) { return kDirection == ListDirection::kForward ? node->next : node->prev; }
    // The node itself, or null for a missing node or the end marker of the walk's direction.
    static Node* Inside(Node* node) {
      if (!node) return nullptr;
      const bool end = kDirection == ListDirection::kForward ? NodeIsEnd(node) : NodeIsHead(node);
      return end ? nullptr : node;
    }

    Node* node_ = nullptr;
    Node* neighbour_ = nullptr;
  };

  // The whole list, which must have been set up with ListNew.
  explicit ListRange(List* list) : start_(kDirection == ListDirection::kForward ? list->first : list->last) {}
  // From the node given (itself included) to the end; a null node or an end marker gives no
  // records.
  explicit ListRange(Node* start) : start_(start) {}

  Iterator begin() const { return Iterator(start_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  Node* start_;
};

template <ListRecord Record>
using ListRangeBackward = ListRange<Record, ListDirection::kBackward>;
