#include <cstdlib>
#include <regex>
#include <string>

#include "window_fixture.h"
#include "yaro/console.h"
#include "yaro/text_console.h"

using namespace window_test;

namespace {

const bool kHeadless = [] { return setenv("YARO_WINDOWS", "headless", 1) == 0; }();

TEST(Console, HistoryKeepsSixtyFourLinesNewestFirst) {
  ASSERT_TRUE(kHeadless);
  PrintfClear(-1);
  EXPECT_EQ(Printf("before any console window\n"), 0);
  EXPECT_STREQ(PrintfLine(0), "") << "without a console window nothing is kept";

  _WINDOW* window = WindowCreate(nullptr, nullptr, WA_WIDTH, 300, WA_HEIGHT, 200, WA_IMAGE, 1, WA_CONSOLE, 0);
  ASSERT_NE(window, nullptr);
  DrainEvents();
  Printf("abc");
  Printf("def\n");
  Printf("ghi");
  EXPECT_STREQ(PrintfLine(1), "abcdef\n");
  EXPECT_STREQ(PrintfLine(0), "ghi");

  // Text reaches the window: the newest line sits at the bottom of the white console area.
  long ink = 0;
  for (int y = 6; y < 6 + 14; ++y)
    for (int x = 6; x < 100; ++x) ink += ImgGetPixel(window, x, y) != 0xFFFFFF;
  EXPECT_GT(ink, 10);
  EXPECT_EQ(ImgGetPixel(window, 200, 12), 0xFFFFFF) << "the opaque strip is white";

  PrintfClear(-1);
  for (int i = 0; i < 65; ++i) Printf("line %d\n", i);
  EXPECT_STREQ(PrintfLine(0), "line 64\n");
  EXPECT_STREQ(PrintfLine(63), "line 1\n") << "line 0 of the 65 dropped out";
  EXPECT_EQ(PrintfLine(64), nullptr);

  // A long line is cut to 255 characters; a line past 128 starts the next one.
  PrintfClear(-1);
  Printf("%s", std::string(300, 'x').c_str());
  EXPECT_EQ(std::string(PrintfLine(0)).size(), 255u);
  Printf("next");
  EXPECT_STREQ(PrintfLine(0), "next");
  EXPECT_EQ(std::string(PrintfLine(1)).size(), 255u);

  // A repaint clears the window to white and draws the history again.
  ImgSetPen(window, 1, PaletteColour(5));
  ImgDrawRectFill(window, 0, 0, 300, 200);
  _MESSAGE* repaint = WindowSendPaintMsg(window);
  ASSERT_NE(repaint, nullptr);
  EXPECT_EQ(WinPrintfProc(repaint), 0x10000000);
  EXPECT_EQ(ImgGetPixel(window, 290, 190), 0xFFFFFF);
  DrainEvents();

  WindowDelete(window);
  Printf("after the window went\n");
  EXPECT_STREQ(PrintfLine(0), "next") << "the console forgot its window";
}

// Lines written to a log carry the station time when YARO_CONSOLE_TIMES asks for it; a terminal
// or the journal, which stamp lines themselves, get none.
TEST(Console, LinesCarryATimeStampWhenAskedFor) {
  const std::regex stamped(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
  const struct {
    const char* value;  // nullptr: not set
    bool stamp;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}};
  for (const auto& c : cases) {
    if (c.value) setenv(YARO_CONSOLE_TIMES_ENV, c.value, 1);
    else unsetenv(YARO_CONSOLE_TIMES_ENV);
    const char* what = c.value ? c.value : "(not set)";
    char stamp[32] = "untouched";
    const int length = ConsoleLineStamp(stamp, sizeof stamp);
    EXPECT_EQ(length, c.stamp ? 24 : 0) << what;
    EXPECT_EQ(std::regex_match(stamp, stamped), c.stamp) << what << ": " << stamp;
    char small[8] = "x";
    EXPECT_EQ(ConsoleLineStamp(small, sizeof small), 0) << "a stamp that does not fit is left out";
    EXPECT_STREQ(small, "");
    EXPECT_EQ(ConsoleLineStamp(nullptr, 32), 0);

    testing::internal::CaptureStderr();
    Printf("stamped line\n");
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::regex_search(line, std::regex(std::string("^") + (c.stamp ? "\\d{4}-\\d{2}-\\d{2} [0-9:.]{12} " : "") +
                                                 "[^ ]+: stamped line\n$")),
              true)
        << what << ": " << line;
  }
  unsetenv(YARO_CONSOLE_TIMES_ENV);
}

}  // namespace
