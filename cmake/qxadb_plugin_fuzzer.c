/*
 * The plugin kit's libFuzzer driver. qxadb_add_plugin_fuzzer compiles it
 * together with a plugin's own sources, with QXA_PLUGIN_NAME and one
 * QXA_HAVE_<entry point> per entry point defined as for the plugin, and
 * calls the plugin's entry points directly, the way the library would.
 *
 * Input format (seeds can be written by hand, e.g. with printf):
 *   the input is the vector's strings one after another, each ending in a
 *   NUL byte; bytes after the last NUL make one more string. An empty input
 *   is skipped: a host never sends zero strings. So
 *       printf 'qxacmd=getchassisprops\0oid=2\0' > seeds/chassis
 *   is the two-string vector {"qxacmd=getchassisprops", "oid=2"}.
 *   The wide pair gets the same strings read as UTF-8, where a byte that
 *   does not begin a well-formed sequence becomes the 16-bit unit of its own
 *   value, and ED A0 80 .. ED BF BF give the lone surrogates D800 .. DFFF.
 *
 * Each input goes to the 8-bit send and then its free; to the wide send and
 * then its free where the plugin has the wide pair; for a CLI plugin to the
 * send, the free, the rights query and the destroy. Every string sits in a
 * heap block of exactly its size, so AddressSanitizer sees a read past its
 * end.
 *
 * One input may run for QXA_FUZZ_TIMEOUT seconds (qxadb_add_plugin_fuzzer's
 * TIMEOUT, 10 by default) unless the command line gives a -timeout= of its
 * own: past it, libFuzzer stops and keeps the input as timeout-<hash>.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qxadb_plugin.h"

#ifndef QXA_PLUGIN_NAME
#error "QXA_PLUGIN_NAME must name the plugin (qxadb_add_plugin_fuzzer defines it)"
#endif

#ifdef QXA_HAVE_sendCmd
QXA_PLUGIN_EXTERN char *QXA_ENTRY(sendCmd)(int32_t count, char **vector);
#endif
#ifdef QXA_HAVE_freeData
QXA_PLUGIN_EXTERN void QXA_ENTRY(freeData)(char *response);
#endif
#ifdef QXA_HAVE_sendCmdW
QXA_PLUGIN_EXTERN qxa_wchar *QXA_ENTRY(sendCmdW)(int32_t count, qxa_wchar **vector);
#endif
#ifdef QXA_HAVE_freeDataW
QXA_PLUGIN_EXTERN void QXA_ENTRY(freeDataW)(qxa_wchar *response);
#endif
#ifdef QXA_HAVE_sendRequest
QXA_PLUGIN_EXTERN char *QXA_ENTRY(sendRequest)(int32_t count, char **vector);
#endif
#ifdef QXA_HAVE_freeResponse
QXA_PLUGIN_EXTERN void QXA_ENTRY(freeResponse)(char *response);
#endif
#ifdef QXA_HAVE_getRequiredUserRights
QXA_PLUGIN_EXTERN uint32_t QXA_ENTRY(getRequiredUserRights)(int32_t count, char **vector);
#endif
#ifdef QXA_HAVE_destroyCLIP
QXA_PLUGIN_EXTERN void QXA_ENTRY(destroyCLIP)(void);
#endif

#ifndef QXA_FUZZ_TIMEOUT
#define QXA_FUZZ_TIMEOUT 10
#endif
#define QXA_STRINGIFY(x) #x
#define QXA_STRING(x) QXA_STRINGIFY(x)

int LLVMFuzzerInitialize(int *argc, char ***argv);
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* libFuzzer's own limit for one input is 1200 s, so a plugin that hangs
 * would keep a timed run silent for ever. The kit's limit goes first on
 * the command line, which libFuzzer reads after this call; a -timeout=
 * given there wins. */
int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static char limit[] = "-timeout=" QXA_STRING(QXA_FUZZ_TIMEOUT);
  static char **with_limit; /* libFuzzer keeps using it */
  for (int i = 1; i < *argc; ++i) {
    if (strncmp((*argv)[i], "-timeout=", strlen("-timeout=")) == 0) {
      return 0;
    }
  }
  with_limit = malloc(((size_t)*argc + 2) * sizeof *with_limit);
  if (with_limit == NULL) {
    return 0;
  }
  with_limit[0] = (*argv)[0];
  with_limit[1] = limit;
  memcpy(with_limit + 2, *argv + 1, ((size_t)*argc - 1) * sizeof *with_limit);
  with_limit[*argc + 1] = NULL;
  *argc += 1;
  *argv = with_limit;
  return 0;
}

/* The input's strings: start and length of each, in order. */
typedef struct {
  int32_t count;
  const uint8_t **start;
  size_t *length;
} split_t;

