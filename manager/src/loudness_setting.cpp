// The station's loudness target for the scan, kept in "Marvane:Manager.cfg".
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "manager/library.h"
#include "yaro/file.h"

namespace manager {

// Each "TYPE " line whose next four characters are LOUD starts a block and resets the setting to
// enabled with the default target, so a later block wins; TARG lines count only inside a block,
// and text without one gives a default-constructed setting.
LoudnessSetting LoudnessSettingParse(const std::string& text) {
  LoudnessSetting setting;
  std::istringstream lines(text);
  std::string line;
  bool in_block = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("TYPE ")) {
      in_block = line.substr(5, 4) == "LOUD";
      if (in_block) setting = LoudnessSetting{true, kDefaultTargetLufs};
    } else if (line.starts_with("_END")) {
      in_block = false;
    } else if (in_block && line.starts_with("TARG")) {
      char* end = nullptr;
      const double target = std::strtod(line.c_str() + 4, &end);
      // Only a plausible programme loudness is taken; anything else keeps the default.
      if (end != line.c_str() + 4 && target >= -70 && target <= 0) setting.target_lufs = target;
    }
  }
  return setting;
}

// Any failure to locate or open the file gives a default-constructed setting; reading stops once
// 65536 bytes are gathered, so the last chunk can take the text up to 4095 bytes past that.
LoudnessSetting LoudnessSettingLoad() {
  char path[1024];
  if (FilePathToSystem(path, sizeof path, "Marvane:Manager.cfg") != 0) return {};
  std::FILE* file = std::fopen(path, "r");
  if (!file) return {};
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536) text.append(buffer, n);
  std::fclose(file);
  return LoudnessSettingParse(text);
}

}  // namespace manager
