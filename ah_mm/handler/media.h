// Media management: free recording time and free space from the file system's figures, the
// search of the resident media, and the file operations of the media thread (copy, archive,
// restore, delete), each answered on its own thread so the requests of the main thread go on.
#pragma once
#include <cstdint>
#include <string>
#include <mutex>
#include <thread>

#include "ah_mm/codec_plugin.h"
#include "ah_mm/handler/config.h"
#include "tasklib/cart_entry.h"
#include "yaro/port.h"

namespace ah_mm {

constexpr int64_t kMediaTimeLimitMs = 356400000;  // 99 hours

// Reads a zero-terminated text of at most size − 1 characters from an address another task
// gave; empty when the memory cannot be read.
std::string TextAt(intptr_t address, size_t size = 32);
// Copies memory at an address another task gave, through the kernel, so an address that is not
// mapped fails instead of crashing: false when not all of it could be copied.
bool ForeignRead(intptr_t address, void* out, size_t size);
bool ForeignWrite(intptr_t address, const void* in, size_t size);

// Free bytes of the volume the YARO path lies on; −1 when it cannot be found.
int64_t VolumeFreeBytes(const std::string& path);

// Milliseconds of recording that fit on the media at the cart's format (or the default byte
// rate), at most 99 hours; 0 when the media path has no drive.
int64_t FreeRecordTime(const HandlerConfig& config, const CartEntry& cart, const MediaEntry* media, int default_rate);
// Milliseconds of 44.1 kHz stereo 16-bit audio that fit on the first media of the group (an
// empty name: the default group), at most 99 hours.
int64_t MediaFreeSpace(const HandlerConfig& config, const std::string& group);

// Copies a file between two directories (YARO paths) as the media operations do: the target
// directory is made when the first create fails; less free space than the file (as
// `free_bytes` finds it on the target's volume) or a short write fails the copy, and a failed
// copy leaves no target behind.
using FreeBytesOf = int64_t (*)(const std::string& path);
bool MediaFileCopy(const std::string& from_directory, const std::string& to_directory, const std::string& name,
                   FreeBytesOf free_bytes = VolumeFreeBytes);

class MediaThread {
 public:
  explicit MediaThread(const HandlerConfig& config) : config_(config) {}
  ~MediaThread() { Stop(); }
  // Starts the thread and its port; overviews decode through `codecs`. False when it could not.
  bool Start(CodecRegistry* codecs);
  void Stop();
  // Hands a media request to the thread, which replies to its sender.
  bool Forward(_MESSAGE* m);
  // Runs `change` while the thread serves no request, so the media entries it reads can change.
  template <typename Change>
  void Exclusive(Change change) {
    std::lock_guard hold(serving_);
    change();
  }

 private:
  void Run();
  void Serve(_MESSAGE* m);
  intptr_t DeleteResident(CartEntry& cart);
  intptr_t Copy(CartEntry& cart, const std::string& from, const std::string& to);
  intptr_t Archive(CartEntry& cart);
  intptr_t Restore(CartEntry& cart);
  intptr_t DeleteArchive(CartEntry& cart);
  intptr_t CopyBetweenGroups(CartEntry& cart, const std::string& from, const std::string& to);
  intptr_t Overview(CartEntry* cart, intptr_t buffer, int32_t* status);

  const HandlerConfig& config_;
  CodecRegistry* codecs_ = nullptr;
  std::thread thread_;
  _PORT* port_ = nullptr;
  bool ready_ = false;
  std::mutex serving_;
};

}  // namespace ah_mm
