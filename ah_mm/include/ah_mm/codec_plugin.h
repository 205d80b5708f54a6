/* The audio handler's codec registry as codec plug-ins see it.
 *
 * A plug-in is a shared object named "*.cdl" in the handler's working folder. The handler loads
 * each one at start-up and calls its C entry point once:
 *
 *     int InitCodecAdd_dll(CodecRegistry* registry, const char* file_name);
 *
 * The entry adds the plug-in's providers with registry->provider_add (the record is copied, so
 * it may live on the stack). Whenever the handler builds a play chain it asks every provider in
 * registration order, through its accept operation, whether it takes the stream's format name.
 * A provider that takes it pushes its stage(s) with registry->stage_alloc, fills them in,
 * stores its top stage in *out (when out is given) and returns a value >= 0; a provider that
 * declines releases whatever it pushed and returns a negative value. Plain C; all records are
 * handed by pointer, the handler owns the registry, the provider copies and the stage rooms.
 */
#ifndef AH_MM_CODEC_PLUGIN_H
#define AH_MM_CODEC_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Layout revision of the records below; a plug-in refuses a registry of another revision. */
#define CODEC_REGISTRY_VERSION 1

#define CODEC_WAVE_TAG_PCM 1
/* Stage flag: drop buffered input and restart the codec before the next conversion. */
#define CODEC_STAGE_RESTART 0x2
#define CODEC_PROVIDER_NAME_SIZE 96
#define CODEC_FORMAT_AREA_SIZE 256

/* A wave format as it stands in wave files, extra bytes following. */
#pragma pack(push, 1)
typedef struct CodecWaveFormat {
  uint16_t tag;
  uint16_t channels;
  uint32_t samples_per_second;
  uint32_t average_bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extra_size;
} CodecWaveFormat;
#pragma pack(pop)

/* The handler's stream; plug-ins only hand it back. */
typedef struct AudioStream AudioStream;
typedef struct CodecStage CodecStage;
typedef struct CodecProvider CodecProvider;
typedef struct CodecRegistry CodecRegistry;

/* Play stages: reads decoded bytes into buffer; the bytes produced, <= 0 at the end.
 * The encoder stage: writes recorded bytes; the bytes written to the file. */
typedef int (*CodecDataFn)(CodecStage* stage, AudioStream* stream, uint8_t* buffer, int length);
typedef void (*CodecCloseFn)(CodecStage* stage, AudioStream* stream);
typedef int (*CodecSeekFn)(CodecStage* stage, AudioStream* stream, int target_ms);

/* One conversion: the input block and how much of it was used, the output block and how much
 * of it was filled. */
typedef struct CodecConversion {
  uint8_t* source;
  int32_t source_length;
  int32_t source_used;
  uint8_t* destination;
  int32_t destination_length;
  int32_t destination_used;
} CodecConversion;

struct CodecStage {
  CodecStage* below; /* the stage this one reads from; none for the bottom stage */
  CodecStage* above;
  CodecDataFn data;
  CodecCloseFn close; /* optional; must release the stage's own buffers and codec */
  CodecSeekFn seek;   /* optional */
  int32_t source_size;
  uint8_t* source_buffer;
  int32_t destination_size;
  uint8_t* destination_buffer;
  int32_t fill;     /* bytes waiting in the source buffer (encoder) */
  int32_t consumed; /* bytes of the current output block already handed upwards */
  CodecConversion conversion;
  void* codec; /* the codec's own state */
  uint32_t flags;
  int32_t samples_per_chunk;
  const CodecWaveFormat* output_format; /* what this stage produces */
  uint8_t format_area[CODEC_FORMAT_AREA_SIZE]; /* a CodecWaveFormat and its extra bytes */
};

typedef int (*CodecAcceptFn)(CodecStage** out, CodecProvider* provider, AudioStream* stream,
                             const char* format_name);
/* The information and third operations are carried for plug-ins; the handler never calls them. */
typedef int (*CodecOtherFn)(CodecProvider* provider, AudioStream* stream, void* argument);

struct CodecProvider {
  CodecProvider* next;
  CodecProvider* previous;
  char name[CODEC_PROVIDER_NAME_SIZE];
  CodecOtherFn information;
  CodecAcceptFn accept;
  CodecOtherFn third;
  CodecRegistry* registry; /* set by provider_add */
  void* user;              /* the provider's own data, untouched by the handler */
};

/* What a provider may learn about a stream. */
typedef struct CodecStreamInfo {
  const char* path;        /* where the audio file lies on this system; none for a file
                              the handler holds only in memory */
  const char* format_name; /* e.g. "OGG ???" */
  int has_file;            /* the handler holds the file open (containers it cannot read: 0) */
  int sample_rate;         /* as far as the handler knows them; 0 when it does not */
  int channels;
  int length_ms;
} CodecStreamInfo;

struct CodecRegistry {
  uint32_t version; /* CODEC_REGISTRY_VERSION */
  uint32_t size;    /* sizeof(CodecRegistry) */
  CodecProvider* first;
  CodecProvider* last;
  /* Takes a free stage room of the stream (cleared, output format pointing at its own
   * format area) and pushes it on top of the stream's stack; none when all rooms are in use. */
  CodecStage* (*stage_alloc)(AudioStream* stream);
  /* Unlinks a stage from the stack (top or middle) and frees its room. */
  void (*stage_release)(AudioStream* stream, CodecStage* stage);
  /* Asks the providers in order for `name`; the first result >= 0, or -1. */
  int (*provider_open)(CodecRegistry* registry, CodecStage** out, AudioStream* stream,
                       const char* name);
  /* Appends a copy of the provider record to the list. */
  void (*provider_add)(CodecRegistry* registry, const CodecProvider* provider);
  /* Fills info; 0 on success. */
  int (*stream_info)(AudioStream* stream, CodecStreamInfo* info);
};

typedef int (*InitCodecAddFn)(CodecRegistry* registry, const char* file_name);

#ifdef __cplusplus
}
#endif

#endif
