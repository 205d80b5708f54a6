#include "os/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "os/file_io.h"

namespace yaro::os {
namespace {

constexpr int kLockWaitMs = 10000;

std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == '%' || c == 0x7F) {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Creates the directories leading to the file.
void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
}

}  // namespace

std::string RegistryPath() {
  if (const char* path = std::getenv("YARO_REGISTRY"); path && *path) return path;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/yaro/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/yaro/registry";
}

bool RegistryRead(std::vector<RegistryValue>* values) {
  values->clear();
  std::ifstream file(RegistryPath());
  if (!file) return errno == ENOENT;
  std::string key;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
      continue;
    }
    RegistryValue value{key, {}, {}};
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, field, '\t');
    value.name = Unescape(field);
    while (std::getline(fields, field, '\t')) value.strings.push_back(Unescape(field));
    if (line.back() == '\t') value.strings.emplace_back();
    values->push_back(std::move(value));
  }
  return !file.bad();
}

bool RegistryWrite(const std::vector<RegistryValue>& values) {
  const std::string path = RegistryPath();
  MakeParents(path);
  std::string text = "# YARO registry: assigns and drive table. Rewritten whole by the runtime.\n";
  const std::string* key = nullptr;
  for (const RegistryValue& value : values) {
    if (!key || *key != value.key) {
      text += "[" + value.key + "]\n";
      key = &value.key;
    }
    text += Escape(value.name);
    for (const std::string& s : value.strings) text += "\t" + Escape(s);
    text += "\n";
  }
  return ReplaceFile(path, text.data(), text.size(), 0644) == 0;
}

RegistryLock::RegistryLock() {
  const std::string path = RegistryPath() + ".lock";
  MakeParents(path);
  // Nobody else may open the lock file: another user's lock would hold every assign write.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode) ||
                  ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0))) {
    std::fprintf(stderr, "YARO: registry lock %s is not this user's own file: assigns are not saved\n", path.c_str());
    close(fd);
    fd = -1;
  }
  if (fd < 0) return;
  // A lock file of an older mode may still be open elsewhere: a writer never waits for ever.
  for (int waited_ms = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; waited_ms += 10) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited_ms >= kLockWaitMs) {
      std::fprintf(stderr, "YARO: registry lock %s stays taken: assigns are not saved\n", path.c_str());
      close(fd);
      return;
    }
    usleep(10000);
  }
  fd_ = fd;
}

RegistryLock::~RegistryLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace yaro::os
