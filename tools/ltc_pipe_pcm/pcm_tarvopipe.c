/* A capture device without a sound card: an ALSA external PCM ("tarvopipe") that serves S16_LE audio
 * written into a named pipe, paced by the writer as a sound card is by its clock. A period becomes
 * available only once all of it has arrived; a reader that falls a buffer behind gets an overrun; a
 * pipe whose writer went away reports an error, as an unplugged card does.
 *
 * Loaded by ALSA from an .asoundrc, best behind "plug" so that any format, rate and channel count can
 * be asked for:
 *
 *   pcm_type.tarvopipe { lib "/abs/path/libasound_module_pcm_tarvopipe.so" }
 *   pcm.ltcraw { type tarvopipe file "/tmp/x/ltc.fifo" channels 2 rate 48000 }
 *   pcm.ltcin { type plug slave.pcm "ltcraw" }
 *
 * The pipe is opened when the device is; a missing pipe makes the open fail. Data that waited in the
 * pipe before the start is dropped (a card captures from its start). */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  int fd;
  unsigned channels;
  unsigned rate;
  size_t frame_bytes;
  char *pending; /* the period being filled */
  size_t pending_bytes;
  size_t period_bytes;
  snd_pcm_uframes_t hw; /* frames made available since prepare */
  int running;
  int gone;
  int overrun;
} pipe_pcm_t;

static void drop_waiting(pipe_pcm_t *p) {
  char scrap[4096];
  while (read(p->fd, scrap, sizeof scrap) > 0) {
  }
  p->pending_bytes = 0;
}

static void publish_period(pipe_pcm_t *p) {
  const snd_pcm_channel_area_t *dst = snd_pcm_ioplug_mmap_areas(&p->io);
  snd_pcm_channel_area_t src[16];
  const snd_pcm_uframes_t frames = p->period_bytes / p->frame_bytes;
  for (unsigned c = 0; c < p->channels && c < 16; ++c) {
    src[c].addr = p->pending;
    src[c].first = c * 16;
    src[c].step = p->channels * 16;
  }
  snd_pcm_areas_copy(dst, p->hw % p->io.buffer_size, src, 0, p->channels, frames, SND_PCM_FORMAT_S16_LE);
  p->hw += frames;
}

/* Takes what the pipe holds; whole periods become available. 0, or a negative error. */
static int pull(pipe_pcm_t *p) {
  if (p->gone) return -EIO;
  if (p->overrun) return -EPIPE;
  for (;;) {
    if (p->pending == NULL) return 0;
    ssize_t n = read(p->fd, p->pending + p->pending_bytes, p->period_bytes - p->pending_bytes);
    if (n > 0) {
      p->pending_bytes += (size_t)n;
      if (p->pending_bytes < p->period_bytes) continue;
      p->pending_bytes = 0;
      if (!p->running) continue;
      const snd_pcm_uframes_t frames = p->period_bytes / p->frame_bytes;
      if (p->hw + frames - p->io.appl_ptr > p->io.buffer_size) {
        p->overrun = 1;
        return -EPIPE;
      }
      publish_period(p);
      continue;
    }
    if (n == 0) {
      p->gone = 1; /* every writer closed the pipe */
      return -EIO;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    p->gone = 1;
    return -errno;
  }
}

static int cb_start(snd_pcm_ioplug_t *io) {
  pipe_pcm_t *p = io->private_data;
  drop_waiting(p);
  p->running = 1;
  return 0;
}

static int cb_stop(snd_pcm_ioplug_t *io) {
  pipe_pcm_t *p = io->private_data;
  p->running = 0;
  return 0;
}

static int cb_prepare(snd_pcm_ioplug_t *io) {
  pipe_pcm_t *p = io->private_data;
  p->period_bytes = io->period_size * p->frame_bytes;
  free(p->pending);
  p->pending = malloc(p->period_bytes);
  if (p->pending == NULL) return -ENOMEM;
  p->pending_bytes = 0;
  p->hw = 0;
  p->running = 0;
  p->overrun = 0;
  return 0;
}

static snd_pcm_sframes_t cb_pointer(snd_pcm_ioplug_t *io) {
  pipe_pcm_t *p = io->private_data;
  int err = pull(p);
  if (err < 0) return err;
  return (snd_pcm_sframes_t)(p->hw % io->buffer_size);
}

static int cb_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents) {
  pipe_pcm_t *p = io->private_data;
  (void)pfd;
  (void)nfds;
  const int err = pull(p);
  if (err < 0) {
    /* An overrun must read as one (-EPIPE, which the reader recovers from), not as the -EIO that an
     * error on a pcm still marked running gives. */
    if (err == -EPIPE) snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
    *revents = POLLERR;
    return 0;
  }
  *revents = p->hw - io->appl_ptr >= io->period_size ? POLLIN : 0;
  return 0;
}

static int cb_close(snd_pcm_ioplug_t *io) {
  pipe_pcm_t *p = io->private_data;
  close(p->fd);
  free(p->pending);
  free(p);
  return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = cb_start,
    .stop = cb_stop,
    .pointer = cb_pointer,
    .close = cb_close,
    .prepare = cb_prepare,
    .poll_revents = cb_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(tarvopipe) {
  snd_config_iterator_t i, next;
  const char *file = NULL;
  long channels = 1, rate = 48000;
  int err;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
    if (strcmp(id, "file") == 0) {
      if (snd_config_get_string(n, &file) < 0) return -EINVAL;
      continue;
    }
    if (strcmp(id, "channels") == 0) {
      if (snd_config_get_integer(n, &channels) < 0 || channels < 1 || channels > 16) return -EINVAL;
      continue;
    }
    if (strcmp(id, "rate") == 0) {
      if (snd_config_get_integer(n, &rate) < 0 || rate < 8000) return -EINVAL;
      continue;
    }
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (file == NULL) {
    SNDERR("tarvopipe needs a file");
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;

  pipe_pcm_t *p = calloc(1, sizeof *p);
  if (p == NULL) return -ENOMEM;
  p->fd = open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (p->fd < 0) {
    err = -errno;
    free(p);
    return err;
  }
  p->channels = (unsigned)channels;
  p->rate = (unsigned)rate;
  p->frame_bytes = 2 * p->channels;
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "TARVO pipe capture";
  p->io.callback = &callbacks;
  p->io.private_data = p;
  p->io.poll_fd = p->fd;
  p->io.poll_events = POLLIN;
  p->io.mmap_rw = 1;
  if ((err = snd_pcm_ioplug_create(&p->io, name, stream, mode)) < 0) {
    close(p->fd);
    free(p);
    return err;
  }
  static const unsigned int access_list[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static const unsigned int format_list[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access_list)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format_list)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, p->channels, p->channels)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, p->rate, p->rate)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64 * p->frame_bytes,
                                             p->rate * p->frame_bytes)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&p->io);
    return err;
  }
  *pcmp = p->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(tarvopipe)
