// MP3 recording: the encoder library is loaded on the first MP3 recording and stays loaded;
// each recording gets an encoder stage that encodes whole chunks and writes them to the file.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "ah_mm/blade_library.h"
#include "ah_mm/codec_chain.h"
#include "audio_log.h"
#include "encoders.h"
#include "stage_ops.h"

namespace ah_mm {

namespace {

// There is one library record for the whole process, and nothing here unloads it once it is
// loaded.
BladeLibrary& Blade() {
  static BladeLibrary library;
  return library;
}

// Looked for as the handler's libraries always were: beside the program, in the working folder,
// then on the usual library paths.
void* OpenLibrary() {
  char exe[PATH_MAX];
  // readlink does not terminate the text, so only the n bytes it reports are used.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, static_cast<size_t>(n));
    // With no slash in the path, rfind gives npos, npos + 1 wraps to 0, and the bare library name
    // is left.
    path = path.substr(0, path.rfind('/') + 1) + BLADE_LIBRARY_NAME;
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
    // rather than on its first call.
    if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  if (void* library = dlopen("./" BLADE_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL)) return library;
  return dlopen(BLADE_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
}

template <typename Fn>
Fn Lookup(void* library, const char* name) {
  // dlsym gives null for a symbol the library lacks, and LoadEncoder checks for that.
  return reinterpret_cast<Fn>(dlsym(library, name));
}

bool LoadEncoder() {
  BladeLibrary& b = Blade();
  // Once one load has succeeded, later recordings reuse it without reopening the library.
  if (b.available) return true;
  void* library = OpenLibrary();
  if (!library) {
    AudioLog("Error loading " BLADE_LIBRARY_NAME "\n");
    return false;
  }
  b.init = Lookup<BeInitStreamFn>(library, "beInitStream");
  b.encode = Lookup<BeEncodeChunkFn>(library, "beEncodeChunk");
  b.deinit = Lookup<BeDeinitStreamFn>(library, "beDeinitStream");
  b.close = Lookup<BeCloseStreamFn>(library, "beCloseStream");
  b.version = Lookup<BeVersionFn>(library, "beVersion");
  b.info_frame = Lookup<BeInfoFrameFn>(library, "beInfoFrame");
  // beInfoFrame is optional, and WriteInfoFrame skips the info frame when it is null. Any other
  // missing entry unloads the library and resets the record, so the next recording tries again.
  if (!b.init || !b.encode || !b.deinit || !b.close || !b.version) {
    AudioLog("Unable to get BladeEnc interface\n");
    dlclose(library);
    b = BladeLibrary{};
    return false;
  }
  b.available = true;
  BE_VERSION v{};
  b.version(&v);
  AudioDebug(BLADE_LIBRARY_NAME " version %u.%02u (%u/%u/%u)\nBladeEnc Engine %u.%02u\nBladeEnc homepage at %s\n\n",
           v.dll_major, v.dll_minor, v.day, v.month, v.year, v.engine_major, v.engine_minor, v.homepage);
  return true;
}

int WriteOut(AudioStream* stream, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return 0;
  // AudioFileWrite takes a span of non-const bytes, hence the const_cast.
  std::span<uint8_t> out(const_cast<uint8_t*>(bytes), count);
  return std::max(0, AudioFileWrite(*stream->file, out));
}

HBE_STREAM EncoderStream(const CodecStage& stage) { return reinterpret_cast<HBE_STREAM>(stage.codec); }

// Input is gathered into source_buffer until one chunk is full. For example, with 2304-byte chunks
// and an empty buffer, 3000 bytes encode one chunk and leave 696 bytes waiting for the next call.
// Returns the bytes written to the file.
int EncodeWrite(CodecStage* stage, AudioStream* stream, uint8_t* buffer, int length) {
  const int chunk_bytes = stage->source_size;
  int written = 0;
  while (length > 0) {
    const int n = std::min(length, chunk_bytes - stage->fill);
    std::memcpy(stage->source_buffer + stage->fill, buffer, static_cast<size_t>(n));
    stage->fill += n;
    buffer += n;
    length -= n;
    if (stage->fill < chunk_bytes) break;
    uint32_t out = 0;
    const BE_ERR rc = Blade().encode(EncoderStream(*stage), static_cast<uint32_t>(stage->samples_per_chunk),
                                     reinterpret_cast<const int16_t*>(stage->source_buffer), stage->destination_buffer, &out);
    // A failed or empty encode still empties the chunk, so those samples are dropped.
    if (rc == BE_ERR_SUCCESSFUL && out != 0) written += WriteOut(stream, stage->destination_buffer, out);
    stage->fill = 0;
  }
  return written;
}

// Puts the encoder's information frame in place of the first frame it wrote, so that decoders
// know the recording's exact length.
void WriteInfoFrame(CodecStage* stage, AudioStream* stream) {
  // Needs the optional entry point and a seekable ByteFile. Otherwise the first frame is left as
  // written.
  if (!Blade().info_frame || !stream->file->file) return;
  uint32_t n = 0;
  if (Blade().info_frame(EncoderStream(*stage), stage->destination_buffer,
                         static_cast<uint32_t>(stage->destination_size), &n) != BE_ERR_SUCCESSFUL || n == 0)
    return;
  ByteFile& file = *stream->file->file;
  // The end position is restored afterwards, so later writes append instead of overwriting the
  // frames after the first.
  const int64_t end = file.Position();
  if (file.Seek(stream->file->data_start)) file.Write(std::span<const uint8_t>(stage->destination_buffer, n));
  file.Seek(end);
}

// The rest of a chunk that is not full is not encoded.
void EncoderClose(CodecStage* stage, AudioStream* stream) {
  uint32_t n = 0;
  // deinit writes out the encoder's remaining frames. They must reach the file before the info
  // frame is built, so that it covers the whole recording.
  if (Blade().deinit(EncoderStream(*stage), stage->destination_buffer, &n) == BE_ERR_SUCCESSFUL)
    WriteOut(stream, stage->destination_buffer, n);
  WriteInfoFrame(stage, stream);
  // The encoder stream is closed only after the info frame, which still queries it.
  Blade().close(EncoderStream(*stage));
  StageFreeBuffers(*stage);
  CodecStageRelease(stream, stage);
}

}  // namespace

// Gives null when the library or its required entry points cannot be loaded.
const BladeLibrary* BladeLibraryLoad() { return LoadEncoder() ? &Blade() : nullptr; }

bool Mp3EncoderOpen(AudioStream& stream) {
  if (!LoadEncoder()) return false;
  AudioFile& af = *stream.file;
  BE_CONFIG config{};
  config.config = BE_CONFIG_MP3;
  config.mp3.sample_rate = static_cast<uint32_t>(af.sample_rate);
  // Two channels are encoded as dual channel. Any other count is encoded as mono.
  config.mp3.mode = af.channels == 2 ? BE_MP3_MODE_DUALCHANNEL : BE_MP3_MODE_MONO;
  // encoder_bit_rate is in bits per second, so 128000 becomes 128 kbps.
  config.mp3.bit_rate = static_cast<uint16_t>(af.encoder_bit_rate / 1000);
  config.mp3.original = 1;
  uint32_t samples = 0, buffer_size = 0;
  HBE_STREAM encoder = 0;
  // init reports the samples per chunk and the largest output of one chunk. The source buffer gets
  // samples × 2 bytes, one 16-bit value per sample.
  const BE_ERR rc = Blade().init(&config, &samples, &buffer_size, &encoder);
  AudioDebug("%d=MMOpenCodec %dK %d\n", static_cast<int>(rc), config.mp3.bit_rate, static_cast<int>(buffer_size));
  if (rc != BE_ERR_SUCCESSFUL) return false;
  CodecStage* stage = CodecStageAlloc(&stream);
  if (!stage || !StageAllocBuffers(*stage, static_cast<int>(samples * 2), static_cast<int>(buffer_size))) {
    if (stage) CodecStageRelease(&stream, stage);
    // The encoder is not yet attached to a stage, so it is closed here.
    Blade().close(encoder);
    return false;
  }
  stage->codec = reinterpret_cast<void*>(encoder);
  stage->samples_per_chunk = static_cast<int32_t>(samples);
  stage->data = EncodeWrite;
  stage->close = EncoderClose;
  return true;
}

}  // namespace ah_mm
