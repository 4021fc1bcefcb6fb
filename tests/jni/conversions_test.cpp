// The JNI conversions that need no Java virtual machine, in both widths.
#include "qxadb_jni.h"
#include "test_support.h"

namespace {

TEST(JniConversions, BooleansPointersAndDots) {
  EXPECT_EQ(JbooleanToBooln(1), 1);
  EXPECT_EQ(JbooleanToBooln(0), 0);
  EXPECT_EQ(JbooleanToBooln(2), 0);
  EXPECT_EQ(JbooleanToBooln(255), 0);
  EXPECT_EQ(BoolnToJboolean(1), JNI_TRUE);
  for (booln v : {booln{0}, booln{2}, booln{0xffff}}) {
    EXPECT_EQ(BoolnToJboolean(v), JNI_FALSE) << v;
  }
  int object = 0;
  EXPECT_EQ(JLongToVoidCPtr(VoidCPtrToJLong(&object)), &object);
  void *top = reinterpret_cast<void *>(~uintptr_t{0});
  EXPECT_EQ(JLongToVoidCPtr(VoidCPtrToJLong(top)), top);
  if constexpr (sizeof(void *) == 4) {
    EXPECT_EQ(VoidCPtrToJLong(top), jlong{0xffffffff}) << "zero-extended: positive";
    EXPECT_EQ(JLongToVoidCPtr(jlong{1} << 32), nullptr) << "the high half is dropped";
    EXPECT_EQ(JLongToVoidCPtr((jlong{1} << 32) | 0x10), reinterpret_cast<void *>(0x10));
  } else {
    EXPECT_EQ(JLongToVoidCPtr(jlong{1} << 32), reinterpret_cast<void *>(uintptr_t{1} << 32));
  }
  char dotted[] = "java.lang..String";
  EXPECT_EQ(JNIDotsToSlashes(dotted), dotted);
  EXPECT_STREQ(dotted, "java/lang//String");
  char empty[] = "";
  EXPECT_STREQ(JNIDotsToSlashes(empty), "");
  DebugPrintJException(nullptr, "does nothing, not even with the JNIEnv");
}

}  // namespace
