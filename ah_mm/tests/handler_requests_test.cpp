// Requests that answer through the client's own memory: the waveform overview and the
// format step.
#include "handler_fixture.h"

namespace ah_mm::test {

namespace {

// An overview buffer in public memory, where the handler sees it: the header, the codes and a
// guard after them that the handler must never touch.
struct OverviewBuffer {
  explicit OverviewBuffer(int32_t capacity, int32_t column_ms) : capacity(capacity) {
    memory = static_cast<uint8_t*>(MemAlloc(OWNER_TASK, 0, sizeof(AhOverviewHeader) + capacity + 16, MEMF_PUBLIC | MEMF_CLEAR));
    if (!memory) return;
    header().column_ms = column_ms;
    header().capacity = capacity;
    header().filled = -7;
    std::memset(codes() + capacity, 0xA5, 16);
  }
  ~OverviewBuffer() { if (memory) MemFree(memory); }
  AhOverviewHeader& header() { return *reinterpret_cast<AhOverviewHeader*>(memory); }
  uint8_t* codes() { return memory + sizeof(AhOverviewHeader); }
  bool GuardKept() { return std::all_of(codes() + capacity, codes() + capacity + 16, [](uint8_t b) { return b == 0xA5; }); }
  uint8_t* memory = nullptr;
  int32_t capacity;
};

}  // namespace

TEST_F(AudioHandlerTest, TheOverviewCodesEachColumnAndNeverWritesOutsideTheClientsBuffer) {
  StartStation(Config());
  CartList* list = NewList();
  // Columns of 100 ms at high bytes 0, 2, 6, 19, 73 and full scale, then half a column.
  Pcm pcm{kRate, 2, {}};
  const int16_t levels[] = {0, 2 * 256, 6 * 256, -19 * 256, 73 * 256, 32767, 20000};
  for (const int16_t level : levels)
    for (int f = 0; f < (level == 20000 ? kRate / 20 : kRate / 10); ++f) pcm.samples.insert(pcm.samples.end(), {level, 0});
  CartEntry* cart = AudioCart(list, "levels.wav", pcm);
  ASSERT_TRUE(cart);
  const std::vector<uint8_t> expected = {0, 16, 64, 128, 192, 208};

  OverviewBuffer whole(64, 100);
  ASSERT_TRUE(whole.memory);
  int32_t status = -9;
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(whole.memory), 0, 0, 0, &status), 6);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(whole.header().filled, 6);
  EXPECT_EQ(std::vector<uint8_t>(whole.codes(), whole.codes() + 6), expected);
  EXPECT_TRUE(whole.GuardKept());

  // A buffer smaller than the audio holds its capacity; an aborted one gets nothing.
  OverviewBuffer small(4, 100);
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(small.memory), 0, 0, 0, &status), 4);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::vector<uint8_t>(small.codes(), small.codes() + 4), std::vector<uint8_t>(expected.begin(), expected.begin() + 4));
  EXPECT_TRUE(small.GuardKept());
  OverviewBuffer aborted(64, 100);
  aborted.header().flags = AH_OVERVIEW_ABORT;
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(aborted.memory), 0, 0, 0, &status), 0);
  EXPECT_EQ(aborted.header().filled, 0);

  // Hostile buffers and capacities: refused or bounded, never a crash or a stray write.
  OverviewBuffer negative(0, 100);
  negative.header().capacity = -100;
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(negative.memory), 0, 0, 0, &status), 0);
  EXPECT_TRUE(negative.GuardKept());
  int32_t private_memory[64] = {0, 0, 100, 0, 200};
  for (const intptr_t address : {intptr_t{0}, intptr_t{16}, intptr_t{-1}, reinterpret_cast<intptr_t>(private_memory),
                                 static_cast<intptr_t>(0x5FFFFFF0)}) {
    status = -9;
    EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, address, 0, 0, 0, &status), 0) << address;
    EXPECT_EQ(status, 1) << address;
  }
  EXPECT_EQ(private_memory[3], 0);

  // A missing file and a fake cart fail.
  fs::remove(dir_ / "audio" / "levels.wav");
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(whole.memory), 0, 0, 0, &status), 0);
  EXPECT_EQ(status, 1);
  CartEntry fake{};
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, &fake, reinterpret_cast<intptr_t>(whole.memory), 0, 0, 0, &status), 0);
  EXPECT_EQ(status, 1);
}

// The format-step request: the descriptor over the message's argument words, rewritten with
// the offered format reached, the result bits in the status.
TEST_F(AudioHandlerTest, FormatStepWalksTheOfferedFormatsThroughTheRequest) {
  StartStation(Config());
  struct Case {
    const char* name;
    int rate;
    int channels;
    int step;
    int32_t bits;
    const char* name_after;
    int rate_after;
    int channels_after;
    int divisor_after;
    int multiplier_after;
  };
  const Case cases[] = {
      {"PCM 16Bit", 44100, 2, 0, 0, "PCM 16Bit", 44100, 2, 1, 1},
      {"pcm 16bit", 44100, 2, 1, 0x8, "PCM 16Bit", 48000, 2, 1, 1},
      {"MP3  32K", 32000, 2, 2, 0x4, "MP3  32K", 32000, 2, 160, 10},
      {"MP3 192K", 44100, 2, 2, 0, "MP3 192K", 32000, 2, 2667, 1000},
      {"PCM 16Bit", 40000, 2, 1, 0x20, "PCM 16Bit", 32000, 2, 1, 1},
      {"PCM LOG", 48000, 2, 1, 0x8, "PCM LOG", 48000, 2, 2, 1},
      {"ZZZ", 0, 0, 1, 0x10, "PCM LOG", 48000, 2, 2, 1},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 65535, 255, 3, 0x10, "PCM LOG", 48000, 2, 2, 1},
  };
  for (const Case& c : cases) {
    _MESSAGE* m = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
    ASSERT_TRUE(m);
    m->command = AH_FORMAT_STEP;
    m->argument[0] = c.step;
    AhFormatDescriptor d{};
    std::memcpy(d.name, c.name, std::min(std::strlen(c.name), sizeof d.name));
    d.rate = static_cast<uint16_t>(c.rate);
    d.channels = static_cast<uint8_t>(c.channels);
    AhFormatDescriptorPut(*m, d);
    ASSERT_EQ(TaskSendWait(handler_.port(), m), m);
    EXPECT_EQ(m->status, c.bits) << c.name;
    const AhFormatDescriptor out = AhFormatDescriptorGet(*m);
    MsgDelete(m);
    EXPECT_LT(strnlen(out.name, sizeof out.name), sizeof out.name) << "terminated";
    EXPECT_STREQ(out.name, c.name_after) << c.name;
    EXPECT_EQ(out.rate, c.rate_after) << c.name;
    EXPECT_EQ(out.channels, c.channels_after) << c.name;
    EXPECT_EQ(out.divisor, c.divisor_after) << c.name;
    EXPECT_EQ(out.multiplier, c.multiplier_after) << c.name;
  }
}

}  // namespace ah_mm::test
