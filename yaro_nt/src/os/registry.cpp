#include "os/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "os/file_io.h"
#include "os/ownership.h"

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

// Plain characters, like every per-thread record the runtime may touch while the process exits.
thread_local char t_refusal[512];

// Keeps why the registry was refused, and says so with what that costs: a program that sets
// an assign and goes on would otherwise lose it without a word.
void Refuse(const std::string& why, const char* cost = "assigns are not saved") {
  std::snprintf(t_refusal, sizeof t_refusal, "%s", why.c_str());
  std::fprintf(stderr, "YARO: %s: %s\n", why.c_str(), cost);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the registry's file (or lock) at path may not be used; empty when it does not exist.
std::string FileTrouble(const char* what, const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "";
  std::string why = OwnerTrouble(st);
  // A link of this user's own still may lead to a file of someone else's; one that leads
  // nowhere holds nothing to trust yet.
  if (why.empty() && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return "";
  if (why.empty()) why = OwnershipTrouble(st, 022);
  if (why.empty() && !S_ISREG(st.st_mode)) why = "is not a plain file";
  return why.empty() ? "" : std::string(what) + " " + path + " " + why;
}

std::string FolderTrouble(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return "";
  // Whoever may write a folder that is not sticky can put another registry in place of ours;
  // root's folders are as safe as this user's own.
  std::string why = st.st_uid == 0 ? "" : OwnerTrouble(st);
  if (why.empty() && !(st.st_mode & S_ISVTX)) why = ModeTrouble(st, 022);
  return why.empty() ? "" : "registry folder " + folder + " " + why;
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

std::string RegistryTrouble() {
  const std::string path = RegistryPath();
  for (const std::string& why : {FolderTrouble(FolderOf(path)), FileTrouble("registry", path),
                                 FileTrouble("registry lock", path + ".lock")})
    if (!why.empty()) return why;
  return "";
}

const char* RegistryRefusal() { return t_refusal; }

bool RegistryRead(std::vector<RegistryValue>* values) {
  values->clear();
  const std::string path = RegistryPath();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    Refuse("registry " + path + ": " + std::strerror(errno), "its assigns are not loaded");
    return false;
  }
  // Checked on the file opened, so that nothing can be swapped in between.
  struct stat st {};
  std::string why =
      fstat(fd, &st) != 0 ? std::string("cannot be read: ") + std::strerror(errno) : OwnershipTrouble(st, 022);
  std::string text;
  char chunk[65536];
  for (ssize_t got; why.empty() && (got = read(fd, chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      why = std::string("cannot be read: ") + std::strerror(errno);
    else
      text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  if (!why.empty()) {
    Refuse("registry " + path + " " + why, "its assigns are not loaded");
    return false;
  }
  std::istringstream file(text);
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
  return true;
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
  const int result = ReplaceFile(path, text.data(), text.size(), 0644);
  if (result != 0) Refuse("registry " + path + " cannot be written: " + std::strerror(-result));
  return result == 0;
}

RegistryLock::RegistryLock() {
  t_refusal[0] = '\0';
  const std::string path = RegistryPath() + ".lock";
  if (const std::string why = RegistryTrouble(); !why.empty()) {
    Refuse(why);
    return;
  }
  MakeParents(path);
  // Nobody else may open the lock file: another user's lock would hold every assign write.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Refuse("registry lock " + path + ": " + std::strerror(errno));
    return;
  }
  struct stat st {};
  std::string why = fstat(fd, &st) != 0 ? std::string("cannot be used: ") + std::strerror(errno) : OwnerTrouble(st);
  if (why.empty() && !S_ISREG(st.st_mode)) why = "is not a plain file";
  if (why.empty() && (st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)
    why = std::string("cannot be closed to others: ") + std::strerror(errno);
  if (!why.empty()) {
    Refuse("registry lock " + path + " " + why);
    close(fd);
    return;
  }
  // A lock file of an older mode may still be open elsewhere: a writer never waits for ever.
  for (int waited_ms = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; waited_ms += 10) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited_ms >= kLockWaitMs) {
      Refuse("registry lock " + path + " stays taken");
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
