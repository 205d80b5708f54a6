
/*
 * Tests the command-line helpers of the task library. A line is split into the slots of a
 * TaskArgs, tokens are stepped through with TaskArgNext and a cursor, and TaskCommandLine joins an
 * argv so that splitting gives it back. Keyword arguments of the form NAME=value are matched, and
 * TaskShutdownPick chooses the next slot to shut down from an order table and a bit mask. The
 * expectations fix the limits: 32 tokens, a 768-byte buffer and 255 characters per token.
 */
#include "tasklib/task.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One static TaskArgs serves every call, so each call relies on TaskArgsBuild overwriting it. It
// returns copies of the first count slots.
std::vector<std::string> Split(const char* line) {
  static TaskArgs args;
  TaskArgsBuild(line, &args);
  std::vector<std::string> tokens;
  for (int i = 0; i < args.count; ++i) tokens.emplace_back(args.slot[i]);
  return tokens;
}

// Pads head with token up to total entries; a smaller total cuts it.
std::vector<std::string> Repeat(std::vector<std::string> head, const std::string& token, size_t total) {
  head.resize(total, token);
  return head;
}

struct SplitCase {
  const char* line;
  std::vector<std::string> tokens;
};

TEST(CommandLine, SplitsByTheTokenRules) {
  const std::string long_token(100, 'x');
  const std::string nine_long = [&] {
    std::string line;
    for (int i = 0; i < 9; ++i) line += long_token + " ";
    return line;
  }();
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "a" + std::to_string(i) + " ";
  // As expected here, a ';' ends the real tokens and the rest of the 32 slots come out empty. A
  // quote joins text across a space, and a tab ends the line. Only 32 of forty tokens are kept.
  const SplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {R"(C:\marvane\st_manager.exe "two words" third)", {R"(C:\marvane\st_manager.exe)", "two words", "third"}},
      {"prog A;B C", Repeat({"prog", "A"}, "", 32)},
      {"  lead   and trail  ", {"lead", "and", "trail"}},
      {R"(a"b c"d e)", {"ab cd", "e"}},
      {R"(x "semi;colon" "")", {"x", "semi;colon", ""}},
      {"one\ttwo three", {"one"}},
      {"caf\xc3\xa9 \xc3\xbcnic", {"caf\xc3\xa9", "\xc3\xbcnic"}},
      {forty.c_str(), [] {
         std::vector<std::string> t;
         for (int i = 0; i < 32; ++i) t.push_back("a" + std::to_string(i));
         return t;
       }()},
      // Each token takes 101 bytes of the buffer: the 8th would end beyond offset 768.
      {nine_long.c_str(), std::vector<std::string>(7, long_token)},
  };
  // On a failure the line is printed with it.
  for (const SplitCase& c : cases) EXPECT_EQ(Split(c.line), c.tokens) << "line <" << c.line << ">";
}

TEST(CommandLine, SlotAfterTheLastTokenIsAnEmptyText) {
  TaskArgs args;
  TaskArgsBuild("", &args);
  EXPECT_EQ(args.count, 0);
  // Even with no tokens, slot[0] is an empty text at the start of the buffer.
  ASSERT_NE(args.slot[0], nullptr);
  EXPECT_STREQ(args.slot[0], "");
  EXPECT_EQ(args.slot[0], args.buffer);

  TaskArgsBuild("prog one", &args);
  ASSERT_EQ(args.count, 2);
  EXPECT_STREQ(args.slot[2], "");
  EXPECT_GE(args.slot[2], args.buffer);
  // The slot after the empty one is null.
  EXPECT_EQ(args.slot[3], nullptr);

  TaskArgsBuild(std::string(300, 'y').c_str(), &args);  // a single over-long token
  EXPECT_EQ(args.count, 1);
}

