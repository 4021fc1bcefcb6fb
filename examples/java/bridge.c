/* The JNI bridge of org.libqxadb.QxadbFrontEnd: how host JNI code uses
 * the plugin layer's helpers. Node IDs travel as jlong, and failures
 * become QxadbExceptions that tell the library's reason.
 *
 * The helpers hand strings to and from the JVM in its modified UTF-8,
 * byte for byte; plugins speak standard UTF-8. The two differ for the
 * characters past U+FFFF (4 bytes in standard UTF-8, a surrogate pair of
 * 3 bytes each in modified UTF-8), so the bridge converts each string on
 * its way: arguments to standard UTF-8, answers to modified UTF-8. */
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qxacs.h"
#include "qxadb.h"
#include "qxadb_jni.h"

#define EXPORT __attribute__((visibility("default")))

static int is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

/* Writes the 16-bit unit u as modified UTF-8's 3 bytes; returns the end. */
static char *put3(char *out, unsigned u) {
  *out++ = (char)(0xE0 | (u >> 12));
  *out++ = (char)(0x80 | ((u >> 6) & 0x3F));
  *out++ = (char)(0x80 | (u & 0x3F));
  return out;
}

static char *put_replacement(char *out) { return put3(out, 0xFFFD); }

/* The length of the well-formed standard UTF-8 sequence at s, or 0. A
 * surrogate's 3 bytes (ED A0..BF) count: they are modified UTF-8 already. */
static size_t sequence_length(const unsigned char *s) {
  unsigned char b = s[0];
  if (b < 0x80) {
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    return is_continuation(s[1]) ? 2 : 0;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
    return s[1] >= low && s[1] <= 0xBF && is_continuation(s[2]) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    unsigned char low = b == 0xF0 ? 0x90 : 0x80;
    unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
    return s[1] >= low && s[1] <= high && is_continuation(s[2]) && is_continuation(s[3]) ? 4 : 0;
  }
  return 0;
}

/* A plugin's standard UTF-8 as modified UTF-8: a 4-byte sequence becomes
 * its surrogate pair, a byte that begins no well-formed sequence U+FFFD.
 * NULL when memory is short; the caller frees it. */
static char *modified_from_standard(const char *text) {
  const unsigned char *in = (const unsigned char *)text;
  char *result = malloc(3 * strlen(text) + 1); /* every byte gives 3 at most */
  char *out = result;
  if (result == NULL) {
    return NULL;
  }
  while (*in != '\0') {
    size_t n = sequence_length(in);
    if (n == 0) {
      out = put_replacement(out);
      ++in;
    } else if (n == 4) {
      unsigned long c = ((in[0] & 0x07ul) << 18) | ((in[1] & 0x3Ful) << 12) |
                        ((in[2] & 0x3Ful) << 6) | (in[3] & 0x3Ful);
      c -= 0x10000;
      out = put3(out, 0xD800 | (unsigned)(c >> 10));
      out = put3(out, 0xDC00 | (unsigned)(c & 0x3FF));
      in += 4;
    } else {
      memcpy(out, in, n);
      out += n;
      in += n;
    }
  }
  *out = '\0';
  return result;
}

/* The 16-bit unit of the 3-byte modified UTF-8 sequence at s when it is a
 * surrogate (ED A0..BF xx), else 0. */
static unsigned surrogate_at(const unsigned char *s) {
  if (s[0] != 0xED || s[1] < 0xA0 || s[1] > 0xBF || !is_continuation(s[2])) {
    return 0;
  }
  return 0xD000u | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
}

/* The JVM's modified UTF-8 as standard UTF-8 for a plugin: a surrogate
 * pair becomes its 4-byte sequence, a lone surrogate U+FFFD; all else
 * stays. NULL when memory is short; the caller frees it. */
static char *standard_from_modified(const char *text) {
  const unsigned char *in = (const unsigned char *)text;
  char *result = malloc(strlen(text) + 1); /* never longer */
  char *out = result;
  if (result == NULL) {
    return NULL;
  }
  while (*in != '\0') {
    unsigned high = surrogate_at(in);
    if (high == 0) {
      *out++ = (char)*in++;
      continue;
    }
    unsigned low = high < 0xDC00 ? surrogate_at(in + 3) : 0;
    if (low < 0xDC00) {
      out = put_replacement(out);
      in += 3;
      continue;
    }
    unsigned long c = 0x10000 + (((unsigned long)high - 0xD800) << 10) + (low - 0xDC00);
    *out++ = (char)(0xF0 | (c >> 18));
    *out++ = (char)(0x80 | ((c >> 12) & 0x3F));
    *out++ = (char)(0x80 | ((c >> 6) & 0x3F));
    *out++ = (char)(0x80 | (c & 0x3F));
    in += 6;
  }
  *out = '\0';
  return result;
}

static const char failure_class[] = "org/libqxadb/QxadbException";

static void throw_out_of_memory(JNIEnv *env) {
  ThrowByName(env, "java/lang/OutOfMemoryError", "QxadbFrontEnd: no memory for a string");
}

