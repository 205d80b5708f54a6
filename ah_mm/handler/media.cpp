/*
 * Runs the handler's media operations on a worker thread and computes free recording time and
 * space. MediaThread::Start makes the worker, whose Run waits on its port, serves each request
 * through Serve while holding serving_, and replies to the sender; Forward needs a successful
 * Start. The copy, archive, restore and delete operations turn media names from the configuration
 * into directories, then copy the cart's source file with MediaFileCopy or remove it with
 * FileDelete. Free-space figures come from statvfs on the nearest existing directory of a media
 * path. Addresses from other tasks are touched only through process_vm_readv and
 * process_vm_writev, so an unmapped address fails instead of faulting.
 */
#include "ah_mm/handler/media.h"

#include <strings.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "ah_mm/wave_format.h"
#include "ah_mm/handler/cart_audio.h"
#include "ah_mm/handler/overview.h"
#include "tasklib/audio_handler_records.h"
#include "tasklib/request.h"
#include "tasklib/station.h"
#include "yaro/console.h"
#include "yaro/file.h"
#include "yaro/memory.h"
#include "yaro/system.h"

namespace ah_mm {
namespace {

// One 128 KiB vector of this size is reused for every read and write of a copy.
constexpr long kCopyBlock = 131072;

std::string SourceName(const CartEntry& cart) { return std::string(CartSourceName(*cart.audio, true)); }

bool SameName(std::string_view a, std::string_view b) {
  // The lengths must match first, so a name that is a prefix of the other never counts as the
  // same.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The directory of a media for files, or empty (command media have none).
std::string MediaPath(const MediaEntry* media) {
  if (!media || (media->flags & kMediaCommandBit)) return {};
  return media->path;
}

// The YARO path of a file inside a directory, joined as the runtime's files join them.
std::string Joined(const std::string& directory, const std::string& name) {
  std::string path = directory;
  // A separator is added only when the directory does not already end in one or in a volume colon:
  // "Vol:" and "x.wav" give "Vol:x.wav", "Vol:a" gives "Vol:a/x.wav", and an empty directory gives
  // the bare name.
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') path += '/';
  return path + name;
}

// Makes every missing directory of a YARO directory path.
void DirectoriesMake(const std::string& directory) {
  // Scanning starts after the last colon, so the volume prefix is never created alone: "Vol:a/b/c"
  // creates "Vol:a", then "Vol:a/b", then the whole path; no FileDirCreate result is checked.
  for (size_t at = directory.find_first_of("/\\", directory.find(':') == std::string::npos ? 0 : directory.rfind(':') + 1);
       at != std::string::npos; at = directory.find_first_of("/\\", at + 1))
    if (at > 0) FileDirCreate(directory.substr(0, at).c_str());
  FileDirCreate(directory.c_str());
}

}  // namespace

std::string TextAt(intptr_t address, size_t size) {
  if (!address || size == 0) return {};
  // The buffer is zero-filled and one byte longer than what is read, so the text always ends even
  // when the remote bytes have no terminator.
  std::vector<char> buffer(size, '\0');
  iovec local{buffer.data(), size - 1};
  iovec remote{reinterpret_cast<void*>(address), size - 1};
  // Read through the kernel: an address that is not mapped fails instead of crashing.
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) < 0) {
    // When the full read fails, only the first byte is tried, so the text is then at most one
    // character; if that fails too, it is empty.
    remote.iov_len = local.iov_len = 1;
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) < 0) return {};
    return std::string(buffer.data(), strnlen(buffer.data(), 1));
  }
  return std::string(buffer.data(), strnlen(buffer.data(), size - 1));
}