static int split(const uint8_t *data, size_t size, split_t *out) {
  int32_t count = 0;
  for (size_t i = 0; i < size; ++i) {
    count += data[i] == 0;
  }
  count += size > 0 && data[size - 1] != 0;
  out->count = count;
  out->start = malloc((size_t)count * sizeof *out->start);
  out->length = malloc((size_t)count * sizeof *out->length);
  if (out->start == NULL || out->length == NULL) {
    free(out->start);
    free(out->length);
    return 0;
  }
  size_t from = 0;
  for (int32_t k = 0; k < count; ++k) {
    size_t to = from;
    while (to < size && data[to] != 0) {
      ++to;
    }
    out->start[k] = data + from;
    out->length[k] = to - from;
    from = to + 1;
  }
  return 1;
}

static void free_split(split_t *s) {
  free(s->start);
  free(s->length);
}

/* The 8-bit vector, each string in its own block; NULL when out of memory. */
static char **narrow_vector(const split_t *s) {
  char **v = calloc((size_t)s->count, sizeof *v);
  for (int32_t k = 0; v != NULL && k < s->count; ++k) {
    v[k] = malloc(s->length[k] + 1);
    if (v[k] == NULL) {
      abort(); /* not the plugin's fault: stop the run plainly */
    }
    memcpy(v[k], s->start[k], s->length[k]);
    v[k][s->length[k]] = '\0';
  }
  return v;
}

#define FREE_VECTOR(v, count)                                 \
  do {                                                        \
    for (int32_t k_ = 0; (v) != NULL && k_ < (count); ++k_) { \
      free((v)[k_]);                                          \
    }                                                         \
    free(v);                                                  \
  } while (0)

static void narrow_calls(int32_t count, char **v) {
#if defined(QXA_HAVE_sendRequest)
  char *response = QXA_ENTRY(sendRequest)(count, v);
#if defined(QXA_HAVE_freeResponse)
  QXA_ENTRY(freeResponse)(response);
#else
  (void)response;
#endif
#elif defined(QXA_HAVE_sendCmd)
  char *response = QXA_ENTRY(sendCmd)(count, v);
#if defined(QXA_HAVE_freeData)
  QXA_ENTRY(freeData)(response);
#else
  (void)response;
#endif
#endif
#if defined(QXA_HAVE_getRequiredUserRights)
  (void)QXA_ENTRY(getRequiredUserRights)(count, v);
#endif
#if defined(QXA_HAVE_destroyCLIP)
  QXA_ENTRY(destroyCLIP)();
#endif
  (void)count;
  (void)v;
}

#if defined(QXA_HAVE_sendCmdW)
static int continuation(const uint8_t *s, size_t n, size_t at, size_t k) {
  for (size_t j = 1; j <= k; ++j) {
    if (at + j >= n || (s[at + j] & 0xC0) != 0x80) {
      return 0;
    }
  }
  return 1;
}

/* Lenient UTF-8 to UTF-16 (see the input format above); never more units
 * than bytes. Returns the number of units written. */
static size_t decode(const uint8_t *s, size_t n, qxa_wchar *out) {
  size_t units = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t c = s[i];
    uint32_t cp = c;
    size_t extra = 0;
    if ((c >> 5) == 6 && continuation(s, n, i, 1)) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if ((c >> 4) == 14 && continuation(s, n, i, 2)) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if ((c >> 3) == 30 && continuation(s, n, i, 3)) {
      extra = 3;
      cp = c & 0x07u;
    }
    for (size_t j = 1; j <= extra; ++j) {
      cp = (cp << 6) | (s[i + j] & 0x3Fu);
    }
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out[units++] = (qxa_wchar)(0xD800 + (cp >> 10));
      out[units++] = (qxa_wchar)(0xDC00 + (cp & 0x3FF));
    } else if (cp > 0x10FFFF) {
      out[units++] = c; /* out of range: the lead byte alone */
      extra = 0;
    } else {
      out[units++] = (qxa_wchar)cp;
    }
    i += extra + 1;
  }
  return units;
}

static qxa_wchar **wide_vector(const split_t *s) {
  qxa_wchar **v = calloc((size_t)s->count, sizeof *v);
  for (int32_t k = 0; v != NULL && k < s->count; ++k) {
    qxa_wchar *units = malloc((s->length[k] + 1) * sizeof *units);
    if (units == NULL) {
      abort();
    }
    const size_t n = decode(s->start[k], s->length[k], units);
    units[n] = 0;
    /* A block of exactly the string's size. */
    v[k] = realloc(units, (n + 1) * sizeof *units);
    if (v[k] == NULL) {
      abort();
    }
  }
  return v;
}

static void wide_calls(int32_t count, qxa_wchar **v) {
  qxa_wchar *response = QXA_ENTRY(sendCmdW)(count, v);
#if defined(QXA_HAVE_freeDataW)
  QXA_ENTRY(freeDataW)(response);
#else
  (void)response;
#endif
}
#endif

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  split_t s;
  if (size == 0 || !split(data, size, &s)) {
    return 0;
  }
  char **narrow = narrow_vector(&s);
  if (narrow != NULL) {
    narrow_calls(s.count, narrow);
  }
  FREE_VECTOR(narrow, s.count);
#if defined(QXA_HAVE_sendCmdW)
  qxa_wchar **wide = wide_vector(&s);
  if (wide != NULL) {
    wide_calls(s.count, wide);
  }
  FREE_VECTOR(wide, s.count);
#endif
  free_split(&s);
  return 0;
}
