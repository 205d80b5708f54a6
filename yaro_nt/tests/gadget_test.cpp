#include <cstdlib>

#include "window_fixture.h"
#include "yaro/gadget.h"

using namespace window_test;

namespace {

const bool kHeadless = [] { return setenv("YARO_WINDOWS", "headless", 1) == 0; }();

class Gadget : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    window_ = WindowCreate(nullptr, nullptr, WA_WIDTH, 200, WA_HEIGHT, 100, WA_IMAGE, 1);
    ASSERT_NE(window_, nullptr);
    DrainEvents();
  }
  void TearDown() override {
    WindowDelete(window_);
    DrainEvents();
  }
  // Posts a mouse event at (x, y) of the window (bottom-left origin) and returns what the
  // task receives, replied already.
  std::vector<_MESSAGE> Mouse(uint32_t message, int x, int y, uintptr_t keys = 0) {
    SystemEvent event = Event(window_, message);
    event.x = x;
    event.y = window_->height - 1 - y;
    event.wparam = keys;
    WindowPostSystemEvent(&event);
    return DrainEvents();
  }
  std::vector<_MESSAGE> KeyDown(uint32_t virtual_key) {
    SystemEvent event = Event(window_, SYSMSG_KEYDOWN);
    event.virtual_key = virtual_key;
    WindowPostSystemEvent(&event);
    return DrainEvents();
  }
  _WINDOW* window_ = nullptr;
};

// Runs the standard procedure on the one gadget event a mouse event gives.
intptr_t Default(const std::vector<_MESSAGE>& events) {
  if (events.size() != 1 || events[0].code != MSG_GADGET) return -1;
  _MESSAGE event = events[0];
  return GadgetDefaultProc(nullptr, &event);
}

TEST_F(Gadget, ExitWantsADoubleClickAndARelease) {
  _GADGET* exit = GadgetCreate(window_, nullptr, GA_ID, GID_EXIT, GA_X, 10, GA_Y, 10, GA_WIDTH, 20, GA_HEIGHT, 20);
  ASSERT_NE(exit, nullptr);
  EXPECT_STREQ(exit->help, "Exit - Double Click");
  EXPECT_EQ(GadgetFind(window_, GID_EXIT), exit);
  EXPECT_EQ(GID_EXIT >> 31, 1u) << "system gadget IDs have bit 31 set";

  struct Case {
    uint32_t press;
    int release_x;
    intptr_t expected;
  };
  const Case cases[] = {
      {SYSMSG_LBUTTONDBLCLK, 15, 1},   // double-click, released inside
      {SYSMSG_LBUTTONDOWN, 15, 0},     // single click
      {SYSMSG_LBUTTONDBLCLK, 150, 0},  // released outside
  };
  for (const Case& c : cases) {
    auto press = Mouse(c.press, 15, 15, SYSKEYS_LBUTTON);
    ASSERT_EQ(press.size(), 1u);
    EXPECT_EQ(press[0].code, MSG_GADGET);
    EXPECT_EQ(press[0].cart_list, reinterpret_cast<intptr_t>(exit));
    EXPECT_TRUE(press[0].command & GEV_LEFT_DOWN);
    EXPECT_EQ(Default(press), 0);
    EXPECT_TRUE(exit->flags & GFLAG_LOCKED) << "a press takes the lock";
    auto release = Mouse(SYSMSG_LBUTTONUP, c.release_x, 15);
    ASSERT_EQ(release.size(), 1u) << "the locked gadget gets the release wherever it is";
    EXPECT_TRUE(release[0].command & GEV_LEFT_UP);
    EXPECT_EQ(Default(release), c.expected) << c.press << " " << c.release_x;
    EXPECT_FALSE(exit->flags & GFLAG_LOCKED);
  }
  // Away from every gadget, mouse events pass unchanged.
  auto plain = Mouse(SYSMSG_LBUTTONDOWN, 150, 50, SYSKEYS_LBUTTON);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].code, MSG_MOUSE);
  Mouse(SYSMSG_LBUTTONUP, 150, 50);
}

TEST_F(Gadget, PlacementFollowsTheWindow) {
  _GADGET* right = GadgetCreate(window_, nullptr, GA_X, -20, GA_Y, -15, GA_WIDTH, 10, GA_HEIGHT, 5, GA_FLAGS,
                                GFLAG_ACTIVE | (GPLACE_FROM_RIGHT | GPLACE_FROM_TOP | GPLACE_GROW_WIDTH) << 8);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(GadgetCoords(right, 0), 180);
  EXPECT_EQ(GadgetCoords(right, 1), 85);
  EXPECT_EQ(GadgetCoords(right, 2), 210);
  WindowSetSize(window_, WSIZE_SET_WIDTH | WSIZE_SET_HEIGHT, 0, 0, 300, 150);
  EXPECT_EQ(GadgetCoords(right, 0), 280) << "20 pixels left of the right edge whatever the width";
  EXPECT_EQ(GadgetCoords(right, 1), 135);
  EXPECT_EQ(GadgetCoords(right, 4), 139);
  int area[5] = {};
  GadgetCoords(right, reinterpret_cast<uintptr_t>(area));
  EXPECT_EQ(area[0], 280);
  EXPECT_EQ(area[3], 5);
}

intptr_t Swallow(_GADGET* gadget, _MESSAGE*) {
  ++gadget->user[1];
  return 2;
}

