// The control pass over a list in the test's own memory, against a handler that plays by the
// clock it is given.
#include <gtest/gtest.h>

#include <random>

#include "ah_ctrl/src/entry_points.h"
#include "pass_fixture.h"

namespace ah_ctrl {
namespace {

constexpr int32_t kTen = 36000000;  // 10:00:00
constexpr int32_t kDay = 740000;

// One pass over the list at the given time of day.
int32_t PassAt(MemoryList& ml, FakeHandler& handler, int32_t ms, PassSettings settings = {}, bool cue = false) {
  handler.clock = {kDay, ms};
  ListPass pass(ml.list(), handler.clock, settings, handler, ml.ended);
  pass.Run();
  if (cue) pass.CueAhead();
  return pass.WakeInMs();
}

CartEntry* PlayingSince(CartEntry* e, int32_t ms) {
  e->start = {kDay, ms - e->play->points[0].position_ms};
  e->stream = 1;
  e->audio_state = CART_STATE_PLAYING;
  e->flags |= CART_STARTED;
  return e;
}

// The current entry, 10 s long and playing since 10:00, at full level until 1000 ms and
// falling from there to −10 dB over `fall_ms`.
CartEntry* CurrentFalling(MemoryList& ml, int32_t fall_ms) {
  CartEntry* e = ml.Add(0, 10000);
  PlayParams& p = *e->play;
  p.points_used = 4;
  p.points[1] = {0, 1000, {0, 0}, 0};
  p.points[2] = {0, 1000 + fall_ms, {-2560, -2560}, 0};
  p.points[3] = {0, 10000, {-2560, -2560}, 0};
  p.volume[0] = p.volume[1] = 0;
  PlayingSince(e, kTen);
  ml.work()->current = e;
  return e;
}

TEST(Segue, StartsTheNextEntryAtTheTimeItsPointsSay) {
  struct Case {
    const char* name;
    int32_t segue, lead_in, handover, offset;  // offset: pass time against the segue moment
    bool started;
    int32_t wake;
  };
  const Case cases[] = {
      {"on the moment", -500, 0, 0, 0, true, -1},
      {"late, with a lead-in", -500, 200, 0, 30, true, -1},
      {"just before, nothing handed over", -500, 0, 0, -10, false, 10},
      {"within the hand-over", -500, 0, 250, -200, true, -1},
      {"before the hand-over", -500, 0, 250, -300, false, 50},
      {"far ahead", -500, 0, 250, -5000, false, -1},
      {"negative lead-in", 0, -700, 0, 0, true, -1},
  };
  for (const Case& c : cases) {
    MemoryList ml;
    FakeHandler handler;
    CartEntry* a = PlayingSince(ml.Add(0, 3000, c.segue, 0, CART_LINK), kTen);
    CartEntry* b = ml.Add(500, 2500, 0, c.lead_in);
    ml.work()->current = a;
    const int32_t trigger = 3000 + c.segue + c.lead_in;
    PassSettings settings;
    settings.handover_ms = c.handover;
    const int32_t wake = PassAt(ml, handler, kTen + trigger + c.offset, settings);
    const auto plays = handler.Of(AH_PLAY, b);
    ASSERT_EQ(plays.size(), c.started ? 1u : 0u) << c.name;
    EXPECT_EQ(wake, c.wake) << c.name;
    if (!c.started) continue;
    EXPECT_EQ(plays[0].a, kTen + trigger) << c.name;  // always the exact moment
    EXPECT_EQ(ml.work()->current, b) << c.name;
    EXPECT_TRUE(a->audio_state & CART_STATE_END_HANDLED) << c.name;
    EXPECT_EQ(b->start.ms, kTen + trigger - 500) << c.name;
  }
}

TEST(Segue, AGapAfterTheEndStillStartsTheNextEntry) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* a = PlayingSince(ml.Add(0, 3000, 400, 0, CART_LINK), kTen);
  CartEntry* b = ml.Add(0, 2000);
  ml.work()->current = a;
  PassAt(ml, handler, kTen + 3000);
  EXPECT_FALSE(a->audio_state & CART_STATE_PLAYING);  // stopped at its end
  EXPECT_TRUE(handler.Of(AH_PLAY, b).empty());
  PassAt(ml, handler, kTen + 3200);
  EXPECT_TRUE(handler.Of(AH_PLAY, b).empty());
  PassAt(ml, handler, kTen + 3400);
  ASSERT_EQ(handler.Of(AH_PLAY, b).size(), 1u);  // after the gap
  EXPECT_EQ(handler.Of(AH_PLAY, b)[0].a, kTen + 3400);
  PassAt(ml, handler, kTen + 3500);
  EXPECT_EQ(handler.Of(AH_PLAY, b).size(), 1u);
}

TEST(Segue, AGapIsRememberedWhileOtherListsAreServed) {
  MemoryList ml;
  FakeHandler handler;
  CartList other{};
  ListNew(&other.entries);
  OnAirWork(&other)->options[ONAIR_OPT_SERVE] = 1;
  ListAddTail(&ml.header()->lists, &other.link);
  CartEntry* a = PlayingSince(ml.Add(0, 3000, 400, 0, CART_LINK), kTen);
  CartEntry* b = ml.Add(0, 2000);
  ml.work()->current = a;
  Controller controller(handler, {});
  for (int32_t at : {3000, 3200, 3400}) {
    handler.clock = {kDay, kTen + at};
    controller.Pass(ml.header(), handler.clock, false);
  }
  ASSERT_EQ(handler.Of(AH_PLAY, b).size(), 1u);
  EXPECT_EQ(handler.Of(AH_PLAY, b)[0].a, kTen + 3400);
  NodeRemove(&other.link);
}

TEST(Segue, HandsTheEndToTheHandlerWithItsTime) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* a = PlayingSince(ml.Add(0, 3000), kTen);
  ml.work()->current = a;
  PassSettings settings;
  settings.handover_ms = 250;
  PassAt(ml, handler, kTen + 2700, settings);
  EXPECT_TRUE(handler.Of(AH_STOP, a).empty());
  PassAt(ml, handler, kTen + 2800, settings);
  ASSERT_EQ(handler.Of(AH_STOP, a).size(), 1u);
  EXPECT_EQ(handler.Of(AH_STOP, a)[0].a, kTen + 3000);
}

