// The streaming benchmarks' server: Debian's icecast2 on 127.0.0.1 in the station's folder,
// and the ah_mm.cfg lines and password file of stream cards that send to it.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testsupport/icecast.h"

struct BenchStream {
  const char* format;
  int bitrate;
  const char* mount;
};

struct StreamBenchServer {
  testsupport::Icecast icecast;
  std::string password;

  // Starts the server; false when it does not.
  bool Start(const std::filesystem::path& station_dir) {
    std::random_device random;
    password = "bench-" + std::to_string(random()) + std::to_string(random());
    if (icecast.Start(station_dir / "icecast", password)) return true;
    std::fprintf(stderr, "icecast2 did not start\n");
    return false;
  }
  // ah_mm.cfg lines of one card per stream on bus 0 ("Stream 1", "Stream 2", …), with their
  // passwords written to the station's ah_mm.pass.
  std::string CardLines(const std::filesystem::path& station_dir, const std::vector<BenchStream>& streams) const {
    std::string lines, passwords;
    for (size_t i = 0; i < streams.size(); ++i) {
      const std::string card = "Stream " + std::to_string(i + 1);
      lines += "CARD 0x110 1 {" + card + "}\nSTRM {" + card + "}{127.0.0.1} " + std::to_string(icecast.port()) + " {" +
               streams[i].mount + "} " + streams[i].format + " " + std::to_string(streams[i].bitrate) + " {Bench}\n";
      passwords += "PASS {" + card + "}{" + password + "}\n";
    }
    std::ofstream(station_dir / "ah_mm.pass") << passwords;
    chmod((station_dir / "ah_mm.pass").c_str(), 0600);
    return lines;
  }
};
