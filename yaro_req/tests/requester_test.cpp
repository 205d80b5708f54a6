// The list and text requesters: sizes, marks, closing, and the task's port still served while
// they are open. Events are posted before the loop runs, as the window system would queue them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "requester_input.h"
#include "yaro_nt/tests/window_fixture.h"
#include "yaro/gadget.h"
#include "yaro/req.h"

using namespace window_test;
using namespace requester_input;

namespace {

const bool kHeadless = [] { return setenv("YARO_WINDOWS", "headless", 1) == 0; }();

class Requester : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    ASSERT_NE(PortFind(nullptr) ? PortFind(nullptr) : PortCreate(0, 0, "Requester Test"), nullptr);
    DrainEvents();
  }
  void TearDown() override { DrainEvents(); }

  // The y of row r of an open list (its middle).
  static int RowY(_REQLIST* list, int row) { return list->window->height - 17 - 1 - row * 16 - 8; }
};

_REQLIST* MakeList(int items, uint32_t flags = 0) {
  _REQLIST* list = ReqListCreate(items);
  for (int i = 0; i < items; ++i) ReqListAddItem(list, ("Item " + std::to_string(i)).c_str(), flags, 100 + i);
  return list;
}

TEST_F(Requester, ListRecordSlotsAndItems) {
  _REQLIST* list = ReqListCreate(0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->capacity, 32);
  EXPECT_EQ(list->row_height, 16);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ReqListAddItem(list, "x", 0, i), i);
  EXPECT_EQ(ReqListAddItem(list, "one too many", 0, 0), -1);
  EXPECT_EQ(ReqListSetPen(list, -1, 0), -1);
  EXPECT_EQ(list->count, 32);
  ReqListDelete(list);

  list = ReqListCreate(2);
  const std::string long_text(500, 'L');
  const int index = ReqListAddItem(list, long_text.c_str(), REQI_GROUP1 | REQI_GROUP4 | REQI_MULTI, 7);
  const ReqListItem& item = list->items[index];
  EXPECT_EQ(std::strlen(item.text), 127u);
  EXPECT_EQ(item.flags & REQI_IN_USE, REQI_IN_USE);
  EXPECT_EQ(item.pen, 0x80000003u);
  EXPECT_EQ(item.group_bits, 0x14) << "of groups 1 and 4 the highest wins, plus 0x10";
  EXPECT_EQ(item.group_mask, 0x14);
  ReqListAddTitle(list, long_text.c_str());
  EXPECT_EQ(std::strlen(list->title), 31u);
  ReqListDelete(list);
  // Absurd sizes make a bounded list.
  _REQLIST* huge = ReqListCreate(0x7FFFFFFF);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->capacity, kReqListMaxItems + 32);
  ReqListDelete(huge);
  EXPECT_EQ(ReqListCreate(-50)->capacity, 32);
}

TEST_F(Requester, ListWindowSizes) {
  struct Case {
    int items, y, height;
    int rows, window_height, bottom;
  };
  const Case cases[] = {
      {40, 300, 0, 36, 596, 300},   // 580 / 16 rows
      {3, 300, 0, 3, 68, 300},
      {5, 50, -1, 5, 50, 0},        // hangs from y, cut to it
      {4, 400, -1, 4, 84, 316},
      {10, 100, 200, 11, 200, 100},  // (200 − 20) / 16 rows
  };
  for (const Case& c : cases) {
    _REQLIST* list = MakeList(c.items);
    _WINDOW* window = ReqListCreateWindow(list, nullptr, 10, c.y, 200, c.height);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(list->rows, c.rows) << c.items;
    EXPECT_EQ(window->height, c.window_height) << c.items;
    EXPECT_EQ(window->y, c.bottom) << c.items;
    EXPECT_EQ(GadgetFind(window, GadgetCode("SCRL")) != nullptr, c.rows < c.items) << c.items;
    ReqListDelete(list);
  }
  // Hostile record values: a zero row height and rows past the count.
  _REQLIST* list = MakeList(3);
  list->row_height = 0;
  list->count = 1 << 30;
  EXPECT_NE(ReqListCreateWindow(list, nullptr, 0, 300, 100, 0), nullptr);
  ReqListDelete(list);
}