/* QxadbException "WHAT: REASON", the reason being the library's for the
 * call that just failed in this thread. */
static void throw_failure(JNIEnv *env, const char *what) {
  const char *reason = FWKGetLastReason();
  size_t size = strlen(what) + strlen(": ") + strlen(reason) + 1;
  char *message = malloc(size);
  char *modified = NULL;
  if (message != NULL) {
    snprintf(message, size, "%s: %s", what, reason);
    modified = modified_from_standard(message);
  }
  if (modified != NULL) {
    ThrowByName(env, failure_class, modified);
  } else {
    throw_out_of_memory(env);
  }
  free(modified);
  free(message);
}

/* A plugin that does not load: 'plugin "NAME" does not load: REASON'. */
static void throw_load_failure(JNIEnv *env, const char *name) {
  static const char format[] = "plugin \"%s\" does not load";
  size_t size = sizeof format + strlen(name);
  char *what = malloc(size);
  if (what == NULL) {
    throw_out_of_memory(env);
    return;
  }
  snprintf(what, size, format, name);
  throw_failure(env, what);
  free(what);
}

EXPORT jlong JNICALL Java_org_libqxadb_QxadbFrontEnd_open(JNIEnv *env, jclass cls, jstring plugin) {
  (void)cls;
  const astring *chars = GetAStrFromJavaString(env, plugin);
  if (chars == NULL) {
    return 0; /* NullPointerException pending */
  }
  char *name = standard_from_modified(chars);
  (*env)->ReleaseStringUTFChars(env, plugin, chars);
  if (name == NULL) {
    throw_out_of_memory(env);
    return 0;
  }
  void *node = QXDBPluginGetIDByName(name);
  if (node == NULL) {
    throw_load_failure(env, name);
  }
  free(name);
  return VoidCPtrToJLong(node);
}

/* The arguments as standard UTF-8, each in memory of its own: no local
 * reference is kept past its own turn. Returns how many were converted;
 * fewer than count with an exception pending. */
static jsize convert_arguments(JNIEnv *env, jobjectArray arguments, jsize count, astring **vector) {
  jsize got = 0;
  for (; got < count; ++got) {
    jstring argument = (jstring)(*env)->GetObjectArrayElement(env, arguments, got);
    const astring *chars = GetAStrFromJavaString(env, argument);
    if (chars == NULL) {
      FreeJavaString(env, argument);
      break; /* NullPointerException pending */
    }
    vector[got] = standard_from_modified(chars);
    (*env)->ReleaseStringUTFChars(env, argument, chars);
    FreeJavaString(env, argument);
    if (vector[got] == NULL) {
      throw_out_of_memory(env);
      break;
    }
  }
  return got;
}

/* The plugin's answer as a Java string, or NULL. The library's reason is
 * cleared before the send, so that one after it tells a call that failed
 * (the helper of an isolated plugin died or ran past its deadline) from a
 * plugin that answered nothing; with throw_on_failure set, a failed call
 * throws. */
static jstring answer_of(JNIEnv *env, void *node, jsize count, astring **vector,
                         int throw_on_failure) {
  FWKSetLastReason("%s", "");
  astring *response = QXDBPluginSendCmd(node, count, vector);
  if (response == NULL) {
    if (throw_on_failure && FWKGetLastReason()[0] != '\0') {
      throw_failure(env, "the call failed");
    }
    return NULL;
  }
  jstring answer = NULL;
  char *modified = modified_from_standard(response);
  QXDBPluginFreeData(node, response);
  if (modified == NULL) {
    throw_out_of_memory(env);
    return NULL;
  }
  answer = NewJavaStringFromAStr(env, modified);
  free(modified);
  return answer;
}

EXPORT jstring JNICALL Java_org_libqxadb_QxadbFrontEnd_call(JNIEnv *env, jclass cls, jlong id,
                                                            jobjectArray arguments,
                                                            jboolean throw_on_failure) {
  (void)cls;
  if (JNIValidateCPtr(env, id) == 0) {
    return NULL;
  }
  jsize count = (*env)->GetArrayLength(env, arguments);
  astring **vector = calloc((size_t)count + 1, sizeof *vector);
  if (vector == NULL) {
    throw_out_of_memory(env);
    return NULL;
  }
  jstring answer = NULL;
  jsize got = convert_arguments(env, arguments, count, vector);
  if (got == count) {
    answer =
        answer_of(env, JLongToVoidCPtr(id), count, vector, JbooleanToBooln(throw_on_failure) == 1);
  }
  for (jsize i = 0; i < got; ++i) {
    free(vector[i]);
  }
  free(vector);
  return answer;
}

EXPORT jboolean JNICALL Java_org_libqxadb_QxadbFrontEnd_modularChassis(JNIEnv *env, jclass cls) {
  (void)env;
  (void)cls;
  return BoolnToJboolean(QXDBCheckModularChassis());
}