// The handler finishes a handed-over stop once its bus has mixed the end, which is a card's
// queue before the end goes to air: the pass at the end finds the entry stopped already and
// still ends the list there, or makes the unlinked entry after it current.
TEST(Segue, AHandedOverEndTheHandlerFinishedFirstStillMovesTheList) {
  for (const bool followed : {false, true}) {
    MemoryList ml;
    FakeHandler handler;
    CartEntry* a = PlayingSince(ml.Add(0, 3000), kTen);
    CartEntry* next = followed ? ml.Add(0, 1000) : nullptr;
    ml.work()->current = a;
    PassSettings settings;
    settings.handover_ms = 250;
    PassAt(ml, handler, kTen + 2800, settings);
    ASSERT_EQ(handler.Of(AH_STOP, a).size(), 1u);
    a->stream = 0;
    a->audio_state &= ~(CART_STATE_PLAYING | CART_STATE_ENDING | CART_STATE_HELD);
    PassAt(ml, handler, kTen + 2990, settings);
    EXPECT_EQ(ml.work()->current, a) << "not before its end";
    PassAt(ml, handler, kTen + 3010, settings);
    EXPECT_EQ(ml.work()->current, next) << followed;
    EXPECT_TRUE(a->audio_state & CART_STATE_END_HANDLED) << followed;
  }
}

// An entry that fades what still plays when it ends does so from its end, though the handler
// stopped it before the pass reached that end.
TEST(Segue, AHandedOverEndFadesEarlierEntriesFromThatEnd) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* bed = PlayingSince(ml.Add(0, 600000, 0, 0, CART_LINK), kTen);
  CartEntry* a = PlayingSince(ml.Add(0, 3000, 0, 0, CART_PFDE), kTen + 1000);
  ml.work()->current = a;
  PassSettings settings;
  settings.handover_ms = 250;
  PassAt(ml, handler, kTen + 3800, settings);
  a->stream = 0;
  a->audio_state &= ~(CART_STATE_PLAYING | CART_STATE_ENDING | CART_STATE_HELD);
  PassAt(ml, handler, kTen + 4010, settings);
  EXPECT_EQ(EndPointMs(*bed->play), 4000 + kFadeOutMs);
  EXPECT_EQ(bed->play->points[EndIndex(*bed->play)].level[0], kFadeOutLevel);
}

