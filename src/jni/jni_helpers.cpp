// Helpers for Java native code. Every JVM call goes through the caller's
// JNIEnv function table; nothing survives from one call to the next.
#include <cstdio>

#include "qxadb_jni.h"

namespace {

// The fixed part of each format used below, such as "NULL astring detected: ", takes 23
// characters, which leaves 40 for the function's name.
constexpr size_t kMessageSize = 64;

// The shared null check: `format` holds one %s for the function's name.
jboolean nullCheck(JNIEnv *env, const void *value, const char *format, const char *function) {
  if (value != nullptr) {
    return JNI_FALSE;
  }
  char message[kMessageSize];
  // snprintf cuts a longer message to 63 characters and terminates it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  (void)std::snprintf(message, sizeof message, format, function != nullptr ? function : "");
#pragma GCC diagnostic pop
  // From here an exception is pending, so a caller that gets JNI_TRUE must return to Java without
  // making ordinary JNI calls.
  ThrowByName(env, "java/lang/NullPointerException", message);
  return JNI_TRUE;
}

}  // namespace

extern "C" {

QXADB_API void ThrowByName(JNIEnv *env, const astring *className, const astring *message) {
  jclass cls = env->FindClass(className);
  // When the class is not found, FindClass has already left its own exception pending, and that
  // one reaches Java instead.
  if (cls != nullptr) {
    (void)env->ThrowNew(cls, message);
  }
  env->DeleteLocalRef(cls);
}

QXADB_API void FreeJavaString(JNIEnv *env, jobject reference) { env->DeleteLocalRef(reference); }

// Turns "java.lang.String" into "java/lang/String", the form FindClass takes. It writes into the
// caller's buffer, which must be writable and not null.
QXADB_API astring *JNIDotsToSlashes(astring *text) {
  for (astring *p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      *p = '/';
    }
  }
  return text;
}

// Rejects zero alone: any other value gives 1, with no check that it points at anything. On 0 the
// exception is already pending.
QXADB_API jint JNIValidateCPtr(JNIEnv *env, jlong value) {
  if (value != 0) {
    return 1;
  }
  ThrowByName(env, "java/lang/Exception", "Invalid pointer value");
  return 0;
}

// Only exactly 1 counts as true, here and in the reverse conversion: a value of 2 becomes 0.
QXADB_API booln JbooleanToBooln(jboolean value) { return value == 1 ? 1 : 0; }

QXADB_API jboolean BoolnToJboolean(booln value) { return value == 1 ? JNI_TRUE : JNI_FALSE; }

QXADB_API void *JLongToVoidCPtr(jlong value) {
  // Goes through uintptr_t so that the integer has the pointer's width before the cast;
  // VoidCPtrToJLong takes the same way back, so a pointer survives the round trip. A high address
  // may show as a negative jlong in Java.
  return reinterpret_cast<void *>(static_cast<uintptr_t>(value));
}

QXADB_API jlong VoidCPtrToJLong(const void *pointer) {
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(pointer));
}

// Does nothing with either argument: an exception pending at the call is still pending afterwards
// and surfaces in Java.
QXADB_API void DebugPrintJException(JNIEnv * /*env*/, const astring * /*text*/) {}

QXADB_API jboolean JNINullAstring(JNIEnv *env, const astring *value, const astring *function) {
  return nullCheck(env, value, "NULL astring detected: %s", function);
}

QXADB_API jboolean JNINullUstring(JNIEnv *env, const ustring *value, const astring *function) {
  return nullCheck(env, value, "NULL ustring detected: %s", function);
}

QXADB_API jboolean JNINullJstring(JNIEnv *env, jstring value, const astring *function) {
  return nullCheck(env, value, "NULL jstring detected: %s", function);
}

QXADB_API jstring NewJavaStringFromAStr(JNIEnv *env, const astring *text) {
  if (JNINullAstring(env, text, "NewJavaStringFromAStr") == JNI_TRUE) {
    return nullptr;
  }
  // NewStringUTF reads modified UTF-8, which differs from standard UTF-8 for characters beyond
  // U+FFFF. Null from here means that the JVM could not make the string.
  return env->NewStringUTF(text);
}

QXADB_API jstring NewJavaStringFromUStr(JNIEnv *env, const ustring *text) {
  if (JNINullUstring(env, text, "NewJavaStringFromUStr") == JNI_TRUE) {
    return nullptr;
  }
  // The cast relies on a ustring unit being as wide as a jchar. The length is passed in units, and
  // the text ends at its first zero unit.
  return env->NewString(reinterpret_cast<const jchar *>(text),
                        static_cast<jsize>(FWKUniStrlen(text)));
}

QXADB_API const astring *GetAStrFromJavaString(JNIEnv *env, jstring text) {
  if (JNINullJstring(env, text, "GetAStrFromJavaString") == JNI_TRUE) {
    return nullptr;
  }
  jboolean isCopy = JNI_FALSE;
  // The characters belong to the JVM: the caller hands them back with ReleaseStringUTFChars and
  // the same jstring.
  return env->GetStringUTFChars(text, &isCopy);
}

QXADB_API const ustring *GetUStrFromJavaString(JNIEnv *env, jstring text) {
  if (JNINullJstring(env, text, "GetUStrFromJavaString") == JNI_TRUE) {
    return nullptr;
  }
  jboolean isCopy = JNI_FALSE;
  // To be given back with ReleaseStringChars, not the UTF variant. JNI promises no terminating
  // zero here, so the length comes from GetStringLength.
  return reinterpret_cast<const ustring *>(env->GetStringChars(text, &isCopy));
}

// All or nothing: a null entry, or a null `texts` with a count above 0, raises
// NullPointerException and gives null. A count of 0 gives an empty array and never reads `texts`.
QXADB_API jobjectArray NewJavaStringArrayFromAStrArray(JNIEnv *env, jint count, astring **texts) {
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) {
    DebugPrintJException(env, "NewJavaStringArrayFromAStrArray: can't find class java/lang/String");
    return nullptr;
  }
  jobjectArray array = env->NewObjectArray(count, stringClass, nullptr);
  if (array == nullptr) {
    DebugPrintJException(
        env, "NewJavaStringArrayFromAStrArray: java string array initialization failed");
    return nullptr;
  }
  for (jint i = 0; i < count; ++i) {
    jstring element = NewJavaStringFromAStr(env, texts != nullptr ? texts[i] : nullptr);
    if (element == nullptr) {
      // An exception is pending: only DeleteLocalRef may follow.
      env->DeleteLocalRef(array);
      return nullptr;
    }
    env->SetObjectArrayElement(array, i, element);
    // The array now keeps the string alive. Dropping the local reference in each round keeps a
    // long list from filling the JVM's local reference table.
    FreeJavaString(env, element);
  }
  return array;
}

}  // extern "C"
