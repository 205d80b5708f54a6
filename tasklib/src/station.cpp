// Look-ups over the lists the supervisor publishes, and the binding of carts to handlers.
#include <strings.h>

#include <cstring>
#include <vector>

#include "connection.h"
#include "tasklib/request.h"
#include "tasklib/station.h"
#include "yaro/list_range.h"

namespace tasklib {
namespace {

bool SameName(const char* a, const char* b, size_t max) { return strncasecmp(a, b, max) == 0; }

// Walks a list of records whose first member is their node.
template <class Record, class Visit>
Record* Walk(YaroList* list, Visit&& visit) {
  if (!list) return nullptr;
  for (Record* record : ListRange<Record>(list))
    if (visit(record)) return record;
  return nullptr;
}

// Follows aliases by name: the look-up returns the record of that name, and whether it is an
// alias whose target name is the next name to look for. A name met twice ends in nothing.
template <class Record, class Lookup, class IsAlias, class Target>
Record* FollowAliases(const char* name, Lookup&& lookup, IsAlias&& is_alias, Target&& target) {
  std::vector<const Record*> followed;
  while (name) {
    Record* record = lookup(name);
    if (!record || !is_alias(record)) return record;
    for (const Record* seen : followed)
      if (seen == record) return nullptr;
    followed.push_back(record);
    name = target(record);
  }
  return nullptr;
}

bool KindMatches(uint32_t flags, uint32_t mask) {
  if (mask == 0) return true;
  if (!(flags & mask & MEDIA_KIND_MASK)) return false;
  return (mask & MEDIA_EXCLUDED) || !(flags & MEDIA_EXCLUDED);
}

}  // namespace
}  // namespace tasklib

using namespace tasklib;

YaroList* StationGroupList() { return TheConnection().groups; }
YaroList* StationHandlerList() { return TheConnection().handlers; }

GroupRecord* GroupFind(const char* name) { return GroupFindIn(TheConnection().groups, name); }

GroupRecord* GroupFindIn(YaroList* groups, const char* name) {
  auto by_name = [groups](const char* wanted) {
    return Walk<GroupRecord>(groups,
                             [&](GroupRecord* g) { return SameName(g->name, wanted, sizeof g->name); });
  };
  return FollowAliases<GroupRecord>(
      name, by_name, [](GroupRecord* g) { return (g->flags & GI_OBSOLETE) != 0; },
      [](GroupRecord* g) { return g->path; });
}

HandlerRecord* HandlerFind(const char* name) {
  if (!name) return nullptr;
  return Walk<HandlerRecord>(TheConnection().handlers,
                             [&](HandlerRecord* h) { return SameName(h->name, name, sizeof h->name); });
}

MediaRecord* MediaFind(HandlerRecord* handler, const char* name, uint32_t kind_mask) {
  if (!handler) return nullptr;
  // An alias is taken by its name alone; the kind decides among the records it leads to.
  auto by_name = [&](const char* wanted) {
    return Walk<MediaRecord>(&handler->media, [&](MediaRecord* m) {
      return SameName(m->name, wanted, sizeof m->name) && ((m->flags & MEDIA_ALIAS) || KindMatches(m->flags, kind_mask));
    });
  };
  return FollowAliases<MediaRecord>(
      name, by_name, [](MediaRecord* m) { return (m->flags & MEDIA_ALIAS) != 0; },
      [](MediaRecord* m) { return m->path; });
}

HandlerRecord* CartHandlerBind(CartEntry* cart) {
  if (!cart) return nullptr;
  if (cart->handler) return cart->handler;
  const AudioData* audio = cart->audio ? cart->audio : &cart->audio_block;
  const char* name = audio->handler[0] ? audio->handler : kDefaultHandlerName;
  char bounded[sizeof audio->handler + 1] = {};
  std::strncpy(bounded, name, sizeof audio->handler);
  cart->handler = HandlerFind(bounded);
  return cart->handler;
}