TEST(Segue, ElevenFailingLinkedEntriesLeaveTheFirstCurrentAfterTenTries) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* a = PlayingSince(ml.Add(0, 1000, 0, 0, CART_LINK), kTen);
  std::vector<CartEntry*> failing;
  for (int i = 0; i < 11; ++i) {
    failing.push_back(ml.Add(0, 1000, 0, 0, CART_LINK));
    handler.failing.insert(failing.back());
  }
  ml.work()->current = a;
  PassAt(ml, handler, kTen + 1000);
  EXPECT_EQ(handler.Of(AH_PLAY).size(), 10u);
  EXPECT_TRUE(handler.Of(AH_PLAY, failing[10]).empty());
  EXPECT_EQ(ml.work()->current, failing[0]);
}

TEST(Segue, AFailureWithoutLinkStopsTheChainOnItsSuccessor) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* a = PlayingSince(ml.Add(0, 1000, 0, 0, CART_LINK), kTen);
  CartEntry* broken = ml.Add(0, 1000);
  CartEntry* after = ml.Add(0, 1000);
  handler.failing.insert(broken);
  ml.work()->current = a;
  PassAt(ml, handler, kTen + 1000);
  EXPECT_EQ(handler.Of(AH_PLAY).size(), 1u);
  EXPECT_EQ(ml.work()->current, after);
  EXPECT_TRUE(handler.Of(AH_PLAY, after).empty());
}

TEST(Segue, WhatFollowsDependsOnLinkHoldAndTimedEntries) {
  struct Case {
    const char* name;
    uint32_t link, list_flags, next_flags;
    bool next_started, next_current;
  };
  const Case cases[] = {
      {"LINK starts the next", CART_LINK, 0, 0, true, true},
      {"no LINK only advances", 0, 0, 0, false, true},
      {"hold only advances", CART_LINK, ONAIR_FLAG_HOLD, 0, false, true},
      {"a timed entry becomes current unstarted", CART_LINK, 0, CART_TEON, false, true},
      {"a note is stamped playing", CART_LINK, 0, CART_KIND_NOTE, true, true},
  };
  for (const Case& c : cases) {
    MemoryList ml;
    FakeHandler handler;
    CartEntry* a = PlayingSince(ml.Add(0, 1000, 0, 0, c.link), kTen);
    CartEntry* b = ml.Add(0, 1000, 0, 0, c.next_flags);
    b->event = {kDay, kTen + 3600000};  // an hour away
    ml.work()->current = a;
    ml.work()->flags = c.list_flags;
    PassAt(ml, handler, kTen + 1000);
    EXPECT_EQ(handler.Of(AH_PLAY, b).size(), c.next_started ? 1u : 0u) << c.name;
    EXPECT_EQ(ml.work()->current == b, c.next_current) << c.name;
    EXPECT_EQ(ml.work()->flags & ONAIR_FLAG_HOLD, c.list_flags & ONAIR_FLAG_HOLD) << "hold belongs to others";
  }
}

TEST(Groups, AHeaderFollowsItsMembers) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* header = ml.Add(0, 0, 0, 0, CART_KIND_GROUP_HEADER);
  CartEntry* one = ml.Add(100, 2100, -300, 250, CART_CHLD);
  CartEntry* two = ml.Add(0, 1500, 400, 0, CART_CHLD);
  ml.Add(0, 1000);  // not a member
  PlayingSince(one, kTen);
  ml.work()->current = one;
  handler.clock = {kDay, kTen + 500};
  ListPass pass(ml.list(), handler.clock, {}, handler, ml.ended);
  pass.Run();
  pass.GroupBookkeeping();
  const PlayParams& p = *header->play;
  EXPECT_EQ(EndPointMs(p) - StartPointMs(p), 2000 - 300 + 1500);
  EXPECT_EQ(SegueMs(p), 400);  // the last member's
  EXPECT_EQ(LeadInMs(p), 250);  // the first member's
  EXPECT_EQ(header->audio_state & CART_STATE_PLAYING, CART_STATE_PLAYING);  // mirrors the current member
  EXPECT_EQ(header->start.ms, one->start.ms);
  (void)two;
}

