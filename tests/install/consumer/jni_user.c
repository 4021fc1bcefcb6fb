/* JNI code built against the installed package: jni.h comes from the JDK
 * directories that qxadb::jni and qxadb-jni.pc carry. */
#include <qxadb_jni.h>

jboolean jni_user_installed(JNIEnv *env, jstring name) {
  const astring *text = GetAStrFromJavaString(env, name);
  if (text == NULL) {
    return JNI_FALSE; /* NullPointerException pending */
  }
  booln installed = QXDBPluginInstalledByName(text);
  (*env)->ReleaseStringUTFChars(env, name, text);
  return BoolnToJboolean(installed);
}