TEST_F(Requester, ClickMarksExclusiveGroupsAndClosing) {
  _REQLIST* list = MakeList(4, REQI_GROUP1);
  ReqListAddItem(list, "Closes", REQI_GROUP1 | REQI_CLICK_CLOSES, 9);
  _WINDOW* window = ReqListCreateWindow(list, nullptr, 10, 300, 200, 0);
  ASSERT_NE(window, nullptr);
  // Rows 1 and 2 clicked: marking one unmarks the other; the row past the items is ignored;
  // then the item that closes the list.
  Click(window, 50, RowY(list, 1));
  Click(window, 50, RowY(list, 2));
  Click(window, 50, 2);
  Click(window, 50, RowY(list, 4));
  ReqListReq(list);
  EXPECT_EQ(list->window, nullptr);
  EXPECT_FALSE(list->items[1].flags & REQI_MARKED);
  EXPECT_FALSE(list->items[2].flags & REQI_MARKED) << "marking the closing item unmarked it";
  EXPECT_TRUE(list->items[4].flags & REQI_MARKED);
  EXPECT_EQ(list->current, 4);
  ReqListDelete(list);

  // Several items of 0x100 stay marked with Ctrl; without, one.
  list = MakeList(3, REQI_MULTI);
  window = ReqListCreateWindow(list, nullptr, 10, 300, 200, 0);
  Click(window, 50, RowY(list, 0), SYSKEYS_CONTROL);
  Click(window, 50, RowY(list, 1), SYSKEYS_CONTROL);
  KeyPress(window, VKEY_ESCAPE);
  ReqListReq(list);
  EXPECT_TRUE((list->items[0].flags & list->items[1].flags) & REQI_MARKED);
  ReqListDelete(list);
}

int g_events[3];
void Count(int event, _REQLIST*, int) {
  if (event == REQL_ACCEPTED) ++g_events[0];
  if (event == REQL_ESCAPED) ++g_events[1];
  if (event == REQL_TOGGLED) ++g_events[2];
}

TEST_F(Requester, KeysMoveToggleAcceptAndTheOpeningClickIsIgnored) {
  _REQLIST* list = MakeList(50);
  list->callback = Count;
  std::memset(g_events, 0, sizeof g_events);
  _WINDOW* parent = WindowCreate(OWNER_TASK, nullptr, WA_WIDTH, 400, WA_HEIGHT, 700, WA_IMAGE, 1);
  _WINDOW* window = ReqListCreateWindow(list, parent, 10, 650, 200, -1);
  ASSERT_NE(window, nullptr);
  // The release of the click that opened the list (pressed in the parent) changes nothing.
  Post(window, SYSMSG_LBUTTONUP, 50, RowY(list, 0));
  for (int i = 0; i < 40; ++i) KeyPress(window, VKEY_DOWN);
  KeyPress(window, VKEY_RETURN);
  ReqListReq(list);
  EXPECT_EQ(list->current, 40);
  EXPECT_EQ(list->top, 40 - list->rows + 1) << "the current item stays visible";
  EXPECT_TRUE(list->items[40].flags & REQI_MARKED);
  EXPECT_EQ(g_events[2], 1);
  EXPECT_EQ(g_events[0], 1);
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(list->items[i].flags & REQI_MARKED) << i;
  ReqListDelete(list);
  WindowDelete(parent);
}

// Another task's request while the list is open: answered by the task's default procedure.
intptr_t Answer(void*, _MESSAGE* message) {
  if (message->code != MSG_REQUEST) return 0;
  message->status = 0;
  message->secondary = 42;
  MsgReply(nullptr, message);
  // The dialog ends once the request has been served.
  for (_WINDOW* window : {reinterpret_cast<_WINDOW*>(message->argument[0])}) {
    SystemEvent escape = Event(window, SYSMSG_KEYUP);
    escape.virtual_key = VKEY_ESCAPE;
    WindowPostSystemEvent(&escape);
  }
  return 0x40000000;
}

TEST_F(Requester, TheTaskKeepsAnsweringWhileAListIsOpen) {
  _REQLIST* list = MakeList(3);
  _WINDOW* window = ReqListCreateWindow(list, nullptr, 10, 300, 200, 0);
  ASSERT_NE(window, nullptr);
  MsgProcTaskSet(Answer);
  _PORT* own = PortFind(nullptr);
  int32_t answer = 0;
  std::thread other([&] {
    _PORT* reply = PortCreate(0, 0, nullptr);
    _MESSAGE* request = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
    request->reply_port = reply;
    request->argument[0] = reinterpret_cast<intptr_t>(window);
    MsgSend(own, request);
    MsgWait(reply, 0, request);
    answer = request->secondary;
    MsgDelete(request);
    PortDelete(reply);
  });
  ReqListReq(list);
  other.join();
  MsgProcTaskSet(nullptr);
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(list->window, nullptr);
  ReqListDelete(list);
}

