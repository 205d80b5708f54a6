// Stream cards against a real Icecast server on 127.0.0.1 (Debian's icecast2, started by the
// test in its own folder) and the real st_ah_mm on the virtual play card: what listeners read
// back is decoded and its tones, titles and the place of each title change are checked; the
// server goes away and comes back, refuses the password, or talks garbage, while the air plays
// on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tasklib/station.h"
#include "tasklib/time_values.h"
#include "testsupport/audio_handler.h"
#include "testsupport/icecast.h"
#include "testsupport/station_test.h"
#include "testsupport/stream_listener.h"
#include "testsupport/wave.h"
#include "yaro/clock.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DecodedStream;
using testsupport::Pcm;

constexpr int kRate = 48000;
constexpr double kClockRate = 4;
constexpr const char* kPassword = "t3st-s0urce";
constexpr double kTitleToleranceS = 0.5;

Pcm Tone(double seconds, double hz) {
  Pcm pcm{kRate, 2, {}};
  const auto frames = static_cast<size_t>(seconds * kRate);
  for (size_t n = 0; n < frames; ++n) {
    const auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * static_cast<double>(n) / kRate)));
    pcm.samples.push_back(v);
    pcm.samples.push_back(v);
  }
  return pcm;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

unsigned long BannerNumber(const std::string& banner, const char* label) {
  const size_t at = banner.find(label);
  return at == std::string::npos ? ~0ul : std::strtoul(banner.c_str() + at + std::strlen(label), nullptr, 10);
}

struct Coding {
  const char* format;
  int bitrate;
  const char* mount;
};
void PrintTo(const Coding& c, std::ostream* os) { *os << c.format << " " << c.bitrate << " kbit/s"; }

class StreamCardTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteFile("ci/station.cfg", testsupport::StandardStationConfig(station_->dir()) +
                                    "TYPE GRUP\nNAME 0x100001 {Quiet}{}{}\n_END\nTYPE HAND\nNAME 0x0 {STDMM_AH}\n_END\n");
    fs::create_directories(dir_ / "audio");
  }
  void TearDown() override {
    handler_.Stop();
    icecast_.Stop();
    StationTest::TearDown();
    YaroClockReset();
  }

  // ah_mm.cfg with the virtual card and one stream card per coding on bus 0. The card's queue
  // is long (about 1.4 station seconds), so that a test machine busy with other tests does not
  // starve the fast clock's air: what is tested is that the streams never hold it up.
  std::string Config(const std::vector<Coding>& codings, int port) {
    std::string text = "RATE 48000\nOUTP 4096 16\nMEDA 0x1 {AUDIO}{" + Yaro(dir_ / "audio") + "/}{}{#}\nVAIR {" + Yaro(dir_ / "air.wav") +
                       "}\nCARD 0x110 1 {Marvane Virtual Play}\n";
    for (size_t i = 0; i < codings.size(); ++i) {
      const std::string card = "Stream " + std::to_string(i + 1);
      text += "CARD 0x110 1 {" + card + "}\nSTRM {" + card + "}{127.0.0.1} " + std::to_string(port) + " {" +
              codings[i].mount + "} " + codings[i].format + " " + std::to_string(codings[i].bitrate) + " {Test Radio}\n";
    }
    return text;
  }
  void WritePasswords(size_t cards, const std::string& password, mode_t mode = 0600) {
    std::string text;
    for (size_t i = 0; i < cards; ++i) text += "PASS {Stream " + std::to_string(i + 1) + "}{" + password + "}\n";
    WriteFile("ah_mm.pass", text);
    chmod((dir_ / "ah_mm.pass").c_str(), mode);
  }
  void StartStation(const std::string& config, double clock_rate = kClockRate) {
    WriteFile("ah_mm.cfg", config);
    YaroClockSet(YaroClockNow(), clock_rate);
    Start();
    ASSERT_TRUE(handler_.Start(AH_MM_PROGRAM, dir_)) << ReadFile("ah_err") << Err();
  }
  // Waits (wall time) until the handler's console has said the text `count` times.
  bool AwaitConsole(const std::string& text, size_t count = 1, int wall_ms = 15000) {
    for (int waited = 0; waited < wall_ms; waited += 50) {
      if (Occurrences(ReadFile("ah_err"), text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  CartEntry* ToneCart(CartList* list, const std::string& file, const Pcm& pcm, const char* artist, const char* title,
                      const char* group = "Music") {
    EXPECT_TRUE(testsupport::WriteWave(dir_ / "audio" / file, pcm));
    CartEntry* cart = NewCart(list, title);
    if (!cart) return nullptr;
    std::snprintf(cart->user_fields[kUserFieldArtist].value, sizeof cart->user_fields[kUserFieldArtist].value, "%s", artist);
    std::snprintf(cart->resident_group, sizeof cart->resident_group, "%s", group);
    std::snprintf(cart->audio->source, sizeof cart->audio->source, "%s", file.c_str());
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "AUDIO");
    cart->play->points_used = 2;
    cart->play->points[0] = {};
    cart->play->points[1] = {};
    cart->play->points[1].position_ms = static_cast<int32_t>(pcm.Seconds() * 1000);
    cart->play->volume[0] = cart->play->volume[1] = 0;
    return cart;
  }
  bool PlayAt(CartEntry* cart, int64_t station_ms) {
    return handler_.Cart(AH_LOAD, cart) == 1 && handler_.Cart(AH_PLAY, cart, 0, TimeOfStation(station_ms).ms) == 1;
  }
  static void WaitStation(double ms, double clock_rate = kClockRate) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000 / clock_rate)));
  }
  std::string Banner() { return handler_.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out; }
  // Station stretches of silence of the air file between its first and last sound.
  size_t AirGaps(size_t gap_frames) {
    testsupport::Air air;
    EXPECT_TRUE(testsupport::ReadAir(dir_ / "air.wav", air));
    size_t first = 0;
    while (first < air.Frames() && air.pcm.samples[2 * first] == 0) ++first;
    size_t last = air.Frames();
    while (last > first && air.pcm.samples[2 * (last - 1)] == 0) --last;
    size_t gaps = 0, quiet = 0;
    for (size_t f = first; f < last; ++f) {
      if (std::abs(static_cast<int>(air.pcm.samples[2 * f])) < 16) {
        if (++quiet == gap_frames) ++gaps;
      } else {
        quiet = 0;
      }
    }
    return gaps;
  }

  testsupport::AudioHandler handler_;
  testsupport::Icecast icecast_;
};