TEST(Envelope, RampsFiftyOneMillisecondsAndJumpsFifty) {
  struct Case {
    int32_t span;
    int16_t left_at_half;
    bool ramping;
  };
  const Case cases[] = {{50, -2560, false}, {51, -1254, true}, {2000, -1280, true}};
  for (const Case& c : cases) {
    MemoryList ml;
    FakeHandler handler;
    CartEntry* e = CurrentFalling(ml, c.span);
    PassAt(ml, handler, kTen + 1000 + c.span / 2);
    const auto levels = handler.Of(AH_SET_LEVEL, e);
    ASSERT_EQ(levels.size(), 1u) << c.span;
    EXPECT_EQ(levels[0].a, c.left_at_half) << c.span;
    EXPECT_EQ(bool(e->audio_state & CART_STATE_ENDING), c.ramping) << c.span;
    // Past the segment the target level is set once and the ramp mark cleared.
    PassAt(ml, handler, kTen + 1000 + c.span + 10);
    PassAt(ml, handler, kTen + 1000 + c.span + 20);
    const auto after = handler.Of(AH_SET_LEVEL, e);
    EXPECT_EQ(after.back().a, -2560) << c.span;
    EXPECT_EQ(after.size(), c.ramping ? 2u : 1u) << c.span;
    EXPECT_FALSE(e->audio_state & CART_STATE_ENDING);
  }
}

// A level takes effect where the handler mixes, its output latency before the air: envelopes
// and ducking are followed that far ahead, so what is heard at a position has that position's
// level, and the pass wakes that much before a point.
TEST(Envelope, IsFollowedTheHandlersLatencyAhead) {
  struct Case {
    int32_t latency;
    int16_t level_at_1500, duck_at_1500;
    int32_t wake_at_440;  // −1: none before the next pass
  };
  for (const Case& c : {Case{0, -640, -1536, -1}, Case{500, -1280, -3072, 60}}) {
    MemoryList ml;
    FakeHandler handler;
    CartEntry* e = CurrentFalling(ml, 2000);
    PassSettings settings;
    settings.latency_ms = c.latency;
    settings.duck_time_ms = 1000;
    EXPECT_EQ(PassAt(ml, handler, kTen + 440, settings), c.wake_at_440) << c.latency;
    PassAt(ml, handler, kTen + 1500, settings);
    ASSERT_FALSE(handler.Of(AH_SET_LEVEL, e).empty()) << c.latency;
    EXPECT_EQ(handler.Of(AH_SET_LEVEL, e).back().a, c.level_at_1500) << c.latency;

    CartEntry* voice = PlayingSince(ml.Add(0, 10000, 0, 0, CART_PDUK), kTen + 1000);
    voice->play->duck = -3072;
    PassAt(ml, handler, kTen + 1500, settings);
    EXPECT_EQ(ml.work()->duck_level, c.duck_at_1500) << c.latency;
  }
}

TEST(Duck, LowersTheListOverDucktime) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* music = PlayingSince(ml.Add(0, 60000), kTen);
  CartEntry* voice = ml.Add(0, 10000, 0, 0, CART_PDUK);
  voice->play->duck = -3072;
  PlayingSince(voice, kTen + 1000);
  ml.work()->current = music;
  PassSettings settings;
  settings.duck_time_ms = 1000;
  PassAt(ml, handler, kTen + 1500, settings);
  EXPECT_EQ(ml.work()->duck_level, -1536);
  EXPECT_EQ(voice->play->current_duck, -1536);
  EXPECT_EQ(ml.work()->duck_word & 3, 3);
  PassAt(ml, handler, kTen + 2500, settings);
  EXPECT_EQ(ml.work()->duck_level, -3072);
  EXPECT_EQ(handler.Of(AH_SET_LEVEL, music).back().a, -1536);  // the pass before's duck level
  PassAt(ml, handler, kTen + 2600, settings);
  EXPECT_EQ(handler.Of(AH_SET_LEVEL, music).back().a, -3072);
  EXPECT_TRUE(handler.Of(AH_SET_LEVEL, voice).empty() || handler.Of(AH_SET_LEVEL, voice).back().a == 0);
  // Ramped out over the last second, then the duck is off.
  PassAt(ml, handler, kTen + 10500, settings);
  EXPECT_EQ(ml.work()->duck_level, -1536);
  PassAt(ml, handler, kTen + 11000, settings);
  PassAt(ml, handler, kTen + 11100, settings);
  EXPECT_EQ(ml.work()->duck_word & 3, 0);
}

