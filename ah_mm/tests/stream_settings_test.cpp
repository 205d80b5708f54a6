// The stream cards' lines of ah_mm.cfg: what reads, what is refused, and what the handler
// writes back; and the coding of a stream refused where it cannot be made.
#include <gtest/gtest.h>

#include <string>

#include "ah_mm/handler/config.h"
#include "ah_mm/stream/stream_cards.h"
#include "ah_mm/stream/stream_encoder.h"
#include "ah_mm/stream/stream_settings.h"

namespace ah_mm {
namespace {

TEST(StreamSettingsTest, LinesReadOrAreRefusedWhole) {
  // A host of 254 characters, which the table expects to be refused.
  const std::string long_host(254, 'a');
  // A mount of 128 characters counting its leading slash, which the table expects to be refused.
  const std::string long_mount = "/" + std::string(127, 'm');
  const struct {
    std::string line;
    bool valid;
  } cases[] = {
      {"{Stream 1}{127.0.0.1} 8000 {/air.mp3} MP3 128 {Radio}", true},
      {"{Stream 1}{icecast.example.org} 65535 {/a/b_c-d~e.ogg} vorbis 32 {}", true},
      {"{Stream 1}{::1} 1 {/x} OPUS 6 {Radio}", true},
      {"{Stream 1}{127.0.0.1} 0 {/air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 65536 {/air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} -80 {/air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 99999999999 {/air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 0x1F40 {/air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air.mp3} MP3 129 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air.mp3} MP3 0 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air.mp3} MP3 999999 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air.ogg} VORBIS 501 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air.opus} OPUS 5 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air.opus} FLAC 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air\x01.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air\r\nX-Evil: 1} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/../admin} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/a?b=c} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {" + long_mount + "} MP3 128 {Radio}", false},
      {"{Stream 1}{" + long_host + "} 8000 {/air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1 evil} 8000 {/air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{host\tname} 8000 {/air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{} 8000 {/air.mp3} MP3 128 {Radio}", false},
      {"{}{127.0.0.1} 8000 {/air.mp3} MP3 128 {Radio}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air.mp3} MP3 128 {Radio\x07}", false},
      {"{Stream 1}{127.0.0.1} 8000 {/air.mp3} MP3 128", false},
      {"{Stream 1}{127.0.0.1} 8000", false},
      {"", false},
  };
  // The table's valid cases accept ports 1 and 65535, and MP3 at 128, Vorbis at 32 and Opus at 6.
  // Ports 0, 65536, negative, overflowing or hex are refused, as are MP3 at 129, Vorbis at 501,
  // Opus at 5, and an unknown format. A mount without a leading slash, with "..", a query or a
  // control byte is refused. So is a host with a space or tab, an empty host or name, a control
  // byte in the title, or a missing field. An empty title is accepted.
  for (const auto& c : cases) {
    StreamSettings s;
    // Presetting the host shows that a refused line leaves the settings untouched, rather than
    // half-filled up to the failing field.
    s.host = "unchanged";
    EXPECT_EQ(StreamLineRead(c.line, s), c.valid) << c.line;
    if (!c.valid) {
      EXPECT_EQ(s.host, "unchanged") << c.line;
    }
  }
}

TEST(StreamSettingsTest, HandlerWritesStreamLinesBackWithoutPasswordsAndCountsRefusedOnes) {
  // The third STRM line has port 70000, above the 65535 limit, so it must be dropped and counted.
  const HandlerConfig config = ConfigParse(
      "CARD 0x110 1 {Stream MP3}\nCARD 0x110 1 {Stream Opus}\n"
      "STRM {Stream MP3}{127.0.0.1} 8000 {/air.mp3} MP3 128 {Test Radio}\n"
      "STRM {Stream Opus}{127.0.0.1} 8000 {/air.opus} OPUS 64 {Test Radio}\n"
      "STRM {Stream Bad}{127.0.0.1} 70000 {/air.mp3} MP3 128 {Test Radio}\n");
  ASSERT_EQ(config.streams.size(), 2u);
  EXPECT_EQ(config.stream_lines_refused, 1);
  EXPECT_EQ(config.streams[1].format, StreamFormat::kOpus);
  EXPECT_EQ(config.streams[1].bitrate, 64);
  // A password is set on a copy so the test can show that ConfigFormat leaves it out of the
  // written text.
  HandlerConfig with_password = config;
  with_password.streams[0].password = "secret-word";
  const std::string written = ConfigFormat(with_password);
  EXPECT_EQ(written.find("secret-word"), std::string::npos);
  // Reading the written text back must give the same two streams, so the password-free lines still
  // parse.
  const HandlerConfig again = ConfigParse(written);
  ASSERT_EQ(again.streams.size(), 2u);
  EXPECT_EQ(StreamLineFormat(again.streams[0]), StreamLineFormat(config.streams[0]));
  // The exact line pins the field order, the braces and the upper-case format name the handler
  // writes.
  EXPECT_EQ(StreamLineFormat(again.streams[1]), "STRM {Stream Opus}{127.0.0.1} 8000 {/air.opus} OPUS 64 {Test Radio}\n");
}

TEST(StreamSettingsTest, StreamCardsAddNoPlayChannels) {
  // Two CARD lines and two devices give a match count of 2. Only the stream card's DeviceInfo has
  // its last field set.
  HandlerConfig config = ConfigParse("CARD 0x110 2 {Marvane Virtual Play}\nCARD 0x110 3 {Stream 1}\n"
                                     "STRM {Stream 1}{127.0.0.1} 8000 {/air.mp3} MP3 128 {}\n");
  const std::vector<DeviceInfo> devices = {{"Marvane Virtual Play", false, true, {}, false},
                                           {"Stream 1", false, true, {}, true}};
  EXPECT_EQ(CardsMatch(config, devices), 2);
}

TEST(StreamSettingsTest, TitlesReachListenersAsUtf8WithoutControlBytes) {
  const struct {
    std::string field;
    std::string text;
  } cases[] = {
      {"Plain Song", "Plain Song"},
      {"Caf\xc3\xa9 Noir", "Caf\xc3\xa9 Noir"},          // UTF-8 as it stands
      {"Caf\xe9 Noir", "Caf\xc3\xa9 Noir"},              // Latin-1 made UTF-8
      {"Evil';\r\nStreamUrl='x", "Evil' ;StreamUrl='x"},  // neither ends the ICY title nor the line
      {"\x01\x1f\x7f", ""},
      {"\xc3", "\xc3\x83"},                             // a cut UTF-8 sequence is Latin-1
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ListenerText(c.field), c.text) << c.field;
}

TEST(StreamEncoderTest, CodingsThatCannotBeMadeAreRefusedWithAReason) {
  // On refusal, `why` carries a reason. Opus is refused at 44100 with a message naming 48 kHz, but
  // opens at 48000. Vorbis opens at 44100.
  std::string why;
  EXPECT_EQ(StreamEncoderOpen(StreamFormat::kOpus, 44100, 64, &why), nullptr);
  EXPECT_NE(why.find("48 kHz"), std::string::npos) << why;
  EXPECT_NE(StreamEncoderOpen(StreamFormat::kOpus, 48000, 64, &why), nullptr);
  EXPECT_NE(StreamEncoderOpen(StreamFormat::kVorbis, 44100, 128, &why), nullptr);
}

}  // namespace
}  // namespace ah_mm
