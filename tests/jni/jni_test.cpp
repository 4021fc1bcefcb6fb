// The JNI helpers inside a real Java virtual machine, created in-process
// with -Xcheck:jni so the JVM itself reports misuse.
#include <dlfcn.h>
#include <jni.h>
#include <signal.h>

#include <string>
#include <vector>

#include "qxadb_jni.h"
#include "test_support.h"

namespace {

JavaVM *gVm = nullptr;
JNIEnv *gEnv = nullptr;

// libjvm.so opened as the java launcher opens it: a program linked to it
// directly leaves symbols that only the JVM's own loading resolves (the
// i386 client VM's _SafeFetch32_impl), so the link would fail there.
using CreateJavaVM = jint (*)(JavaVM **, void **, void *);
CreateJavaVM createJavaVM() {
  void *jvm = dlopen(QXADB_TEST_LIBJVM, RTLD_NOW | RTLD_GLOBAL);
  if (jvm == nullptr) {
    ADD_FAILURE() << "dlopen " << QXADB_TEST_LIBJVM << ": " << dlerror();
    return nullptr;
  }
  return reinterpret_cast<CreateJavaVM>(dlsym(jvm, "JNI_CreateJavaVM"));
}

class Jvm : public ::testing::Environment {
 public:
  void SetUp() override {
    const CreateJavaVM create = createJavaVM();
    ASSERT_NE(create, nullptr) << dlerror();
    JavaVMOption options[1];
    options[0].optionString = const_cast<char *>("-Xcheck:jni");
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    ASSERT_EQ(create(&gVm, reinterpret_cast<void **>(&gEnv), &args), JNI_OK);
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

namespace {

// A plugin run isolated inside the JVM: its crash fails the call and
// leaves the JVM, its signal handlers and its threads as they were.
class JniIsolated : public qxatest::RegistryTest {
 protected:
  qxatest::ScopedEnv bypass_{"MNF_BYPASS_PLUGIN_INSTALL_CHECK", ""};
  qxatest::ScopedEnv isolate_{"QXA_ISOLATE", "unruly"};
};

// The handler of each signal the JVM may have taken for its own use.
std::vector<std::string> handlers() {
  std::vector<std::string> out;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGCHLD, SIGPIPE, SIGQUIT, SIGUSR2}) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    out.push_back(std::to_string(sig) + " " +
                  qxatest::hex(reinterpret_cast<void *>(now.sa_handler)) + " " +
                  std::to_string(now.sa_flags));
  }
  return out;
}

std::string javaRoundTrip(const char *text) {
  jstring s = NewJavaStringFromAStr(gEnv, text);
  const std::string back = utf8(s);
  gEnv->DeleteLocalRef(s);
  return back;
}

TEST_F(JniIsolated, CrashFailsTheCallAndTheJvmGoesOn) {
  const auto before = handlers();
  void *node = QXDBPluginGetIDByName("unruly");
  ASSERT_NE(node, nullptr) << FWKGetLastReason();
  char crash[] = "crash=", sound[] = "a=1";
  astring *crashing[] = {crash};
  astring *answering[] = {sound};

  EXPECT_EQ(QXDBPluginSendCmd(node, 1, crashing), nullptr);
  EXPECT_STREQ(FWKGetLastReason(),
               "plugin unruly: its helper process died of SIGSEGV in unruly_sendCmd");
  // The JVM's own work after it: a string through the helpers, a full
  // collection (its threads meet at a safepoint) and a class loaded.
  EXPECT_EQ(javaRoundTrip("still here"), "still here");
  jclass system = gEnv->FindClass("java/lang/System");
  ASSERT_NE(system, nullptr);
  gEnv->CallStaticVoidMethod(system, gEnv->GetStaticMethodID(system, "gc", "()V"));
  EXPECT_FALSE(gEnv->ExceptionCheck());
  gEnv->DeleteLocalRef(system);

  astring *answer = QXDBPluginSendCmd(node, 1, answering);
  ASSERT_NE(answer, nullptr) << "the next call starts a new helper: " << FWKGetLastReason();
  EXPECT_EQ(javaRoundTrip(answer), "a=1");
  QXDBPluginFreeData(node, answer);
  EXPECT_EQ(handlers(), before);
}

}  // namespace