TEST(CommandLine, NextTokenContinuesAtTheCursor) {
  char token[256];
  // A null token buffer gives -1. Null text with a null cursor also gives -1 and empties the
  // token.
  EXPECT_EQ(TaskArgNext(nullptr, "a", nullptr), -1);
  token[0] = 'x';
  EXPECT_EQ(TaskArgNext(token, nullptr, nullptr), -1);
  EXPECT_STREQ(token, "");

  const char* cursor = nullptr;
  EXPECT_EQ(TaskArgNext(token, "first second;third", &cursor), 5);
  EXPECT_STREQ(token, "first");
  EXPECT_EQ(*cursor, ' ');
  EXPECT_EQ(TaskArgNext(token, nullptr, &cursor), 6);
  EXPECT_STREQ(token, "second");
  EXPECT_EQ(*cursor, ';');
  // A ';' is not stepped over: each further call returns 0 and the cursor stays on it.
  EXPECT_EQ(TaskArgNext(token, nullptr, &cursor), 0);  // stays on the ';'
  EXPECT_EQ(*cursor, ';');
}

TEST(CommandLine, OverLongTokenIsCutOnceWithAnError) {
  const std::string line = std::string(300, 'z') + " tail";
  char token[256];
  const char* cursor = line.c_str();
  testing::internal::CaptureStderr();
  // The first 255 characters come back. The next call resumes at " tail", so the remaining 45 'z'
  // are dropped.
  EXPECT_EQ(TaskArgNext(token, nullptr, &cursor), 255);
  EXPECT_EQ(std::string(token), std::string(255, 'z'));
  EXPECT_EQ(TaskArgNext(token, nullptr, &cursor), 4);
  EXPECT_STREQ(token, "tail");
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string expected = "ERROR args to large <" + std::string(255, 'z') + ">\n";
  EXPECT_NE(errors.find(expected), std::string::npos) << errors;
  // find equal to rfind means the error is written exactly once.
  EXPECT_EQ(errors.find("ERROR"), errors.rfind("ERROR"));
}

TEST(CommandLine, JoinedArgumentsSplitBackToThemselves) {
  std::vector<std::string> words = {"/usr/lib/marvane/st_supervisor", "FILE=C::CartInfo\\station 2.cfg",
                                    "a;b", "", "plain", "caf\xc3\xa9"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  const std::string line = TaskCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(Split(line.c_str()), words) << line;
}

TEST(Keywords, NameIsMatchedWithoutCaseUpToTheFirstEquals) {
  static const char* const kNames[] = {"NAME", "TIMER"};
  struct Case {
    const char* argument;
    int index;
    const char* value;
  } cases[] = {
      {"NAME=Marvane", 0, "Marvane"}, {"name=a=b", 0, "a=b"}, {"Timer=", 1, ""},
      {"plain", -1, nullptr},         {"NAMES=1", -1, nullptr}, {"=1", -1, nullptr},
  };
  for (const Case& c : cases) {
    const char* value = nullptr;
    EXPECT_EQ(TaskKeywordFind(c.argument, kNames, 2, &value), c.index) << c.argument;
    if (c.value) {
      EXPECT_STREQ(value, c.value) << c.argument;
    }
  }
}

TEST(Shutdown, LowestOrderFirstHighestSlotOnTies) {
  int32_t orders[32] = {};
  orders[0] = 8;    // manager
  orders[1] = 64;   // control task
  orders[2] = 0;    // announcer
  orders[3] = 0;    // production
  orders[4] = 300;  // never asked
  // Slots 2 and 3 tie at order 0, and the higher slot, 3, wins. Without bit 3 (0x17) slot 2 is
  // picked. 0x13 leaves slots 0, 1 and 4, and the lowest order, 8, picks slot 0.
  EXPECT_EQ(TaskShutdownPick(orders, 0x1F), 3);
  EXPECT_EQ(TaskShutdownPick(orders, 0x17), 2);
  EXPECT_EQ(TaskShutdownPick(orders, 0x13), 0);
  EXPECT_EQ(TaskShutdownPick(orders, 0x12), 1);
  // Slot 4, with order 300, is not picked, so with it alone the result is -1.
  EXPECT_EQ(TaskShutdownPick(orders, 0x10), -1);
  EXPECT_EQ(TaskShutdownPick(orders, 0), -1);
}

}  // namespace
