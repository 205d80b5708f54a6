/* The MP3 encoder library contract: the handler loads the library on the first MP3 recording
 * and drives it through these calls. Plain C, records packed as they stand. */
#ifndef AH_MM_BLADE_ENCODER_H
#define AH_MM_BLADE_ENCODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's file name, looked for beside the program, in the working folder, then on the
 * usual library paths. */
#define BLADE_LIBRARY_NAME "libbladeenc_lame.so"

#define BE_CONFIG_MP3 0
#define BE_MP3_MODE_STEREO 0
#define BE_MP3_MODE_DUALCHANNEL 2
#define BE_MP3_MODE_MONO 3

#define BE_ERR_SUCCESSFUL 0
#define BE_ERR_INVALID_FORMAT 1
#define BE_ERR_INVALID_FORMAT_PARAMETERS 2
#define BE_ERR_NO_MORE_HANDLES 3
#define BE_ERR_INVALID_HANDLE 4
#define BE_ERR_BUFFER_TOO_SMALL 5

typedef uint32_t BE_ERR;
typedef uintptr_t HBE_STREAM;

#pragma pack(push, 1)
typedef struct BE_CONFIG {
  uint32_t config; /* BE_CONFIG_MP3 */
  struct {
    uint32_t sample_rate;
    uint8_t mode; /* BE_MP3_MODE_* */
    uint16_t bit_rate; /* kbit/s */
    int32_t private_bit;
    int32_t crc;
    int32_t copyright;
    int32_t original;
  } mp3;
} BE_CONFIG;

typedef struct BE_VERSION {
  uint8_t dll_major;
  uint8_t dll_minor;
  uint8_t engine_major;
  uint8_t engine_minor;
  uint8_t day;
  uint8_t month;
  uint16_t year;
  char homepage[129];
} BE_VERSION;
#pragma pack(pop)

/* Opens an encoder stream: *samples is the number of 16-bit samples (all channels, interleaved)
 * each chunk takes, *buffer_size the output buffer a chunk needs. */
BE_ERR beInitStream(BE_CONFIG* config, uint32_t* samples, uint32_t* buffer_size, HBE_STREAM* stream);
/* Encodes one chunk of `samples` samples; *output_bytes tells how many bytes were put out. */
BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* input, uint8_t* output,
                     uint32_t* output_bytes);
/* Flushes what the encoder still holds. */
BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* output_bytes);
BE_ERR beCloseStream(HBE_STREAM stream);
void beVersion(BE_VERSION* version);
/* Optional: after beDeinitStream, the information frame that belongs at the start of the file
 * in place of the first frame the stream put out (it tells decoders the exact length). */
BE_ERR beInfoFrame(HBE_STREAM stream, uint8_t* output, uint32_t size, uint32_t* output_bytes);

typedef BE_ERR (*BeInitStreamFn)(BE_CONFIG*, uint32_t*, uint32_t*, HBE_STREAM*);
typedef BE_ERR (*BeEncodeChunkFn)(HBE_STREAM, uint32_t, const int16_t*, uint8_t*, uint32_t*);
typedef BE_ERR (*BeDeinitStreamFn)(HBE_STREAM, uint8_t*, uint32_t*);
typedef BE_ERR (*BeCloseStreamFn)(HBE_STREAM);
typedef void (*BeVersionFn)(BE_VERSION*);
typedef BE_ERR (*BeInfoFrameFn)(HBE_STREAM, uint8_t*, uint32_t, uint32_t*);

#ifdef __cplusplus
}
#endif

#endif