TEST_F(Requester, TextRequesterAnswers) {
  struct Case {
    const char* typed;
    uint32_t end_key;  // 0: click a button
    int button_x;
    int expected;
    const char* text;
  };
  const Case cases[] = {
      {"abc", 0, 50, REQS_OK, "abc"},
      {"abc", 0, 135, REQS_CANCELLED, "start"},
      {"xyz", VKEY_ESCAPE, 0, REQS_KEY, "xyz"},
      {"q", VKEY_RETURN, 0, REQS_KEY, "q"},
  };
  for (const Case& c : cases) {
    ReqString request{};
    request.x = 30;
    request.y = 100;
    std::strcpy(request.prompt, "Cart Title");
    std::strcpy(request.text, "start");
    request.limit = 80;
    ReqStringDialog* dialog = ReqOpenGetString(&request);
    ASSERT_NE(dialog, nullptr);
    // The field selects everything when it becomes active, so typing replaces it.
    _WINDOW* window = reinterpret_cast<ReqString*>(dialog)->window;
    Click(window, 100, 44);
    for (const char* ch = c.typed; *ch; ++ch) KeyPress(window, static_cast<uint32_t>(std::toupper(*ch)), static_cast<uint8_t>(*ch));
    if (c.end_key) KeyPress(window, c.end_key);
    else Click(window, c.button_x, 19);
    const int result = ReqProcGetString(dialog);
    if (result != REQS_CANCELLED) std::strcpy(request.text, reinterpret_cast<ReqString*>(dialog)->text);
    ReqCloseGetString(dialog);
    EXPECT_EQ(result, c.expected) << c.typed;
    EXPECT_STREQ(request.text, c.text) << c.typed;
  }
}

// The task's default procedure answers the kick sent before the question: by then the
// requester's window exists, and a click on one of its buttons is posted.
int g_click_x;
intptr_t ClickButton(void*, _MESSAGE* message) {
  _WINDOW* window = WindowFindTitle("OK To Delete Carts?");
  if (window) {
    EXPECT_EQ(GadgetFind(window, GadgetCode("R_TX")), nullptr) << "no text field";
    EXPECT_NE(GadgetFind(window, GadgetCode("R_OK")), nullptr);
    for (uint32_t what : {SYSMSG_LBUTTONDOWN, SYSMSG_LBUTTONUP}) {
      SystemEvent event = Event(window, what);
      event.x = g_click_x;
      event.y = window->height - 1 - 19;
      event.wparam = what == SYSMSG_LBUTTONDOWN ? SYSKEYS_LBUTTON : 0;
      WindowPostSystemEvent(&event);
    }
  }
  MsgDelete(message);
  return 0x40000000;
}

TEST_F(Requester, YesNoQuestion) {
  for (const auto& [x, expected] : {std::pair{50, REQS_OK}, std::pair{135, REQS_CANCELLED}}) {
    g_click_x = x;
    MsgProcTaskSet(ClickButton);
    MsgSend(PortFind(nullptr), MsgCreate(MSG_TEXT_COMMAND, 0, 0, 0, 0));
    EXPECT_EQ(ReqGetSimpleString(nullptr, 0, "OK To Delete Carts?"), expected);
    MsgProcTaskSet(nullptr);
    EXPECT_EQ(WindowFindTitle("OK To Delete Carts?"), nullptr) << "closed";
  }
  // A buffer gets the answer back, cut to its size.
  char buffer[4] = "ab";
  MsgProcTaskSet([](void*, _MESSAGE* message) -> intptr_t {
    _WINDOW* window = WindowFindTitle("Name");
    for (uint32_t what : {SYSMSG_KEYDOWN, SYSMSG_KEYUP}) {
      SystemEvent event = Event(window, what);
      event.virtual_key = VKEY_RETURN;
      WindowPostSystemEvent(&event);
    }
    // The field must hold the lock for keys to reach it: a click in it first.
    GadgetLock(GadgetFind(window, GadgetCode("R_TX")));
    MsgDelete(message);
    return 0x40000000;
  });
  MsgSend(PortFind(nullptr), MsgCreate(MSG_TEXT_COMMAND, 0, 0, 0, 0));
  EXPECT_EQ(ReqGetSimpleString(buffer, sizeof buffer, "Name"), REQS_KEY);
  MsgProcTaskSet(nullptr);
  EXPECT_STREQ(buffer, "ab");
}

}  // namespace
