// The runtime's one list form: a doubly linked list whose header doubles as two end nodes.
// Header words: first node, a zero word, last node. Walking forwards, the node whose next
// pointer is null is the end marker (the header's zero word); walking backwards, likewise
// for the previous pointer.
#pragma once

struct YaroNode {
  YaroNode* next;
  YaroNode* prev;
};

struct YaroList {
  YaroNode* first;
  YaroNode* zero;
  YaroNode* last;
};

void ListNew(YaroList* list);
void ListAddHead(YaroList* list, YaroNode* node);
void ListAddTail(YaroList* list, YaroNode* node);
void NodeInsertAfter(YaroNode* after, YaroNode* node);
void NodeInsertBefore(YaroNode* before, YaroNode* node);
void NodeRemove(YaroNode* node);

inline bool ListIsEmpty(const YaroList* list) { return list->first->next == nullptr; }
// True when a walk has reached the end marker of its list, in either direction.
inline bool NodeIsEnd(const YaroNode* node) { return node->next == nullptr; }
inline bool NodeIsHead(const YaroNode* node) { return node->prev == nullptr; }
