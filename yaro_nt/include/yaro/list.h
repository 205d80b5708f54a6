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

// None of these locks: a list shared between threads or processes is guarded by its owner
// (the public lock, a port's semaphore). A node is in at most one list at a time, and the list
// never owns it: removing a node frees nothing.

// Makes the list empty (whatever it held is forgotten, not unlinked).
void ListNew(YaroList* list);
// Links the node in as the first, or the last, node of the list.
void ListAddHead(YaroList* list, YaroNode* node);
void ListAddTail(YaroList* list, YaroNode* node);
// Links the node in behind, or in front of, a node of a list (which may be a list's end node).
void NodeInsertAfter(YaroNode* after, YaroNode* node);
void NodeInsertBefore(YaroNode* before, YaroNode* node);
// Unlinks the node from the list it is in; its own links are left as they were, so it must not
// be removed twice.
void NodeRemove(YaroNode* node);

// True when the list holds no node.
inline bool ListIsEmpty(const YaroList* list) { return list->first->next == nullptr; }
// True when a walk has reached the end marker of its list, in either direction.
inline bool NodeIsEnd(const YaroNode* node) { return node->next == nullptr; }
inline bool NodeIsHead(const YaroNode* node) { return node->prev == nullptr; }