bool ForeignRead(intptr_t address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  // A size of 0 succeeds without a call; otherwise only a transfer of every byte counts.
  return size == 0 || process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool ForeignWrite(intptr_t address, const void* in, size_t size) {
  iovec local{const_cast<void*>(in), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return size == 0 || process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

int64_t VolumeFreeBytes(const std::string& path) {
  std::string system_path = SystemPath(path);
  // Walks up the parent directories until statvfs succeeds, so a media directory not made yet
  // still reports its volume: "/a/b/c" is tried, then "/a/b", "/a", "/".
  while (!system_path.empty()) {
    struct statvfs figures{};
    if (statvfs(system_path.c_str(), &figures) == 0)
      return static_cast<int64_t>(figures.f_bavail) * static_cast<int64_t>(figures.f_frsize);
    // The search starts before the last character, so a trailing slash is not taken as the cut.
    const size_t slash = system_path.find_last_of('/', system_path.size() > 1 ? system_path.size() - 2 : 0);
    if (slash == std::string::npos) break;
    system_path.resize(slash == 0 ? 1 : slash);
  }
  return -1;
}

int64_t FreeRecordTime(const HandlerConfig&, const CartEntry& cart, const MediaEntry* media, int default_rate) {
  const AudioData& audio = *cart.audio;
  int64_t bytes_per_second = default_rate;
  if (audio.rate >= 1000) {
    // For example, 48000 Hz stereo gives 48000 × 2 × 2 = 192000 bytes per second; a multiplier of
    // 1 over a divisor of 4 scales that to 48000.
    bytes_per_second = int64_t{audio.rate} * std::max<int>(audio.channels, 1) * 2;
    if (audio.size_divisor) bytes_per_second = bytes_per_second * std::max<int>(audio.size_multiplier, 1) / audio.size_divisor;
  }
  // Anything under 1000 would make bytes_per_second / 1000 zero in the division below, so 128000
  // takes its place.
  if (bytes_per_second < 1000) bytes_per_second = 128000;
  const std::string path = MediaPath(media);
  // Only paths of the form letter-colon, such as "C:…", are measured.
  if (path.size() < 2 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':') return 0;
  const int64_t free = VolumeFreeBytes(path);
  if (free <= 0) return 0;
  // The result is free bytes over bytes per millisecond: 192,000,000 bytes at 192000 bytes per
  // second give 1,000,000 ms, capped at 99 hours.
  return std::min(free / (bytes_per_second / 1000), kMediaTimeLimitMs);
}

int64_t MediaFreeSpace(const HandlerConfig& config, const std::string& group) {
  for (const MediaEntry& m : config.media) {
    const uint32_t kind = m.flags & kMediaKindMask;
    if ((kind != kMediaResident && kind != kMediaArchive) || (m.flags & kMediaSkipped)) continue;
    // An empty group selects the media whose group starts with "#"; only the first match is
    // measured.
    const bool matches = group.empty() ? m.group.starts_with("#") : SameName(m.group, group);
    if (!matches) continue;
    const int64_t free = VolumeFreeBytes(m.path);
    // 176 bytes make one millisecond of 44.1 kHz stereo 16-bit audio.
    return free <= 0 ? 0 : std::min(free / 176, kMediaTimeLimitMs);
  }
  return 0;
}

bool MediaFileCopy(const std::string& from_directory, const std::string& to_directory, const std::string& name,
                   FreeBytesOf free_bytes) {
  Printf("COPY: to <%s>\n", Joined(to_directory, name).c_str());
  Printf("COPY: from <%s>\n", Joined(from_directory, name).c_str());
  _FILE* source = FileOpen(OWNER_TASK, from_directory.c_str(), name.c_str(), FILEF_READ);
  if (!source) {
    Printf("COPY: from failed to open\n");
    return false;
  }
  const int64_t size = FileSize(source);
  const int64_t free = free_bytes(to_directory);
  // Space is checked before the target is opened, so a copy too large never creates or touches the
  // target.
  if (free < size) {
    Printf("COPY: No Space %x%x < %x\n", static_cast<unsigned>(free >> 32), static_cast<unsigned>(free),
           static_cast<unsigned>(size));
    FileClose(source);
    return false;
  }
  Printf("COPY: Space %x%x < %x\n", static_cast<unsigned>(free >> 32), static_cast<unsigned>(free),
         static_cast<unsigned>(size));
  constexpr uint32_t kCreate = FILEF_WRITE | FILEF_CREATE_ALWAYS;
  _FILE* target = FileOpen(OWNER_TASK, to_directory.c_str(), name.c_str(), kCreate);
  if (!target) {
    Printf("COPY: to failed to open\n");
    // The first failed create is taken as a missing directory: the directories are made and the
    // open is tried once more.
    DirectoriesMake(to_directory);
    target = FileOpen(OWNER_TASK, to_directory.c_str(), name.c_str(), kCreate);
  }
  bool copied = target != nullptr;
  std::vector<char> block(kCopyBlock);
  while (copied) {
    const long n = FileRead(source, block.data(), kCopyBlock);
    if (n <= 0) {
      // A read of zero is end of file and the copy succeeds; a negative count fails it.
      copied = n == 0;
      break;
    }
    copied = FileWrite(target, block.data(), n) == n;
  }
  FileClose(source);
  if (target) FileClose(target);
  // A partial target is deleted only when one was opened.
  if (!copied && target) FileDelete(to_directory.c_str(), name.c_str());
  return copied;
}

bool MediaThread::Start(CodecRegistry* codecs) {
  codecs_ = codecs;
  // The handshake value is 0 while the worker makes its port, 1 when the port exists, and −1 when
  // it could not be made.
  std::atomic<int> started{0};
  thread_ = std::thread([this, &started] {
    port_ = PortCreate(0, 0, nullptr);
    started = port_ ? 1 : -1;
    started.notify_one();
    if (port_) Run();
  });
  // Blocks until the worker stores a value other than 0; `started` lives in this frame, so Start
  // must not return before then.
  started.wait(0);
  ready_ = started.load() > 0;
  // A worker whose port failed returns at once and is joined here, which leaves nothing for Stop
  // to join.
  if (!ready_ && thread_.joinable()) thread_.join();
  return ready_;
}

void MediaThread::Stop() {
  if (!thread_.joinable()) return;
  if (ready_) {
    // A quit request carries no reply port; Run ends on exactly that pair and sends no reply.
    _MESSAGE* quit = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
    if (quit) {
      quit->command = CMD_QUIT;
      quit->reply_port = nullptr;
      MsgSend(port_, quit);
    }
  }
  thread_.join();
  ready_ = false;
}

bool MediaThread::Forward(_MESSAGE* m) { return ready_ && MsgSend(port_, m) != nullptr; }

void MediaThread::Run() {
  for (;;) {
    _MESSAGE* m = MsgWait(port_, 0, nullptr);
    if (!m) break;
    if (m->command == CMD_QUIT && !m->reply_port) {
      MsgDelete(m);
      break;
    }
    {
      // Holding serving_ makes Exclusive wait for the request in progress; the reply goes out only
      // after the lock is released.
      std::lock_guard hold(serving_);
      Serve(m);
    }
    MsgReply(nullptr, m);
  }
  PortDelete(port_);
}

void MediaThread::Serve(_MESSAGE* m) {
  auto* cart = reinterpret_cast<CartEntry*>(m->object);
  // Status is 1 for an unknown command, otherwise 0 unless Overview sets it; `secondary` receives
  // 1 or 0 from the file operations, or the count of overview codes.
  m->status = 0;
  intptr_t result = 0;
  switch (m->command) {
    case AH_WAVEFORM_OVERVIEW: result = Overview(cart, m->argument[0], &m->status); break;
    case AH_MEDIA_DELETE_RESIDENT: result = DeleteResident(*cart); break;
    // Media names arrive as addresses in the sender's memory and are read with TextAt, at most 31
    // characters each.
    case AH_MEDIA_COPY: result = Copy(*cart, TextAt(m->argument[0]), TextAt(m->argument[1])); break;
    case AH_MEDIA_ARCHIVE: result = Archive(*cart); break;
    case AH_MEDIA_RESTORE: result = Restore(*cart); break;
    case AH_MEDIA_COPY_GROUPS: result = CopyBetweenGroups(*cart, TextAt(m->argument[0]), TextAt(m->argument[1])); break;
    case AH_MEDIA_DELETE_ARCHIVE: result = DeleteArchive(*cart); break;
    default: m->status = 1; break;
  }
  m->secondary = result;
}

intptr_t MediaThread::DeleteResident(CartEntry& cart) {
  if (!(cart.flags & CART_MAST)) return 0;
  const std::string_view media_name = FieldText(cart.audio->resident_media, sizeof cart.audio->resident_media);
  // When no resident media is named there is nothing to delete, and that counts as done.
  if (media_name.empty()) return 1;
  const std::string path = MediaPath(MediaByName(config_, media_name));
  const std::string name = SourceName(cart);
  if (path.empty() || name.empty()) return 0;
  const int result = FileDelete(path.c_str(), name.c_str());
  const std::string system_path = SystemPath(Joined(path, name));
  // A failed delete still counts as done once the file is absent on disk.
  if (result < 0 && !system_path.empty() && access(system_path.c_str(), F_OK) == 0) return 0;
  // The name is cleared only after the file is gone, so a failure keeps the cart pointing at its
  // resident copy.
  cart.audio->resident_media[0] = '\0';
  return 1;
}

intptr_t MediaThread::Copy(CartEntry& cart, const std::string& from, const std::string& to) {
  const std::string from_path = MediaPath(MediaByName(config_, from));
  const std::string to_path = MediaPath(MediaByName(config_, to));
  const std::string name = SourceName(cart);
  // Unknown names, command media and an empty source name give 0 before any file is opened.
  if (from_path.empty() || to_path.empty() || name.empty()) return 0;
  return MediaFileCopy(from_path, to_path, name) ? 1 : 0;
}

intptr_t MediaThread::Archive(CartEntry& cart) {
  const std::string resident(FieldText(cart.audio->resident_media, sizeof cart.audio->resident_media));
  const std::string archive(FieldText(cart.audio->archive_media, sizeof cart.audio->archive_media));
  if (!resident.empty() && !archive.empty()) return Copy(cart, resident, archive);
  // Without an archive media named, the first archive media that takes the copy.
  for (const MediaEntry& m : config_.media) {
    // Without a resident media there is nothing to copy, so every entry is skipped and the result
    // is 0.
    if ((m.flags & kMediaKindMask) != kMediaArchive || (m.flags & kMediaSkipped) || resident.empty()) continue;
    if (Copy(cart, resident, m.name)) {
      FieldSet(cart.audio->archive_media, sizeof cart.audio->archive_media, m.name);
      return 1;
    }
  }
  return 0;
}

intptr_t MediaThread::Restore(CartEntry& cart) {
  const std::string resident(FieldText(cart.audio->resident_media, sizeof cart.audio->resident_media));
  const std::string archive(FieldText(cart.audio->archive_media, sizeof cart.audio->archive_media));
  if (archive.empty()) return 0;
  if (!resident.empty()) return Copy(cart, archive, resident);
  for (const MediaEntry& m : config_.media) {
    if ((m.flags & kMediaKindMask) != kMediaResident || (m.flags & (kMediaSkipped | kMediaCommandBit))) continue;
    // A candidate media shares the cart's resident_group or, when that group is empty, has a group
    // beginning with "#"; the configuration order decides which is tried first.
    if (!SameName(m.group, std::string_view(cart.resident_group, strnlen(cart.resident_group, sizeof cart.resident_group))) &&
        !(cart.resident_group[0] == '\0' && m.group.starts_with("#")))
      continue;
    if (Copy(cart, archive, m.name)) {
      FieldSet(cart.audio->resident_media, sizeof cart.audio->resident_media, m.name);
      return 1;
    }
  }
  return 0;
}

intptr_t MediaThread::DeleteArchive(CartEntry& cart) {
  Printf("DeleteArchiveAudio()\n");
  const std::string_view archive = FieldText(cart.audio->archive_media, sizeof cart.audio->archive_media);
  const std::string path = MediaPath(MediaByName(config_, archive));
  const std::string name = SourceName(cart);
  if (path.empty() || name.empty()) return 0;
  Printf("FILE1 <%s>\n", Joined(path, name).c_str());
  const int result = FileDelete(path.c_str(), name.c_str());
  const std::string system_path = SystemPath(Joined(path, name));
  // Succeeds when the delete worked or when the file no longer exists on disk.
  return result >= 0 || system_path.empty() || access(system_path.c_str(), F_OK) != 0 ? 1 : 0;
}

intptr_t MediaThread::CopyBetweenGroups(CartEntry& cart, const std::string& from, const std::string& to) {
  auto media_of = [this](const std::string& group) {
    std::vector<const MediaEntry*> found;
    for (const MediaEntry& m : config_.media)
      if (!(m.flags & (kMediaSkipped | kMediaCommandBit)) && (m.flags & kMediaKindMask) && SameName(m.group, group))
        found.push_back(&m);
    return found;
  };
  // Each source is tried against each target in configuration order, and the first copy that
  // succeeds returns 1.
  for (const MediaEntry* source : media_of(from))
    for (const MediaEntry* target : media_of(to))
      if (Copy(cart, source->name, target->name)) return 1;
  return 0;
}

// The buffer must lie in public memory, where the client and the handler both see it; it is
// read and written through the kernel, so a buffer that is not all there stops the overview
// instead of the handler.
intptr_t MediaThread::Overview(CartEntry* cart, intptr_t buffer, int32_t* status) {
  *status = 1;
  AhOverviewHeader header{};
  const auto at = static_cast<uintptr_t>(buffer);
  if (!cart || !codecs_ || at < kFirstPublicBase || at >= kPublicRangeEnd - sizeof header ||
      !ForeignRead(buffer, &header, sizeof header))
    return 0;
  const int64_t room = static_cast<int64_t>(kPublicRangeEnd - at - sizeof header);
  // The capacity is clamped so codes never pass the public range: a header asking for 5000 codes
  // with 1000 bytes of room gets 1000, and a negative capacity gets 0.
  const int64_t capacity = std::clamp<int64_t>(header.capacity, 0, room);
  AudioFile* file = CartAudioOpen(config_, *cart->audio, true, kAudioOpenPlay);
  if (file && !AudioFilePlausible(*file)) {
    AudioFileRelease(file);
    file = nullptr;
  }
  if (!file) return 0;
  AudioStream stream;
  stream.file = file;
  stream.state = kStreamPlay;
  int32_t filled = 0;
  const intptr_t filled_word = buffer + static_cast<intptr_t>(offsetof(AhOverviewHeader, filled));
  // The client's count is reset to 0 before any code is written, so it never reads a stale total.
  bool written = ForeignWrite(filled_word, &filled, sizeof filled);
  const intptr_t codes = buffer + static_cast<intptr_t>(sizeof header);
  // Each code is counted as it is written, so the client can draw while the rest is computed;
  // the abort bit is looked at before every column.
  const bool computed = written && StationChainBuild(*codecs_, stream, config_.rate) &&
                  OverviewCompute(stream, config_.rate, header.column_ms, [&](uint8_t code) {
                    int32_t flags = 0;
                    // The abort flag is read from the first 32-bit word of the client's header
                    // before each code.
                    if (filled >= capacity || !ForeignRead(buffer, &flags, sizeof flags) || (flags & AH_OVERVIEW_ABORT))
                      return false;
                    written = ForeignWrite(codes + filled, &code, 1);
                    if (written) ++filled;
                    // The count is written after the code, so the client never counts a code that
                    // is not there yet.
                    written = written && ForeignWrite(filled_word, &filled, sizeof filled);
                    // A full buffer stops the computation while OverviewCompute still returns
                    // true, so a full buffer, like an abort, ends with status 0.
                    return written && filled < capacity;
                  });
  CodecChainClose(stream);
  AudioFileRelease(file);
  // Status stays 1 when the chain or rate is unusable or a write into the client failed; the codes
  // already filled are returned either way.
  if (!computed || !written) return filled;
  *status = 0;
  return filled;
}

}  // namespace ah_mm