class StreamCodingTest : public StreamCardTest, public ::testing::WithParamInterface<Coding> {};

// Three carts of tones with a second of silence between them, and one of a group whose carts
// are never posted: listeners hear the tones in order and see each title change where its
// cart's audio begins; the unposted cart leaves the title as it was.
TEST_P(StreamCodingTest, ListenersHearTheTonesInOrderAndSeeEachTitleAtItsFirstFrame) {
  const Coding coding = GetParam();
  ASSERT_TRUE(icecast_.Start(dir_ / "icecast", kPassword)) << ReadFile("icecast/icecast.log");
  WritePasswords(1, kPassword);
  StartStation(Config({coding}, icecast_.port()));
  ASSERT_TRUE(AwaitConsole("Stream connected <127.0.0.1:" + std::to_string(icecast_.port()) + coding.mount + ">"))
      << ReadFile("ah_err");
  testsupport::StreamListener listener;
  ASSERT_TRUE(listener.Start(icecast_.port(), coding.mount)) << ReadFile("icecast/icecast.log");

  CartList* list = NewList();
  const double tones[] = {440, 660, 990};
  std::vector<CartEntry*> carts;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    carts.push_back(ToneCart(list, "tone" + n + ".wav", Tone(2, tones[i]), ("Artist " + n).c_str(), ("Song " + n).c_str()));
  }
  carts.push_back(ToneCart(list, "quiet.wav", Tone(1, 1320), "Nobody", "Not posted", "Quiet"));
  const int64_t t0 = YaroClockNow() + 1500;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(PlayAt(carts[static_cast<size_t>(i)], t0 + i * 3000)) << i;
  WaitStation(13500);
  listener.Stop();

  DecodedStream decoded;
  ASSERT_TRUE(testsupport::DecodeListened(listener, coding.format, decoded)) << listener.AudioBytes() << " bytes read";
  ASSERT_EQ(decoded.rate, kRate);
  const std::vector<std::pair<size_t, std::string>> titles = testsupport::TitleChanges(decoded);
  ASSERT_EQ(titles.size(), 3u) << (titles.empty() ? "" : titles.back().second);
  const auto quiet = static_cast<size_t>(0.5 * kRate);
  size_t from = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(titles[i].second, "Artist " + std::to_string(i + 1) + " - Song " + std::to_string(i + 1));
    const size_t onset = testsupport::OnsetAfter(decoded, from, quiet);
    ASSERT_LT(onset + kRate, decoded.Frames()) << "cart " << i + 1 << " not heard";
    EXPECT_EQ(testsupport::ToneAt(decoded, onset + kRate / 5, onset + kRate, {440, 660, 990, 1320}), tones[i]) << i;
    const double skew = (static_cast<double>(titles[i].first) - static_cast<double>(onset)) / kRate;
    EXPECT_LE(std::abs(skew), kTitleToleranceS) << "title of cart " << i + 1 << " off by " << skew << " s";
    from = onset + kRate;
  }
  // The unposted cart is heard, without a title of its own.
  const size_t last = testsupport::OnsetAfter(decoded, from, quiet);
  ASSERT_LT(last + kRate / 2, decoded.Frames());
  EXPECT_EQ(testsupport::ToneAt(decoded, last + kRate / 10, last + kRate / 2, {440, 660, 990, 1320}), 1320);
}