TEST(TimedEvent, StartsOnTimeAndFadesWhatPlays) {
  struct Case {
    uint32_t kind;
    int32_t handover, pass_offset;
  };
  const Case cases[] = {{0, 0, 0}, {0, 250, -150}, {0x2000, 0, 0}, {0x2000, 250, -200}};
  for (const Case& c : cases) {
    MemoryList ml;
    FakeHandler handler;
    CartEntry* filler = PlayingSince(ml.Add(0, 600000, 0, 0, CART_LINK), kTen);
    CartEntry* timed = ml.Add(0, 5000, 0, 0, CART_TEON | c.kind);
    timed->event = {kDay, kTen + 300000};  // 10:05
    ml.work()->current = filler;
    const int32_t due = c.kind == 0x2000 ? kTen + 295000 : kTen + 300000;
    PassSettings settings;
    settings.handover_ms = c.handover;
    PassAt(ml, handler, due - 1000 + c.pass_offset, settings);
    EXPECT_TRUE(handler.Of(AH_PLAY, timed).empty());
    PassAt(ml, handler, due + c.pass_offset, settings);
    const auto plays = handler.Of(AH_PLAY, timed);
    ASSERT_EQ(plays.size(), 1u) << c.kind;
    EXPECT_EQ(plays[0].a, due) << c.kind;
    EXPECT_EQ(ml.work()->current, timed);
    // What played fades from the event's moment over ten seconds to −30 dB.
    EXPECT_EQ(EndPointMs(*filler->play), due - kTen + 10000) << c.kind;
    EXPECT_EQ(filler->play->points[EndIndex(*filler->play)].level[1], kFadeOutLevel);
    EXPECT_EQ(timed->estimated_start.ms, due) << c.kind;
  }
}

TEST(Schedule, EstimatesStartsAlongTheChainAndMarksHistory) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* old = ml.Add(0, 1000);
  CartEntry* a = PlayingSince(ml.Add(1000, 5000, -500), kTen);
  CartEntry* b = ml.Add(0, 3000, 0, 200);
  CartEntry* hourly = ml.Add(0, 1000, 0, 0, CART_TEON | 0x1000);
  hourly->event = {kDay, kTen + 5 * 60000};  // at five past
  ml.work()->current = a;
  PassAt(ml, handler, kTen + 2000);
  EXPECT_TRUE(old->flags & CART_HISTORY);
  EXPECT_FALSE(a->flags & CART_HISTORY);
  EXPECT_EQ(a->estimated_start.ms, kTen);
  EXPECT_EQ(b->estimated_start.ms, kTen + 4000 - 500 + 200);
  // The cursor at 10:00:06.7 is moved by the hour rule to 09:35:00 + 30 min.
  EXPECT_EQ(hourly->estimated_start.ms, kTen + 5 * 60000 + ((6700 - 5 * 60000 + 1800000) % 3600000));
  EXPECT_EQ(ml.work()->flags & 0x17u, 0x17u);
  EXPECT_EQ(ml.work()->time, kTen + 2000);
}

TEST(CueAhead, LoadsTheComingEntriesAndLetsHistoryGo) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* old = ml.Add(0, 1000);
  handler.Load(old);
  CartEntry* a = PlayingSince(ml.Add(0, 5000), kTen);
  std::vector<CartEntry*> next;
  for (int i = 0; i < 8; ++i) next.push_back(ml.Add(0, 4000));
  ml.work()->current = a;
  handler.calls.clear();
  PassAt(ml, handler, kTen + 1000, {}, true);
  EXPECT_EQ(handler.Of(AH_UNLOAD, old).size(), 1u);
  // The quota of three counts the current entry; then what starts within its cue-ahead time.
  EXPECT_EQ(handler.Of(AH_LOAD, next[0]).size(), 1u);
  EXPECT_EQ(handler.Of(AH_LOAD, next[1]).size(), 1u);
  EXPECT_TRUE(handler.Of(AH_LOAD, next[2]).empty());  // starts 12 s from now
  EXPECT_TRUE(handler.Of(AH_LOAD, next[3]).empty());
  // A cue-ahead time of 20 s reaches further, past an entry that is not due yet.
  next[3]->audio->cue_ahead_ms = 20000;
  PassAt(ml, handler, kTen + 1100, {}, true);
  EXPECT_EQ(handler.Of(AH_LOAD, next[3]).size(), 1u);
}

