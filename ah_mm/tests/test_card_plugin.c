// A sound card as an ALSA plug-in for tests: it plays to a raw file at the wall clock's pace,
// and is unplugged while a flag file exists (its writes fail with "no such device", as those
// of a USB card pulled out do, and it cannot be opened).
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Per-open state shared by the callbacks through `io.private_data`. `out` receives every written
// frame in append mode. `unplugged` is the flag-file path, checked on each write. `pipe` only
// supplies a descriptor to poll. `started` is monotonic seconds at start.
typedef struct {
  snd_pcm_ioplug_t io;
  FILE* out;
  char* unplugged;
  int pipe[2];
  double started;
  snd_pcm_uframes_t base;      // hardware position at start
  snd_pcm_uframes_t consumed;  // frames played since start
} TestCard;

// Monotonic seconds as a double, so changes to the system clock do not disturb playback pacing.
static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Starting records the time and the hardware position, so `Pointer` can measure frames played from
// zero.
static int Start(snd_pcm_ioplug_t* io) {
  TestCard* card = io->private_data;
  card->started = Now();
  card->base = io->hw_ptr;
  card->consumed = 0;
  return 0;
}
static int Stop(snd_pcm_ioplug_t* io) { (void)io; return 0; }

// Frames played are the time since start multiplied by the rate, capped at the frames the
// application has queued. For example, at 48000 Hz, 0.5 s after start with 30000 queued, elapsed
// is 24000 and consumed is 24000. With only 10000 queued, consumed stays 10000. The position is
// returned modulo `buffer_size`. Outside running or draining, the last value is kept.
static snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  TestCard* card = io->private_data;
  if (io->state == SND_PCM_STATE_RUNNING || io->state == SND_PCM_STATE_DRAINING) {
    snd_pcm_uframes_t elapsed = (snd_pcm_uframes_t)((Now() - card->started) * io->rate);
    snd_pcm_uframes_t queued = io->appl_ptr - card->base;
    card->consumed = elapsed < queued ? elapsed : queued;
  }
  return (snd_pcm_sframes_t)((card->base + card->consumed) % io->buffer_size);
}

static snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                  snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  TestCard* card = io->private_data;
  // The flag file is checked on every write, so creating it mid-play makes the next write fail
  // with -ENODEV and marks the PCM disconnected.
  if (access(card->unplugged, F_OK) == 0) {
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
    return -ENODEV;
  }
  // `first` and `step` are in bits, hence the division by 8. Only area 0 is read, because access
  // is interleaved.
  const char* data = (const char*)areas[0].addr + (areas[0].first + offset * areas[0].step) / 8;
  // Each frame is 4 bytes: two channels of S16_LE, the only layout the open allows.
  fwrite(data, 4, size, card->out);
  fflush(card->out);
  return (snd_pcm_sframes_t)size;
}

static int Close(snd_pcm_ioplug_t* io) {
  TestCard* card = io->private_data;
  fclose(card->out);
  close(card->pipe[0]);
  close(card->pipe[1]);
  free(card->unplugged);
  free(card);
  return 0;
}

static const snd_pcm_ioplug_callback_t kCallbacks = {
    .start = Start, .stop = Stop, .pointer = Pointer, .transfer = Transfer, .close = Close};

// Opening needs both the "file" and "unplugged" config strings and playback direction. It fails
// with -ENODEV while the flag file exists.
SND_PCM_PLUGIN_DEFINE_FUNC(marvane_test_card) {
  (void)root;
  const char* file = NULL;
  const char* unplugged = NULL;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "file")) snd_config_get_string(n, &file);
    if (!strcmp(id, "unplugged")) snd_config_get_string(n, &unplugged);
  }
  if (!file || !unplugged || stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  if (access(unplugged, F_OK) == 0) return -ENODEV;
  TestCard* card = calloc(1, sizeof *card);
  if (!card) return -ENOMEM;
  card->out = fopen(file, "ab");
  card->unplugged = strdup(unplugged);
  if (!card->out || !card->unplugged || pipe(card->pipe) != 0) {
    if (card->out) fclose(card->out);
    free(card->unplugged);
    free(card);
    return -EIO;
  }
  card->io.version = SND_PCM_IOPLUG_VERSION;
  card->io.name = "Marvane test card";
  card->io.callback = &kCallbacks;
  card->io.private_data = card;
  // The write end of the pipe is always ready for POLLOUT, so polling never waits. Pacing comes
  // from `Pointer` alone.
  card->io.poll_fd = card->pipe[1];
  card->io.poll_events = POLLOUT;
  int err = snd_pcm_ioplug_create(&card->io, name, stream, mode);
  if (err < 0) {
    fclose(card->out);
    free(card->unplugged);
    free(card);
    return err;
  }
  static const unsigned int access_list[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int format_list[] = {SND_PCM_FORMAT_S16_LE};
  snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access_list);
  snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format_list);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2);
  // Hardware parameters are limited to interleaved S16_LE stereo at 8000 to 192000 Hz, with 2 to
  // 1024 periods.
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
  *pcmp = card->io.pcm;
  return 0;
}
SND_PCM_PLUGIN_SYMBOL(marvane_test_card);
