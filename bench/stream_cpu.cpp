// stream_cpu: the handler's CPU for one 128 kbit/s MP3 stream card to a local icecast2 over 10
// station minutes (clock rate 10) of a tone cart, against ffmpeg encoding the same audio to MP3
// at the same bit rate in the same run. The card's cost is the CPU of its sender thread, which
// encodes and sends; the whole handler's CPU is printed beside it. ffmpeg encodes the cart while
// the handler plays it, reading it at the station clock's pace (-readrate 10), so both work in
// the same rhythm and under the same load of the machine (the reference); it also encodes the
// air the virtual card wrote, afterwards and as fast as it can, which is printed beside it.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cpu_time.h"
#include "audio_station.h"
#include "result.h"
#include "stream_station.h"

namespace {

constexpr int kSeconds = 600;
constexpr double kClockRate = 10;

// User and system CPU seconds of /proc/<pid>/[task/<tid>/]stat.
double StatCpuSeconds(const std::string& stat_path) {
  std::ifstream file(stat_path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The time a thread ran, to the nanosecond (the first field of its schedstat): the ticks of its
// stat file miss much of the time of a thread that runs in short bursts between others.
double ScheduledSeconds(const std::string& schedstat_path) {
  std::ifstream file(schedstat_path);
  unsigned long long ns = 0;
  file >> ns;
  return static_cast<double>(ns) / 1e9;
}

// CPU seconds of the process's threads of that name.
double ThreadCpuSeconds(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + e->d_name + "/comm");
    std::string thread;
    std::getline(comm, thread);
    if (thread == name) total += ScheduledSeconds(tasks + "/" + e->d_name + "/schedstat");
  }
  closedir(dir);
  return total;
}

}  // namespace

int main() {
  AudioBenchStation bench;
  StreamBenchServer server;
  if (!server.Start(bench.dir)) return 1;
  const std::string cards = std::string(std::getenv("OUTPUT") ? std::string("OUTP ") + std::getenv("OUTPUT") + "\n" : "") + server.CardLines(bench.dir, {{"MP3", 128, "/bench.mp3"}});
  const std::string tone = (bench.dir / "audio" / "tone.wav").string();
  std::filesystem::create_directories(bench.dir / "audio");
  const auto made = testsupport::RunProgram({SOX_PROGRAM, "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth",
                                             std::to_string(kSeconds), "sine", "440", "sine", "550", "vol", "0.2"});
  if (made.exit_code != 0) {
    std::fprintf(stderr, "sox: %s\n", made.output.c_str());
    return 1;
  }
  if (!bench.Start(cards, kClockRate)) {
    std::fprintf(stderr, "station did not start\n");
    return 1;
  }
  CartEntry* cart = bench.Cart("tone.wav", kSeconds * 1000);
  const pid_t pid = bench.handler.pid();
  const std::string process_stat = "/proc/" + std::to_string(pid) + "/stat";
  const double card_before = ThreadCpuSeconds(pid, "mm-stream");
  const double handler_before = StatCpuSeconds(process_stat);
  if (!cart || bench.handler.Cart(AH_PLAY, cart) != 1) {
    std::fprintf(stderr, "the cart did not play\n");
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  const double alongside_before = ChildrenCpuSeconds();
  testsupport::Child alongside({FFMPEG_PROGRAM, "-v", "error", "-y", "-readrate", std::to_string(static_cast<int>(kClockRate)), "-i", tone,
                                "-c:a", "libmp3lame", "-b:a", "128k", (bench.dir / "tone.mp3").string()});
  if (alongside.Wait(std::chrono::seconds(600)) != 0) {
    std::fprintf(stderr, "ffmpeg failed beside the handler\n");
    return 1;
  }
  const double alongside_cpu = ChildrenCpuSeconds() - alongside_before;
  std::this_thread::sleep_until(started + std::chrono::milliseconds(static_cast<int>(kSeconds * 1000 / kClockRate) + 500));
  const double card_cpu = ThreadCpuSeconds(pid, "mm-stream") - card_before;
  const double handler_cpu = StatCpuSeconds(process_stat) - handler_before;
  const std::string banner = bench.handler.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out;
  bench.handler.Stop();
  std::printf("%s", banner.c_str());

  const double ffmpeg_before = ChildrenCpuSeconds();
  const auto encoded = testsupport::RunProgram({FFMPEG_PROGRAM, "-v", "error", "-y", "-i", (bench.dir / "air.wav").string(),
                                                "-c:a", "libmp3lame", "-b:a", "128k", (bench.dir / "air.mp3").string()});
  const double ffmpeg_cpu = ChildrenCpuSeconds() - ffmpeg_before;
  if (encoded.exit_code != 0) {
    std::fprintf(stderr, "ffmpeg: %s\n", encoded.output.c_str());
    return 1;
  }
  std::printf("whole handler %.2f s CPU over %d station seconds at clock rate %.0f\n", handler_cpu, kSeconds, kClockRate);
  std::printf("ffmpeg encoding the air afterwards, as fast as it can: %.2f s CPU\n", ffmpeg_cpu);
  PrintResult("stream_cpu", card_cpu, alongside_cpu, "s (stream card's CPU beside ffmpeg encoding the same audio at the same pace meanwhile)");
  return 0;
}
