/* The JNI bridge of QxadbFrontEnd: how host JNI code uses the plugin
 * layer's helpers. Every string crosses with the helpers' conversions,
 * node IDs travel as jlong, and failures become Java exceptions. */
#include <jni.h>
#include <stdlib.h>

#include "qxadb.h"
#include "qxadb_jni.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT jlong JNICALL Java_QxadbFrontEnd_open(JNIEnv *env, jclass cls, jstring plugin) {
  (void)cls;
  const astring *name = GetAStrFromJavaString(env, plugin);
  if (name == NULL) {
    return 0; /* NullPointerException pending */
  }
  void *node = QXDBPluginGetIDByName(name);
  (*env)->ReleaseStringUTFChars(env, plugin, name);
  jlong id = VoidCPtrToJLong(node);
  if (JNIValidateCPtr(env, id) == 0) {
    return 0; /* java.lang.Exception "Invalid pointer value" pending */
  }
  return id;
}

EXPORT jstring JNICALL Java_QxadbFrontEnd_send(JNIEnv *env, jclass cls, jlong id,
                                              jobjectArray arguments) {
  (void)cls;
  if (JNIValidateCPtr(env, id) == 0) {
    return NULL;
  }
  jsize count = (*env)->GetArrayLength(env, arguments);
  astring **vector = calloc((size_t)count + 1, sizeof *vector);
  jstring *strings = calloc((size_t)count + 1, sizeof *strings);
  jstring answer = NULL;
  jsize got = 0;
  for (; vector != NULL && strings != NULL && got < count; ++got) {
    strings[got] = (jstring)(*env)->GetObjectArrayElement(env, arguments, got);
    vector[got] = (astring *)GetAStrFromJavaString(env, strings[got]);
    if (vector[got] == NULL) {
      break; /* NullPointerException pending */
    }
  }
  if (got == count) {
    void *node = JLongToVoidCPtr(id);
    astring *response = QXDBPluginSendCmd(node, count, vector);
    if (response != NULL) {
      answer = NewJavaStringFromAStr(env, response);
      QXDBPluginFreeData(node, response);
    }
  }
  for (jsize i = 0; i < got; ++i) {
    (*env)->ReleaseStringUTFChars(env, strings[i], vector[i]);
    FreeJavaString(env, strings[i]);
  }
  if (got < count && strings != NULL && strings[got] != NULL) {
    FreeJavaString(env, strings[got]);
  }
  free(vector);
  free(strings);
  return answer;
}

EXPORT jboolean JNICALL Java_QxadbFrontEnd_modularChassis(JNIEnv *env, jclass cls) {
  (void)env;
  (void)cls;
  return BoolnToJboolean(QXDBCheckModularChassis());
}
