#include "yaro/list.h"

// The header's first two words act as the head node (its next is the first node, its
// previous the zero word); the last two words act as the tail node (next = zero word,
// previous = last node).
static YaroNode* HeadNode(YaroList* list) { return reinterpret_cast<YaroNode*>(&list->first); }
static YaroNode* TailNode(YaroList* list) { return reinterpret_cast<YaroNode*>(&list->zero); }

void ListNew(YaroList* list) {
  list->first = TailNode(list);
  list->zero = nullptr;
  list->last = HeadNode(list);
}

void NodeInsertAfter(YaroNode* after, YaroNode* node) {
  YaroNode* next = after->next;
  node->next = next;
  node->prev = after;
  next->prev = node;
  after->next = node;
}

void NodeInsertBefore(YaroNode* before, YaroNode* node) { NodeInsertAfter(before->prev, node); }

void ListAddHead(YaroList* list, YaroNode* node) { NodeInsertAfter(HeadNode(list), node); }

void ListAddTail(YaroList* list, YaroNode* node) { NodeInsertBefore(TailNode(list), node); }

void NodeRemove(YaroNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}