TEST(CueAhead, AFailedLoadMarksTheEntryHeldAndFailed) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* a = PlayingSince(ml.Add(0, 5000), kTen);
  CartEntry* broken = ml.Add(0, 4000);
  handler.failing.insert(broken);
  broken->audio_state = CART_STATE_END_HANDLED;
  ml.work()->current = a;
  PassAt(ml, handler, kTen + 1000, {}, true);
  EXPECT_EQ(broken->audio_state & (CART_STATE_LOAD_FAILED | CART_STATE_HELD | CART_STATE_END_HANDLED),
            CART_STATE_LOAD_FAILED | CART_STATE_HELD);
  EXPECT_TRUE(broken->flags & CART_LOAD_FAILED);
  EXPECT_EQ(ml.work()->redraw_mask, ~0u);
}

// Damaged entries: absurd, negative and unordered points, points in use 0 or beyond 8, huge
// segues and lead-ins, every flag. The pass runs on without a crash, over many moments.
TEST(Hostile, DamagedEntriesNeverStopThePass) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    MemoryList ml;
    FakeHandler handler;
    std::vector<CartEntry*> entries;
    for (int i = 0; i < 12; ++i) {
      CartEntry* e = ml.Add(0, 1000);
      PlayParams& p = *e->play;
      p.points_used = static_cast<uint8_t>(random() % 12);
      for (PlayPoint& point : p.points) {
        point.position_ms = static_cast<int32_t>(random());
        point.level[0] = static_cast<int16_t>(random());
        point.level[1] = static_cast<int16_t>(random());
      }
      p.next_link[1] = static_cast<int32_t>(random());
      p.previous_link[1] = static_cast<int32_t>(random());
      p.duck = static_cast<int16_t>(random());
      e->flags = static_cast<uint32_t>(random());
      e->event = {static_cast<int32_t>(random()), static_cast<int32_t>(random())};
      e->start = {static_cast<int32_t>(random()), static_cast<int32_t>(random())};
      e->audio_state = static_cast<uint32_t>(random()) & 0x00FF07FF;
      e->audio->cue_ahead_ms = static_cast<int32_t>(random());
      e->stream = random() % 2;
      if (random() % 5 == 0) handler.failing.insert(e);
      entries.push_back(e);
    }
    ml.work()->current = entries[random() % entries.size()];
    ml.work()->duck_level = static_cast<int16_t>(random());
    ml.work()->duck_word = static_cast<uint16_t>(random());
    PassSettings settings;
    settings.handover_ms = static_cast<int32_t>(random() % 400);
    settings.duck_time_ms = DuckTimeFrom(static_cast<int32_t>(random()));
    Controller controller(handler, settings);
    for (int pass = 0; pass < 30; ++pass) {
      handler.clock = {kDay, static_cast<int32_t>(random() % kMsPerDay)};
      controller.Pass(ml.header(), handler.clock, false);
    }
    // The pass leaves the list's clock and its entries' stamps in range.
    EXPECT_EQ(ml.work()->time, handler.clock.ms);
    for (CartEntry* e : entries) {
      EXPECT_GE(e->estimated_start.ms, 0);
      EXPECT_LT(e->estimated_start.ms, kMsPerDay);
    }
  }
}

TEST(Hostile, ACycleInTheChainEndsThePass) {
  MemoryList ml;
  FakeHandler handler;
  CartEntry* a = PlayingSince(ml.Add(0, 1000, 0, 0, CART_LINK), kTen);
  CartEntry* b = ml.Add(0, 1000, 0, 0, CART_LINK);
  b->link.next = &a->link;  // damaged: b leads back to a
  ml.work()->current = a;
  Controller controller(handler, {});
  handler.clock = {kDay, kTen + 500};
  EXPECT_EQ(controller.Pass(ml.header(), handler.clock, false), -1);
  b->link.next = ml.list()->entries.last->next;  // mended before the list is freed
}

}  // namespace
}  // namespace ah_ctrl