INSTANTIATE_TEST_SUITE_P(Codings, StreamCodingTest,
                         ::testing::Values(Coding{"MP3", 128, "/air.mp3"}, Coding{"VORBIS", 128, "/air.ogg"},
                                           Coding{"OPUS", 64, "/air.opus"}),
                         [](const auto& info) { return std::string(info.param.format); });

// The server stops for 10 station seconds in the middle of a long cart: the air has no gap,
// the card says it lost the server once and reconnects by itself, listeners hear the stream
// again, and the banner's drop count covers the time the server was away.
TEST_F(StreamCardTest, ServerAwayTenSecondsLeavesTheAirWholeAndTheStreamComesBack) {
  constexpr double kClock = 2;
  ASSERT_TRUE(icecast_.Start(dir_ / "icecast", kPassword));
  const int port = icecast_.port();
  WritePasswords(2, kPassword);
  StartStation(Config({{"MP3", 128, "/air.mp3"}, {"OPUS", 64, "/air.opus"}}, port), kClock);
  ASSERT_TRUE(AwaitConsole("Stream connected <", 2)) << ReadFile("ah_err");
  CartList* list = NewList();
  CartEntry* cart = ToneCart(list, "long.wav", Tone(30, 440), "Long", "Programme");
  ASSERT_TRUE(PlayAt(cart, YaroClockNow() + 500));
  WaitStation(5000, kClock);
  icecast_.Stop();
  WaitStation(10000, kClock);
  ASSERT_TRUE(icecast_.Start(dir_ / "icecast", kPassword, port)) << ReadFile("icecast/icecast.log");
  ASSERT_TRUE(AwaitConsole("Stream reconnected <127.0.0.1:" + std::to_string(port) + "/air.mp3>")) << ReadFile("ah_err");
  ASSERT_TRUE(AwaitConsole("Stream reconnected <127.0.0.1:" + std::to_string(port) + "/air.opus>")) << ReadFile("ah_err");
  testsupport::StreamListener listener;
  ASSERT_TRUE(listener.Start(port, "/air.mp3"));
  WaitStation(3000, kClock);
  listener.Stop();
  EXPECT_GT(listener.AudioBytes(), 128000u / 8) << "at least a second of the stream after the outage";
  EXPECT_EQ(listener.Titles().empty() ? "" : listener.Titles().front().second, "Long - Programme")
      << "the title is told again to the new server";
  const std::string banner = Banner();
  EXPECT_EQ(BannerNumber(banner, "ms underruns "), 0ul) << banner;
  // Two cards, each away for at least the 10 s (less what their queue held), at most until
  // their next try after the server came back.
  const unsigned long dropped = BannerNumber(banner, "stream drops ");
  EXPECT_GE(dropped, 2 * 8000ul) << banner;
  EXPECT_LE(dropped, 2 * 40000ul) << banner;
  const std::string console = ReadFile("ah_err");
  EXPECT_EQ(Occurrences(console, "Stream lost <"), 2u) << console;
  EXPECT_EQ(Occurrences(console, "Stream not reachable <"), 0u) << "told once per outage\n" << console;
  ASSERT_EQ(handler_.Stop(), 0) << ReadFile("ah_err");
  EXPECT_EQ(AirGaps(kRate / 100), 0u) << "no 10 ms of silence on the air";
}

// The server stops where it stands for 8 station seconds, its connections open (what the card
// sends piles up in the system's buffers): the air plays on without a gap, the handler answers,
// and listeners hear the stream again once the server goes on.
TEST_F(StreamCardTest, ServerThatTakesNothingHoldsUpNeitherTheAirNorTheStream) {
  constexpr double kClock = 2;
  ASSERT_TRUE(icecast_.Start(dir_ / "icecast", kPassword));
  WritePasswords(1, kPassword);
  StartStation(Config({{"MP3", 128, "/air.mp3"}}, icecast_.port()), kClock);
  ASSERT_TRUE(AwaitConsole("Stream connected <")) << ReadFile("ah_err");
  CartList* list = NewList();
  ASSERT_TRUE(PlayAt(ToneCart(list, "long.wav", Tone(16, 440), "Long", "Programme"), YaroClockNow() + 500));
  WaitStation(2000, kClock);
  icecast_.Freeze(true);
  WaitStation(8000, kClock);
  EXPECT_NE(Banner().find("STDMM_AH"), std::string::npos) << "the handler answers while the server is frozen";
  icecast_.Freeze(false);
  testsupport::StreamListener listener;
  ASSERT_TRUE(listener.Start(icecast_.port(), "/air.mp3"));
  WaitStation(3000, kClock);
  listener.Stop();
  EXPECT_GT(listener.AudioBytes(), 128000u / 8) << "at least a second of the stream after the server went on";
  EXPECT_EQ(BannerNumber(Banner(), "ms underruns "), 0ul);
  ASSERT_EQ(handler_.Stop(), 0) << ReadFile("ah_err");
  EXPECT_EQ(AirGaps(kRate / 100), 0u) << "no 10 ms of silence on the air";
}

