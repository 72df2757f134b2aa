// Owners for what JNI hands out, and the rules that every native and every call up to Java follow: no C++
// exception reaches the JVM, and no JNI call is made while a Java exception is pending.
#pragma once

#include "Support/Bytes.h"

#include <jni.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Clears a pending Java exception, so that the native can carry on. The first one is thrown again when the
// native returns; on a thread that is in no native it is dropped. True when there was one.
bool SetAsideException(JNIEnv* env);

// Clears a pending Java exception that is an answer rather than a fault, and gives its text (its toString).
// It goes no further. Nothing when none was pending.
std::optional<std::string> TakeException(JNIEnv* env);

// One call of a native on this thread. Natives get theirs from RunNative.
class NativeCall {
public:
    explicit NativeCall(JNIEnv* env);
    NativeCall(const NativeCall&) = delete;
    ~NativeCall();

    // In a catch block: has Java hear of the C++ exception as an OutOfMemoryError or a RuntimeException.
    void reportCurrentException() noexcept;

private:
    friend bool SetAsideException(JNIEnv*);

    JNIEnv* mEnv;
    NativeCall* mOuter;
    jobject mFirstException = nullptr;
};

// Runs the body of a native. The second form gives `failure` when the body ends with a C++ exception.
template <typename Body>
void RunNative(JNIEnv* env, Body&& body) noexcept
{
    NativeCall call(env);
    try {
        body();
    } catch (...) {
        call.reportCurrentException();
    }
}

template <typename Result, typename Body>
Result RunNative(JNIEnv* env, Result failure, Body&& body) noexcept
{
    Result result = failure;
    RunNative(env, [&] { result = body(); });
    return result;
}

JavaVM* JavaVmOf(JNIEnv* env);

// The calling thread's environment, or null when there is none to be had. A thread that the JVM does not know
// is attached for this scope.
class AttachedEnv {
public:
    explicit AttachedEnv(JavaVM* vm);
    AttachedEnv(const AttachedEnv&) = delete;
    ~AttachedEnv();

    operator JNIEnv*() const { return mEnv; }
    JNIEnv* operator->() const { return mEnv; }

private:
    JNIEnv* mEnv = nullptr;
    JavaVM* mAttachedTo = nullptr;
};

// Takes over the result of a JNI call that makes a local reference; null means that the call failed.
template <typename Reference>
class LocalRef {
public:
    LocalRef(JNIEnv* env, Reference reference) : mEnv(env), mReference(reference) { SetAsideException(env); }
    LocalRef(LocalRef&& other) noexcept : mEnv(other.mEnv), mReference(other.release()) {}

    ~LocalRef()
    {
        if (mReference)
            mEnv->DeleteLocalRef(mReference);
    }

    Reference get() const { return mReference; }
    Reference release() { return std::exchange(mReference, nullptr); }
    explicit operator bool() const { return mReference != nullptr; }

private:
    JNIEnv* mEnv;
    Reference mReference;
};

// A global reference, which any thread may release. Keep it out of static destructors (see Immortal.h).
class GlobalRef {
public:
    GlobalRef() = default;
    GlobalRef(JNIEnv* env, jobject object);
    GlobalRef(GlobalRef&& other) noexcept { *this = std::move(other); }
    GlobalRef& operator=(GlobalRef&& other) noexcept;
    ~GlobalRef() { reset(); }

    void reset();
    jobject get() const { return mReference; }
    JavaVM* vm() const { return mVm; }
    explicit operator bool() const { return mReference != nullptr; }

private:
    JavaVM* mVm = nullptr;
    jobject mReference = nullptr;
};

// Holds an object's Java monitor; does nothing for a null object.
class MonitorLock {
public:
    MonitorLock(JNIEnv* env, jobject object);
    MonitorLock(const MonitorLock&) = delete;
    ~MonitorLock();

private:
    JNIEnv* mEnv;
    jobject mHeld = nullptr;
};

// The memory of a direct ByteBuffer; empty for any other buffer and for null.
MutableByteSpan DirectBytesOf(JNIEnv* env, jobject buffer);

// A Java string's text; a null string counts as empty. Paths want real UTF-8.
std::u16string Utf16Of(JNIEnv* env, jstring text);
std::string Utf8Of(JNIEnv* env, jstring text);
std::string ModifiedUtf8Of(JNIEnv* env, jstring text);

// A Java string from any bytes (see ToModifiedUtf8), and a Java byte array.
LocalRef<jstring> NewJavaString(JNIEnv* env, std::string_view bytes);
LocalRef<jbyteArray> NewJavaBytes(JNIEnv* env, ByteSpan bytes);

// Null when the class lacks the member. A missing method leaves no exception; a missing field sets its error
// aside for Java.
jmethodID FindMethod(JNIEnv* env, jclass type, const char* name, const char* signature);
jmethodID FindStaticMethod(JNIEnv* env, jclass type, const char* name, const char* signature);
jfieldID FindField(JNIEnv* env, jclass type, const char* name, const char* signature);

// Calls up to Java. Without an environment, an object or a method nothing is called; then, and when the
// method throws, there is no result.
template <typename... Arguments>
void CallVoid(JNIEnv* env, jobject object, jmethodID method, Arguments... arguments)
{
    if (!env || !object || !method)
        return;
    env->CallVoidMethod(object, method, arguments...);
    SetAsideException(env);
}

template <typename... Arguments>
bool CallBoolean(JNIEnv* env, jobject object, jmethodID method, Arguments... arguments)
{
    if (!env || !object || !method)
        return false;
    const jboolean result = env->CallBooleanMethod(object, method, arguments...);
    return !SetAsideException(env) && result;
}

template <typename... Arguments>
std::optional<jint> CallInt(JNIEnv* env, jobject object, jmethodID method, Arguments... arguments)
{
    if (!env || !object || !method)
        return {};
    const jint result = env->CallIntMethod(object, method, arguments...);
    return SetAsideException(env) ? std::nullopt : std::optional(result);
}

template <typename... Arguments>
std::optional<jint> CallStaticInt(JNIEnv* env, jobject type, jmethodID method, Arguments... arguments)
{
    if (!env || !type || !method)
        return {};
    const jint result = env->CallStaticIntMethod(static_cast<jclass>(type), method, arguments...);
    return SetAsideException(env) ? std::nullopt : std::optional(result);
}
