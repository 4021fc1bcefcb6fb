/*
 * qxadb_jni.h - helpers for the Java native code of the framework's Java
 * front ends: string, boolean and pointer conversions and exceptions.
 *
 * Every function that reaches the Java virtual machine takes the calling
 * thread's JNIEnv. An exception raised here stays pending in that thread;
 * none of these functions tests for, describes or clears one. They keep
 * no state. Compiles as C11 and as C++.
 */
#ifndef QXADB_JNI_H
#define QXADB_JNI_H

#include <jni.h>

#include "qxadb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Raises an exception of `className` (slash form, "java/lang/Exception")
 * with `message`. When the class cannot be found, the exception that
 * FindClass left pending stands instead. */
QXADB_API void ThrowByName(JNIEnv *env, const astring *className, const astring *message);
/* Deletes one local reference. */
QXADB_API void FreeJavaString(JNIEnv *env, jobject reference);
/* Replaces every '.' by '/' in place; returns `text`. */
QXADB_API astring *JNIDotsToSlashes(astring *text);
/* 1 when `value` is not 0; else raises java/lang/Exception "Invalid
 * pointer value" and returns 0. */
QXADB_API jint JNIValidateCPtr(JNIEnv *env, jlong value);
/* 1 for exactly 1, else 0. */
QXADB_API booln JbooleanToBooln(jboolean value);
/* JNI_TRUE for exactly 1, else JNI_FALSE. */
QXADB_API jboolean BoolnToJboolean(booln value);
/* The value narrowed to pointer width (the low half in 32-bit builds). */
QXADB_API void *JLongToVoidCPtr(jlong value);
/* The pointer zero-extended to 64 bits. */
QXADB_API jlong VoidCPtrToJLong(const void *pointer);
/* Does nothing. */
QXADB_API void DebugPrintJException(JNIEnv *env, const astring *text);

/* JNI_FALSE when the value is not NULL. Otherwise raises
 * java/lang/NullPointerException "NULL astring detected: <function>" (the
 * ustring and jstring forms likewise), cut to 63 characters, and returns
 * JNI_TRUE. */
QXADB_API jboolean JNINullAstring(JNIEnv *env, const astring *value, const astring *function);
QXADB_API jboolean JNINullUstring(JNIEnv *env, const ustring *value, const astring *function);
QXADB_API jboolean JNINullJstring(JNIEnv *env, jstring value, const astring *function);

/* New local references; NULL (with a NullPointerException pending) for a
 * NULL argument. Modified UTF-8 and UTF-16 pass unconverted. */
QXADB_API jstring NewJavaStringFromAStr(JNIEnv *env, const astring *text);
QXADB_API jstring NewJavaStringFromUStr(JNIEnv *env, const ustring *text);
/* The JVM's buffer for the string; give it back with ReleaseStringUTFChars
 * or ReleaseStringChars and the same jstring. NULL for a NULL argument. */
QXADB_API const astring *GetAStrFromJavaString(JNIEnv *env, jstring text);
QXADB_API const ustring *GetUStrFromJavaString(JNIEnv *env, jstring text);

/* A new java.lang.String[count] of the converted elements; NULL when the
 * class or the array cannot be had. When a conversion leaves an exception
 * pending (a NULL element, or the JVM out of memory), conversion stops and
 * NULL is returned: the partly filled array is deleted, so a caller never
 * mistakes it for a complete one. */
QXADB_API jobjectArray NewJavaStringArrayFromAStrArray(JNIEnv *env, jint count, astring **texts);

#ifdef __cplusplus
}
#endif

#endif /* QXADB_JNI_H */