// A wrong password: one clear console line, a few tries spread out, the air unaffected.
TEST_F(StreamCardTest, WrongPasswordIsToldOnceAndTriedAgainOnlyNowAndThen) {
  ASSERT_TRUE(icecast_.Start(dir_ / "icecast", kPassword));
  WritePasswords(1, "not-the-password");
  StartStation(Config({{"MP3", 128, "/air.mp3"}}, icecast_.port()));
  ASSERT_TRUE(AwaitConsole("Stream login refused <")) << ReadFile("ah_err");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const std::string console = ReadFile("ah_err");
  EXPECT_EQ(Occurrences(console, "Stream login refused <"), 1u) << console;
  EXPECT_EQ(console.find("not-the-password"), std::string::npos);
  // Tries at 0, 0.5, 1.5 and 3.5 s, each of at most two logins: a handful in four seconds,
  // not hundreds.
  const size_t logins = Occurrences(ReadFile("icecast/icecast.log"), "attempted to login with invalid or missing password");
  EXPECT_GE(logins, 1u);
  EXPECT_LE(logins, 10u) << ReadFile("icecast/icecast.log");
  EXPECT_EQ(BannerNumber(Banner(), "ms underruns "), 0ul);
}

// The password file readable by others is made private; the password never shows on the
// console nor in ah_mm.cfg as the handler writes it.
TEST_F(StreamCardTest, PasswordFileIsMadePrivateAndThePasswordIsNeverShown) {
  ASSERT_TRUE(icecast_.Start(dir_ / "icecast", kPassword));
  WritePasswords(1, kPassword, 0644);
  StartStation(Config({{"MP3", 128, "/air.mp3"}}, icecast_.port()));
  ASSERT_TRUE(AwaitConsole("Stream connected <")) << ReadFile("ah_err");
  struct stat info{};
  ASSERT_EQ(stat((dir_ / "ah_mm.pass").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string console = ReadFile("ah_err");
  EXPECT_NE(console.find("Stream password file ah_mm.pass made private"), std::string::npos) << console;
  EXPECT_EQ(console.find(kPassword), std::string::npos);
  const std::string config = ReadFile("ah_mm.cfg");
  EXPECT_NE(config.find("STRM {Stream 1}{127.0.0.1}"), std::string::npos) << config;
  EXPECT_EQ(config.find(kPassword), std::string::npos);
}

// A server that accepts and answers garbage, or closes at once: the card gives up on each
// try, tries again only now and then, and the handler and its air carry on.
TEST_F(StreamCardTest, ServerTalkingGarbageNeitherStopsTheAirNorDrawsAStormOfTries) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::atomic<int> accepted{0};
  std::atomic<bool> quit{false};
  std::thread server([&] {
    const char garbage[] = "\x16\x03\x01 HTTP/9.9 999\r\n\xff\xfe\x00garbage\r\n\r\n\x80\x81";
    while (!quit.load()) {
      timeval wait{0, 100000};
      setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      const int c = accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      const int n = ++accepted;
      if (n % 2) (void)!send(c, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
      close(c);
    }
  });
  WritePasswords(1, kPassword);
  StartStation(Config({{"MP3", 128, "/air.mp3"}}, ntohs(address.sin_port)));
  std::this_thread::sleep_for(std::chrono::seconds(4));
  quit = true;
  server.join();
  close(listener);
  // A try is at most three connections (the server is first asked what it speaks); five tries
  // in four seconds at most.
  EXPECT_GE(accepted.load(), 1);
  EXPECT_LE(accepted.load(), 15);
  const std::string banner = Banner();
  EXPECT_NE(banner.find("STDMM_AH"), std::string::npos) << "the handler still answers";
  EXPECT_EQ(BannerNumber(banner, "ms underruns "), 0ul);
  const std::string console = ReadFile("ah_err");
  EXPECT_EQ(Occurrences(console, "Stream not reachable <") + Occurrences(console, "Stream login refused <"), 1u)
      << console;
}

}  // namespace
