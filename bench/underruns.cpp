// underruns: 8 streams of mixed formats (MP2, MP3, PCM, PCM LOG; two of each) played through
// the real st_ah_mm at its default output period and queue for 10 station minutes, while two
// busy processes keep both cores loaded. The station clock runs at the wall clock's pace, as on
// air; RATE=N runs it N times as fast, which shrinks the card's queue to 1/N of its wall time.
// Two stream cards (MP3 at 128 kbit/s and Opus at 64 kbit/s, to a local icecast2) listen to bus
// 0 beside the virtual card; STREAMS=0 leaves them out. Prints the sound card's underruns and
// the rings' underruns beside the 4096-frame blocks of those 10 minutes (goal: no underruns).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ah_mm/audio_file.h"
#include "ah_mm/codec_chain.h"
#include "audio_station.h"
#include "result.h"
#include "stream_station.h"

namespace {

constexpr int kSeconds = 600;

bool Make(const std::vector<std::string>& args) {
  const auto r = testsupport::RunProgram(args);
  if (r.exit_code != 0) std::fprintf(stderr, "%s: %s\n", args[0].c_str(), r.output.c_str());
  return r.exit_code == 0;
}

// A PCM LOG file through the handler's own recording path.
bool MakeLog(const std::string& from, const std::string& to) {
  testsupport::Pcm pcm;
  if (!testsupport::ReadWave(from, pcm)) return false;
  AudioStream stream;
  stream.file = ah_mm::AudioFileCreate(to, "PCM LOG", pcm.rate, pcm.channels, ah_mm::kAudioOpenRecord | ah_mm::kAudioOpenEmpty);
  if (!stream.file || !ah_mm::CodecRecordingOpen(stream)) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(pcm.samples.data());
  const size_t total = pcm.samples.size() * 2;
  for (size_t at = 0; at < total; at += 16384)
    ah_mm::CodecStreamWrite(stream, std::span<uint8_t>(bytes + at, std::min<size_t>(16384, total - at)));
  ah_mm::CodecChainClose(stream);
  ah_mm::AudioFileRelease(stream.file);
  return true;
}

unsigned long Number(const std::string& text, const char* label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? 0 : std::strtoul(text.c_str() + at + std::strlen(label), nullptr, 10);
}

}  // namespace

int main() {
  AudioBenchStation bench;
  const auto audio = bench.dir / "audio";
  std::filesystem::create_directories(audio);
  const std::string tone = (audio / "tone.wav").string();
  if (!Make({SOX_PROGRAM, "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", std::to_string(kSeconds), "sine",
             "440", "vol", "0.1"}) ||
      !Make({SOX_PROGRAM, "-n", "-r", "44100", "-c", "2", "-b", "16", (audio / "tone44.wav").string(), "synth",
             std::to_string(kSeconds), "sine", "550", "vol", "0.1"}) ||
      !Make({TWOLAME_PROGRAM, "-b", "192", tone, (audio / "tone.mp2").string()}) ||
      !Make({FFMPEG_PROGRAM, "-v", "error", "-y", "-i", tone, "-b:a", "128k", (audio / "tone.mp3").string()}) ||
      !MakeLog(tone, (audio / "tone.log.wav").string()))
    return 1;
  // OUTPUT="frames periods" tries another output period and queue than the handler's default.
  const char* output = std::getenv("OUTPUT");
  const char* rate_text = std::getenv("RATE");
  const int rate = rate_text ? std::clamp(std::atoi(rate_text), 1, 100) : 1;
  std::printf("station clock rate %d\n", rate);
  const char* streams_text = std::getenv("STREAMS");
  const bool streams = !streams_text || std::atoi(streams_text) != 0;
  StreamBenchServer server;
  std::string cards;
  if (streams) {
    if (!server.Start(bench.dir)) return 1;
    cards = server.CardLines(bench.dir, {{"MP3", 128, "/air.mp3"}, {"OPUS", 64, "/air.opus"}});
    std::printf("two stream cards on bus 0\n");
  }
  if (!bench.Start((output ? std::string("OUTP ") + output + "\n" : std::string()) + cards, rate)) {
    std::fprintf(stderr, "station did not start\n");
    return 1;
  }
  testsupport::Child busy1({"/bin/sh", "-c", "while :; do :; done"});
  testsupport::Child busy2({"/bin/sh", "-c", "while :; do :; done"});
  std::vector<CartEntry*> carts;
  for (const char* file : {"tone.wav", "tone44.wav", "tone.mp2", "tone.mp3", "tone.log.wav", "tone.wav", "tone.mp2",
                           "tone.mp3"}) {
    carts.push_back(bench.Cart(file, kSeconds * 1000));
    if (bench.handler.Cart(AH_PLAY, carts.back()) != 1) {
      std::fprintf(stderr, "%s did not play\n", file);
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kSeconds * 1000 / rate));
  const std::string banner = bench.handler.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out;
  busy1.Kill();
  busy2.Kill();
  std::printf("%s", banner.c_str());
  const double blocks = kSeconds * 48000.0 / 4096;
  std::printf("RESULT underruns value=%lu ref=%.0f unit=blocks (sound card underruns beside blocks mixed)\n",
              Number(banner, "ms underruns "), blocks);
  std::printf("RESULT ring_underruns value=%lu ref=%.0f unit=blocks (ring underruns beside blocks mixed)\n",
              Number(banner, "ring underruns "), blocks);
  return 0;
}