TEST_F(Gadget, MasksSelectionLockAndProcedures) {
  // A field-like gadget: a press inside takes the lock and selects it; a press outside
  // unselects it and lets the lock go; keys go to it while it holds the lock.
  _GADGET* field = GadgetCreate(
      window_, nullptr, GA_X, 10, GA_Y, 10, GA_WIDTH, 50, GA_HEIGHT, 20,
      GA_FLAGS, GFLAG_ACTIVE | GadgetLockMode(6) | GadgetReleaseMode(2),
      GA_REPORT, GEV_LEFT_DOWN | GEV_ENTER | GEV_ACTIVE | GEV_SELECTED,
      GA_REPORT_LOCKED, GEV_LEFT_DOWN | GEV_KEY_DOWN | GEV_INACTIVE | GEV_UNSELECTED,
      GA_SELECT, GMASK_INSIDE | GEV_LEFT_DOWN, GA_UNSELECT, GMASK_OUTSIDE | GEV_LEFT_DOWN);
  ASSERT_NE(field, nullptr);
  auto key = KeyDown('Q');
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].code, MSG_KEY) << "no lock: keys pass";

  auto press = Mouse(SYSMSG_LBUTTONDOWN, 20, 20, SYSKEYS_LBUTTON);
  ASSERT_EQ(press.size(), 1u);
  EXPECT_EQ(press[0].code, MSG_GADGET);
  EXPECT_EQ(press[0].command, GEV_LEFT_DOWN | GEV_ENTER | GEV_ACTIVE | GEV_SELECTED);
  EXPECT_TRUE(field->state & GSTATE_SELECTED);
  EXPECT_TRUE(field->flags & GFLAG_LOCKED);
  Mouse(SYSMSG_LBUTTONUP, 20, 20);

  key = KeyDown('Q');
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].code, MSG_GADGET);
  EXPECT_EQ(key[0].command, GEV_KEY_DOWN);
  EXPECT_EQ(key[0].argument[3] & 0xFFFF, 'Q') << "the key word is kept";

  auto outside = Mouse(SYSMSG_LBUTTONDOWN, 150, 80, SYSKEYS_LBUTTON);
  ASSERT_EQ(outside.size(), 2u);
  EXPECT_EQ(outside[0].code, MSG_GADGET);
  EXPECT_EQ(outside[0].command, GEV_LEFT_DOWN | GEV_UNSELECTED | GEV_INACTIVE) << "outside events reach the lock holder";
  // The press that took the lock away then reaches what lies under the pointer (here nothing).
  EXPECT_EQ(outside[1].code, MSG_MOUSE);
  EXPECT_EQ(outside[1].command, MOUSE_LEFT_DOWN);
  EXPECT_EQ(outside[1].argument[0], 150);
  EXPECT_EQ(outside[1].argument[1], 80);
  EXPECT_FALSE(field->flags & GFLAG_LOCKED);
  EXPECT_FALSE(field->state & GSTATE_SELECTED);
  Mouse(SYSMSG_LBUTTONUP, 150, 80);

  // A procedure whose result has 2 set consumes the event.
  GadgetSetUpTags(field, yaro_detail::TagArray(GA_PROC_MASK1, 0x2000000, GA_PROC1, Swallow).data());
  EXPECT_TRUE(Mouse(SYSMSG_LBUTTONDOWN, 20, 20, SYSKEYS_LBUTTON).empty());
  EXPECT_EQ(field->user[1], 1u);
  Mouse(SYSMSG_LBUTTONUP, 20, 20);

  // Deleting the gadget that holds the lock frees the window's input.
  EXPECT_TRUE(field->flags & GFLAG_LOCKED);
  GadgetDelete(field);
  EXPECT_EQ(KeyDown('Q')[0].code, MSG_KEY);
}

TEST_F(Gadget, ChildrenComeBeforeTheirParent) {
  _GADGET* parent = GadgetCreate(window_, nullptr, GA_X, 0, GA_Y, 0, GA_WIDTH, 100, GA_HEIGHT, 100, GA_FLAGS,
                                 GFLAG_ACTIVE, GA_REPORT, GEV_LEFT_DOWN, GA_ID, 1);
  _GADGET* child = GadgetCreate(window_, nullptr, GA_CHILD_OF, parent, GA_X, 10, GA_Y, 10, GA_WIDTH, 10, GA_HEIGHT,
                                10, GA_FLAGS, GFLAG_ACTIVE, GA_REPORT, GEV_LEFT_DOWN, GA_ID, 2);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(parent->flags & GFLAG_CHILDREN);
  auto on_child = Mouse(SYSMSG_LBUTTONDOWN, 12, 12, SYSKEYS_LBUTTON);
  ASSERT_EQ(on_child.size(), 1u);
  EXPECT_EQ(on_child[0].cart_list, reinterpret_cast<intptr_t>(child));
  auto on_parent = Mouse(SYSMSG_LBUTTONDOWN, 50, 50, SYSKEYS_LBUTTON);
  ASSERT_EQ(on_parent.size(), 1u);
  EXPECT_EQ(on_parent[0].cart_list, reinterpret_cast<intptr_t>(parent));
  // A release nobody reports is consumed by the gadget under the pointer... unless no mask
  // wants it: then no gadget is found and it passes.
  auto release = Mouse(SYSMSG_LBUTTONUP, 50, 50);
  ASSERT_EQ(release.size(), 1u);
  EXPECT_EQ(release[0].code, MSG_MOUSE);
  GadgetDelete(parent);
  EXPECT_EQ(GadgetFind(window_, 1), nullptr);
  EXPECT_EQ(GadgetCreate(nullptr, nullptr, GA_X, 1), nullptr);
}

}  // namespace
