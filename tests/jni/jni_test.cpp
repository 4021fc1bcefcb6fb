// The JNI helpers inside a real Java virtual machine, created in-process
// with -Xcheck:jni so the JVM itself reports misuse.
#include <jni.h>

#include <string>

#include "qxadb_jni.h"
#include "test_support.h"

namespace {

JavaVM *gVm = nullptr;
JNIEnv *gEnv = nullptr;

class Jvm : public ::testing::Environment {
 public:
  void SetUp() override {
    JavaVMOption options[1];
    options[0].optionString = const_cast<char *>("-Xcheck:jni");
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    ASSERT_EQ(JNI_CreateJavaVM(&gVm, reinterpret_cast<void **>(&gEnv), &args), JNI_OK);
  }
};

const auto *const kJvm = ::testing::AddGlobalTestEnvironment(new Jvm);

// The string's modified UTF-8 bytes; "" for null.
std::string utf8(jstring s) {
  if (s == nullptr) {
    return "";
  }
  const char *chars = gEnv->GetStringUTFChars(s, nullptr);
  std::string out = chars;
  gEnv->ReleaseStringUTFChars(s, chars);
  return out;
}

// The pending exception's class and message, cleared; "" when none.
std::string takeException() {
  jthrowable t = gEnv->ExceptionOccurred();
  if (t == nullptr) {
    return "";
  }
  gEnv->ExceptionClear();
  jclass cls = gEnv->GetObjectClass(t);
  jclass classClass = gEnv->FindClass("java/lang/Class");
  auto name = static_cast<jstring>(gEnv->CallObjectMethod(
      cls, gEnv->GetMethodID(classClass, "getName", "()Ljava/lang/String;")));
  EXPECT_FALSE(gEnv->ExceptionCheck());
  auto message = static_cast<jstring>(
      gEnv->CallObjectMethod(t, gEnv->GetMethodID(cls, "getMessage", "()Ljava/lang/String;")));
  EXPECT_FALSE(gEnv->ExceptionCheck());
  const std::string out = utf8(name) + ": " + utf8(message);
  gEnv->DeleteLocalRef(t);
  gEnv->DeleteLocalRef(cls);
  gEnv->DeleteLocalRef(classClass);
  gEnv->DeleteLocalRef(name);
  gEnv->DeleteLocalRef(message);
  return out;
}

TEST(JniExceptions, NullChecksNameTheCaller) {
  const std::string npe = "java.lang.NullPointerException: ";
  struct {
    bool (*returnsNull)();
    std::string exception;
  } cases[] = {
      {[] { return NewJavaStringFromAStr(gEnv, nullptr) == nullptr; },
       npe + "NULL astring detected: NewJavaStringFromAStr"},
      {[] { return NewJavaStringFromUStr(gEnv, nullptr) == nullptr; },
       npe + "NULL ustring detected: NewJavaStringFromUStr"},
      {[] { return GetAStrFromJavaString(gEnv, nullptr) == nullptr; },
       npe + "NULL jstring detected: GetAStrFromJavaString"},
      {[] { return GetUStrFromJavaString(gEnv, nullptr) == nullptr; },
       npe + "NULL jstring detected: GetUStrFromJavaString"},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(c.returnsNull()) << c.exception;
    EXPECT_EQ(takeException(), c.exception);
  }
  EXPECT_EQ(JNINullAstring(gEnv, "x", "f"), JNI_FALSE);
  EXPECT_EQ(takeException(), "");
}

TEST(JniExceptions, MessagesAreCutAt63Characters) {
  const std::string name40(40, 'f');
  EXPECT_EQ(JNINullAstring(gEnv, nullptr, name40.c_str()), JNI_TRUE);
  EXPECT_EQ(takeException(), "java.lang.NullPointerException: NULL astring detected: " + name40);
  const std::string name41(41, 'g');
  EXPECT_EQ(JNINullUstring(gEnv, nullptr, name41.c_str()), JNI_TRUE);
  EXPECT_EQ(takeException(),
            "java.lang.NullPointerException: NULL ustring detected: " + name41.substr(0, 40));
}

TEST(JniExceptions, ThrowByNameAndPointerValidation) {
  ThrowByName(gEnv, "java/lang/IllegalStateException", "bad state");
  EXPECT_EQ(takeException(), "java.lang.IllegalStateException: bad state");
  ThrowByName(gEnv, "no/such/Class", "lost");
  EXPECT_EQ(takeException().rfind("java.lang.NoClassDefFoundError: no/such/Class", 0), 0u);
  EXPECT_EQ(JNIValidateCPtr(gEnv, 0), 0);
  EXPECT_EQ(takeException(), "java.lang.Exception: Invalid pointer value");
  EXPECT_EQ(JNIValidateCPtr(gEnv, jlong{1} << 32), 1) << "high half alone counts";
  EXPECT_EQ(takeException(), "");
}

TEST(JniStrings, RoundTripsKeepBytesAndUnits) {
  for (const char *text : {"", "plain", "caf\xc3\xa9", "\xed\xa0\xbd\xed\xb8\x80"}) {
    jstring s = NewJavaStringFromAStr(gEnv, text);
    ASSERT_NE(s, nullptr);
    const astring *back = GetAStrFromJavaString(gEnv, s);
    EXPECT_STREQ(back, text);
    gEnv->ReleaseStringUTFChars(s, back);
    FreeJavaString(gEnv, s);
  }
  const ustring units[] = {'h', 0xe9, 0xd83d, 0xde00, 0};
  jstring w = NewJavaStringFromUStr(gEnv, units);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(gEnv->GetStringLength(w), 4);
  const ustring *wback = GetUStrFromJavaString(gEnv, w);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(wback[i], units[i]);
  }
  gEnv->ReleaseStringChars(w, reinterpret_cast<const jchar *>(wback));
  FreeJavaString(gEnv, w);
  const ustring empty[] = {0};
  jstring e = NewJavaStringFromUStr(gEnv, empty);
  EXPECT_EQ(gEnv->GetStringLength(e), 0);
  FreeJavaString(gEnv, e);
  EXPECT_EQ(takeException(), "");
}

TEST(JniStrings, ArraysOfZeroThreeAndANullElement) {
  jobjectArray none = NewJavaStringArrayFromAStrArray(gEnv, 0, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(gEnv->GetArrayLength(none), 0);
  gEnv->DeleteLocalRef(none);
  char a[] = "a", b[] = "b=2", c[] = "c";
  astring *three[] = {a, b, c};
  jobjectArray arr = NewJavaStringArrayFromAStrArray(gEnv, 3, three);
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(gEnv->GetArrayLength(arr), 3);
  auto second = static_cast<jstring>(gEnv->GetObjectArrayElement(arr, 1));
  EXPECT_EQ(utf8(second), "b=2");
  gEnv->DeleteLocalRef(second);
  gEnv->DeleteLocalRef(arr);
  astring *withNull[] = {a, nullptr, c};
  EXPECT_EQ(NewJavaStringArrayFromAStrArray(gEnv, 3, withNull), nullptr);
  EXPECT_EQ(takeException(),
            "java.lang.NullPointerException: NULL astring detected: NewJavaStringFromAStr");
  EXPECT_EQ(NewJavaStringArrayFromAStrArray(gEnv, -1, three), nullptr);
  EXPECT_EQ(takeException().rfind("java.lang.NegativeArraySizeException", 0), 0u);
}

}  // namespace
